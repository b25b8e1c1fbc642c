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

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using namespace std::chrono_literals;
using State = CaptureControl::State;

constexpr std::uint32_t keyK = 0x28;

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(condition, int(timeout.count()));
}

// The program started with no argument in `environment`, what it writes to
// standard error gathered as it comes.
class RunningOmbrix
{
public:
    explicit RunningOmbrix(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(programPath(), {});
    }

    QProcess &process() { return m_process; }
    // All it wrote so far, once read.
    const QByteArray &errors() const { return m_errors; }

    bool started() { return m_process.waitForStarted(Bounds::hangMs); }
    // Reads what it wrote; whether it has ended.
    bool read()
    {
        m_errors += m_process.readAllStandardError();
        return m_process.state() != QProcess::Running;
    }
    // Until its log has `text`; false when it ended first or hung.
    bool waitForLine(const QByteArray &text)
    {
        return waitFor([&] { return read() || m_errors.contains(text); }, Bounds::hang) && m_errors.contains(text);
    }
    // SIGTERM, then until it quit; false when it hung.
    bool quit()
    {
        m_process.terminate();
        const bool finished = m_process.waitForFinished(Bounds::hangMs);
        read();
        return finished;
    }

private:
    QProcess m_process;
    QByteArray m_errors;
};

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

    // What the program's presses of the save hotkey came to in its log: a
    // clip, or a refusal while nothing is buffered yet.
    static qsizetype saveOutcomes(const QByteArray &errors) { return errors.count("Saved clip: ") + errors.count("Save refused: "); }

    // Presses Ctrl+Alt+R on `typist` until `clips` clips are saved, each
    // press waited for until its outcome is logged; the number of presses,
    // or 0 when one had none. When the first picture is buffered cannot be
    // seen from outside: a refused press is followed by the next a second
    // later.
    static int pressUntilSaved(XClient &typist, RunningOmbrix &program, qsizetype clips)
    {
        const auto ended = [&] { return program.read(); };
        int presses = 0;
        while (program.errors().count("Saved clip: ") < clips && presses < 120) {
            if (presses > 0)
                waitFor(ended, 1s);
            typist.tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
            ++presses;
            if (!waitFor([&] { return ended() || saveOutcomes(program.errors()) >= presses; }, Bounds::hang)
                || saveOutcomes(program.errors()) < presses)
                return 0;
        }
        return presses;
    }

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
    RunningOmbrix program(session.environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForLine("Capture started")) << program.errors().constData();
    QTest::qWait(62000); // a full 60 s buffer

    pressCtrlAlt(XKB_KEY_r);
    ASSERT_TRUE(program.waitForLine("Writing clip")) << program.errors().constData();
    // SIGTERM while the clip is written, then again: one quit, after the clip.
    program.process().terminate();
    ASSERT_TRUE(program.quit());
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << program.errors().constData();
    EXPECT_TRUE(program.errors().contains("Saved clip: ")) << program.errors().constData();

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
    RunningOmbrix program(session.environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForLine("Capture started")) << program.errors().constData();
    QTest::qWait(8000); // a buffer that takes a moment to write

    typist.tap(XKB_KEY_r, {XKB_KEY_Control_L, XKB_KEY_Alt_L});
    ASSERT_TRUE(program.waitForLine("Writing clip")) << program.errors().constData();
    display.kill();
    ASSERT_TRUE(program.process().waitForFinished(Bounds::hangMs)) << program.errors().constData();
    program.read();
    const QByteArray &errors = program.errors();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << "no crash: " << errors.constData();
    EXPECT_EQ(program.process().exitCode(), 1) << errors.constData();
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

