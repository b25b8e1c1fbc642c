/*
 * Shows the tray panel's QML in a real window, on a harness model whose capture state, statistics,
 * permission and clip writing the tests set themselves. The fixture builds that model in SetUp,
 * showPanel() loads the view and ties its window to the content's height, and a test then changes
 * the model, lets settle() finish layout and animation, and reads items back by object name. Clip
 * writes run off the test's thread and are held or failed through two fixture members, so TearDown
 * must let a write end before it destroys the view and the model. Tests of stable layout take
 * places() before and after a change and compare the two texts.
 */
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/panel_window_sizer.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/clip_listing.h"
#include "Kelvane/ui/menubar/menu_bar_panel_model.h"
#include "tests/games/detector_sources.h"
#include "tests/support/bounds.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/support/test_applications.h"
#include "tests/support/view_harness.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using State = CaptureControl::State;
using namespace std::chrono_literals;

// Walks the item tree depth first, parents before children, so matches come out in tree order. The
// walk goes on below a match, so an item of the same name nested inside another is found too.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    // A view without a root item then gives an empty list instead of a crash.
    if (!item)
        return;
    if (item->objectName() == name)
        found << item;
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

// For names that several items share, such as the rows of a list, and for proving that no item of
// a name exists. item() is the shorter way to one item.
QList<QQuickItem *> named(QQuickView &view, const QString &name)
{
    QList<QQuickItem *> found;
    collect(view.rootObject(), name, found);
    return found;
}

// Visible in its window: itself and every item above it.
bool shown(const QQuickItem *item)
{
    // Null counts as not shown, so EXPECT_FALSE(shown(...)) passes both for a hidden item and for
    // one that was not created. A test that cares about the difference has to check the pointer or
    // use named().
    return item && item->isVisible();
}

