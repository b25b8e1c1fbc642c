#include "platform/audio/stream_mix.h"

#include <algorithm>

namespace {

// More than this ahead of the oldest pending frame means a clock jumped;
// what was pending is dropped instead of growing the buffer.
constexpr std::int64_t pendingLimit = 48000 * 10;

// `block` (interleaved stereo) `drop` frames shorter: each frame k of the
// result blends frame k into frame k + drop, the second's share rising
// from 0 to 1, so it starts with the block's first frame, ends with its
// last, and never jumps.
std::vector<float> shortened(std::span<const float> block, std::size_t drop)
{
    const std::size_t frames = block.size() / 2 - drop;
    std::vector<float> result(frames * 2);
    for (std::size_t k = 0; k < frames; ++k) {
        const float later = frames > 1 ? float(k) / float(frames - 1) : 1.0f;
        for (std::size_t channel = 0; channel < 2; ++channel)
            result[k * 2 + channel] = block[k * 2 + channel] * (1.0f - later) + block[(k + drop) * 2 + channel] * later;
    }
    return result;
}

} // namespace

void StreamMix::add(Lane &lane, std::int64_t ticks, std::span<const float> interleaved)
{
    const auto frames = std::int64_t(interleaved.size() / 2);
    if (frames == 0)
        return;
    std::vector<float> kept;
    if (lane.placed && ticks < lane.end) {
        const std::int64_t lag = lane.end - ticks;
        const std::int64_t giveBack = std::min(lag - maxLagFrames, frames / 2);
        if (giveBack > 0) {
            kept = shortened(interleaved, std::size_t(giveBack));
            interleaved = kept;
        }
        ticks = lane.end;
    }
    lane.end = ticks + std::int64_t(interleaved.size() / 2);
    lane.placed = true;
    add(ticks, interleaved);
}

void StreamMix::add(std::int64_t ticks, std::span<const float> interleaved)
{
    auto frames = std::int64_t(interleaved.size() / 2);
    if (frames == 0)
        return;
    if (!m_started) {
        m_started = true;
        m_base = ticks;
    } else if (m_covered.empty() && ticks > m_base) {
        m_base = ticks; // nothing pending to keep in between
    }
    if (ticks < m_base) {
        const std::int64_t late = std::min(frames, m_base - ticks);
        ticks += late;
        frames -= late;
        interleaved = interleaved.subspan(std::size_t(late) * 2);
        if (frames == 0)
            return;
    }
    if (ticks + frames - m_base > pendingLimit) {
        m_samples.clear();
        m_covered.clear();
        m_base = ticks;
    }
    const auto offset = std::size_t(ticks - m_base);
    const std::size_t end = offset + std::size_t(frames);
    if (m_covered.size() < end) {
        m_covered.resize(end, 0);
        m_samples.resize(end * 2, 0.0f);
    }
    float *to = m_samples.data() + offset * 2;
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        to[i] += interleaved[i];
    std::fill(m_covered.begin() + std::ptrdiff_t(offset), m_covered.begin() + std::ptrdiff_t(end), std::uint8_t(1));
}

void StreamMix::flush(std::int64_t upTo, const Emit &emit)
{
    if (!m_started || upTo <= m_base)
        return;
    const auto count = std::size_t(std::min<std::int64_t>(upTo - m_base, std::int64_t(m_covered.size())));
    std::size_t i = 0;
    while (i < count) {
        if (!m_covered[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < count && m_covered[end] && end - i < std::size_t(maxBlockFrames))
            ++end;
        emit(m_base + std::int64_t(i), std::span<const float>(m_samples.data() + i * 2, (end - i) * 2));
        i = end;
    }
    m_samples.erase(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(count * 2));
    m_covered.erase(m_covered.begin(), m_covered.begin() + std::ptrdiff_t(count));
    m_base = m_covered.empty() ? upTo : m_base + std::int64_t(count);
}
