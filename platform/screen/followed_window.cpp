/*
 * Decides which window a capture should read by replaying X events into a small model. `apply`
 * routes each event to the followed window, to a tracked top-level window of the same client, or
 * through `applyToChild` to the direct children of those. `source` and `state` are worked out
 * afresh from that model on each call, with `fullscreenWindow` choosing between the followed
 * window and a covering one. `apply` compares `source` before and after an event, so changes that
 * do not affect the picture are not reported.
 */
#include "platform/screen/followed_window.h"

#include <algorithm>

namespace {

// Being unmapped outranks `drawn`, so a window found unmapped starts as unmapped even though an
// event's `drawn` defaults to true.
WindowPaintState::Phase phaseOf(bool mapped, bool drawn)
{
    using Phase = WindowPaintState::Phase;
    return !mapped ? Phase::unmapped : drawn ? Phase::drawn : Phase::awaitingPaint;
}

} // namespace

// The base is what the client's window ids have in common: with mask 0x1fffff, window 0x2a00007
// gives 0x2a00000, so 0x2a00100 belongs to the client and 0x2c00001 does not.
FollowedWindow::FollowedWindow(std::uint32_t window, WindowPaintState paint, std::uint32_t clientMask, std::uint32_t root, QRect rootFrame)
    : m_window(window)
    , m_paint(paint)
    , m_clientMask(clientMask)
    , m_clientBase(window & ~clientMask)
    , m_root(root)
    , m_rootFrame(rootFrame)
{ }

// A new list can change the source by itself. The next `apply` does not report that, since its
// `before` already uses this list; ask `source` after the call.
void FollowedWindow::setMonitors(std::vector<QRect> monitors)
{
    m_monitors = std::move(monitors);
}

bool FollowedWindow::apply(const Event &event)
{
    using Kind = Event::Kind;
    using PaintEvent = WindowPaintState::Event;
    const Source before = source();

    WindowPaintState *paint = nullptr;
    OwnWindow *own = nullptr;
    // `paint` is set for the followed window and for tracked ones, `own` for tracked ones only.
    // With both null the event may still concern a child. Both may point into `m_own`, so they
    // must not be used after an erase.
    if (event.window == m_window) {
        paint = &m_paint;
    } else if (const auto found = m_own.find(event.window); found != m_own.end()) {
        own = &found->second;
        paint = &own->paint;
    }

    switch (event.kind) {
    case Kind::created:
        // A window already known keeps its state; a second `created` for it would otherwise reset
        // its paint, map order and children.
        if (paint)
            break;
        if (event.parent == m_root) {
            // Menus and tooltips are its override-redirect windows too; only
            // one that covers a monitor is ever read.
            if (isOfClient(event.window) && event.overrideRedirect)
                m_own.insert_or_assign(event.window,
                    OwnWindow {WindowPaintState(phaseOf(event.mapped, event.drawn), event.sequence), event.frame,
                        event.mapped ? ++m_maps : 0, {}});
        } else {
            applyToChild(event);
        }
        break;
    case Kind::mapped:
        if (!paint) {
            applyToChild(event);
            break;
        }
        paint->apply(PaintEvent::mapped, event.sequence);
        // Each map takes the next number, so a window that is hidden and mapped again moves above
        // those mapped before it.
        if (own && paint->isMapped())
            own->mappedOrder = ++m_maps;
        break;
    case Kind::unmapped:
        if (paint)
            paint->apply(PaintEvent::unmapped, event.sequence);
        else
            applyToChild(event);
        break;
    case Kind::configured:
        if (own)
            own->frame = event.frame;
        else if (!paint)
            applyToChild(event);
        break;
    case Kind::reparented:
        // A top-level window of its own taken into another (a frame) is no
        // fullscreen window any more.
        if (own && event.parent != m_root)
            m_own.erase(event.window);
        else if (!paint)
            applyToChild(event);
        break;
    case Kind::destroyed:
        if (own)
            m_own.erase(event.window);
        else if (!paint)
            applyToChild(event);
        break;
    case Kind::damaged:
        if (paint)
            paint->apply(PaintEvent::damaged, event.sequence);
        break;
    case Kind::watchStarted:
        if (paint)
            paint->apply(PaintEvent::watchStarted, event.sequence);
        break;
    case Kind::redirectionEnded:
        if (paint)
            paint->apply(PaintEvent::redirectionEnded, event.sequence);
        break;
    }

    const Source after = source();
    // A damage in the window being read counts even when the source compares equal, because its
    // pixels are new. Damage in a window hidden behind the fullscreen one does not.
    return after != before || (event.kind == Kind::damaged && event.window == after.window && after.isDrawn);
}