// The panel as the tray shows it: the real root on the real model, its
// window following the content's height as the tray's popup does.
class MenuBarPanelViewTest : public BusTest
{
protected:
    // Encodes one source video for the whole suite, since running ffmpeg for each test would be
    // slow. The tests only read it.
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        // Ten frames a second for 20 seconds make 200 frames, the number the saving test checks. A
        // key frame comes every 20 frames, that is every 2 seconds, and without B-frames the
        // decoding order is also the display order.
        const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=20", "-c:v", "libx264",
            "-preset", "ultrafast", "-bf", "0", "-g", "20", "-sc_threshold", "0", "-pix_fmt", "yuv420p", s_folder->filePath("source.mp4")});
        ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    }
    // Deleting the QTemporaryDir also removes the directory and the video in it.
    static void TearDownTestSuite() { delete s_folder; }

    void SetUp() override
    {
        BusTest::SetUp();
        // A skipped base setup leaves views null. TearDown still runs then, which is why it tests
        // the pointer.
        if (IsSkipped())
            return;
        // The write hook takes the place of the plain clip write and captures this, so the fixture
        // has to outlive a running save. It runs on another thread than the test: the saving test
        // goes on checking the panel while the hook still waits in its loop.
        views = std::make_unique<ViewHarness>(connection,
            ModelHarness::Options {.makesClipsFolder = true,
                .clipWrite = [this](ClipWriter &writer, const ReplaySnapshot &snapshot,
                                 const QString &path) -> std::expected<void, ClipWriter::WriterError> {
                    // Keeps the save pending for as long as a test wants to look at the panel in
                    // that state.
                    while (holdsWrite)
                        std::this_thread::sleep_for(5ms);
                    // An empty writeFailure means the real writer does the work and a real file is
                    // written; other text ends the save with that text as its error.
                    if (!writeFailure.isEmpty())
                        return std::unexpected(ClipWriter::WriterError::writeFailed(writeFailure));
                    return writer.write(snapshot, path);
                }});
        // Permission is the usual starting point, because without it the prompt stands where the
        // main content would be. The permission test takes it away again before showing the panel.
        harness().setPermission(true);
    }

    void TearDown() override
    {
        // The hold has to go first. A test that stopped at a failed assertion may have left it
        // set, and the wait below would then run its full time and fail.
        holdsWrite = false;
        if (views) {
            // The write hook reads members of this fixture, so the save must be over before they
            // go.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !views->model().isSavingClip(); }, Bounds::hangMs));
        }
        // The view goes before the harness, because its items are bound to the model the harness
        // owns.
        view.reset();
        views.reset();
    }

    ModelHarness &harness() { return views->modelHarness(); }
    AppModel &model() { return views->model(); }

    // Loads the panel and waits until it is laid out. Call it inside ASSERT_NO_FATAL_FAILURE: an
    // ASSERT in here leaves only this helper, and the test would go on with a null view or panel.
    // Model state may be set before the call or changed after it.
    void showPanel()
    {
        view = views->show(QUrl(QString::fromLatin1(ShellViews::MenuBarPanel)), QSize(320, 600));
        ASSERT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        // The model is created inside the QML and belongs to its object tree, so the pointer is
        // good only while the view lives.
        panel = view->rootObject()->findChild<MenuBarPanelModel *>(QStringLiteral("panelModel"));
        ASSERT_NE(panel, nullptr);
        sizer = std::make_unique<PanelWindowSizer>(*view);
        QQuickItem *root = view->rootObject();
        // The sizer is the connection's context object, so the connection ends when the sizer does
        // and the lambda cannot run with a dead one.
        QObject::connect(
            root, &QQuickItem::implicitHeightChanged, sizer.get(), [this, root] { sizer->setContentHeight(root->implicitHeight()); });
        // The signal reports later changes only; the height the content already has must be handed
        // over once by hand.
        sizer->setContentHeight(root->implicitHeight());
        settle();
    }

    // The window follows its content, and what is pending is laid out and
    // drawn. Layouts and positioners place their items only as a frame is
    // drawn, which a loaded machine may put off: the grab draws one now,
    // with everything pending laid out first.
    void settle()
    {
        // The grab is part of the condition, so each try draws a frame and then measures. The
        // window's height is a whole number and the content's may be a fraction, hence the
        // tolerance of one pixel. The comparison goes through targetHeight() because the sizer
        // also takes the screen into account.
        const auto fits = [&] {
            ViewHarness::grab(*view);
            return std::abs(view->height() - PanelWindowSizer::targetHeight(view->rootObject()->implicitHeight(), view->screen())) <= 1;
        };
        EXPECT_TRUE(QTest::qWaitFor(fits, Bounds::hangMs)) << view->height() << " for " << view->rootObject()->implicitHeight();
        QTest::qWait(450); // the gauge's ease-out
        // Draws once more after the animation, so that positions and pictures taken next show its
        // end.
        ViewHarness::grab(*view);
    }

    // Where every row a pointer may aim at lies, laid out as drawn, and how
    // tall the content is: what a message or a status must not move.
    std::string places()
    {
        // Without a fresh frame, items whose layout is still pending would report their old
        // places.
        ViewHarness::grab(*view);
        std::string text = "content " + std::to_string(view->rootObject()->implicitHeight()) + "\n";
        // The slot is listed but the banner is not: the banner may come and go, while the room
        // kept for it has to stay the same. The content's height comes first in the text, so
        // growth below the last row shows up as well.
        for (const char *name : {"panelHeader", "mainContent", "saveButton", "pauseButton", "statusSlot", "recentClips", "resourceReadout",
                 "footer", "footerRow_gameOverlay", "footerRow_clips", "footerRow_settings", "footerRow_about", "footerRow_quit"}) {
            const QQuickItem *found = item(name);
            // A hidden item adds no line. If a row appears or disappears between two calls, the
            // texts differ and the comparison fails, just as it does when a row moves.
            if (!shown(found))
                continue;
            text += ViewHarness::placeLine(name, *found);
        }
        return text;
    }

    // Puts the harness's capture into the running state directly. The target is set first, so
    // whatever reacts to the state change already finds the right one.
    void run(const CaptureTarget &target = CaptureTarget::display())
    {
        harness().capture->setTarget(target);
        harness().capture->setState(State::running());
    }

    // Sets how many seconds count as buffered. Ending and beginning the updates again makes the
    // model take the new figure at once: the gauge's text is compared right after buffer(61.4),
    // with no wait in between. The id is left registered, so the model keeps polling after the
    // call.
    void buffer(double seconds)
    {
        harness().capture->setStatistics({.bufferedSeconds = seconds, .frameCount = 1});
        model().endStatisticsUpdates(QStringLiteral("menu-bar"));
        model().beginStatisticsUpdates(QStringLiteral("menu-bar"));
    }

    QQuickItem *item(const char *name) { return ViewHarness::item(*view, QString::fromLatin1(name)); }

    // Every item of the panel lies inside the window's width.
    void expectInsideTheWidth()
    {
        // Checks the horizontal extent only, and passes over items the current state hides, so the
        // same list serves every test.
        for (const char *name : {"panelHeader", "mainContent", "saveButton", "pauseButton", "footer", "resourceReadout", "detectedGame",
                 "profileMenuButton", "statusBanner"}) {
            QQuickItem *found = item(name);
            if (!shown(found))
                continue;
            const QRect rect = ViewHarness::rectOf(*found);
            EXPECT_GE(rect.left(), 0) << name;
            // QRect::right() is left plus width minus one: an item that fills the panel from 0 to
            // a width of 320 gives 319, and one pixel more still passes.
            EXPECT_LE(rect.right(), 320) << name;
        }
    }

    // Shared by the tests of the suite; made and deleted by the suite's setup and teardown, not by
    // a single test.
    static QTemporaryDir *s_folder;
    // Atomic because the test sets it while the write hook polls it on another thread.
    std::atomic<bool> holdsWrite = false;
    QString writeFailure; // set before a save: the writer fails with it
    // Declared before the view and the sizer, so that even without TearDown they would be
    // destroyed first, in reverse order.
    std::unique_ptr<ViewHarness> views;
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<PanelWindowSizer> sizer;
    // Not owned: it points into the view's QML tree and is set by showPanel().
    MenuBarPanelModel *panel = nullptr;
};