// A game in play holds the whole keyboard (SDL 1.2 games in fullscreen
// always take it), so the server activates no passive grab: the running
// program still saves on its hotkey, and each press acts once (a clip, or a
// refusal while nothing is buffered yet). The game still gets the keys.
TEST_F(RunningProgram, WhileAGameHoldsTheKeyboardEachPressOfTheHotkeyActsOnce)
{
    TestDisplay display;
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    XClient typist(display.name());
    ASSERT_TRUE(typist.isConnected());
    typist.focusPointerRoot();
    QTemporaryDir runtime;
    const ProgramSession session(environmentOn(display, runtime.path()));
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    RunningOmbrix program(session.environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForLine("Capture started")) << program.errors().constData();

    XClient game(display.name());
    ASSERT_TRUE(game.grabKeyboard());
    const int presses = pressUntilSaved(typist, program, 2);
    const QByteArray &errors = program.errors();
    ASSERT_GT(presses, 0) << "a press had no outcome: " << errors.constData();
    EXPECT_EQ(std::ranges::count(game.keysPressed(), XKB_KEY_r), presses) << "the game gets every key";

    ASSERT_TRUE(program.quit());
    EXPECT_EQ(program.process().exitCode(), 0) << errors.constData();
    EXPECT_EQ(saveOutcomes(errors), presses) << errors.constData();
    ASSERT_EQ(clipFiles().size(), 2) << errors.constData();
    for (const QString &file : clipFiles()) {
        const ReadBack clip = readBack(QDir(clipsFolder()).filePath(file));
        EXPECT_EQ(clip.codec, QStringLiteral("h264")) << file.toStdString();
        EXPECT_TRUE(clip.startsOnKeyframe) << file.toStdString();
    }
}

// A game of the distribution built on SDL 1.2 (Vectoroids), started in
// fullscreen with the program's default settings: it takes the whole
// keyboard, as every such game does, and the save hotkey still saves, a clip
// per press.
TEST_F(RunningProgram, AnSdl12GameInFullscreenHoldsTheKeyboardAndTheHotkeyStillSaves)
{
    const QString vectoroids = QStringLiteral("/usr/games/vectoroids");
    ASSERT_TRUE(QFileInfo(vectoroids).isExecutable()) << "scripts/install-deps installs vectoroids";
    ASSERT_TRUE(QFile::remove(UserDefaults().filePath())) << "the settings this test's fixture wrote";
    TestDisplay display(QSize(1280, 1024));
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    XClient typist(display.name());
    ASSERT_TRUE(typist.isConnected());
    typist.focusPointerRoot();
    const ChildProcess game({.program = vectoroids,
        .arguments = {QStringLiteral("--fullscreen"), QStringLiteral("--nosound")},
        .environment
        = {QStringLiteral("DISPLAY=") + display.name(), QStringLiteral("HOME=") + home.path(), QStringLiteral("SDL_AUDIODRIVER=dummy")}});
    ASSERT_GT(game.pid(), 0);

    QTemporaryDir runtime;
    const ProgramSession session(environmentOn(display, runtime.path()));
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    RunningOmbrix program(session.environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForLine("Capture started")) << program.errors().constData();
    // Asked only now, seconds after the game started: a test's grab taken
    // while the game took its own would leave the game without one.
    XClient other(display.name());
    ASSERT_FALSE(other.grabKeyboard()) << "the game holds the keyboard";

    const int presses = pressUntilSaved(typist, program, 2);
    const QByteArray &errors = program.errors();
    ASSERT_GT(presses, 0) << "a press had no outcome: " << errors.constData();
    EXPECT_FALSE(other.grabKeyboard()) << "the game held the keyboard throughout";

    ASSERT_TRUE(program.quit());
    EXPECT_EQ(program.process().exitCode(), 0) << errors.constData();
    EXPECT_EQ(saveOutcomes(errors), presses) << errors.constData();
    EXPECT_EQ(clipFiles().size(), 2) << errors.constData();
}

namespace {

// What a clip's pictures show over time, from its grey pictures: the
// longest stretch of black ones, and the longest the picture stays as it
// was at a stretch's start (a slow fade changes it too), each until the
// next picture that differs, or the clip's last.
struct PictureStretches
{
    std::size_t pictures = 0;
    double longestBlack = 0;
    double longestUnchanged = 0;
};

PictureStretches stretchesOf(const std::vector<MediaTools::Picture> &pictures)
{
    // Nothing lit: a game's dark scene has its stars and sprites.
    const auto isBlack = [](const MediaTools::Picture &picture) { return std::ranges::max(picture.luma) <= 24; };
    const auto differs = [](const MediaTools::Picture &a, const MediaTools::Picture &b) {
        for (std::size_t i = 0; i < a.luma.size(); ++i) {
            if (std::abs(int(a.luma[i]) - int(b.luma[i])) > 12)
                return true;
        }
        return false;
    };
    PictureStretches result;
    result.pictures = pictures.size();
    std::optional<double> blackSince;
    std::size_t unchangedSince = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const MediaTools::Picture &picture = pictures[i];
        if (!isBlack(picture))
            blackSince.reset();
        else if (!blackSince)
            blackSince = picture.time;
        if (differs(pictures[unchangedSince], picture))
            unchangedSince = i;
        const double until = i + 1 < pictures.size() ? pictures[i + 1].time : picture.time;
        if (blackSince)
            result.longestBlack = std::max(result.longestBlack, until - *blackSince);
        result.longestUnchanged = std::max(result.longestUnchanged, until - pictures[unchangedSince].time);
    }
    return result;
}

