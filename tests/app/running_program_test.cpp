// The program doing its main job with no window: the service graph buffers
// the test display by the user's policy and the save hotkeys, typed through
// XTEST, write clips that are read back from disk.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/service_graph.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "platform/core/user_defaults.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/support/media_tools.h"
#include "tests/support/program_run.h"
#include "tests/support/test_display.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <csignal>

namespace {

using namespace std::chrono_literals;
using State = CaptureControl::State;

constexpr std::uint32_t keyK = 0x28;

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(condition, int(timeout.count()));
}

// A clip as read back from disk.
struct ReadBack
{
    QString codec;
    QSize size;
    double duration = -1; // of the video track
    bool startsOnKeyframe = false;
};

ReadBack readBack(const QString &path)
{
    ReadBack result;
    auto reader = Mp4Reader::open(path);
    if (!reader)
        return result;
    const auto video = reader->tracks(Mp4Reader::TrackType::video);
    if (video.size() != 1)
        return result;
    result.codec = video.front().codec;
    result.size = video.front().naturalSize;
    result.duration = video.front().duration;
    const QStringList packets = MediaTools::packetLines(path, QStringLiteral("v:0"));
    result.startsOnKeyframe = !packets.isEmpty() && packets.front().contains(u'K');
    return result;
}

// A user's home of the test's own, with the settings the user chose: always
// buffer the whole display, save the whole buffer on Ctrl+Alt+R and the last
// 15 seconds on Ctrl+Alt+K.
class RunningProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        OMBRIX_REQUIRE(missingPulseAudio);
        OMBRIX_REQUIRE(missingSessionBus);
        UserDefaults defaults; // the standard file, in this home
        SettingsStore settings(defaults);
        settings.setBufferPolicy(BufferPolicy::always);
        settings.setCaptureMode(CaptureMode::entireDisplay);
        settings.setResolution(VideoResolution::p720);
        settings.setFrameRate(FrameRate::fps30);
        settings.setCodec(VideoCodec::h264);
        settings.setReplayDuration(ReplayDuration {30});
        HotkeyBindings bindings = settings.hotkeys();
        bindings[HotkeyAction::saveLast15] = {keyK, HotkeyBinding::option | HotkeyBinding::command};
        settings.setHotkeys(bindings);
        ASSERT_EQ(bindings.at(HotkeyAction::saveReplay), defaultSaveReplayBinding);

        user = std::make_unique<XClient>(qEnvironmentVariable("DISPLAY"));
        ASSERT_TRUE(user->isConnected());
        user->focusPointerRoot();
    }

    // The default clips folder of this home.
    QString clipsFolder() const { return home.filePath(QStringLiteral("Videos/Ombrix")); }
    QStringList clipFiles() const { return QDir(clipsFolder()).entryList({QStringLiteral("*.mp4")}, QDir::Files); }

    void pressCtrlAlt(std::uint32_t keysym) { user->tap(keysym, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }

    QTemporaryDir home;
    ScopedEnvironment environment {{"HOME", home.path().toUtf8()}, {"XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8()},
        {"XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8()}};
    std::unique_ptr<XClient> user;
};

} // namespace

TEST_F(RunningProgram, BuffersByThePolicyAndSavesOnTheHotkeysWithNoWindow)
{
    ServiceGraph services = makeStartedModel();
    AppModel &model = *services.model;
    EXPECT_FALSE(model.hasStarted()) << "nothing starts before the event loop runs";
    const auto buffered = [&] { return model.capture().bufferStatistics().bufferedSeconds; };
    ASSERT_TRUE(waitFor([&] { return model.capture().state() == State::running() && buffered() >= 4.0; }, 60s))
        << model.statusText().toStdString();

    const double before = buffered();
    pressCtrlAlt(XKB_KEY_r);
    ASSERT_TRUE(waitFor([&] { return model.clips().clips().size() == 1 && !model.isSavingClip(); }, 60s))
        << model.statusText().toStdString();
    const double after = buffered();
    ASSERT_EQ(clipFiles().size(), 1);
    const ReadBack whole = readBack(model.clips().clips().front().path());
    EXPECT_EQ(whole.codec, QStringLiteral("h264"));
    EXPECT_EQ(whole.size, QSize(1280, 720));
    EXPECT_TRUE(whole.startsOnKeyframe);
    // The whole buffer at the moment of the press.
    EXPECT_GE(whole.duration, before - 0.1);
    EXPECT_LE(whole.duration, after + 0.1);

    ASSERT_TRUE(waitFor([&] { return buffered() >= 17.5; }, 60s));
    pressCtrlAlt(XKB_KEY_k);
    ASSERT_TRUE(waitFor([&] { return model.clips().clips().size() == 2 && !model.isSavingClip(); }, 60s));
    const ReadBack last15 = readBack(model.clips().clips().front().path());
    EXPECT_EQ(last15.codec, QStringLiteral("h264"));
    EXPECT_TRUE(last15.startsOnKeyframe);
    // From the keyframe at or before the cut, at most one keyframe interval early.
    EXPECT_GE(last15.duration, 15.0 - 0.1);
    EXPECT_LE(last15.duration, 17.0 + 0.1);
    EXPECT_EQ(model.capture().state(), State::running()) << "saving leaves the buffer running";
}

// The real program with no argument: started, it buffers; a save begun
// right before the user quits is finished and announced, not lost.
TEST_F(RunningProgram, TheProgramSavesOnItsHotkeyAndAQuitRightAfterKeepsTheClip)
{
    QTemporaryDir runtime;
    QProcess program;
    program.setProcessEnvironment(childEnvironment(runtime.path()));
    program.start(programPath(), {});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray errors;
    const auto waitForLine = [&](const QByteArray &text) {
        return waitFor(
                   [&] {
                       errors += program.readAllStandardError();
                       return errors.contains(text) || program.state() != QProcess::Running;
                   },
                   60s)
            && errors.contains(text);
    };
    ASSERT_TRUE(waitForLine("Capture started")) << errors.constData();
    QTest::qWait(3000); // a few seconds in the buffer

    pressCtrlAlt(XKB_KEY_r);
    ASSERT_TRUE(waitForLine("Writing clip")) << errors.constData();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    errors += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors.constData();
    EXPECT_TRUE(errors.contains("Saved clip: ")) << errors.constData();

    ASSERT_EQ(clipFiles().size(), 1);
    const ReadBack clip = readBack(QDir(clipsFolder()).filePath(clipFiles().front()));
    EXPECT_EQ(clip.codec, QStringLiteral("h264"));
    EXPECT_TRUE(clip.startsOnKeyframe);
    EXPECT_GE(clip.duration, 2.0);
}