QTemporaryDir *MenuBarPanelViewTest::s_folder = nullptr;

TEST_F(MenuBarPanelViewTest, IdlePanelShowsTheSectionsInOrder)
{
    ASSERT_NO_FATAL_FAILURE(showPanel());
    // Taken straight after loading, so a warning here comes from creating or first drawing the
    // panel.
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
    EXPECT_EQ(view->width(), 320);
    EXPECT_FALSE(shown(item("openWorkspaceButton"))) << "workspace mode is off";
    EXPECT_FALSE(shown(item("detectedGame")));
    EXPECT_TRUE(shown(item("mainContent")));
    EXPECT_FALSE(shown(item("permissionsPrompt")));
    EXPECT_FALSE(shown(item("bufferGauge")));
    EXPECT_FALSE(shown(item("quickSaveRow")));
    EXPECT_FALSE(shown(item("statusBanner")));
    EXPECT_FALSE(shown(item("recentClips")));
    EXPECT_FALSE(shown(item("startStopButton")));
    // The button stays in its place while nothing is buffered; it is disabled, not hidden.
    EXPECT_FALSE(item("saveButton")->isEnabled());
    EXPECT_EQ(item("profileMenuLabel")->property("text").toString(), QStringLiteral("Custom"));

    // Top to bottom: header, content, readout, footer.
    const int header = ViewHarness::rectOf(*item("panelHeader")).top();
    // The tops are read from the drawn window, so this checks the order on screen and not the
    // order in the QML.
    const int content = ViewHarness::rectOf(*item("mainContent")).top();
    const int readout = ViewHarness::rectOf(*item("resourceReadout")).top();
    const int footer = ViewHarness::rectOf(*item("footer")).top();
    EXPECT_EQ(header, 0);
    EXPECT_LT(header, content);
    EXPECT_LT(content, readout);
    EXPECT_LT(readout, footer);
    EXPECT_NEAR(view->height(), view->rootObject()->implicitHeight(), 1) << "as tall as its content";
    // Uses named() because the row must be absent altogether; shown() could not tell that from a
    // hidden one.
    EXPECT_TRUE(named(*view, QStringLiteral("footerRow_updates")).isEmpty()) << "no updater in this build";
    for (const char *row : {"footerRow_gameOverlay", "footerRow_clips", "footerRow_settings", "footerRow_about", "footerRow_quit"})
        EXPECT_TRUE(shown(item(row))) << row;
    expectInsideTheWidth();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_idle"));
}

