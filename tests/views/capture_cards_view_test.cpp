// The capture page's cards offscreen, each alone on the real model (they
// must not need the page), in both densities and two palettes.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/ui/product_theme.h"
#include "Kelvane/ui/workspace/capture_hero_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/games/detector_sources.h"
#include "tests/support/bounds.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/views/clip_view_support.h"

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

namespace {

using State = CaptureControl::State;
using namespace std::chrono_literals;

// One card of type `type` at the top left of a window, with what the page
// would hand it and `body` added to it.
QByteArray cardRoot(const QByteArray &type, const QByteArray &body = {})
{
    // The pieces are joined as text, so `body` lands inside the card's braces after the common
    // bindings and may use `root`. The margin of 16 on both sides makes the card 32 narrower than
    // the window: a 640 window gives a card of 608. `fill` and the counters sit on the root, where
    // a test can set or read them by property name.
    return testRoot(R"(
    property real fill: 0
    property int libraryOpenings: 0
    property int settingsOpenings: 0
    property var editorUrls: []

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Item {
            anchors.fill: parent

            )"
        + type + R"( {
                objectName: "card"
                x: 16
                y: 16
                width: parent.width - 32
                appModel: root.appModel
                shell: root.shell
                )"
        + body + R"(
            }
        }
    })");
}

// The hero gets its target controls as a component, the way a page would supply them, and its
// `fill` is bound to the root's. A test that writes the root's `fill` therefore moves the ring.
const QByteArray heroRoot = cardRoot("CaptureHeroCard", R"(fill: root.fill
                targetControls: Component {
                    CaptureTargetControls {
                        appModel: root.appModel
                    }
                })");

// A test sets the fake capture and the settings, calls show(), then reads the items by object
// name. `view` is replaced by each show(), so item pointers and the theme from an earlier one must
// not be kept.
class CaptureCardsViewTest : public ClipViewTest
{
protected:
    // Encodes one small clip for the whole suite, since running ffmpeg per test would be slow. The
    // tests only read it.
    static void SetUpTestSuite()
    {
        s_media = new QTemporaryDir;
        // 10 frames a second for 4 seconds gives 40 frames. `-g 10` puts a key frame at least once
        // a second, and `-bf 0` leaves out B-frames, so decoding order equals display order.
        const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=4", "-c:v", "libx264", "-preset",
            "ultrafast", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", s_media->filePath("source.mp4")});
        ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    }
    // Deleting the QTemporaryDir also removes the folder with the encoded clip, so nothing may
    // read it after the last test.
    static void TearDownTestSuite() { delete s_media; }

    void SetUp() override
    {
        // A skip in the base class only returns from the base's own SetUp, so it has to be asked
        // for here before building anything more.
        ClipViewTest::SetUp();
        if (IsSkipped())
            return;
        // The harness again, with a writer the test can hold.
        views.reset();
        // The old harness is reset first because make_unique builds the new one before the
        // assignment would drop the old, and two would then share `connection` for a moment. The
        // write callback keeps `this`, so no write may outlive the fixture; TearDown sees to that.
        views = std::make_unique<ViewHarness>(connection,
            ModelHarness::Options {
                .makesClipsFolder = true, .clipWrite = [this](ClipWriter &writer, const ReplaySnapshot &snapshot, const QString &path) {
                    // Polls until the test lets go. This must run off the test's thread: the test
                    // clicks, checks the card and clears the flag while the write is still held
                    // here, which a blocked test thread could never do.
                    while (holdsWrite)
                        std::this_thread::sleep_for(5ms);
                    // Once released, the real writer does the work, so a held save still ends with
                    // a real file or a real error.
                    return writer.write(snapshot, path);
                }});
        harness().setPermission(true);
    }

