#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QScreen;
class QWindow;

// Keeps the tray panel's window exactly as tall as its content: each new
// content height leads to one resize in a later turn of the event loop,
// never inside the layout pass that measured it. The window keeps its top
// edge and grows or shrinks at the bottom, never below 80 points and never
// above its screen's available height (1200 without a screen), unless a
// placement given moves the new frame (one change of the window's frame
// either way). Heights of 1 point or less, and differences of 0.5 points or
// less, change nothing. Main thread.
class PanelWindowSizer final : public QObject
{
    Q_OBJECT

public:
    static constexpr double minimumHeight = 80;
    static constexpr double heightCapWithoutScreen = 1200;
    static constexpr double tolerance = 0.5;

    explicit PanelWindowSizer(QWindow &window, QObject *parent = nullptr);

    // The content's height in logical pixels; the window follows it in a
    // later turn. Several heights within one turn make one resize, to the last.
    void setContentHeight(double height);
    double contentHeight() const { return m_contentHeight; }

    // Where a frame of the new height goes: given the frame that keeps the
    // top edge, the one to take (its height may be less). None: the first.
    using Placement = std::function<QRect(const QRect &proposed)>;
    void setPlacement(Placement placement) { m_placement = std::move(placement); }

    // The tallest the window may be on `screen` (none: 1200).
    static double heightCap(const QScreen *screen);
    // The window height for a content height on `screen`.
    static double targetHeight(double contentHeight, const QScreen *screen);

Q_SIGNALS:
    // After the window's frame was changed.
    void resized();

private:
    void apply();

    QPointer<QWindow> m_window;
    Placement m_placement;
    double m_contentHeight = 0;
    bool m_isPending = false;
};
