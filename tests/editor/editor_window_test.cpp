// The editor with the real player on a clip the clip writer made, in real
// windows on the test's X display (drawn with OpenGL, so the video shows in
// the grabs): what plays, where seeks land, where playback stops, and the
// editor's states as PNGs for a person to look at.
#include "Kelvane/app/shell_views.h"
#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_writer.h"
#include "Kelvane/ui/editor/clip_editor_session.h"
#include "platform/playback/checked_media_file.h"
#include "platform/playback/qt_media_player.h"
#include "tests/app/model_harness.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/main_thread_behind_its_own.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int waitMs = Bounds::hangMs;
constexpr double frameSeconds = 1.0 / 30;

class EditorWindowTest : public ClipViewTest
{
protected:
    static void SetUpTestSuite()
    {
        // Video needs OpenGL (Mesa's software rasteriser on a machine without a GPU).
        ViewHarness::softwareRenderer = false;
        s_folder = new QTemporaryDir;
        const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4", "-c:v", "libx264", "-preset",
            "ultrafast", "-bf", "0", "-g", "60", "-sc_threshold", "0", "-pix_fmt", "yuv420p", s_folder->filePath("source.mp4")});
        ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    }
    static void TearDownTestSuite() { delete s_folder; }

    void SetUp() override
    {
        ClipViewTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run inside scripts/test-env)";
    }

    // A 4 s clip written by the clip writer from real encoded video and a tone.
    Clip writtenClip(const QString &stem)
    {
        const QString path = QDir(folder()).filePath(stem + QStringLiteral(".mp4"));
        ClipWriter writer;
        const auto video = MediaSamples::loadVideo(s_folder->filePath("source.mp4"));
        EXPECT_TRUE(writer.write(replaySnapshot(video, MediaTime(1000, 1), 4 * 48000), path).has_value());
        refresh();
        return listed(stem);
    }

    std::unique_ptr<QQuickView> showPlayer(const QUrl &url)
    {
        auto view = views->show(QUrl(QString::fromLatin1(ShellViews::ClipPlayerLoader)), {900, 560}, {{QStringLiteral("url"), url}});
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        return view;
    }

    static ClipEditorSession *session(QQuickView &view) { return view.rootObject()->findChild<ClipEditorSession *>(); }

    static QtMediaPlayer &player(ClipEditorSession &editor) { return dynamic_cast<QtMediaPlayer &>(editor.playback()->player()); }

    // The start, in seconds, of the picture the player shows.
    static double shownStart(ClipEditorSession &editor)
    {
        const QVideoFrame frame = player(editor).shownFrame();
        return frame.isValid() ? double(frame.startTime()) / 1e6 : -1;
    }

    // The start of the picture that contains `seconds`, from the file itself.
    static double pictureStartAt(const QString &path, double seconds)
    {
        const CheckedMediaFile checked = CheckedMediaFile::open(path);
        double start = -1;
        for (const qint64 us : checked.videoFrameStartsUs) {
            if (double(us) / 1e6 <= seconds + 1e-6)
                start = std::max(start, double(us) / 1e6);
        }
        return start;
    }

    static inline QTemporaryDir *s_folder = nullptr;
};

} // namespace