TEST_F(MenuBarPanelViewTest, RunningPanelShowsTheGaugeTargetAndQuickSaves)
{
    // The window title carries markup and a right-to-left override character, so this run also
    // puts awkward outside text into the panel.
    run(CaptureTarget::window(7, 41, {}, QStringLiteral("<b>Racer</b> \u202E"), false));
    ASSERT_NO_FATAL_FAILURE(showPanel());
    buffer(42.4);
    harness().capture->setReceivingAudio(false);
    // Called a second time because the audio flag changed after the first reading; this restarts
    // the updates with the new flag in place.
    buffer(42.4);
    settle();
    EXPECT_TRUE(shown(item("bufferGauge")));
    EXPECT_EQ(item("gaugeText")->property("text").toString(), QStringLiteral("42s / 60s"));
    EXPECT_EQ(item("targetSymbol")->property("name").toString(), QStringLiteral("macwindow"));
    EXPECT_TRUE(shown(item("missingAudioWarning"))) << "system audio on, none arrived, over 8 s buffered";
    EXPECT_TRUE(shown(item("quickSaveRow")));
    // 42.4 seconds cover the 15 and 30 second saves but not the 60 second one.
    EXPECT_TRUE(item("quickSave15")->isEnabled());
    EXPECT_TRUE(item("quickSave30")->isEnabled());
    EXPECT_FALSE(item("quickSave60")->isEnabled());
    EXPECT_TRUE(item("saveButton")->isEnabled());
    EXPECT_EQ(item("saveShortcut")->property("text").toString(), QStringLiteral("Ctrl+Alt+R"));

    QQuickItem *dot = item("statusDot");
    EXPECT_TRUE(shown(item("statusPulse"))) << "the pulse runs only while running";
    EXPECT_NE(dot->property("color").value<QColor>(), QColor(Qt::transparent));
    expectInsideTheWidth();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_running"));

    // The bar: a full one at 61.4 of 60, which reads the length, a 4-px stub at nothing.
    QQuickItem *fill = item("gaugeFill");
    QQuickItem *track = item("gaugeTrack");
    // More is buffered than the set length of 60 seconds, so both the text and the bar must stop
    // at 60 and not read 61.
    buffer(61.4);
    EXPECT_EQ(item("gaugeText")->property("text").toString(), QStringLiteral("60s / 60s"));
    // The text changes at once but the bar eases towards its new width, so the width is waited
    // for, to within half a pixel.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(fill->width() - track->width()) < 0.5; }, Bounds::hangMs));
    buffer(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(fill->width() - 4) < 0.5; }, Bounds::hangMs)) << fill->width();

    // Leaving the running state has to hide the pulse and the gauge without a further wait.
    harness().capture->setState(State::idle());
    EXPECT_FALSE(shown(item("statusPulse")));
    EXPECT_FALSE(shown(item("bufferGauge")));
}

TEST_F(MenuBarPanelViewTest, DisabledSaveButtonsStillSayWhatTheyDo)
{
    // Running with 20 seconds buffered puts the limit between the quick saves, so one loop can
    // check enabled and disabled buttons alike.
    run();
    ASSERT_NO_FATAL_FAILURE(showPanel());
    buffer(20);
    settle();
    // 20 s buffered: 0:30 and 1:00 are off, and their tool tips show, as Save's does.
    const struct
    {
        const char *button;
        bool enabled;
        QString tip;
    } cases[] {
        {"quickSave30", false, QStringLiteral("Save only the last 30 seconds")},
        {"quickSave60", false, QStringLiteral("Save only the last 60 seconds")},
        {"quickSave15", true, QStringLiteral("Save only the last 15 seconds")},
    };
    for (const auto &c : cases) {
        QQuickItem *button = item(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.button;
        // Each tool tip is named after its button with ToolTip added, for example
        // quickSave30ToolTip.
        QObject *tip = button->findChild<QObject *>(QString::fromLatin1(c.button) + QStringLiteral("ToolTip"));
        ASSERT_NE(tip, nullptr) << c.button;
        QTest::mouseMove(view.get(), ViewHarness::rectOf(*button).center());
        // A popup's opened turns true only when it has finished opening, so the picture below
        // shows the complete tip.
        EXPECT_TRUE(QTest::qWaitFor([&] { return tip->property("opened").toBool(); }, Bounds::hangMs)) << c.button;
        EXPECT_EQ(tip->property("text").toString(), c.tip);
        if (!c.enabled)
            ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_disabled_quick_save_tip"));
        // Moves the pointer off the button and waits for the tip to vanish. Otherwise a tip left
        // from one case could still be on screen during the next.
        QTest::mouseMove(view.get(), {2, 2});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !tip->property("visible").toBool(); }, Bounds::hangMs)) << c.button;
    }
}

