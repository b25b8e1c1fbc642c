/*
 * Gathers reported content heights into one queued geometry change. setContentHeight stores the
 * latest height and queues apply unless a call is already waiting; apply bounds it to the screen,
 * lets the placement adjust the frame and sets the result if it differs.
 */
#include "Kelvane/app/panel_window_sizer.h"

#include "Kelvane/base/log.h"
#include "Kelvane/clips/compression_settings.h"

#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Qt's own limit on a window's side.
constexpr std::int64_t maximumWindowSide = (1 << 24) - 1;

} // namespace

PanelWindowSizer::PanelWindowSizer(QWindow &window, QObject *parent)
    : QObject(parent)
    , m_window(&window)
{ }

void PanelWindowSizer::setContentHeight(double height)
{
    // Stored even while a call is pending: 300 then 420 in one turn applies 420.
    m_contentHeight = height;
    // Also rejects NaN. The initial height 0 of an unlaid content lands here.
    if (!(height > 1) || m_isPending)
        return;
    m_isPending = true;
    QMetaObject::invokeMethod(this, &PanelWindowSizer::apply, Qt::QueuedConnection);
}

double PanelWindowSizer::heightCap(const QScreen *screen)
{
    return screen ? screen->availableGeometry().height() : heightCapWithoutScreen;
}

double PanelWindowSizer::targetHeight(double contentHeight, const QScreen *screen)
{
    // The cap is applied last, so it wins over the minimum on a very short screen.
    return std::min(std::max(contentHeight, minimumHeight), heightCap(screen));
}

void PanelWindowSizer::apply()
{
    // Cleared before the early returns, which would otherwise block later heights.
    m_isPending = false;
    if (!m_window || !(m_contentHeight > 1))
        return;
    const double target = targetHeight(m_contentHeight, m_window->screen());
    const QRect frame = m_window->geometry();
    // From a 300 frame, 300.7 exceeds the tolerance and becomes 301; the remaining 0.3 then
    // triggers nothing.
    if (std::abs(target - frame.height()) <= tolerance)
        return;
    // Whole pixels: rounded up, so nothing of the content is cut off.
    const int height = int(std::clamp<std::int64_t>(saturatingTruncation(std::ceil(target)), 1, maximumWindowSide));
    const QRect proposed(frame.x(), frame.y(), frame.width(), height);
    const QRect placed = m_placement ? m_placement(proposed) : proposed;
    if (placed == frame)
        return;
    m_window->setGeometry(placed);
    qCDebug(Log::app).noquote()
        << QStringLiteral("Panel resized %1pt -> %2pt").arg(saturatingTruncation(frame.height())).arg(saturatingTruncation(target));
    Q_EMIT resized();
}