TEST_F(EditorWindowTest, TheSelectionPlaysAndStopsAtItsEndThenSeeksLandOnTheirPicture)
{
    const Clip clip = writtenClip(QStringLiteral("Racer 2025-03-09 at 21.04.17"));
    ASSERT_FALSE(clip.url.isEmpty());
    metadata().setTrimRange(ClipTrimRange {.start = 0.5, .end = 1.75}, clip.url);
    auto view = showPlayer(clip.url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session(*view) != nullptr; }, waitMs));
    ClipEditorSession *editor = session(*view);

    // The selection plays at once...
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->playback()->isPlaying() && shownStart(*editor) > 0.6; }, waitMs));
    ViewHarness::keepShot(*view, QStringLiteral("editor_real_playing"));
    // ...and stops on the picture that holds its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->playback()->isPlaying(); }, waitMs));
    EXPECT_DOUBLE_EQ(editor->playback()->currentTime(), 1.75);
    // The playhead stays there as the time observer goes on ticking.
    QTest::qWait(350);
    EXPECT_DOUBLE_EQ(editor->playback()->currentTime(), 1.75);
    const double last = pictureStartAt(clip.url.toLocalFile(), 1.75);
    EXPECT_NEAR(shownStart(*editor), last, 1e-3) << "no picture past the selection's end";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->thumbnailsLoading(); }, waitMs));
    ViewHarness::keepShot(*view, QStringLiteral("editor_real_paused"));

    // Paused seeks show the picture that contains their target, keyframe or not.
    for (const double target : {3.21, 0.05, 2.0, 1.999, 3.99}) {
        SCOPED_TRACE(target);
        editor->playback()->seek(target);
        const double expected = pictureStartAt(clip.url.toLocalFile(), target);
        ASSERT_GE(expected, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(shownStart(*editor) - expected) < 1e-3; }, waitMs))
            << "shows " << shownStart(*editor) << ", expected " << expected;
        EXPECT_LT(target - shownStart(*editor), frameSeconds + 1e-6);
    }
    EXPECT_EQ(views->takeQmlWarnings().join(u'\n').toStdString(), "");
}

TEST_F(EditorWindowTest, StepsOfTheInHandleShowTheSelectionsFirstPictureOnABusyMachine)
{
    const Clip clip = writtenClip(QStringLiteral("Racer 2025-03-09 at 21.04.18"));
    ASSERT_FALSE(clip.url.isEmpty());
    const QString path = clip.url.toLocalFile();
    // Across the keyframe at 2 s, where Qt's player has least to decode.
    metadata().setTrimRange(ClipTrimRange {.start = 1.9, .end = 3.5}, clip.url);
    // Before the window and its player, so that their threads share the processor.
    MainThreadBehindItsOwn busy;
    ASSERT_TRUE(busy.pinned());
    auto view = showPlayer(clip.url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session(*view) != nullptr; }, waitMs));
    ClipEditorSession *editor = session(*view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->playback()->isPlaying(); }, waitMs));
    editor->togglePlayback();
    editor->playback()->seek(1.9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(shownStart(*editor) - pictureStartAt(path, 1.9)) < 1e-3; }, waitMs));
    busy.lower();
    // Every picture the preview got since the last step.
    auto *output = oneItem(view->rootObject(), QStringLiteral("videoOutput"));
    ASSERT_NE(output, nullptr);
    auto *preview = output->property("videoSink").value<QVideoSink *>();
    ASSERT_NE(preview, nullptr);
    std::vector<double> shown;
    QObject::connect(preview, &QVideoSink::videoFrameChanged, view.get(), [&](const QVideoFrame &frame) {
        if (frame.isValid())
            shown.push_back(double(frame.startTime()) / 1e6);
    });

    // How long each picture is watched once it showed: no event tells that
    // the player has nothing more to send.
    constexpr int watchMs = 30;
    // Forward a step at a time, then back.
    for (int step = 0; step < 20; ++step) {
        shown.clear();
        editor->stepHandle(true, step < 10);
        const double start = editor->playback()->selectionStart();
        SCOPED_TRACE(start);
        const double expected = pictureStartAt(path, start);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, waitMs));
        QTest::qWait(watchMs);
        // That picture and no other, not even for a moment.
        EXPECT_EQ(std::ranges::count_if(shown, [&](double at) { return std::abs(at - expected) < 1e-3; }), std::ssize(shown))
            << "expected " << expected << ", shown " << ::testing::PrintToString(shown);
        EXPECT_NEAR(shownStart(*editor), expected, 1e-3);
        // What the playhead reads.
        EXPECT_NEAR(double(player(*editor).currentTime()) / 1000, expected, 1e-3);
        EXPECT_FALSE(editor->playback()->isPlaying());
    }
    ViewHarness::keepShot(*view, QStringLiteral("editor_real_in_handle_stepped"));
    EXPECT_EQ(views->takeQmlWarnings().join(u'\n').toStdString(), "");
}

