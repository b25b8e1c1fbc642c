// The program doing its main job with no window: the service graph buffers
// the test display, or a game's window while it runs, by the user's policy,
// and the save hotkeys, typed through XTEST, write clips that are read back
// from disk.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/dock_icon_publisher.h"
#include "Kelvane/app/service_graph.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_sort.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/ui/settings/games_pane_model.h"
#include "platform/core/user_defaults.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/support/bounds.h"
#include "tests/support/child_process.h"
#include "tests/support/distribution_game.h"
#include "tests/support/media_tools.h"
#include "tests/support/program_run.h"
#include "tests/support/program_session.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_display.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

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
    QString audioCodec; // empty: no audio track
    double audioLevel = -1; // RMS of the decoded audio over its last two seconds but the final quarter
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
    const auto audio = reader->tracks(Mp4Reader::TrackType::audio);
    if (audio.size() == 1) {
        result.audioCodec = audio.front().codec;
        const std::vector<float> samples = MediaTools::decodedAudio(path);
        const double end = double(samples.size()) / 48000.0;
        result.audioLevel = MediaTools::rms(samples, end - 2.25, end - 0.25);
    }
    return result;
}

// The test tone and its level in a clip: a 440 Hz sine of amplitude 0.3.
constexpr double toneLevel = 0.3 / std::numbers::sqrt2;

// A tone on the default output (test_sink) for as long as the test needs it.
// Played by another program: the program under test leaves out the sound of
// its own process, which this test shares.
class Tone
{
public:
    ~Tone() { m_player.stop(); }
    bool failed() const { return !m_player.isRunning(); }

private:
    SoundServer::OutsidePlayer m_player {SoundServer::sine(0.3, 440), 600};
};

// A Steam game as Steam starts one: a process with its app id in the
// environment and a window that names the process, with the game's
// manifest in the home's Steam library. The window manager's client list
// tells the desktop it came and went.
class SteamGame
{
public:
    static constexpr QRect frame {100, 100, 800, 600};

    explicit SteamGame(const QDir &home)
    {
        m_hasManifest = writeTestFile(home.filePath(QStringLiteral(".local/share/Steam/steamapps/appmanifest_620.acf")),
            "\"AppState\"\n{\n\t\"appid\"\t\t\"620\"\n\t\"name\"\t\t\"Portal 2\"\n}\n");
    }
    ~SteamGame() { quit(); }

    bool hasManifest() const { return m_hasManifest; }
    pid_t pid() const { return m_process ? m_process->pid() : 0; }

    void launch()
    {
        m_process = std::make_unique<ChildProcess>(ChildProcess::Options {.environment = {QStringLiteral("SteamAppId=620")}});
        m_window = std::make_unique<X11TestWindow>(X11TestWindow::Options {
            .frame = frame, .title = "Portal 2", .pid = m_process->pid(), .instanceName = "portal2_linux", .className = "portal2_linux"});
        X11TestWindow::setClientList({m_window->id()});
    }

    // As a game that exits: its window goes with its connection, then the
    // window manager drops it from the list.
    void quit()
    {
        if (!m_window)
            return;
        m_window.reset();
        X11TestWindow::setClientList({});
        m_process.reset();
    }

private:
    bool m_hasManifest = false;
    std::unique_ptr<ChildProcess> m_process;
    std::unique_ptr<X11TestWindow> m_window;
};