    void TearDown() override
    {
        // The hold is lifted before the wait, also for a test that stopped at a failed assertion
        // while holding. The other way round, the wait below would run to its time limit.
        holdsWrite = false;
        // There is no harness to wait for when SetUp was skipped before one existed.
        if (views) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !model().isSavingClip(); }, Bounds::hangMs));
        }
        // The window shows objects that use the harness's model, so it closes before the base
        // class takes the harness down.
        view.reset();
        ViewTest::TearDown();
    }

    ModelHarness &harness() { return views->modelHarness(); }
    AppModel &model() { return views->model(); }
    SettingsStore &settings() { return views->settings(); }
    FakeCaptureControl &capture() { return *harness().capture; }

    // The card in a window `width` wide; the window then takes the card's height.
    QQuickItem *show(const QByteArray &qml, int width, const QVariantMap &extra = {})
    {
        // The height of 400 is only a start until fitHeight() knows the card's own. `extra` holds
        // first values for the root's properties, so the card is created with them instead of
        // changing to them later.
        view = views->showQml(QStringLiteral("CaptureCardHost"), qml, {width, 400}, extra);
        // EXPECT and a null return, because gtest's ASSERT macros need a function that returns
        // void. Callers assert on the result before they touch an item.
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        if (!view->rootObject())
            return nullptr;
        QQuickItem *found = card();
        fitHeight();
        return found;
    }

    QQuickItem *card() const { return ViewHarness::item(*view, QStringLiteral("card")); }
    QQuickItem *item(const char *name) const { return oneItem(card(), QString::fromLatin1(name)); }
    QString text(const char *name) const { return item(name) ? item(name)->property("text").toString() : QStringLiteral("<none>"); }

    void fitHeight()
    {
        // Settles first so that the height read next is that of the finished layout. Call this
        // again after a change that can make the card taller or shorter, or the pictures and
        // clicks will use a window of the wrong size.
        settle(*view);
        // Rounded up so no fraction is cut off, plus 16 above and 16 below: a card 210.2 high
        // gives 211 + 32 = 243.
        const int height = int(std::ceil(card()->height())) + 32;
        view->resize(view->width(), height);
        // The root follows the window's resize through the event loop, so the new height is
        // awaited, then the layout settles once more.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->rootObject()->height() == height; }, Bounds::hangMs));
        settle(*view);
    }

    void run(const CaptureTarget &target = CaptureTarget::display())
    {
        // The target goes in before the state, so whatever reacts to the running state already
        // finds it.
        capture().setTarget(target);
        capture().setState(State::running());
    }

    void buffered(double seconds)
    {
        // New numbers in the fake are not enough by themselves. Ending and beginning the updates
        // under the same key makes the model take them up at once, so callers can check the text
        // without waiting for a timer.
        capture().setStatistics({.bufferedSeconds = seconds, .frameCount = 1});
        model().endStatisticsUpdates(QStringLiteral("cards-test"));
        model().beginStatisticsUpdates(QStringLiteral("cards-test"));
    }

    void look(const ViewHarness::Look &look)
    {
        // Changes the settings, not an open card. The tests call this before show(), so the card
        // is created in that look.
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = look.theme;
            a.density = look.density;
        });
    }

    // The theme lives in the shown window's object tree, so it is looked up anew each time and not
    // stored across show() calls.
    ProductTheme *theme() const { return view->rootObject()->findChild<ProductTheme *>(); }

    // The ring's picture at `degrees` clockwise from the top, on the arc's circle.
    QColor ringPixel(const QImage &picture, double degrees) const
    {
        // The radius is half the ring's width less 1.5, which puts the sample on the stroke and
        // not at its outer edge. As y grows downwards, the cosine is subtracted: with centre (50,
        // 50) and radius 20, 0 degrees is (50, 30) at the top and 90 degrees is (70, 50) at the
        // right.
        const QRect ring = ViewHarness::rectOf(*item("ringArc"));
        const double radius = ring.width() / 2.0 - 1.5;
        const double angle = degrees * std::numbers::pi / 180;
        const QPointF centre = QRectF(ring).center();
        const QPointF at(centre.x() + radius * std::sin(angle), centre.y() - radius * std::cos(angle));
        return picture.pixelColor(at.toPoint());
    }

    // Every text of the card fits its width (elided where it must).
    void expectInsideTheCard()
    {
        const QRect bounds = ViewHarness::rectOf(*card());
        for (QQuickItem *found : card()->findChildren<QQuickItem *>()) {
            // Hidden texts may have stale or zero geometry and say nothing about the fit.
            if (!found->isVisible() || found->inherits("QQuickText") == false)
                continue;
            const QRect rect = ViewHarness::rectOf(*found);
            if (rect.isEmpty())
                continue;
            // The position and the content are checked apart: an item can lie within the card
            // while its text is painted past the item's own width. One pixel is allowed for
            // rounding. Messages are cut to 40 characters because some names are very long.
            EXPECT_LE(rect.right(), bounds.right()) << found->property("text").toString().left(40).toStdString();
            EXPECT_LE(found->property("contentWidth").toReal(), found->width() + 1)
                << found->property("text").toString().left(40).toStdString();
        }
    }

    static QTemporaryDir *s_media;
    // Atomic because the test sets it while the write callback reads it on another thread.
    std::atomic<bool> holdsWrite = false;
    std::unique_ptr<QQuickView> view;
};

