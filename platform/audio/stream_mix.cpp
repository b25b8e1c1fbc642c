#include "platform/audio/stream_mix.h"

#include <algorithm>

namespace {

// More than this ahead of the oldest pending frame means a clock jumped;
// what was pending is dropped instead of growing the buffer.
constexpr std::int64_t pendingLimit = 48000 * 10;

} // namespace

void StreamMix::add(Lane &lane, std::int64_t ticks, std::span<const float> interleaved)
{
    const auto frames = std::int64_t(interleaved.size() / 2);
    if (frames == 0)
        return;
    if (lane.placed && ticks < lane.end) {
        const std::int64_t heard = std::min(frames, lane.end - ticks);
        ticks += heard;
        interleaved = interleaved.subspan(std::size_t(heard) * 2);
    }
    lane.end = std::max(lane.placed ? lane.end : ticks, ticks + std::int64_t(interleaved.size() / 2));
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
