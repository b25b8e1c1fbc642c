#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the tray panel's popup goes: beside its tray icon, never over it,
// inside the work area (the screen less the panels that reserve room). A
// tray host that reserves no room (trayer's default) puts its icons inside
// the work area, so a popup kept only inside it could still cover the icon,
// and a second click on the icon would land on the popup's rows.
//
// The popup opens on the side away from the screen edge nearest the icon
// (above an icon at the bottom, right of one at the left edge), centred on
// the icon along that edge and kept inside the work area; when it does not
// fit there, on another side where it does; when it fits nowhere, above or
// below, where there is more room, with its height cut to that room. Pure
// arithmetic in logical pixels; any thread.
class TrayPopupPlacement final
{
public:
    enum class Side { above, below, left, right };

    struct Placement
    {
        QRect frame; // the popup's position and size; its height may be cut
        Side side = Side::above;

        bool operator==(const Placement &) const = default;
    };

    // How far from the pointer an icon may reach whose rectangle the tray
    // does not report (a StatusNotifierItem host): the popup keeps that far
    // from where the click was.
    static constexpr int pointerIconExtent = 24;

    // The popup of `size` beside `icon` (a non-empty rectangle on the
    // screen) within `workArea`.
    static Placement place(const QRect &icon, QSize size, const QRect &workArea);

    // The rectangle an icon clicked at `pointer` may cover when the tray
    // does not say.
    static QRect iconAround(QPoint pointer);
};