TEST_F(MenuBarPanelViewTest, SavingPanelDisablesEverySaveUntilTheClipArrives)
{
    const std::vector<EncodedSample> video = MediaSamples::loadVideo(s_folder->filePath("source.mp4"));
    // 20 seconds at 10 frames a second. A different count would mean the source video is not the
    // one the length checked below relies on.
    ASSERT_EQ(video.size(), 200u);
    run();
    harness().capture->setSnapshot(replaySnapshot(video, MediaTime(1000, 1), 20 * 48000));
    ASSERT_NO_FATAL_FAILURE(showPanel());
    buffer(40);
    settle();

    // Set before the click, so the write cannot finish before the checks on the saving state have
    // run.
    holdsWrite = true;
    // Emits the button's signal by name without a pointer. The handler has run by the time the
    // call returns, which is why isSavingClip() can be checked without waiting.
    QMetaObject::invokeMethod(item("saveButton"), "clicked");
    ASSERT_TRUE(model().isSavingClip());
    EXPECT_EQ(panel->saveTitle(), QStringLiteral("Saving…"));
    EXPECT_EQ(item("saveButton")->property("text").toString(), QStringLiteral("Saving…"));
    EXPECT_FALSE(item("saveButton")->isEnabled());
    // The 40 seconds buffered would allow the 15 and 30 second saves, so it is the running save
    // that disables them.
    for (const char *quick : {"quickSave15", "quickSave30", "quickSave60"})
        EXPECT_FALSE(item(quick)->isEnabled()) << quick;
    settle();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_saving"));

    holdsWrite = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().isSavingClip(); }, Bounds::hangMs));
    ASSERT_TRUE(shown(item("statusBanner"))) << model().lastMessage().value_or(StatusMessage {}).text.toStdString();
    // The length in the message comes from the 20 seconds of video in the snapshot, not from the
    // 40 seconds given to the gauge.
    EXPECT_EQ(item("bannerText")->property("text").toString(), QStringLiteral("Saved 0:20 clip"));
    EXPECT_EQ(item("bannerSymbol")->property("name").toString(), QStringLiteral("checkmark.circle.fill"));
    // The message took the room kept for it: the rows below stay where the
    // pointer expects them, until the recent list grows with the new clip.
    EXPECT_EQ(ViewHarness::rectOf(*item("statusBanner")).height(), ViewHarness::rectOf(*item("statusSlot")).height());
    // The new clip heads the recent list.
    ASSERT_TRUE(shown(item("recentClips")));
    // Exactly one row is expected, because this save is the only clip the test makes.
    const QList<QQuickItem *> rows = named(*view, QStringLiteral("recentClipRow"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front()->property("clip").value<Clip>(), model().clips().clips().front());
    settle();
    expectInsideTheWidth();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_saved"));
}

// A click aimed at a row must land there whether or not a message has just
// come or gone.
TEST_F(MenuBarPanelViewTest, AMessageThatComesOrGoesMovesNoRow)
{
    // A start refused for want of a window: a message and nothing else.
    views->settings().setCaptureMode(CaptureMode::gameWindow);
    // The panel is shown in game-window mode with no window chosen, so the start below is refused
    // and nothing but the message changes.
    ASSERT_NO_FATAL_FAILURE(showPanel());
    ASSERT_FALSE(shown(item("statusBanner")));
    const std::string before = places();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_no_message"));

    model().startBufferingManually();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("statusBanner")); }, Bounds::hangMs));
    EXPECT_EQ(item("bannerText")->property("text").toString(), QStringLiteral("Choose a capture window first."));
    settle();
    // Equal text means that the content's height and the listed rows are exactly as before the
    // message came.
    EXPECT_EQ(places(), before);
    EXPECT_EQ(ViewHarness::rectOf(*item("statusBanner")), ViewHarness::rectOf(*item("statusSlot"))) << "the message fills its room";
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_message"));

    // The message's own lifetime ends it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(item("statusBanner")); }, Bounds::hangMs));
    settle();
    // Compared a second time because the rows could also shift when the banner leaves.
    EXPECT_EQ(places(), before);
}

// A status too long for the header's line keeps to that line, cut at its
// end, and shows whole in its tool tip: the header stays as tall.
TEST_F(MenuBarPanelViewTest, ALongStatusKeepsToOneLineAndMovesNoRow)
{
    // Idle, then reconnecting (neither shows the running rows), with a
    // reason that would take three lines and has a break of its own.
    ASSERT_NO_FATAL_FAILURE(showPanel());
    QQuickItem *status = item("statusLine");
    EXPECT_EQ(status->property("lineCount").toInt(), 1) << model().statusText().toStdString();
    const int headerHeight = ViewHarness::rectOf(*item("panelHeader")).height();
    // Taken while idle. Idle and reconnecting show the same rows, so a difference later can come
    // only from the longer status text.
    const std::string before = places();

    const QString reason = QStringLiteral("The screen stream stopped because the X server closed the connection while a picture was read;"
                                          "\nOmbrix tries again in a few seconds");
    harness().capture->setState(State::recovering(reason));
    ASSERT_EQ(model().statusText(), QStringLiteral("Reconnecting: ") + reason);
    // The model's text is right at once, but the item showing it may follow a little later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->property("text").toString() == model().statusText(); }, Bounds::hangMs));
    settle();
    // The reason contains a line break, so one line here also proves that the break does not open
    // a second one.
    EXPECT_EQ(status->property("lineCount").toInt(), 1);
    EXPECT_TRUE(status->property("truncated").toBool()) << "cut at its end";
    EXPECT_EQ(ViewHarness::rectOf(*item("panelHeader")).height(), headerHeight);
    EXPECT_EQ(places(), before);
    // The whole text is the line's tool tip.
    QObject *tip = status->findChild<QObject *>(QStringLiteral("statusToolTip"));
    ASSERT_NE(tip, nullptr);
    QTest::mouseMove(view.get(), ViewHarness::rectOf(*status).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip->property("opened").toBool(); }, Bounds::hangMs));
    // The tip carries the complete text, its line break included.
    EXPECT_EQ(tip->property("text").toString(), model().statusText());
    settle();
    expectInsideTheWidth();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_long_status"));
    QTest::mouseMove(view.get(), {2, 2});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tip->property("visible").toBool(); }, Bounds::hangMs));
}

