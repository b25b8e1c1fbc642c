/*
 * Checks how a window's height follows the measured height of its content. A height handed to the
 * sizer is applied in a later turn of the event loop, so the tests set it, let the queue run and
 * then compare the window's geometry and the number of resized signals. They cover limits and
 * rounding, several heights in one turn, a placement callback that moves the frame, the log line,
 * and a window destroyed before its turn comes.
 */
#include "Kelvane/app/panel_window_sizer.h"

#include "tests/support/log_capture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Must match the category in the filter rule of the logging test, or the captured lines would not
// be found.
constexpr const char *appCategory = "app.kelvane.Kelvane.App";

// A window of the panel's width, 400 high, its top at y = 100.
class PanelWindowSizerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setFlags(Qt::Tool | Qt::FramelessWindowHint);
        window.setGeometry(start);
        window.show();
        // Lets the events of showing the window run, so that they do not mix with the changes a
        // test counts.
        nextTurn();
        ASSERT_NE(window.screen(), nullptr);
    }

    // What is queued runs.
    static void nextTurn() { QCoreApplication::processEvents(); }

    double screenCap() const { return window.screen()->availableGeometry().height(); }

    const QRect start {200, 100, 320, 400};
    // Declared before the sizer, which refers to it: members are destroyed in reverse, so the
    // window outlives the sizer.
    QWindow window;
    PanelWindowSizer sizer {window};
};

