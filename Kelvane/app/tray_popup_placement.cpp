#include "Kelvane/app/tray_popup_placement.h"

#include <algorithm>
#include <array>

namespace {

using Side = TrayPopupPlacement::Side;

// `start` for a run of `length` kept inside [areaStart, areaStart + areaLength);
// a run longer than the area starts with it.
int clampedInto(int start, int length, int areaStart, int areaLength)
{
    if (length >= areaLength)
        return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

// Room on one side of the icon inside the work area: along the axis that
// leaves the icon (height above or below, width left or right).
int roomOn(Side side, const QRect &icon, const QRect &area)
{
    // Edges as exclusive ends, so a rectangle touching another is beside it.
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    const int iconRight = icon.x() + icon.width();
    const int iconBottom = icon.y() + icon.height();
    switch (side) {
    case Side::above:
        return std::min(icon.y(), areaBottom) - area.y();
    case Side::below:
        return areaBottom - std::max(iconBottom, area.y());
    case Side::left:
        return std::min(icon.x(), areaRight) - area.x();
    case Side::right:
        return areaRight - std::max(iconRight, area.x());
    }
    return 0;
}

bool isVertical(Side side)
{
    return side == Side::above || side == Side::below;
}

// The popup's frame on `side`, its extent across that side cut to the room
// (never below one pixel: X has no empty windows).
QRect frameOn(Side side, const QRect &icon, QSize size, const QRect &area)
{
    const int room = std::max(roomOn(side, icon, area), 1);
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    if (isVertical(side)) {
        const int height = std::min(size.height(), room);
        const int x = clampedInto(icon.x() + (icon.width() - size.width()) / 2, size.width(), area.x(), area.width());
        const int y = side == Side::above ? std::min(icon.y(), areaBottom) - height : std::max(icon.y() + icon.height(), area.y());
        return {x, y, size.width(), height};
    }
    const int width = std::min(size.width(), room);
    const int height = std::min(size.height(), area.height());
    const int x = side == Side::left ? std::min(icon.x(), areaRight) - width : std::max(icon.x() + icon.width(), area.x());
    const int y = clampedInto(icon.y(), height, area.y(), area.height());
    return {x, y, width, height};
}

bool fits(Side side, const QRect &icon, QSize size, const QRect &area)
{
    const int room = roomOn(side, icon, area);
    return isVertical(side) ? size.height() <= room && size.width() <= area.width()
                            : size.width() <= room && size.height() <= area.height();
}

// The side away from the work area's edge nearest the icon; an edge above
// or below wins a tie (an icon in a corner), as trays are mostly
// horizontal bars. An icon outside the work area (in a panel that reserves
// room) is nearest the edge it lies beyond.
Side preferredSide(const QRect &icon, const QRect &area)
{
    const int toTop = icon.y() - area.y();
    const int toBottom = area.y() + area.height() - (icon.y() + icon.height());
    const int toLeft = icon.x() - area.x();
    const int toRight = area.x() + area.width() - (icon.x() + icon.width());
    const int vertical = std::min(toTop, toBottom);
    const int horizontal = std::min(toLeft, toRight);
    if (vertical <= horizontal)
        return toBottom <= toTop ? Side::above : Side::below;
    return toRight <= toLeft ? Side::left : Side::right;
}

Side opposite(Side side)
{
    switch (side) {
    case Side::above:
        return Side::below;
    case Side::below:
        return Side::above;
    case Side::left:
        return Side::right;
    case Side::right:
        return Side::left;
    }
    return Side::above;
}

} // namespace

TrayPopupPlacement::Placement TrayPopupPlacement::place(const QRect &icon, QSize size, const QRect &workArea)
{
    const Side preferred = preferredSide(icon, workArea);
    const Side across = isVertical(preferred) ? Side::left : Side::above;
    const std::array<Side, 4> order {preferred, opposite(preferred), across, opposite(across)};
    for (const Side side : order) {
        if (fits(side, icon, size, workArea))
            return {frameOn(side, icon, size, workArea), side};
    }
    // Nowhere whole: above or below, where there is more room, cut to it.
    const Side side = roomOn(Side::above, icon, workArea) >= roomOn(Side::below, icon, workArea) ? Side::above : Side::below;
    return {frameOn(side, icon, size, workArea), side};
}

QRect TrayPopupPlacement::iconAround(QPoint pointer)
{
    return {pointer - QPoint(pointerIconExtent, pointerIconExtent), QSize(2 * pointerIconExtent + 1, 2 * pointerIconExtent + 1)};
}