// A game's windows as the server has them: its client window (by
// _NET_WM_PID, as the window manager lists it) and whether an
// override-redirect window of the same X client covers the screen; and the
// desktop around it.
class GameWindows
{
public:
    GameWindows(const QString &display, pid_t pid)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
        , m_pid(pid)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_screen = QSize(screen->width_in_pixels, screen->height_in_pixels);
    }
    ~GameWindows() { xcb_disconnect(m_connection); }

    // Its client window; 0 while the window manager lists none of it.
    uint32_t clientWindow()
    {
        const uint32_t clients = atom("_NET_CLIENT_LIST");
        const uint32_t pidAtom = atom("_NET_WM_PID");
        for (const uint32_t window : property(m_root, clients, XCB_ATOM_WINDOW)) {
            const std::vector<uint32_t> pid = property(window, pidAtom, XCB_ATOM_CARDINAL);
            if (!pid.empty() && pid.front() == uint32_t(m_pid))
                return window;
        }
        return 0;
    }

    // Whether a window manager runs on the display (it names its check
    // window on the root). A game started before it does may map its window
    // while the window manager starts, which openbox then never maps, and
    // SDL waits for that map for good.
    bool hasWindowManager() { return !property(m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty(); }

    // Whether a tray host runs on the display (it owns the tray's selection).
    bool hasTray()
    {
        xcb_get_selection_owner_reply_t *owner
            = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom("_NET_SYSTEM_TRAY_S0")), nullptr);
        const bool found = owner && owner->owner != XCB_NONE;
        std::free(owner);
        return found;
    }

    bool isFullscreen()
    {
        const uint32_t client = clientWindow();
        if (!client)
            return false;
        const uint32_t mask = xcb_get_setup(m_connection)->resource_id_mask;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        bool found = false;
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const uint32_t window = xcb_query_tree_children(tree)[i];
            if ((window & ~mask) != (client & ~mask))
                continue;
            xcb_get_window_attributes_reply_t *attributes
                = xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
            xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
            found = attributes && geometry && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE
                && QSize(geometry->width, geometry->height) == m_screen;
            std::free(attributes);
            std::free(geometry);
        }
        std::free(tree);
        return found;
    }

private:
    uint32_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply
            = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const uint32_t result = reply ? reply->atom : 0;
        std::free(reply);
        return result;
    }
    std::vector<uint32_t> property(uint32_t window, uint32_t name, uint32_t type)
    {
        xcb_get_property_reply_t *reply
            = xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 1024), nullptr);
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto *first = static_cast<const uint32_t *>(xcb_get_property_value(reply));
            values.assign(first, first + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    xcb_connection_t *m_connection;
    pid_t m_pid;
    uint32_t m_root = 0;
    QSize m_screen;
};

// A desktop on a display of the test's own, until the object goes: openbox,
// its window manager, and trayer, its tray, where the program puts its
// icon rather than a window that would take a game's focus. A game must
// start only once they run: a window mapped while openbox starts is never
// mapped, and SDL waits for good.
class Desktop
{
public:
    Desktop(const TestDisplay &display, const QDir &home)
        : m_environment {QStringLiteral("DISPLAY=") + display.name(), QStringLiteral("HOME=") + home.path()}
        , m_windowManager({.program = QStringLiteral("/usr/bin/openbox"), .arguments = {}, .environment = m_environment})
    {
        GameWindows look(display.name(), 0);
        if (!waitFor([&] { return look.hasWindowManager(); }, Bounds::hang))
            return;
        m_tray = std::make_unique<ChildProcess>(
            ChildProcess::Options {.program = QStringLiteral("/usr/bin/trayer"), .arguments = {}, .environment = m_environment});
        m_running = waitFor([&] { return look.hasTray(); }, Bounds::hang);
    }

    bool isRunning() const { return m_running; }

private:
    QStringList m_environment;
    ChildProcess m_windowManager;
    std::unique_ptr<ChildProcess> m_tray;
    bool m_running = false;
};