bool FollowedWindow::applyToChild(const Event &event)
{
    using Kind = Event::Kind;
    bool changed = false;
    // Each tracked window is visited, as one reparent can concern two of them: the old parent
    // drops the child and the new one takes it in the same pass.
    for (auto &[id, own] : m_own) {
        const auto child = own.children.find(event.window);
        const bool isChild = child != own.children.end();
        switch (event.kind) {
        case Kind::created:
            if (id == event.parent) {
                own.children.insert_or_assign(event.window, Child {event.frame, event.mapped});
                changed = true;
            }
            break;
        case Kind::mapped:
        case Kind::unmapped:
            if (isChild) {
                child->second.mapped = event.kind == Kind::mapped;
                changed = true;
            }
            break;
        case Kind::configured:
            if (isChild) {
                child->second.frame = event.frame;
                changed = true;
            }
            break;
        case Kind::reparented:
            // A reparented window is mapped again by a map of its own.
            if (id == event.parent) {
                own.children.insert_or_assign(event.window, Child {event.frame, false});
                changed = true;
            } else if (isChild) {
                own.children.erase(child);
                changed = true;
            }
            break;
        case Kind::destroyed:
            if (isChild) {
                own.children.erase(child);
                changed = true;
            }
            break;
        default:
            break;
        }
    }
    return changed;
}

bool FollowedWindow::coversMonitor(const QRect &frame) const
{
    // With no monitor list the whole root counts as one monitor. Covering a single monitor is
    // enough: at 1920x1080 on the first of two such screens, a window qualifies.
    if (m_monitors.empty())
        return frame.contains(m_rootFrame);
    return std::ranges::any_of(m_monitors, [&](const QRect &monitor) { return frame.contains(monitor); });
}

std::optional<std::uint32_t> FollowedWindow::fullscreenWindow() const
{
    std::optional<std::uint32_t> found;
    std::uint64_t order = 0;
    for (const auto &[id, own] : m_own) {
        // Of several covering windows the one mapped last wins: with orders 3 and 5, the window
        // with 5 is read.
        if (own.paint.isMapped() && coversMonitor(own.frame) && own.mappedOrder >= order) {
            found = id;
            order = own.mappedOrder;
        }
    }
    return found;
}

FollowedWindow::State FollowedWindow::state() const
{
    // Coverage is tested first, whatever the paint of either window. The fullscreen window may
    // itself still await its first drawing, which `isDrawn` in `source` tells.
    if (fullscreenWindow())
        return State::coveredByFullscreen;
    switch (m_paint.phase()) {
    case WindowPaintState::Phase::unmapped:
        return State::unmapped;
    case WindowPaintState::Phase::awaitingPaint:
        return State::awaitingPaint;
    case WindowPaintState::Phase::drawn:
        break;
    }
    return State::shown;
}

FollowedWindow::Source FollowedWindow::source() const
{
    const auto fullscreen = fullscreenWindow();
    if (!fullscreen)
        return Source {m_window, {}, m_paint.isDrawn()};
    const OwnWindow &own = m_own.at(*fullscreen);
    // The part the program draws into: a game smaller than the monitor is
    // centred on a plain ground (without a mode switch), which is no part
    // of its picture.
    const QRect inside(QPoint(0, 0), own.frame.size());
    QRect drawnInto;
    // Child frames are relative to their parent, as is `inside`. In a 1920x1080 window, one mapped
    // child of 800x600 at (560, 240) makes just that rectangle the area; with several, it is the
    // rectangle bounding them all.
    for (const auto &[id, child] : own.children) {
        if (child.mapped)
            drawnInto |= child.frame;
    }
    drawnInto &= inside;
    // Without a mapped child, or with children wholly outside, the program is taken to draw into
    // the window itself and all of it is read.
    return Source {*fullscreen, drawnInto.isEmpty() ? inside : drawnInto, own.paint.isDrawn()};
}

std::vector<std::uint32_t> FollowedWindow::ownWindows() const
{
    std::vector<std::uint32_t> windows;
    for (const auto &[id, own] : m_own)
        windows.push_back(id);
    return windows;
}

bool FollowedWindow::wantsRedirection(std::uint32_t window) const
{
    if (window == m_window)
        return m_paint.isDrawn();
    // Being drawn is not enough for the program's own windows: a menu or tooltip that covers no
    // monitor is never the source, so it needs no redirection.
    const auto own = m_own.find(window);
    return own != m_own.end() && own->second.paint.isDrawn() && coversMonitor(own->second.frame);
}