// A user's home of the test's own, with the settings the user chose: always
// buffer the whole display, save the whole buffer on Ctrl+Alt+R and the last
// 15 seconds on Ctrl+Alt+K. A test may change them before the program starts.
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
    void TearDown() override
    {
        if (TestServices::missingX11().empty())
            X11TestWindow::setClientList({});
    }

    // The model made in this process would start the icon helper for the
    // session it runs in (the one this process was given), where it would
    // outlive the test: the user switched it off.
    static void switchTheIconHelperOff()
    {
        ASSERT_TRUE(writeTestFile(DockTileHelper::autostartEntry().filePath(), "[Desktop Entry]\nType=Application\nHidden=true\n"));
        ASSERT_FALSE(DockTileHelper::autostartEntry().isEnabled());
    }

    // The program's environment on a display of the test's own.
    static QProcessEnvironment environmentOn(const TestDisplay &display, const QString &runtimeDir)
    {
        QProcessEnvironment environment = childEnvironment(runtimeDir);
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    // The default clips folder of this home.
    QString clipsFolder() const { return home.filePath(QStringLiteral("Videos/Ombrix")); }
    QStringList clipFiles() const { return QDir(clipsFolder()).entryList({QStringLiteral("*.mp4")}, QDir::Files); }

    void pressCtrlAlt(std::uint32_t keysym) { user->tap(keysym, {XKB_KEY_Control_L, XKB_KEY_Alt_L}); }

    // Until the buffer runs and holds at least `seconds`, the last 2.5 of
    // them with sound: the sound server's first samples come a moment after
    // the first pictures.
    static bool waitForSoundInBuffer(const AppModel &model, double seconds)
    {
        const CaptureControl &capture = model.capture();
        if (!waitFor([&] { return capture.state() == State::running() && capture.isReceivingAudio(); }, Bounds::hang))
            return false;
        const double heard = capture.bufferStatistics().bufferedSeconds + 2.5;
        return waitFor([&] { return capture.bufferStatistics().bufferedSeconds >= std::max(seconds, heard); }, Bounds::hang);
    }

    QTemporaryDir home;
    ScopedEnvironment environment {{"HOME", home.path().toUtf8()}, {"XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8()},
        {"XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8()}};
    std::unique_ptr<XClient> user;
};

} // namespace

TEST_F(RunningProgram, BuffersByThePolicyAndSavesOnTheHotkeysWithNoWindow)
{
    switchTheIconHelperOff();
    const Tone tone;
    ServiceGraph services = makeStartedModel();
    AppModel &model = *services.model;
    EXPECT_FALSE(model.hasStarted()) << "nothing starts before the event loop runs";
    const auto buffered = [&] { return model.capture().bufferStatistics().bufferedSeconds; };
    ASSERT_TRUE(waitForSoundInBuffer(model, 4.0)) << model.statusText().toStdString();
    ASSERT_FALSE(tone.failed());

    const double before = buffered();
    pressCtrlAlt(XKB_KEY_r);
    ASSERT_TRUE(waitFor([&] { return model.clips().clips().size() == 1 && !model.isSavingClip(); }, Bounds::hang))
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
    EXPECT_EQ(whole.audioCodec, QStringLiteral("aac"));
    EXPECT_NEAR(whole.audioLevel, toneLevel, 0.05) << "the tone on the default output";

    ASSERT_TRUE(waitFor([&] { return buffered() >= 17.5; }, Bounds::hang));
    pressCtrlAlt(XKB_KEY_k);
    ASSERT_TRUE(waitFor([&] { return model.clips().clips().size() == 2 && !model.isSavingClip(); }, Bounds::hang));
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
    {
        UserDefaults defaults;
        SettingsStore(defaults).setReplayDuration(ReplayDuration {60});
    }
    QTemporaryDir runtime;
    // A session of its own with the icon helper in it, as after a login.
    const ProgramSession session(childEnvironment(runtime.path()));
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    QProcess program;
    program.setProcessEnvironment(session.environment());
    program.start(programPath(), {});
    ASSERT_TRUE(program.waitForStarted(Bounds::hangMs));
    QByteArray errors;
    const auto waitForLine = [&](const QByteArray &text) {
        return waitFor(
                   [&] {
                       errors += program.readAllStandardError();
                       return errors.contains(text) || program.state() != QProcess::Running;
                   },
                   Bounds::hang)
            && errors.contains(text);
    };
    ASSERT_TRUE(waitForLine("Capture started")) << errors.constData();
    QTest::qWait(62000); // a full 60 s buffer

    pressCtrlAlt(XKB_KEY_r);
    ASSERT_TRUE(waitForLine("Writing clip")) << errors.constData();
    // SIGTERM while the clip is written, then again: one quit, after the clip.
    program.terminate();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(Bounds::hangMs));
    errors += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors.constData();
    EXPECT_TRUE(errors.contains("Saved clip: ")) << errors.constData();

    ASSERT_EQ(clipFiles().size(), 1);
    const ReadBack clip = readBack(QDir(clipsFolder()).filePath(clipFiles().front()));
    EXPECT_EQ(clip.codec, QStringLiteral("h264"));
    EXPECT_TRUE(clip.startsOnKeyframe);
    EXPECT_GE(clip.duration, 57.0) << "the whole 60 s buffer, from a keyframe";
    EXPECT_LE(clip.duration, 62.5) << "at most one keyframe interval more";
}

// The X server goes away under the running program, as at every logout:
// the program ends with status 1 and one line, without a crash, and the
// clip it was writing is finished, never left half written.
TEST_F(RunningProgram, WhenTheXServerGoesAwayTheProgramEndsAndNoClipIsLeftHalfWritten)
{
    TestDisplay display;
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    XClient typist(display.name());
    ASSERT_TRUE(typist.isConnected());
    typist.focusPointerRoot();
    QTemporaryDir runtime;
    const QProcessEnvironment environment = environmentOn(display, runtime.path());
    // A session of its own, whatever ran before: its bus, with the icon
    // helper a login started on this display. The program starts none, so
    // every line below is the program's own.
    const ProgramSession session(environment);
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    QProcess program;
    program.setProcessEnvironment(session.environment());
    program.start(programPath(), {});
    ASSERT_TRUE(program.waitForStarted(Bounds::hangMs));
    QByteArray errors;
    const auto waitForLine = [&](const QByteArray &text) {
        return waitFor(
                   [&] {
                       errors += program.readAllStandardError();
                       return errors.contains(text) || program.state() != QProcess::Running;
                   },
                   Bounds::hang)
            && errors.contains(text);
    };
    ASSERT_TRUE(waitForLine("Capture started")) << errors.constData();
    QTest::qWait(8000); // a buffer that takes a moment to write

    typist.tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
    ASSERT_TRUE(waitForLine("Writing clip")) << errors.constData();
    display.kill();
    ASSERT_TRUE(program.waitForFinished(Bounds::hangMs)) << errors.constData();
    errors += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "no crash: " << errors.constData();
    EXPECT_EQ(program.exitCode(), 1) << errors.constData();
    EXPECT_EQ(errors.count("The X display went away"), 1) << errors.constData();
    EXPECT_FALSE(errors.contains("X11 connection broke")) << errors.constData();

    // Whatever is in the clips folder is a whole clip.
    const QFileInfoList files = QDir(clipsFolder()).entryInfoList(QDir::Files | QDir::Hidden);
    EXPECT_LE(files.size(), 1);
    for (const QFileInfo &file : files) {
        const ReadBack clip = readBack(file.filePath());
        EXPECT_EQ(clip.codec, QStringLiteral("h264")) << file.fileName().toStdString();
        EXPECT_TRUE(clip.startsOnKeyframe);
        EXPECT_GE(clip.duration, 5.0) << file.fileName().toStdString();
    }
}

// A program whose log reader went away (a launcher that closed the pipe it
// gave it): every line it logs meets a closed pipe. It goes on buffering,
// saves on its hotkey and quits as usual; a write there never ends it.
TEST_F(RunningProgram, WithItsLogReaderGoneTheProgramStillSavesAndQuits)
{
    TestDisplay display;
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    TestBus bus; // the icon helper the program starts leaves with it
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    XClient typist(display.name());
    ASSERT_TRUE(typist.isConnected());
    typist.focusPointerRoot();
    QTemporaryDir runtime;
    QProcessEnvironment environment = environmentOn(display, runtime.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    QProcess program;
    program.setProcessEnvironment(environment);
    giveClosedOutput(program);
    program.start(programPath(), {});
    ASSERT_TRUE(program.waitForStarted(Bounds::hangMs));

    // Its output cannot be read: the clip on disk tells that it buffered.
    // A press before the buffer runs saves nothing, so press until a save
    // has begun.
    const auto anyFile = [&] { return !QDir(clipsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty(); };
    const auto running = [&] { return program.state() == QProcess::Running; };
    QElapsedTimer pressing;
    pressing.start();
    while (pressing.elapsed() < Bounds::hangMs && running() && !anyFile()) {
        typist.tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
        waitFor([&] { return anyFile() || !running(); }, 4s); // the next press
    }
    ASSERT_TRUE(running()) << "ended by " << (program.exitStatus() == QProcess::CrashExit ? "signal " : "status ") << program.exitCode();
    ASSERT_TRUE(waitFor([&] { return clipFiles().size() == 1 || !running(); }, Bounds::hang)) << "a clip is saved";
    ASSERT_TRUE(running());

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(Bounds::hangMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "signal " << program.exitCode();
    EXPECT_EQ(program.exitCode(), 0);
    ASSERT_EQ(clipFiles().size(), 1);
    const ReadBack clip = readBack(QDir(clipsFolder()).filePath(clipFiles().front()));
    EXPECT_EQ(clip.codec, QStringLiteral("h264"));
    EXPECT_TRUE(clip.startsOnKeyframe);
    EXPECT_GT(clip.duration, 1.0);
}

// Policy "while playing": nothing is buffered until a game runs, then its
// window is, with the sound of the desktop, until the game quits; clips
// saved meanwhile carry the game's name.
TEST_F(RunningProgram, WhilePlayingBuffersAGamesWindowUntilItQuits)
{
    {
        UserDefaults defaults;
        SettingsStore settings(defaults);
        settings.setBufferPolicy(BufferPolicy::whilePlaying);
        settings.setCaptureMode(CaptureMode::gameWindow);
    }
    SteamGame game(home.path());
    ASSERT_TRUE(game.hasManifest());
    switchTheIconHelperOff();
    const Tone tone; // sound alone starts nothing
    ServiceGraph services = makeStartedModel();
    AppModel &model = *services.model;
    const auto buffered = [&] { return model.capture().bufferStatistics().bufferedSeconds; };

    // The start-up ends in the turn the permission is granted; a look at the
    // desktop after that finds no game.
    ASSERT_TRUE(waitFor([&] { return model.permissions().status() == PermissionsManager::Status::authorized; }, Bounds::hang));
    const QFuture<void> looked = model.games().refresh();
    ASSERT_TRUE(waitFor([&] { return looked.isFinished(); }, Bounds::hang));
    EXPECT_FALSE(model.games().isGameRunning());
    EXPECT_EQ(model.capture().state(), State::idle());
    EXPECT_EQ(buffered(), 0.0);
    EXPECT_EQ(model.statusText(), QStringLiteral("Choose a window or start a game"));

    game.launch();
    ASSERT_TRUE(waitForSoundInBuffer(model, 4.0)) << model.statusText().toStdString();
    ASSERT_FALSE(tone.failed());
    ASSERT_TRUE(model.games().currentGame());
    EXPECT_EQ(model.games().currentGame()->name, QStringLiteral("Portal 2"));
    EXPECT_EQ(model.capture().target(), CaptureTarget::applicationWindow(game.pid(), QStringLiteral("Portal 2")));

    const double before = buffered();
    pressCtrlAlt(XKB_KEY_r);
    ASSERT_TRUE(waitFor([&] { return model.clips().clips().size() == 1 && !model.isSavingClip(); }, Bounds::hang))
        << model.statusText().toStdString();
    const double after = buffered();
    const ReadBack whole = readBack(model.clips().clips().front().path());
    EXPECT_EQ(whole.codec, QStringLiteral("h264"));
    EXPECT_EQ(whole.size, SteamGame::frame.size()) << "the game's window, not the display";
    EXPECT_TRUE(whole.startsOnKeyframe);
    EXPECT_GE(whole.duration, before - 0.1);
    EXPECT_LE(whole.duration, after + 0.1);
    EXPECT_EQ(whole.audioCodec, QStringLiteral("aac"));
    EXPECT_NEAR(whole.audioLevel, toneLevel, 0.05) << "the tone on the default output";

    ASSERT_TRUE(waitFor([&] { return buffered() >= 17.5; }, Bounds::hang)) << model.statusText().toStdString();
    pressCtrlAlt(XKB_KEY_k);
    ASSERT_TRUE(waitFor([&] { return model.clips().clips().size() == 2 && !model.isSavingClip(); }, Bounds::hang))
        << model.statusText().toStdString();
    const ReadBack last15 = readBack(model.clips().clips().front().path());
    EXPECT_EQ(last15.codec, QStringLiteral("h264"));
    EXPECT_TRUE(last15.startsOnKeyframe);
    EXPECT_GE(last15.duration, 15.0 - 0.1);
    EXPECT_LE(last15.duration, 17.0 + 0.1);

    ASSERT_EQ(clipFiles().size(), 2);
    for (const Clip &clip : model.clips().clips()) {
        EXPECT_TRUE(clip.fileName().startsWith(QStringLiteral("Portal 2 "))) << clip.fileName().toStdString();
        EXPECT_EQ(model.metadata().metadata(clip.url).gameName, QStringLiteral("Portal 2"));
        EXPECT_EQ(ClipOrganizer::gameKey(clip, model.metadata()), QStringLiteral("Portal 2"));
    }

    game.quit();
    ASSERT_TRUE(waitFor([&] { return model.capture().state() == State::idle(); }, Bounds::hang)) << model.statusText().toStdString();
    EXPECT_FALSE(model.games().isGameRunning());
    EXPECT_EQ(buffered(), 0.0);
    EXPECT_EQ(model.clips().clips().size(), 2u);
}

// The program started with a PATH that lacks /usr/games, as a session
// with PATH=/usr/local/bin:/usr/bin:/bin starts it; the user adds the
// distribution's game under My Games (its entry: Exec=chromium-bsu, no
// TryExec) and starts it by its full path. The game is followed: it is the
// current game, chosen by the user, and its window is what is buffered.
TEST_F(RunningProgram, AnAddedGameStartedByItsPathIsFollowedWithoutTheGamesFolderOnPath)
{
    ASSERT_TRUE(QFileInfo(DistributionGame::path()).isExecutable()) << "scripts/install-deps installs chromium-bsu";
    {
        UserDefaults defaults;
        SettingsStore settings(defaults);
        settings.setBufferPolicy(BufferPolicy::whilePlaying);
        settings.setCaptureMode(CaptureMode::gameWindow);
    }
    const ScopedEnvironment path {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"XDG_DATA_DIRS", "/usr/share"}};
    ServiceGraph services = makeStartedModel();
    AppModel &model = *services.model;
    ASSERT_TRUE(waitFor([&] { return model.permissions().status() == PermissionsManager::Status::authorized; }, Bounds::hang));

    // "Add App…" hands the chosen desktop entry to the pane.
    GamesPaneModel pane;
    pane.setAppModel(&model);
    pane.addApplicationFiles({DistributionGame::desktopEntry()});
    const SelectedGame added {QStringLiteral("chromium-bsu"), QString::fromLatin1(DistributionGame::name)};
    ASSERT_EQ(model.settings().selectedGames(), std::vector<SelectedGame> {added});

    DistributionGame game;
    ASSERT_NE(game.window(), 0u) << "the game showed no window";
    // As a window manager lists the game's window and makes it active.
    X11TestWindow::setClientList({game.window()});
    X11TestWindow::setActiveWindow(game.window());
    const CaptureTarget target = CaptureTarget::applicationWindow(game.pid(), added.name);
    ASSERT_TRUE(waitFor(
        [&] { return model.capture().target() == target && model.capture().bufferStatistics().bufferedSeconds >= 2.0; }, Bounds::hang))
        << model.statusText().toStdString();
    ASSERT_TRUE(model.games().currentGame().has_value());
    EXPECT_EQ(model.games().currentGame()->processIdentifier, game.pid());
    EXPECT_EQ(model.games().currentGame()->bundleIdentifier, added.bundleIdentifier);
    EXPECT_TRUE(model.games().currentGame()->wasChosenByUser);
    EXPECT_TRUE(pane.isRunning(added.bundleIdentifier));
    ASSERT_EQ(pane.myGames().size(), 1);
    EXPECT_EQ(pane.myGames().front().toMap().value(QStringLiteral("status")).toString(), QStringLiteral("Running"));

    // Its quit reaches the detector through the window manager's list.
    const pid_t pid = game.pid();
    game.stop();
    X11TestWindow::setClientList({});
    X11TestWindow::setActiveWindow(0);
    // The buffer stops; the engine keeps its last target while it is idle.
    const auto gone = [&] {
        return std::ranges::none_of(model.games().detectedGames(), [&](const DetectedGame &g) { return g.processIdentifier == pid; })
            && model.capture().state() == State::idle();
    };
    EXPECT_TRUE(waitFor(gone, Bounds::hang)) << model.statusText().toStdString();
}