// Powermanga, an SDL 1.2 game of the distribution: it plays fullscreen by
// default, with music, and draws 640x400 pictures.
constexpr const char *powermanga = "/usr/games/powermanga";
constexpr QSize powermangaSize {640, 400};

// A game's environment on the display, with the sound server's address.
QStringList gameEnvironment(const TestDisplay &display, const QDir &home)
{
    return {QStringLiteral("DISPLAY=") + display.name(), QStringLiteral("HOME=") + home.path(),
        QStringLiteral("PULSE_SERVER=unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native"),
        QStringLiteral("PULSE_CLIENTCONFIG=") + qEnvironmentVariable("PULSE_CLIENTCONFIG")};
}

} // namespace

// Started fullscreen, the game draws in a window of its own that covers
// the screen (its managed window stays behind it, black) and holds the
// keyboard. Played for a while, the save hotkey saves a clip named after
// the game, of the game's own pictures at the size it draws them, moving
// throughout, with its music.
TEST_F(RunningProgram, AnSdl12GameStartedFullscreenIsSavedWithItsOwnPicturesAndSound)
{
    ASSERT_TRUE(QFileInfo(QString::fromLatin1(powermanga)).isExecutable()) << "scripts/install-deps installs powermanga";
    ASSERT_TRUE(QFile::remove(UserDefaults().filePath())) << "the settings this test's fixture wrote";
    TestDisplay display(QSize(1280, 1024));
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    XClient typist(display.name());
    ASSERT_TRUE(typist.isConnected());
    const Desktop desktop(display, QDir(home.path()));
    ASSERT_TRUE(desktop.isRunning()) << "openbox or trayer did not start";

    // The program runs, as from the start of the session, with its icon in
    // the tray.
    QTemporaryDir runtime;
    const ProgramSession session(environmentOn(display, runtime.path()));
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    RunningOmbrix program(session.environment());
    ASSERT_TRUE(program.started());
    const QByteArray &errors = program.errors();
    ASSERT_TRUE(program.waitForLine("Registered ")) << errors.constData();

    const ChildProcess game(
        {.program = QString::fromLatin1(powermanga), .arguments = {}, .environment = gameEnvironment(display, QDir(home.path()))});
    ASSERT_GT(game.pid(), 0);
    ASSERT_TRUE(program.waitForLine("Capture started")) << errors.constData();

    GameWindows windows(display.name(), game.pid());
    EXPECT_TRUE(waitFor([&] { return windows.isFullscreen(); }, Bounds::hang));
    // Played for a while: its intro, then its menu.
    waitFor([&] { return program.read(); }, 12s);
    EXPECT_TRUE(windows.isFullscreen()) << "fullscreen throughout";
    ASSERT_GT(pressUntilSaved(typist, program, 1), 0) << errors.constData();

    ASSERT_TRUE(program.quit());
    EXPECT_EQ(program.process().exitCode(), 0) << errors.constData();
    ASSERT_EQ(clipFiles().size(), 1) << errors.constData();
    const QString file = clipFiles().front();
    EXPECT_TRUE(file.startsWith(QStringLiteral("Powermanga "))) << file.toStdString();
    const QString path = QDir(clipsFolder()).filePath(file);
    const ReadBack clip = readBack(path);
    EXPECT_EQ(clip.size, powermangaSize) << "the game's drawing, not the screen around it";
    EXPECT_GE(clip.duration, 8.0);
    EXPECT_EQ(clip.audioCodec, QStringLiteral("aac"));
    EXPECT_GT(clip.audioLevel, 0.01) << "its music";

    // Its intro fades through black between scenes for a third of a second.
    const PictureStretches pictures = stretchesOf(MediaTools::decodedPictures(path, 160, 100));
    ASSERT_GE(pictures.pictures, 100u) << errors.constData();
    EXPECT_LT(pictures.longestBlack, 1.0) << "a black stretch: its managed window";
    EXPECT_LT(pictures.longestUnchanged, 1.0) << "a frozen stretch";
}