// A message of two lines takes the room kept for a message: no row below it moves.
TEST_F(MenuBarPanelViewTest, ATwoLineMessageMovesNoRow)
{
    // Running, a save fails with a reason that takes two lines.
    const std::vector<EncodedSample> video = MediaSamples::loadVideo(s_folder->filePath("source.mp4"));
    // The save needs something to write, even though the hook fails it before the writer is
    // reached.
    harness().capture->setSnapshot(replaySnapshot(video, MediaTime(1000, 1), 20 * 48000));
    run();
    ASSERT_NO_FATAL_FAILURE(showPanel());
    buffer(60);
    settle();
    const std::string before = places();
    // Set before the click, because the write hook reads this plain string on its own thread.
    writeFailure = QStringLiteral("the clips folder's disk answered with an input/output error while the video track was written");
    QMetaObject::invokeMethod(item("saveButton"), "clicked");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("statusBanner")); }, Bounds::hangMs));
    EXPECT_EQ(item("bannerText")->property("text").toString(), QStringLiteral("The clip could not be saved: ") + writeFailure);
    settle();
    // Makes sure the reason really wraps. If it fitted on one line, the comparison of places would
    // say nothing about a two-line message.
    EXPECT_EQ(item("bannerText")->property("lineCount").toInt(), 2);
    EXPECT_EQ(places(), before);
    EXPECT_EQ(ViewHarness::rectOf(*item("statusBanner")), ViewHarness::rectOf(*item("statusSlot"))) << "the message fills its room";
    // Equal banner and slot sizes alone would not reveal text running out of the banner, so the
    // text's own rectangle is checked too.
    const QRect text = ViewHarness::rectOf(*item("bannerText"));
    EXPECT_TRUE(ViewHarness::rectOf(*item("statusBanner")).contains(text)) << "both lines inside the banner";
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_two_line_message"));
}

// The keys the footer shows work while the panel has the focus, and Escape
// closes the tray's popup once no drop-down is open.
TEST_F(MenuBarPanelViewTest, ThePanelsKeysOpenSettingsQuitAndEscapeClosesThePopup)
{
    ASSERT_NO_FATAL_FAILURE(showPanel());
    view->requestActivate();
    // Key shortcuts reach the panel only while its window is active, so the key presses have to
    // wait for that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isActive(); }, Bounds::hangMs));
    QSignalSpy windows(&views->shell(), &ShellContext::windowRequested);
    QSignalSpy quits(&views->shell(), &ShellContext::quitRequested);
    EXPECT_EQ(item("footerRow_settings")->findChild<QQuickItem *>(QStringLiteral("shortcutText"))->property("text").toString(),
        QStringLiteral("Ctrl+,"));
    EXPECT_EQ(item("footerRow_quit")->findChild<QQuickItem *>(QStringLiteral("shortcutText"))->property("text").toString(),
        QStringLiteral("Ctrl+Q"));

    QTest::keyClick(view.get(), Qt::Key_Comma, Qt::ControlModifier);
    // The signal's first argument names the window that is asked for.
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.front().front().toString(), QStringLiteral("settings"));
    EXPECT_EQ(quits.size(), 0);
    QTest::keyClick(view.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.size(), 1) << "the program is asked to quit (and may refuse)";
    // The overlay's text is a desktop-wide hotkey, which the panel leaves
    // to the hotkey manager; plain letters do nothing.
    QTest::keyClick(view.get(), Qt::Key_V, Qt::AltModifier | Qt::ShiftModifier);
    // Q without Ctrl must not quit. The two counts below cover this key and the one before it
    // together.
    QTest::keyClick(view.get(), Qt::Key_Q);
    EXPECT_EQ(windows.size(), 1);
    EXPECT_EQ(quits.size(), 1);

    // Without a tray host the panel is the program's ordinary window: Escape
    // leaves it, since nothing would bring it back.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(view->isVisible());

    // The tray's popup (a tool window): an open drop-down takes Escape first.
    view->setFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Activation is asked for again after the change of window flags, since the keys that follow
    // need an active window.
    view->requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isActive(); }, Bounds::hangMs));
    // Looked up as a QObject because a menu is a popup and not an item, so a search through the
    // items would miss it.
    QObject *menu = view->rootObject()->findChild<QObject *>(QStringLiteral("profileMenu"));
    ASSERT_NE(menu, nullptr);
    QMetaObject::invokeMethod(item("profileMenuButton"), "clicked");
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, Bounds::hangMs));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // Waits until the menu is gone. While it is still closing it could take the next Escape as
    // well, and the popup would stay open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, Bounds::hangMs));
    EXPECT_TRUE(view->isVisible());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, Bounds::hangMs)) << "the popup closed";
    // The counts are unchanged since the first half of the test: none of the Escape presses opened
    // a window or asked to quit.
    EXPECT_EQ(windows.size(), 1);
    EXPECT_EQ(quits.size(), 1);
}

