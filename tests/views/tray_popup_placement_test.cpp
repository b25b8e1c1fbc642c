#include "Kelvane/app/tray_popup_placement.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable failures: "x,y wxh".
void PrintTo(const QRect &r, std::ostream *out)
{
    *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

using Side = TrayPopupPlacement::Side;

const QRect screen {0, 0, 1280, 800};
const QSize popup {320, 400};

struct Case
{
    const char *what;
    QRect icon;
    QSize size;
    QRect workArea;
    QRect frame; // expected
    Side side;
};

// Every place a tray puts its icon, with and without room reserved for it.
const Case cases[] = {
    // trayer's defaults: a bar along the bottom, centred, reserving nothing.
    {"bottom edge, centre", {630, 778, 22, 22}, popup, screen, {481, 378, 320, 400}, Side::above},
    {"bottom edge, a bar reserving room", {600, 770, 24, 24}, popup, {0, 0, 1280, 760}, {452, 360, 320, 400}, Side::above},
    {"top edge, reserving room", {640, 1, 22, 22}, popup, {0, 24, 1280, 776}, {491, 24, 320, 400}, Side::below},
    {"top edge, reserving nothing", {640, 1, 22, 22}, popup, screen, {491, 23, 320, 400}, Side::below},
    {"left edge, a vertical bar", {2, 390, 22, 22}, popup, screen, {24, 390, 320, 400}, Side::right},
    {"right edge, a vertical bar", {1256, 200, 22, 22}, popup, screen, {936, 200, 320, 400}, Side::left},
    {"right edge, low: kept on the screen", {1256, 700, 22, 22}, popup, screen, {936, 400, 320, 400}, Side::left},
    // Corners: above or below wins, kept inside along the edge.
    {"bottom right corner", {1258, 778, 22, 22}, popup, screen, {960, 378, 320, 400}, Side::above},
    {"bottom left corner", {0, 778, 22, 22}, popup, screen, {0, 378, 320, 400}, Side::above},
    {"top right corner, reserving room", {1250, 0, 24, 24}, popup, {0, 24, 1280, 776}, {960, 24, 320, 400}, Side::below},
    {"top left corner", {0, 0, 22, 22}, popup, screen, {0, 22, 320, 400}, Side::below},
    // No room above or below: beside it, kept inside.
    {"tall popup, low icon", {630, 700, 22, 22}, {320, 750}, screen, {310, 50, 320, 750}, Side::left},
    // Room nowhere for the whole popup: the larger side, cut to it.
    {"taller than the screen", {630, 778, 22, 22}, {320, 1000}, screen, {481, 0, 320, 778}, Side::above},
    {"wider than the screen", {630, 778, 22, 22}, {1400, 300}, screen, {0, 478, 1400, 300}, Side::above},
    // Other screens: their own work areas.
    {"second screen to the right", {2200, 1056, 24, 24}, {320, 240}, {1280, 0, 1920, 1080}, {2052, 816, 320, 240}, Side::above},
    {"screen left of the origin", {-30, 1000, 24, 24}, {320, 240}, {-1280, 0, 1280, 1024}, {-320, 760, 320, 240}, Side::above},
};

TEST(TrayPopupPlacement, ThePopupLiesBesideTheIconInsideTheWorkArea)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TrayPopupPlacement::Placement placed = TrayPopupPlacement::place(c.icon, c.size, c.workArea);
        EXPECT_EQ(placed.frame, c.frame);
        EXPECT_EQ(placed.side, c.side);
        // What every placement keeps, whatever the numbers.
        EXPECT_FALSE(placed.frame.intersects(c.icon)) << "over the icon";
        if (c.size.width() <= c.workArea.width()) {
            EXPECT_TRUE(c.workArea.contains(placed.frame)) << "outside the work area";
        }
        EXPECT_EQ(placed.frame.width(), c.size.width());
        EXPECT_LE(placed.frame.height(), c.size.height());
    }
}

// A tray that reports no icon rectangle (a StatusNotifierItem host): the
// popup keeps clear of whatever an icon clicked there may cover.
TEST(TrayPopupPlacement, AClickWithoutAnIconRectangleKeepsThePopupClearOfThePointer)
{
    const struct
    {
        const char *what;
        QPoint pointer;
        QRect workArea;
        QRect frame;
    } clicks[] = {
        {"a panel at the bottom reserving room", {1900, 1060}, {0, 0, 1920, 1040}, {1600, 796, 320, 240}},
        {"a panel at the top reserving room", {1900, 12}, {0, 28, 1920, 1052}, {1600, 37, 320, 240}},
        {"a panel reserving nothing, at the bottom", {1000, 1070}, {0, 0, 1920, 1080}, {841, 806, 320, 240}},
        {"mid-screen", {300, 200}, {0, 0, 1920, 1080}, {141, 225, 320, 240}},
    };
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.what);
        const QRect icon = TrayPopupPlacement::iconAround(c.pointer);
        EXPECT_TRUE(icon.contains(c.pointer + QPoint(TrayPopupPlacement::pointerIconExtent, TrayPopupPlacement::pointerIconExtent)));
        EXPECT_TRUE(icon.contains(c.pointer - QPoint(TrayPopupPlacement::pointerIconExtent, TrayPopupPlacement::pointerIconExtent)));
        const QRect frame = TrayPopupPlacement::place(icon, {320, 240}, c.workArea).frame;
        EXPECT_EQ(frame, c.frame);
        EXPECT_FALSE(frame.intersects(icon));
        EXPECT_TRUE(c.workArea.contains(frame));
    }
}

} // namespace