// Tennix, an SDL 1.2 game of the distribution, switched between its window
// and fullscreen in play (F in its menu, which stays still while the player
// moves the mouse over it): the program follows it to wherever it draws,
// without a restart, and its pictures keep coming, the game's, black for no
// longer than a switch takes. The game is silent there; a tone another
// program plays is its sound.
TEST_F(RunningProgram, AnSdl12GameSwitchedBetweenWindowedAndFullscreenInPlayKeepsItsPicturesComing)
{
    const QString tennix = QStringLiteral("/usr/games/tennix");
    ASSERT_TRUE(QFileInfo(tennix).isExecutable()) << "scripts/install-deps installs tennix";
    ASSERT_TRUE(QFile::remove(UserDefaults().filePath())) << "the settings this test's fixture wrote";
    TestDisplay display(QSize(1280, 1024));
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    XClient player(display.name());
    ASSERT_TRUE(player.isConnected());
    const Desktop desktop(display, QDir(home.path()));
    ASSERT_TRUE(desktop.isRunning()) << "openbox or trayer did not start";
    const ChildProcess game({.program = tennix,
        .arguments = {},
        .environment
        = {QStringLiteral("DISPLAY=") + display.name(), QStringLiteral("HOME=") + home.path(), QStringLiteral("SDL_AUDIODRIVER=dummy")}});
    ASSERT_GT(game.pid(), 0);
    GameWindows windows(display.name(), game.pid());
    ASSERT_TRUE(waitFor([&] { return windows.clientWindow() != 0; }, Bounds::hang)) << "the game showed no window";
    const Tone tone;

    QTemporaryDir runtime;
    const ProgramSession session(environmentOn(display, runtime.path()));
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    RunningOmbrix program(session.environment());
    ASSERT_TRUE(program.started());
    const QByteArray &errors = program.errors();
    const auto read = [&] { return program.read(); };
    ASSERT_TRUE(program.waitForLine("Capture started")) << errors.constData();

    // The pointer over the middle of the screen, where the game is in both.
    const QPoint middle(640, 512);
    const auto playAWhile = [&] {
        for (int step = 0; step < 20; ++step) {
            player.movePointer(middle + QPoint((step % 5) * 20 - 40, (step % 3) * 20 - 20));
            waitFor(read, 100ms);
        }
    };
    playAWhile();
    for (int switched = 0; switched < 4; ++switched) {
        SCOPED_TRACE(switched);
        const bool wasFullscreen = windows.isFullscreen();
        // The game looks at which keys are down once a frame, and takes
        // them only when it is ready: F held as a hand holds it, again
        // until it switched.
        bool done = false;
        for (int press = 0; press < 10 && !done; ++press) {
            player.focus(windows.clientWindow());
            player.press(XKB_KEY_Shift_L);
            player.press(XKB_KEY_f);
            waitFor(read, 150ms);
            player.release(XKB_KEY_f);
            player.release(XKB_KEY_Shift_L);
            done = waitFor([&] { return windows.isFullscreen() != wasFullscreen; }, 2s);
        }
        ASSERT_TRUE(done) << "the game did not switch";
        playAWhile();
    }
    ASSERT_GT(pressUntilSaved(player, program, 1), 0) << errors.constData();

    ASSERT_TRUE(program.quit());
    EXPECT_FALSE(errors.contains("interrupted")) << errors.constData();
    ASSERT_EQ(clipFiles().size(), 1) << errors.constData();
    const QString file = clipFiles().front();
    EXPECT_TRUE(file.startsWith(QStringLiteral("Tennix! "))) << file.toStdString();
    const QString path = QDir(clipsFolder()).filePath(file);
    const ReadBack clip = readBack(path);
    EXPECT_EQ(clip.size, QSize(640, 480)) << "the game's drawing, not the screen around it";
    EXPECT_NEAR(clip.audioLevel, toneLevel, 0.05);
    // The switches: the last ten seconds. A switch shows black for a
    // moment (the fullscreen window before the game's drawing moves in,
    // the window it left before it draws there), as it does on the screen.
    std::vector<MediaTools::Picture> pictures = MediaTools::decodedPictures(path, 160, 100);
    ASSERT_FALSE(pictures.empty());
    const double end = pictures.back().time;
    std::erase_if(pictures, [&](const MediaTools::Picture &picture) { return picture.time < end - 10.0; });
    ASSERT_GE(pictures.size(), 50u);
    EXPECT_LT(stretchesOf(pictures).longestBlack, 0.5) << "a black stretch";
    for (std::size_t i = 1; i < pictures.size(); ++i)
        EXPECT_LT(pictures[i].time - pictures[i - 1].time, 0.5) << "no pictures came at " << pictures[i - 1].time;
    // Every other picture is the game's menu, as its last one shows it,
    // with the pointer somewhere over it.
    for (const MediaTools::Picture &picture : pictures) {
        if (std::ranges::max(picture.luma) > 24) {
            EXPECT_LT(MediaTools::meanDifference(picture, pictures.back()), 6.0) << picture.time;
        }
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

// Two games the user added run one program with different arguments (the
// distribution's game in its two smallest windows). Each, started by its
// path, is followed as itself and its clip is named after it, the one whose
// identifier comes second too.
TEST_F(RunningProgram, AddedGamesOfOneProgramAreEachFollowedAndNamedByTheirArguments)
{
    ASSERT_TRUE(QFileInfo(DistributionGame::path()).isExecutable()) << "scripts/install-deps installs chromium-bsu";
    {
        UserDefaults defaults;
        SettingsStore settings(defaults);
        settings.setBufferPolicy(BufferPolicy::whilePlaying);
        settings.setCaptureMode(CaptureMode::gameWindow);
    }
    switchTheIconHelperOff();
    struct Added
    {
        SelectedGame game;
        QStringList arguments;
    };
    const std::vector<Added> games {
        {{QStringLiteral("shooter-large"), QStringLiteral("Shooter Large")}, DistributionGame::defaultArguments()},
        {{QStringLiteral("shooter-small"), QStringLiteral("Shooter Small")},
            {QStringLiteral("--window"), QStringLiteral("--vidmode"), QStringLiteral("0"), QStringLiteral("--noaudio")}},
    };
    QStringList entries;
    for (const Added &added : games) {
        entries << home.filePath(QStringLiteral(".local/share/applications/") + added.game.bundleIdentifier + QStringLiteral(".desktop"));
        ASSERT_TRUE(writeTestFile(entries.back(),
            "[Desktop Entry]\nType=Application\nName=" + added.game.name.toUtf8() + "\nExec=chromium-bsu "
                + added.arguments.join(u' ').toUtf8() + "\nCategories=Game;\n"));
    }
    const ScopedEnvironment path {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"XDG_DATA_DIRS", "/usr/share"}};
    ServiceGraph services = makeStartedModel();
    AppModel &model = *services.model;
    ASSERT_TRUE(waitFor([&] { return model.permissions().status() == PermissionsManager::Status::authorized; }, Bounds::hang));
    GamesPaneModel pane;
    pane.setAppModel(&model);
    pane.addApplicationFiles(entries);
    ASSERT_EQ(model.settings().selectedGames().size(), 2u);

    // The second first: it was the one named after the other.
    for (const Added &added : {games[1], games[0]}) {
        SCOPED_TRACE(added.game.name.toStdString());
        const qsizetype before = qsizetype(model.clips().clips().size());
        DistributionGame game(added.arguments);
        ASSERT_NE(game.window(), 0u) << "the game showed no window";
        X11TestWindow::setClientList({game.window()});
        X11TestWindow::setActiveWindow(game.window());
        const CaptureTarget target = CaptureTarget::applicationWindow(game.pid(), added.game.name);
        ASSERT_TRUE(waitFor(
            [&] { return model.capture().target() == target && model.capture().bufferStatistics().bufferedSeconds >= 2.0; }, Bounds::hang))
            << model.statusText().toStdString();
        ASSERT_TRUE(model.games().currentGame().has_value());
        EXPECT_EQ(model.games().currentGame()->bundleIdentifier, added.game.bundleIdentifier);
        EXPECT_TRUE(pane.isRunning(added.game.bundleIdentifier));

        pressCtrlAlt(XKB_KEY_r);
        ASSERT_TRUE(waitFor([&] { return qsizetype(model.clips().clips().size()) == before + 1 && !model.isSavingClip(); }, Bounds::hang))
            << model.statusText().toStdString();
        const Clip clip = model.clips().clips().front();
        EXPECT_TRUE(clip.fileName().startsWith(added.game.name + u' ')) << clip.fileName().toStdString();
        EXPECT_EQ(model.metadata().metadata(clip.url).gameName, added.game.name);
        EXPECT_EQ(readBack(clip.path()).size, game.frame().size()) << "the game's own window";

        const pid_t pid = game.pid();
        game.stop();
        X11TestWindow::setClientList({});
        X11TestWindow::setActiveWindow(0);
        const auto gone = [&] {
            return std::ranges::none_of(model.games().detectedGames(), [&](const DetectedGame &g) { return g.processIdentifier == pid; })
                && model.capture().state() == State::idle();
        };
        ASSERT_TRUE(waitFor(gone, Bounds::hang)) << model.statusText().toStdString();
    }
}
