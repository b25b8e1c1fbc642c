#include "platform/screen/window_paint_state.h"

namespace {

bool isBefore(std::uint32_t sequence, std::uint32_t other)
{
    return std::int32_t(sequence - other) < 0;
}

} // namespace

WindowPaintState::WindowPaintState(Phase phase, std::uint32_t sequence)
    : m_phase(phase)
    , m_seenThrough(sequence)
{ }

bool WindowPaintState::apply(Event event, std::uint32_t sequence)
{
    switch (event) {
    case Event::watchStarted:
        m_watching = true;
        m_watchSince = sequence;
        m_quietThrough = sequence;
        m_quietPassed = false;
        return false;
    case Event::watchEnded:
        m_watching = false;
        return false;
    case Event::redirectionEnded:
        m_quietThrough = sequence;
        m_quietPassed = false;
        return false;
    case Event::mapped:
        if (isBefore(sequence, m_seenThrough))
            return false;
        // Mapped before the watch began, it may have drawn unseen: it is
        // never held back on a guess.
        m_phase = m_watching && !isBefore(sequence, m_watchSince) ? Phase::awaitingPaint : Phase::drawn;
        // Mapped after the server handled the watcher's request: what that
        // request caused was reported before, so every report from now on is
        // a drawing, whatever its number.
        m_quietPassed = !isBefore(sequence, m_quietThrough);
        return false;
    case Event::unmapped:
        if (!isBefore(sequence, m_seenThrough))
            m_phase = Phase::unmapped;
        return false;
    case Event::damaged:
        if (m_phase != Phase::awaitingPaint || !(m_quietPassed || isBefore(m_quietThrough, sequence)))
            return false;
        m_phase = Phase::drawn;
        return true;
    case Event::redirectedElsewhere:
        if (m_phase != Phase::awaitingPaint)
            return false;
        m_phase = Phase::drawn;
        return true;
    }
    return false;
}