TEST_F(MenuBarPanelViewTest, WithoutPermissionThePromptTakesTheContentsPlace)
{
    // Taken away before the panel is shown, so the prompt is there from the first frame.
    harness().setPermission(false);
    ASSERT_NO_FATAL_FAILURE(showPanel());
    EXPECT_FALSE(shown(item("mainContent")));
    EXPECT_TRUE(shown(item("permissionsPrompt")));
    for (const char *kept : {"panelHeader", "resourceReadout", "footer"})
        EXPECT_TRUE(shown(item(kept))) << kept;
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
    expectInsideTheWidth();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_permission"));

    // Granting permission while the panel is open has to swap the prompt for the content, with no
    // new showing.
    harness().setPermission(true);
    EXPECT_TRUE(shown(item("mainContent")));
    EXPECT_FALSE(shown(item("permissionsPrompt")));
}

TEST_F(MenuBarPanelViewTest, EachShowingRegistersMenuBarAndEachHidingEndsIt)
{
    // Connected before the panel is shown, so that the first listing's signals are counted.
    QSignalSpy loading(&model().clips(), &ClipStore::isLoadingChanged);
    ASSERT_NO_FATAL_FAILURE(showPanel());
    EXPECT_TRUE(model().isPollingStatistics());
    // A listing changes isLoading twice, to true and back to false, so two signals and a false
    // value mean that one has finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loading.size() >= 2 && !model().clips().isLoading(); }, Bounds::hangMs));
    view->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().isPollingStatistics(); }, Bounds::hangMs));
    // The count so far is the baseline for the second showing, which must add at least two signals
    // of its own.
    const qsizetype listings = loading.size();
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().isPollingStatistics(); }, Bounds::hangMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loading.size() >= listings + 2 && !model().clips().isLoading(); }, Bounds::hangMs))
        << "listed again on the second showing";
    view->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().isPollingStatistics(); }, Bounds::hangMs));
}

TEST_F(MenuBarPanelViewTest, RecentClipsListTheThreeNewestAsCompactRows)
{
    // The store's own folder, so the made-up clips lie where real ones would. No files are created
    // there.
    const QDir folder(model().clips().directory().toLocalFile());
    ASSERT_NO_FATAL_FAILURE(showPanel());
    // The showing's own listing of the (empty) folder ends first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().clips().isLoading(); }, Bounds::hangMs));
    // Inserted oldest first: clip 1 is 9 seconds old and lasts 11 seconds, clip 5 is 5 seconds old
    // and lasts 15. The duration therefore tells later which clip a row shows.
    for (int n = 1; n <= 5; ++n) {
        Clip clip;
        clip.url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Clip <b>%1 \u202E.mp4").arg(n)));
        clip.createdAt = QDateTime::currentDateTime().addSecs(n - 10);
        clip.duration = 10 + n;
        clip.fileSize = 1'000'000 * n;
        model().clips().insert(clip);
    }
    ASSERT_EQ(model().clips().clips().size(), 5);
    // The store keeps all five clips; the panel's own list stops at three.
    ASSERT_EQ(panel->recentClips()->count(), 3);
    settle();
    const QList<QQuickItem *> rows = named(*view, QStringLiteral("recentClipRow"));
    ASSERT_EQ(rows.size(), 3) << model().clips().clips().size();
    // Newest first, the rows are clips 5, 4 and 3, with durations of 15, 14 and 13 seconds.
    EXPECT_EQ(rows[0]->property("clip").value<Clip>().duration, 15);
    EXPECT_EQ(rows[2]->property("clip").value<Clip>().duration, 13);
    EXPECT_TRUE(shown(item("showAllButton")));
    QSignalSpy windows(&views->shell(), &ShellContext::windowRequested);
    QMetaObject::invokeMethod(item("showAllButton"), "clicked");
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.front().front().toString(), QStringLiteral("clips"));
    expectInsideTheWidth();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_recent"));
}