QTemporaryDir *CaptureCardsViewTest::s_media = nullptr;

} // namespace

TEST_F(CaptureCardsViewTest, HeroStatesInBothDensitiesAndTwoPalettes)
{
    settings().setCaptureMode(CaptureMode::entireDisplay);
    // The snapshot a save will receive; without it the save step further down would have nothing
    // to write.
    capture().setSnapshot(replaySnapshot(MediaSamples::loadVideo(s_media->filePath("source.mp4")), MediaTime(1000, 1), 4 * 48000));
    for (const ViewHarness::Look &shown : ViewHarness::looks({QStringLiteral("Pine"), QStringLiteral("Ember")})) {
        SCOPED_TRACE(shown.name.toStdString());
        look(shown);
        // Each pass ends denied and failed, so permission, state and statistics are put back
        // before the next look is shown.
        harness().setPermission(true);
        capture().setState(State::idle());
        buffered(0);
        ASSERT_NE(show(heroRoot, 640, {{QStringLiteral("fill"), 0.0}}), nullptr);
        EXPECT_EQ(theme()->isCompact(), shown.density == WorkspaceDensity::compact);

        // Idle: nothing buffered, "Start buffer", save disabled.
        EXPECT_EQ(text("headline"), QStringLiteral("Ready when\nyou are."));
        EXPECT_EQ(text("ringTime"), QStringLiteral("0:00"));
        EXPECT_EQ(text("ringCaption"), QStringLiteral("BUFFERED"));
        EXPECT_EQ(item("startStopButton")->property("text").toString(), QStringLiteral("Start buffer"));
        EXPECT_FALSE(item("saveButton")->isEnabled());
        EXPECT_TRUE(item("sourceControls")->isVisible()) << "the page's controls inside the hero";
        EXPECT_FALSE(item("permissionsPrompt")->isVisible());
        EXPECT_GE(item("summaryRow")->height(), 190);
        QImage picture = ViewHarness::grab(*view);
        // Copied as a value for the rest of this pass; the next look has its own accent.
        const QColor accent = theme()->accent();
        // With an empty ring, points all round the circle must differ clearly from the accent.
        for (const double degrees : {20.0, 90.0, 200.0, 300.0})
            EXPECT_GT(colourDistance(ringPixel(picture, degrees), accent), 40) << "no arc at " << degrees;
        ViewHarness::keepShot(*view, QStringLiteral("capture_hero_idle_") + shown.name);

        // Running at 30 of 60 s: half the circle from the top, clockwise.
        run();
        buffered(30);
        // The card does not work out the share itself: the test plays the page's part, so `fill`
        // has to be moved along with the buffered seconds.
        view->rootObject()->setProperty("fill", 0.5);
        fitHeight();
        EXPECT_EQ(text("headline"), QStringLiteral("Your replay\nis rolling."));
        EXPECT_EQ(text("ringTime"), QStringLiteral("0:30"));
        EXPECT_EQ(item("startStopButton")->property("text").toString(), QStringLiteral("Stop buffer"));
        EXPECT_TRUE(item("saveButton")->isEnabled());
        picture = ViewHarness::grab(*view);
        // A fill of 0.5 ends the arc at 0.5 * 360 = 180 degrees. The samples stay 20 degrees away
        // from both ends, where smoothed edges would blur the answer.
        for (const double degrees : {20.0, 90.0, 160.0})
            EXPECT_LT(colourDistance(ringPixel(picture, degrees), accent), 60) << "arc at " << degrees;
        for (const double degrees : {200.0, 270.0, 340.0})
            EXPECT_GT(colourDistance(ringPixel(picture, degrees), accent), 40) << "no arc at " << degrees;
        expectInsideTheCard();
        ViewHarness::keepShot(*view, QStringLiteral("capture_hero_running_") + shown.name);

        // Beyond the length: a closed circle and the length.
        buffered(61.5);
        view->rootObject()->setProperty("fill", 1.0);
        settle(*view);
        EXPECT_EQ(text("ringTime"), QStringLiteral("1:00"));
        picture = ViewHarness::grab(*view);
        for (const double degrees : {20.0, 120.0, 200.0, 300.0})
            EXPECT_LT(colourDistance(ringPixel(picture, degrees), accent), 60) << "arc at " << degrees;

        // Saving: "Saving…", disabled, until the clip is written.
        buffered(4);
        // 4.0 and not 4, as an integer division would give 0.
        view->rootObject()->setProperty("fill", 4.0 / 60);
        // Set before the click; otherwise the write could be over before the saving state is
        // looked at.
        holdsWrite = true;
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*item("saveButton")));
        ASSERT_TRUE(model().isSavingClip());
        settle(*view);
        EXPECT_EQ(item("saveButton")->property("text").toString(), QStringLiteral("Saving…"));
        EXPECT_FALSE(item("saveButton")->isEnabled());
        ViewHarness::keepShot(*view, QStringLiteral("capture_hero_saving_") + shown.name);
        holdsWrite = false;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model().isSavingClip(); }, Bounds::hangMs));
        EXPECT_EQ(item("saveButton")->property("text").toString(), QStringLiteral("Save replay"));

        // Failed: the reason as the status line, "Start buffer".
        capture().setState(State::failed(QStringLiteral("The <b>encoder</b> stopped: device lost")));
        view->rootObject()->setProperty("fill", 0.0);
        fitHeight();
        EXPECT_EQ(text("headline"), QStringLiteral("Ready when\nyou are."));
        EXPECT_EQ(text("statusText"), QStringLiteral("The <b>encoder</b> stopped: device lost"));
        EXPECT_EQ(item("statusText")->property("textFormat").toInt(), int(Qt::PlainText));
        EXPECT_EQ(item("startStopButton")->property("text").toString(), QStringLiteral("Start buffer"));
        EXPECT_FALSE(item("saveButton")->isEnabled());
        ViewHarness::keepShot(*view, QStringLiteral("capture_hero_failed_") + shown.name);

        // Denied: the texts and detection row stay, the prompt replaces the rest.
        harness().setPermission(false);
        // The prompt takes the place of several rows, so the card's height changes and the window
        // must follow before the picture.
        fitHeight();
        EXPECT_TRUE(item("permissionsPrompt")->isVisible());
        for (const char *gone : {"sourceControls", "heroButtons", "gameSessionLine"})
            EXPECT_FALSE(item(gone)->isVisible()) << gone;
        for (const char *kept : {"summaryRow", "detectionRow", "bufferRing"})
            EXPECT_TRUE(item(kept)->isVisible()) << kept;
        ViewHarness::keepShot(*view, QStringLiteral("capture_hero_denied_") + shown.name);
        // Read inside the loop, so a QML warning is reported under the look that caused it.
        const QStringList warnings = views->takeQmlWarnings();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    }
}