TEST_F(EditorWindowTest, AnExportShowsItsProgressThenTheShareRow)
{
    const Clip clip = writtenClip(QStringLiteral("Chess 2025-03-01 at 20.15.09"));
    ASSERT_FALSE(clip.url.isEmpty());
    auto view = showPlayer(clip.url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session(*view) != nullptr && session(*view)->playback()->hasSelection(); }, waitMs));
    ClipEditorSession *editor = session(*view);
    metadata().addBookmark(Bookmark {.id = QUuid::createUuid(), .time = 1.2, .label = QStringLiteral("First goal")}, clip.url);
    metadata().addBookmark(Bookmark {.id = QUuid::createUuid(), .time = 3.4, .label = QStringLiteral("Save")}, clip.url);

    editor->playback()->setSelection(0.75, 3.0);
    editor->exportToLibrary(false);
    ASSERT_TRUE(editor->exporter()->isExporting());
    QCoreApplication::processEvents();
    ViewHarness::keepShot(*view, QStringLiteral("editor_real_exporting"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->exporter()->isExporting(); }, Bounds::slowWorkMs));
    EXPECT_EQ(editor->exporter()->message(), QStringLiteral("Edited clip saved"));
    const QString made = editor->exporter()->completedURL().toLocalFile();
    EXPECT_TRUE(made.startsWith(QDir(folder()).filePath(QStringLiteral("Chess 2025-03-01 at 20.15.09 (edited ")))) << made.toStdString();
    QQuickItem *shareRow = oneItem(view->rootObject(), QStringLiteral("shareRow"));
    ASSERT_NE(shareRow, nullptr);
    EXPECT_TRUE(shareRow->isVisible());
    QCoreApplication::processEvents();
    ViewHarness::keepShot(*view, QStringLiteral("editor_real_exported"));
    EXPECT_EQ(views->takeQmlWarnings().join(u'\n').toStdString(), "");
}

// The same editor on a page of another window (the workspace's editor
// page): named after the product, in the page's size.
TEST_F(EditorWindowTest, EmbeddedTheEditorPlaysInItsPage)
{
    const Clip clip = writtenClip(QStringLiteral("Embedded"));
    ASSERT_FALSE(clip.url.isEmpty());
    ClipFixtures::writeFile(QDir(folder()).filePath(QStringLiteral("broken.mp4")), QByteArray(4096, 'x'));
    refresh();
    const QByteArray page = testRoot(R"(
        property url shownUrl
        ProductAppearance {
            anchors.fill: parent
            appModel: root.appModel
            ClipPlayerView {
                objectName: "embeddedEditor"
                anchors.fill: parent
                appModel: root.appModel
                shell: root.shell
                clipUrl: root.shownUrl
                embedded: true
            }
        })");
    for (const QString &stem : {QStringLiteral("Embedded"), QStringLiteral("broken")}) {
        SCOPED_TRACE(stem.toStdString());
        auto view = views->showQml(QStringLiteral("EditorPage"), page, {760, 420}, {{QStringLiteral("shownUrl"), listed(stem).url}});
        ASSERT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        QQuickItem *editor = oneItem(view->rootObject(), QStringLiteral("embeddedEditor"));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->property("title").toString(), QStringLiteral("Ombrix"));
        EXPECT_EQ(editor->implicitWidth(), 720);
        EXPECT_EQ(editor->implicitHeight(), 380);
        ClipEditorSession *editing = session(*view);
        ASSERT_NE(editing, nullptr);
        if (stem == QStringLiteral("broken")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return editing->playback()->loadFailed(); }, waitMs));
            ViewHarness::keepShot(*view, QStringLiteral("editor_embedded_cant_play"));
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return editing->playback()->isPlaying() && shownStart(*editing) > 0.5; }, waitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editing->thumbnailsLoading(); }, waitMs));
        ViewHarness::keepShot(*view, QStringLiteral("editor_embedded_playing"));
    }
    EXPECT_EQ(views->takeQmlWarnings().join(u'\n').toStdString(), "");
}