// A recent clip's "Show in File Manager" with nothing here that shows
// folders: the panel's banner says what to do, and no row moves.
TEST_F(MenuBarPanelViewTest, ARecentClipsRevealWithoutAFileManagerSaysWhatToDoInTheBanner)
{
    TestApplications applications;
    const QDir folder(model().clips().directory().toLocalFile());
    ASSERT_NO_FATAL_FAILURE(showPanel());
    // The listing started by the showing must end before the insert, so that its result cannot
    // arrive later and replace the inserted clip.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().clips().isLoading(); }, Bounds::hangMs));
    Clip clip;
    clip.url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Boss fight.mp4")));
    clip.createdAt = QDateTime::currentDateTime();
    clip.duration = 12;
    clip.fileSize = 1'000'000;
    model().clips().insert(clip);
    settle();
    // Taken after the clip's row has settled, so the recent list's own growth is not mistaken for
    // a shift caused by the banner.
    const std::string before = places();
    ASSERT_FALSE(shown(item("statusBanner")));
    const QList<QQuickItem *> rows = named(*view, QStringLiteral("recentClipRow"));
    ASSERT_EQ(rows.size(), 1);
    QObject *rowModel = rows.front()->findChild<QObject *>(QStringLiteral("clipRowModel"));
    ASSERT_NE(rowModel, nullptr);

    // Calls the row's action directly on its model, without opening a menu or moving the pointer.
    QMetaObject::invokeMethod(rowModel, "reveal");
    // The folder goes through the same shortening for display as in the message, so the expected
    // text fits whatever home and temporary folder the test runs in.
    const QString expected = QStringLiteral("No file manager found. Install one, or open “%1” yourself.")
                                 .arg(ClipListing::shownFolder(folder.path(), QDir::homePath()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->messageText() == expected; }, Bounds::hangMs)) << panel->messageText().toStdString();
    EXPECT_TRUE(panel->messageIsFailure());
    settle();
    ASSERT_TRUE(shown(item("statusBanner")));
    EXPECT_EQ(item("bannerText")->property("text").toString(), expected);
    EXPECT_EQ(item("bannerSymbol")->property("name").toString(), QStringLiteral("exclamationmark.circle.fill"));
    EXPECT_EQ(places(), before) << "the banner's room was kept";
    expectInsideTheWidth();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_no_file_manager"));

    // Hidden, the panel forgets it: the next showing starts clean.
    panel->setShown(false);
    // Checked on the panel model right after setShown(false), while the window itself stays open.
    EXPECT_FALSE(panel->hasMessage());
}

TEST_F(MenuBarPanelViewTest, OutsideTextsStayPlainAndInsideThePanel)
{
    // One name with the awkward cases together: markup, a right-to-left override, a line break and
    // a thousand wide letters that cannot fit in 320 pixels.
    const QString longName = QStringLiteral("<b>Raid</b>\u202E\n") + QString(1000, u'W');
    harness().setGames({makeApplication(10, longName.toUtf8().constData(), QStringLiteral("com.valvesoftware.steam.app.10"), true, false)});
    ASSERT_TRUE(model().games().currentGame().has_value());
    // The same name is used for the game, the profile and the window title, so each place where
    // the panel shows outside text is tried in one showing.
    CaptureProfile profile = views->settings().makeProfile(longName);
    views->settings().setProfiles({profile});
    views->settings().apply(profile);
    run(CaptureTarget::window(7, 41, {}, longName, false));
    ASSERT_NO_FATAL_FAILURE(showPanel());
    buffer(20);
    settle();

    QQuickItem *game = item("detectedGame");
    ASSERT_TRUE(shown(game));
    EXPECT_EQ(game->property("textFormat").toInt(), int(Qt::PlainText));
    // The game's name has a width limit of its own, so it cannot push the rest of the header out
    // of the panel.
    EXPECT_LE(game->width(), 110);
    // The expected text is the model's name passed through Formatters::isolated(), so the label
    // must show that form and not the raw name.
    EXPECT_EQ(game->property("text").toString(), Formatters::isolated(model().games().currentGame()->name));
    EXPECT_EQ(item("profileMenuLabel")->property("textFormat").toInt(), int(Qt::PlainText));
    // The long texts must not widen the window either; expectInsideTheWidth() then checks the
    // single items.
    EXPECT_EQ(view->width(), 320);
    expectInsideTheWidth();
    ViewHarness::keepShot(*view, QStringLiteral("menubar_panel_long_names"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

} // namespace
