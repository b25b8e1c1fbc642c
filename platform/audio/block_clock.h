#pragma once

#include <algorithm>
#include <cstdint>

// Host-clock times, in ticks of 1/48000 s, of the blocks of one record
// stream: sample n of the recording was captured at `origin` + n. The
// reading of a block can only be late (the thread or the socket held it
// up), never early, so the origin follows the earliest reading: at once
// when a reading is earlier, and after a second of readings all later by
// more than 20 ms (the device clock drifted, or data was lost unseen).
class BlockClock final
{
public:
    // A block of `frames` whose first sample a reading puts at `measured`
    // ticks; gives the tick of that sample on the stream's own grid.
    std::int64_t place(std::int64_t measured, std::int64_t frames)
    {
        const std::int64_t reading = measured - m_samples; // the origin this block suggests
        if (!m_anchored) {
            m_anchored = true;
            m_origin = reading;
            m_windowEarliest = reading;
            m_windowSamples = 0;
        } else if (reading < m_origin - earlyLimit) {
            m_origin = reading;
        }
        m_windowEarliest = std::min(m_windowEarliest, reading);
        m_windowSamples += frames;
        if (m_windowSamples >= driftWindow) {
            if (m_windowEarliest > m_origin + driftLimit)
                m_origin = m_windowEarliest;
            m_windowEarliest = reading;
            m_windowSamples = 0;
        }
        const std::int64_t ticks = m_origin + m_samples;
        m_samples += frames;
        return ticks;
    }

    // Samples the server lost: counted, and the grid is set anew.
    void skip(std::int64_t frames)
    {
        m_samples += frames;
        m_anchored = false;
    }

    // A new stream under the same count: set the grid anew.
    void restart() { m_anchored = false; }

private:
    static constexpr std::int64_t rate = 48000;
    static constexpr std::int64_t driftLimit = rate / 50; // 20 ms
    static constexpr std::int64_t earlyLimit = rate / 1000; // 1 ms
    static constexpr std::int64_t driftWindow = rate; // 1 s of samples

    std::int64_t m_samples = 0;
    bool m_anchored = false;
    std::int64_t m_origin = 0;
    std::int64_t m_windowEarliest = 0;
    std::int64_t m_windowSamples = 0;
};
