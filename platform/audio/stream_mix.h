#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Sums the interleaved stereo blocks of several record streams, each placed
// at its host-clock tick (1/48000 s), and hands on, oldest first, the
// stretches some stream covered once they are old enough that no stream
// still adds to them. Stretches no stream covered are not handed on: a
// system stream delivers only what plays.
class StreamMix final
{
public:
    using Emit = std::function<void(std::int64_t ticks, std::span<const float> interleaved)>;

    static constexpr std::int64_t maxBlockFrames = 960; // 20 ms

    // Where one stream's samples have reached. A stream's clock can move
    // its origin earlier (its first readings came late, or the device's
    // clock runs fast), which places the next block over the end of the
    // last. That block is new sound all the same: it follows the last one,
    // never cut, and the lane runs behind its clock. Up to maxLagFrames
    // behind, every sample is kept as it is; beyond, a block gives the
    // excess back by cross-fading its head into a later part of itself (at
    // most half of it), so the lane keeps to its clock without a jump in
    // the sound.
    struct Lane
    {
        std::int64_t end = 0;
        bool placed = false;
    };

    // As much as the block clock itself lets a reading be early before it
    // moves its origin: within that, a lane is on its clock.
    static constexpr std::int64_t maxLagFrames = 48; // 1 ms

    // Adds `interleaved` (frames × 2 floats) of the lane's stream from
    // `ticks` on (later when the lane's last block reached past it). Samples
    // before what was already handed on are dropped.
    void add(Lane &lane, std::int64_t ticks, std::span<const float> interleaved);

    // Hands on everything before `upTo` in blocks of at most maxBlockFrames.
    void flush(std::int64_t upTo, const Emit &emit);

private:
    void add(std::int64_t ticks, std::span<const float> interleaved);

    std::int64_t m_base = 0; // tick of the first pending frame; everything before it was handed on
    bool m_started = false;
    std::vector<float> m_samples; // pending, interleaved
    std::vector<std::uint8_t> m_covered; // per pending frame
};