TEST_F(PanelWindowSizerTest, TheWindowTakesTheContentsHeightInALaterTurnKeepingItsTop)
{
    struct Case
    {
        const char *what;
        double content;
        std::optional<int> height; // none: the screen's available height; 400: unchanged
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every row starts at 400. 400.4 and 399.5 are no more than half a point away, so nothing
    // moves, while 300.6 becomes 301. 0, 1 and NaN are ignored as unusable, not raised to 80 as 50
    // is.
    const Case cases[] = {
        {"taller: the bottom moves down", 420, 420},
        {"shorter: the bottom moves up", 250, 250},
        {"50 becomes the smallest height", 50, 80},
        {"a fraction is rounded up", 300.6, 301},
        {"within the tolerance", 400.4, 400},
        {"within the tolerance below", 399.5, 400},
        {"taller than the screen", 100000, std::nullopt},
        {"endless", std::numeric_limits<double>::infinity(), std::nullopt},
        {"an unlaid content (0)", 0, 400},
        {"1 point", 1, 400},
        {"no number", nan, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The row before may have resized the window, and the tolerance is measured from its
        // present height.
        window.setGeometry(start);
        nextTurn();
        ASSERT_EQ(window.geometry(), start);
        QSignalSpy resized(&sizer, &PanelWindowSizer::resized);
        sizer.setContentHeight(c.content);
        EXPECT_EQ(window.geometry(), start) << "never inside the call that measured it";
        nextTurn();
        const int expected = c.height ? *c.height : int(screenCap());
        EXPECT_EQ(window.height(), expected);
        EXPECT_EQ(window.y(), start.y()) << "the top edge stays";
        EXPECT_EQ(window.x(), start.x());
        EXPECT_EQ(window.width(), start.width());
        // The signal reports real changes: one for 420, none for 400.4.
        EXPECT_EQ(resized.size(), expected == start.height() ? 0 : 1);
    }
}

TEST_F(PanelWindowSizerTest, SeveralHeightsInOneTurnMakeOneResizeToTheLast)
{
    QSignalSpy resized(&sizer, &PanelWindowSizer::resized);
    sizer.setContentHeight(500);
    // Ignored like the unusable heights above, so it neither replaces 500 nor disturbs the 440
    // that follows.
    sizer.setContentHeight(0.5);
    sizer.setContentHeight(440);
    EXPECT_EQ(sizer.contentHeight(), 440);
    nextTurn();
    EXPECT_EQ(window.height(), 440);
    EXPECT_EQ(resized.size(), 1);
}

// A popup above its tray icon keeps its bottom edge on the icon: the
// placement moves the new frame, in the same one change of the window.
TEST_F(PanelWindowSizerTest, APlacementMovesTheNewFrameInOneChange)
{
    const int iconTop = start.y() + start.height();
    std::vector<QRect> proposed;
    sizer.setPlacement([&](const QRect &frame) {
        proposed.push_back(frame);
        // Holds the bottom edge at 500 and cuts the height to 300: a frame 250 high gets its top
        // at 250, one 500 high ends up 300 high with its top at 200.
        return QRect(frame.x(), iconTop - std::min(frame.height(), 300), frame.width(), std::min(frame.height(), 300));
    });
    QSignalSpy resized(&sizer, &PanelWindowSizer::resized);
    int changes = 0;
    // Setting the height first and the place afterwards, or moving twice, could show as flicker;
    // one change of y means the window went straight to its final top.
    QObject::connect(&window, &QWindow::yChanged, [&] { ++changes; });
    sizer.setContentHeight(250);
    nextTurn();
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(proposed.front(), QRect(start.x(), start.y(), start.width(), 250)) << "proposed keeping the top";
    EXPECT_EQ(window.geometry(), QRect(start.x(), iconTop - 250, start.width(), 250));
    EXPECT_EQ(resized.size(), 1);
    EXPECT_EQ(changes, 1);

    // Cut to 300 by the placement: a taller content changes nothing more
    // once the frame is where the placement wants it.
    sizer.setContentHeight(500);
    nextTurn();
    EXPECT_EQ(window.geometry(), QRect(start.x(), iconTop - 300, start.width(), 300));
    // 520 is cut to the same 300 as 500 was, so the frame is already right and the count stays at
    // two: one for 250, one for 500.
    sizer.setContentHeight(520);
    nextTurn();
    EXPECT_EQ(resized.size(), 2);
}

TEST_F(PanelWindowSizerTest, TheCapIsTheScreensAvailableHeightOr1200WithoutAScreen)
{
    EXPECT_EQ(PanelWindowSizer::heightCap(nullptr), 1200);
    EXPECT_EQ(PanelWindowSizer::targetHeight(5000, nullptr), 1200);
    EXPECT_EQ(PanelWindowSizer::targetHeight(50, nullptr), 80);
    // The target keeps its fraction; rounding up happens when the window is sized.
    EXPECT_EQ(PanelWindowSizer::targetHeight(640.5, nullptr), 640.5);
    const QScreen *screen = window.screen();
    EXPECT_EQ(PanelWindowSizer::heightCap(screen), screen->availableGeometry().height());
    EXPECT_EQ(PanelWindowSizer::targetHeight(1e9, screen), screen->availableGeometry().height());
}

TEST_F(PanelWindowSizerTest, AResizeIsLoggedWithWholeHeightsAndNoResizeIsNot)
{
    LogCapture log;
    // Debug output of the category must be switched on, or the resize would leave no line to
    // capture.
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.Kelvane.App.debug=true"));
    sizer.setContentHeight(400.4);
    nextTurn();
    EXPECT_TRUE(log.texts(appCategory).empty()) << "no resize, no line";

    sizer.setContentHeight(420.7);
    nextTurn();
    const auto lines = log.lines(appCategory);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, QtDebugMsg);
    // The log drops the fraction of 420.7 while the window rounds it up, hence 420 here and 421
    // below.
    EXPECT_EQ(lines[0].text, QStringLiteral("Panel resized 400pt -> 420pt"));
    EXPECT_EQ(window.height(), 421);
}

TEST(PanelWindowSizerGone, AWindowThatWentAwayIsLeftAlone)
{
    auto window = std::make_unique<QWindow>();
    PanelWindowSizer sizer(*window);
    QSignalSpy resized(&sizer, &PanelWindowSizer::resized);
    sizer.setContentHeight(300);
    // Destroyed after the height was queued and before the queue runs, so the delayed resize has
    // to notice that its window is gone.
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(resized.size(), 0);
}

} // namespace