TEST_F(CaptureCardsViewTest, HeroButtonsCallTheModel)
{
    settings().setCaptureMode(CaptureMode::entireDisplay);
    // With the manual policy, only the button decides: a start arms the model and a stop leaves it
    // paused.
    settings().setBufferPolicy(BufferPolicy::manual);
    ASSERT_NE(show(heroRoot, 640), nullptr);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*item("startStopButton")));
    // Fatal, since back() on an empty list is undefined.
    ASSERT_FALSE(capture().calls.empty());
    EXPECT_EQ(capture().calls.back().kind, FakeCaptureControl::Call::Kind::start);
    EXPECT_TRUE(model().isManuallyArmed());
    // The test reports the running state itself. Only then does the same button mean stop.
    capture().setState(State::running());
    settle(*view);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*item("startStopButton")));
    EXPECT_EQ(capture().calls.back(), FakeCaptureControl::stop());
    EXPECT_TRUE(model().isPaused());

    // The rescan: disabled and renamed while the pass runs.
    harness().games.holdScans = true;
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*item("refreshGamesButton")));
    // The scan reaches the fake asynchronously. Waiting until one is held makes sure the button is
    // looked at in the middle of the pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness().games.held.size() == 1; }, Bounds::hangMs));
    EXPECT_EQ(item("refreshGamesButton")->property("text").toString(), QStringLiteral("Refreshing…"));
    EXPECT_FALSE(item("refreshGamesButton")->isEnabled());
    harness().games.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("refreshGamesButton")->isEnabled(); }, Bounds::hangMs));
    EXPECT_EQ(item("refreshGamesButton")->property("text").toString(), QStringLiteral("Refresh games"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(CaptureCardsViewTest, HeroShowsOutsideNamesAsPlainTextWithinTheCard)
{
    // The options are read, changed and written back, so the other session services keep their
    // settings.
    GameSessionOptions options = model().games().sessionOptions();
    options.whisky = true;
    model().games().setSessionOptions(options);
    ASSERT_NE(show(heroRoot, 640), nullptr);
    // This line shows only while no game is detected; the loop below checks that it goes once
    // there is one.
    EXPECT_TRUE(item("gameSessionLine")->isVisible()) << "no game, a session service on";

    // Three kinds of trouble: markup and an entity, both sorts of line break, and 1000 letters
    // with no place to wrap, which have to be elided.
    const QString names[] = {
        QStringLiteral("<b>Bold</b> <img src=x> &amp;"),
        QStringLiteral("First line\nSecond line\r\nThird"),
        QString(1000, u'M'),
    };
    int index = 0;
    for (const QString &name : names) {
        SCOPED_TRACE(index);
        // setGames can fail fatally, but that would only leave the helper. The wrapper ends this
        // test too.
        ASSERT_NO_FATAL_FAILURE(
            harness().setGames({makeApplication(10, name.toUtf8().constData(), QStringLiteral("com.valvesoftware.steam.app.10"))}));
        // The same name goes into the window target, so the detection label and the target label
        // are both tried with it.
        run(CaptureTarget::window(7, 41, {}, name, false));
        fitHeight();
        EXPECT_FALSE(item("gameSessionLine")->isVisible()) << "a game is detected";
        for (const char *label : {"detectionText", "captureTargetText"}) {
            EXPECT_EQ(item(label)->property("textFormat").toInt(), int(Qt::PlainText)) << label;
            EXPECT_FALSE(text(label).contains(u'\n')) << label;
        }
        // Detection must stay on one line, while the target may wrap onto a second.
        EXPECT_LE(item("detectionText")->property("lineCount").toInt(), 1);
        EXPECT_LE(item("captureTargetText")->property("lineCount").toInt(), 2);
        expectInsideTheCard();
        ViewHarness::keepShot(*view, QStringLiteral("capture_hero_outside_names_%1").arg(index++));
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(CaptureCardsViewTest, ProfileInBothDensitiesAndTwoPalettes)
{
    const QByteArray root = cardRoot("CaptureProfileCard", "onOpenSettings: root.settingsOpenings++");
    // Set once before the loop: a microphone that is wanted but unavailable makes the status line
    // appear in both looks.
    settings().setCapturesMicrophone(true);
    capture().setMicrophoneStatus(MicrophoneStatus::unavailable(QStringLiteral("<b>USB</b> microphone was unplugged")));
    for (const ViewHarness::Look &shown : ViewHarness::looks({QStringLiteral("Pine"), QStringLiteral("Ember")})) {
        SCOPED_TRACE(shown.name.toStdString());
        look(shown);
        // The pass before left capture running, which would disable the picker checked below.
        capture().setState(State::idle());
        // Less the two margins, the card is 285 wide, narrow enough to put the longest policy text
        // to the test.
        ASSERT_NE(show(root, 285 + 32), nullptr);
        const QList<QQuickItem *> rows = namedItems(card(), QStringLiteral("profileRow"));
        ASSERT_EQ(rows.size(), 5);
        QStringList labels;
        for (QQuickItem *row : rows)
            labels << oneItem(row, QStringLiteral("profileRowLabel"))->property("text").toString();
        // Compared as a list, so the order of the rows counts as well as their names.
        EXPECT_EQ(labels,
            (QStringList {QStringLiteral("Video"), QStringLiteral("Replay"), QStringLiteral("Codec"), QStringLiteral("System audio"),
                QStringLiteral("Microphone")}));
        EXPECT_EQ(namedItems(card(), QStringLiteral("profileRule")).size(), 5);
        QQuickItem *status = item("microphoneStatus");
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->property("color").value<QColor>(), theme()->detail());
        EXPECT_FALSE(status->property("truncated").toBool());
        EXPECT_TRUE(item("bufferPolicyPicker")->isEnabled());
        // The picker draws its choice in its content item, so whether the text was cut off can
        // only be read there.
        auto *picked = item("bufferPolicyPicker")->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(picked, nullptr);
        EXPECT_EQ(picked->property("text").toString(), QStringLiteral("While a game is running"));
        EXPECT_FALSE(picked->property("truncated").toBool()) << "the longest choice fits the card";
        EXPECT_FALSE(item("detailsText")->isVisible()) << "collapsed at first";
        ViewHarness::keepShot(*view, QStringLiteral("capture_profile_") + shown.name);

        // Each show() builds a new card, so the details start collapsed and one click opens them
        // in either pass.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*item("detailsToggle")));
        fitHeight();
        EXPECT_TRUE(item("detailsText")->isVisible());
        // In the second pass the fake still has hardware acceleration off from the first, yet an
        // idle capture must say "not running" and not "software".
        EXPECT_TRUE(text("detailsText").endsWith(QStringLiteral("Encoding: not running")));

        run();
        capture().setHardwareAccelerated(false);
        settle(*view);
        EXPECT_FALSE(item("bufferPolicyPicker")->isEnabled()) << "not while capture runs";
        EXPECT_TRUE(text("detailsText").endsWith(QStringLiteral("Encoding: software")));
        expectInsideTheCard();
        ViewHarness::keepShot(*view, QStringLiteral("capture_profile_running_details_") + shown.name);
    }
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*item("recordingSettingsButton")));
    // Exactly 1, because the counter belongs to the last window's root and started there at 0.
    EXPECT_EQ(view->rootObject()->property("settingsOpenings").toInt(), 1);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(CaptureCardsViewTest, ProfilePickerWritesThePolicyWhileIdle)
{
    const QByteArray root = cardRoot("CaptureProfileCard");
    settings().setBufferPolicy(BufferPolicy::whilePlaying);
    ASSERT_NE(show(root, 285 + 32), nullptr);
    QQuickItem *picker = item("bufferPolicyPicker");
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("While a game is running"));
    EXPECT_EQ(picker->property("count").toInt(), 3);
    // The user picks "Always" with the keyboard.
    picker->forceActiveFocus();
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(settings().bufferPolicy(), BufferPolicy::always);
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("Always"));
    // Set elsewhere: the picker follows.
    settings().setBufferPolicy(BufferPolicy::manual);
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("Only when I turn it on"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(CaptureCardsViewTest, BufferCardInBothDensitiesAndTwoPalettes)
{
    const QByteArray root = cardRoot("CaptureBufferCard", "fill: root.fill");
    run();
    for (const ViewHarness::Look &shown : ViewHarness::looks({QStringLiteral("Pine"), QStringLiteral("Ember")})) {
        SCOPED_TRACE(shown.name.toStdString());
        look(shown);
        buffered(42.4);
        ASSERT_NE(show(root, 360, {{QStringLiteral("fill"), 42.4 / 60}}), nullptr);
        EXPECT_EQ(text("bufferedText"), QStringLiteral("0:42 buffered"));
        EXPECT_EQ(text("lengthText"), QStringLiteral("60s"));
        EXPECT_EQ(text("saveHint"), QStringLiteral("Press Ctrl+Alt+R to save a replay."));
        // Taken as a ratio, so it holds whatever the padding leaves for the bar: 42.4 / 60 =
        // 0.7067.
        const double share = item("bufferBarFill")->width() / item("bufferBar")->width();
        EXPECT_NEAR(share, 0.7067, 0.001);
        // The padding differs with the look, so it is taken off both ends before the minimum
        // height is checked.
        EXPECT_GE(card()->height() - 2 * theme()->cardPadding(), 135);
        EXPECT_EQ(item("bufferBarFill")->property("color").value<QColor>(), theme()->accent());
        ViewHarness::keepShot(*view, QStringLiteral("capture_buffer_") + shown.name);
    }
    // More than the length: a full bar, and the length.
    buffered(61.5);
    // The text comes from the statistics and the bar from `fill`, so both are moved; the text must
    // stop at the length by itself.
    view->rootObject()->setProperty("fill", 1.0);
    EXPECT_EQ(text("bufferedText"), QStringLiteral("1:00 buffered"));
    EXPECT_DOUBLE_EQ(item("bufferBarFill")->width(), item("bufferBar")->width());
    // Nothing buffered: an empty bar.
    buffered(0);
    view->rootObject()->setProperty("fill", 0.0);
    EXPECT_FALSE(item("bufferBarFill")->isVisible());
    EXPECT_EQ(text("bufferedText"), QStringLiteral("0:00 buffered"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(CaptureCardsViewTest, RecentClipsEmptyAndWithClipsInBothDensitiesAndTwoPalettes)
{
    // The handler joins into a new array and assigns it, since a push into a `var` property would
    // not signal a change.
    const QByteArray root = cardRoot("CaptureRecentClipsCard", R"(onOpenLibrary: root.libraryOpenings++
                onOpenEditor: url => root.editorUrls = root.editorUrls.concat([url]))");
    const auto looks = ViewHarness::looks({QStringLiteral("Pine"), QStringLiteral("Ember")});
    // The empty card is shown in both looks before a clip is added, because the clips then stay in
    // the store for the rest of the test.
    for (const ViewHarness::Look &shown : looks) {
        SCOPED_TRACE(shown.name.toStdString());
        look(shown);
        ASSERT_NE(show(root, 360), nullptr);
        EXPECT_TRUE(item("recentEmptyText")->isVisible());
        EXPECT_GE(item("recentEmptyText")->height(), 80);
        EXPECT_TRUE(namedItems(card(), QStringLiteral("recentClipButton")).isEmpty());
        EXPECT_TRUE(item("openLibraryButton")->isVisible());
        ViewHarness::keepShot(*view, QStringLiteral("capture_recent_empty_") + shown.name);
    }

    for (const char *name : {"Warmup", "Race", "<b>Podium<br>&amp;", "Lap 2\nfinal"}) {
        addClip(QString::fromUtf8(name));
        // A short wait keeps the clips' times apart, so that "most recent" has one clear answer.
        QTest::qWait(5);
    }
    // Added last, so it must come first. With no place to wrap, it also has to be elided on one
    // line.
    addClip(QString(251, u'W'));
    for (const ViewHarness::Look &shown : looks) {
        SCOPED_TRACE(shown.name.toStdString());
        look(shown);
        ASSERT_NE(show(root, 360), nullptr);
        const QList<QQuickItem *> rows = namedItems(card(), QStringLiteral("recentClipButton"));
        // Five clips are in the store, but the card stops at three.
        ASSERT_EQ(rows.size(), 3);
        EXPECT_FALSE(item("recentEmptyText")->isVisible());
        QStringList names;
        for (QQuickItem *row : rows) {
            QQuickItem *label = oneItem(row, QStringLiteral("recentClipName"));
            // The property holds the whole name even where the drawing is elided, so it can be
            // compared in full.
            names << label->property("text").toString();
            EXPECT_EQ(label->property("lineCount").toInt(), 1);
            EXPECT_EQ(oneItem(row, QStringLiteral("recentClipThumbnail"))->width(), 58);
            EXPECT_EQ(oneItem(row, QStringLiteral("recentClipThumbnail"))->height(), 34);
        }
        // The store's first three are the long name, "Lap 2\nfinal" and the one with markup. The
        // line break is expected as a space, and the markup as it stands.
        const QStringList expected
            = ClipFixtures::displayNames(store().clips()).mid(0, 3).replaceInStrings(QStringLiteral("\n"), QStringLiteral(" "));
        EXPECT_EQ(names, expected);
        EXPECT_EQ(names.first(), QString(251, u'W'));
        // The posters arrive and replace the placeholders.
        for (QQuickItem *row : rows) {
            // Posters load asynchronously, so each row is awaited; a picture taken sooner could
            // still show placeholders.
            QQuickItem *placeholder = oneItem(row, QStringLiteral("thumbnailPlaceholder"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !placeholder->isVisible(); }, Bounds::hangMs));
        }
        settle(*view);
        expectInsideTheCard();
        ViewHarness::keepShot(*view, QStringLiteral("capture_recent_clips_") + shown.name);
    }

    // Anywhere on a row opens its clip; the right end too.
    const QList<QQuickItem *> rows = namedItems(card(), QStringLiteral("recentClipButton"));
    // Three pixels from the right edge lies far from the thumbnail, so the click proves that the
    // row as a whole reacts.
    const QRect second = ViewHarness::rectOf(*rows[1]);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(second.right() - 3, second.center().y()));
    const QVariantList urls = view->rootObject()->property("editorUrls").toList();
    // Fatal, as the next line reads the first entry. Row 1 must open the store's clip 1, which
    // ties the rows to the store's order.
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toUrl(), store().clips()[1].url);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*item("openLibraryButton")));
    EXPECT_EQ(view->rootObject()->property("libraryOpenings").toInt(), 1);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}
