// Saving a replay as the user meets it: the save hotkey's action on the real
// AppModel (started, with its clip store, clip writer and a real MP4 in a
// temporary clips folder) over a fake capture engine whose snapshot is a full
// buffer of 1920x1080 60 fps H.264 as the live encoder makes it (libx264
// superfast, CAVLC, no B-frames, ~12 Mbit/s, a keyframe every 2 s) with
// 48 kHz stereo system audio in 10 ms blocks.
//
// - hotkeyTo60sClip: wall time from perform(saveReplay) until the model
//   reports the clip saved (isSavingClip false, clip listed). Each clip is
//   read back: 60 s, one video and one audio track. request_ms is the
//   hotkey action's own turn on the main thread (checks, snapshot copy).
// - mainThreadDuring600sSave: the same for a 600 s buffer, with a 1 ms timer
//   on the main thread. longest_stall_ms is the longest gap between its
//   ticks from the request until 0.5 s after the report (the report's own
//   turn and the listing that follows are part of the save); target: none
//   over 16 ms. Of that gap, its_main_cpu_ms is the main thread's own work
//   and its_cpu_wait_ms its time runnable without a CPU (schedstat);
//   longest_stall_at_s says when it began, from the request. no_save_stall_ms
//   is the longest gap in the 2 s before the request: the machine's own noise.
//
// One 2 s GOP is encoded once with ffmpeg and repeated with later times, the
// payload shared, so 600 s of ~900 MB of packets take a few MB. The writer
// only remuxes video, so repeated pictures cost it what new ones would.
//
// Needs a session bus and an X display (hotkeys): run it in scripts/test-env.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/games/game_session_options.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "platform/core/notification_center.h"
#include "platform/core/user_defaults.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/app/fake_capture_control.h"
#include "tests/app/fake_permissions.h"
#include "tests/support/media_samples.h"

#include "bench/bench_tools.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int gopSeconds = 2;
constexpr int audioBlockFrames = 480; // 10 ms, as the capture delivers it
constexpr MediaTime bufferStart(1000, 1); // somewhere on the host clock

// One 2 s GOP of the live encoder's kind, made once per run.
const std::vector<EncodedSample> &gop()
{
    static const std::vector<EncodedSample> packets = [] {
        const QString folder = BenchTools::folder(QStringLiteral("ombrix-save-road-bench"));
        QDir().mkpath(folder);
        const QString path = folder + "/gop.mp4";
        if (!QFile::exists(path)) {
            BenchTools::ffmpeg({"-f", "lavfi", "-i",
                QStringLiteral("testsrc2=size=1920x1080:rate=60:duration=%1,noise=alls=12:allf=t").arg(gopSeconds), "-c:v", "libx264",
                "-preset", "superfast", "-profile:v", "high", "-x264-params", "cabac=0:bframes=0:keyint=120:min-keyint=120:scenecut=0",
                "-b:v", "12M", "-maxrate", "18M", "-bufsize", "12M", "-pix_fmt", "yuv420p", path + ".part.mp4"});
            QFile::rename(path + ".part.mp4", path);
        }
        return MediaSamples::loadVideo(path);
    }();
    return packets;
}

// Two tones and a little noise, so the AAC encoder has real work.
float sample(std::int64_t k)
{
    const double t = double(k) / AudioSampleBuffer::normalizedSampleRate;
    const auto noise = float((k * 1103515245 + 12345) % 65536) / 65536.0f - 0.5f;
    return float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3150 * t)) + 0.02f * noise;
}

struct BufferContents
{
    std::int64_t frames = 0;
    std::int64_t keyframes = 0;
    std::int64_t videoBytes = 0;
    std::int64_t audioBlocks = 0;
};

// `seconds` of video (the GOP again and again) and of system audio.
ReplaySnapshot fullBuffer(int seconds, BufferContents &contents)
{
    ReplaySnapshot result;
    for (int loop = 0; loop < seconds / gopSeconds; ++loop) {
        for (const EncodedSample &packet : MediaSamples::shifted(gop(), bufferStart + MediaTime(std::int64_t(loop) * gopSeconds, 1))) {
            result.video.push_back(*BufferedVideoFrame::make(packet));
            contents.keyframes += packet.isKeyframe() ? 1 : 0;
            contents.videoBytes += std::int64_t(packet.totalSampleSize());
        }
    }
    // A minute at a time, so the blocks made and the blocks kept are not
    // both held for the whole buffer.
    constexpr std::int64_t chunk = 60LL * AudioSampleBuffer::normalizedSampleRate;
    for (std::int64_t offset = 0; offset < std::int64_t(seconds) * AudioSampleBuffer::normalizedSampleRate; offset += chunk) {
        const MediaTime start = bufferStart + MediaTime(offset, AudioSampleBuffer::normalizedSampleRate);
        for (const AudioSampleBuffer &block : MediaSamples::tone(
                 start, chunk, [offset](std::int64_t k) { return sample(offset + k); }, audioBlockFrames))
            result.audio.push_back(*BufferedAudioFrame::make(block, MicrophoneChannelMode::stereo));
    }
    contents.frames = std::int64_t(result.video.size());
    contents.audioBlocks = std::int64_t(result.audio.size());
    return result;
}

// Runs the main thread's event loop for a while.
void settle(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The model as the service graph builds it, but over a fake capture engine
// that is running and holds a full buffer, screen capture granted, and its
// settings, clips folder and clip metadata in a folder of its own.
struct SaveRoad
{
    explicit SaveRoad(int seconds)
        : defaults(root.filePath(QStringLiteral("settings.conf")))
        , clipsFolder(root.filePath(QStringLiteral("Clips")))
    {
        auto fake = std::make_unique<FakeCaptureControl>();
        capture = fake.get();
        AppModel::Services services;
        services.settings = std::make_unique<SettingsStore>(defaults, std::make_unique<OutputFolderAccess>(defaults, clipsFolder));
        services.settings->setBufferPolicy(BufferPolicy::always);
        services.settings->setCaptureMode(CaptureMode::entireDisplay);
        services.settings->setReplayDuration(ReplayDuration {seconds});
        services.permissions = std::make_unique<PermissionsManager>(fakePermissionPlatform([] { return true; }));
        services.capture = std::move(fake);
        services.notifications = std::make_unique<NotificationManager>();
        services.games = std::make_unique<GameDetector>(GameDetector::Sources::system(), &defaults, GameSessionOptions {}, workspace);
        services.hotkeys = std::make_unique<HotkeyManager>();
        services.metadata = std::make_unique<ClipMetadataStore>(root.filePath(QStringLiteral("Support")));
        model = std::make_unique<AppModel>(std::move(services));

        bool started = false;
        QEventLoop loop;
        model->start([&] {
            started = true;
            loop.quit();
        });
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
        if (!started)
            loop.exec();
        if (!started)
            failure = QStringLiteral("the model did not finish starting");
        capture->setState(CaptureControl::State::running());
        capture->setSnapshot(fullBuffer(seconds, contents));
        // The start-up's listing, detection and bus answers are over.
        settle(std::chrono::seconds(1));
    }

    QStringList clipFiles() const { return QDir(clipsFolder).entryList({QStringLiteral("*.mp4")}, QDir::Files); }

    QTemporaryDir root;
    UserDefaults defaults;
    QString clipsFolder;
    NotificationCenter workspace;
    BufferContents contents;
    QString failure;
    FakeCaptureControl *capture = nullptr;
    std::unique_ptr<AppModel> model; // last: goes first
};

// One model at a time, kept over the repetitions; what each buffer held,
// for the summary.
std::unique_ptr<SaveRoad> current;
int currentSeconds = 0;
std::map<int, BufferContents> buffers;

SaveRoad &road(int seconds)
{
    if (!current || currentSeconds != seconds) {
        current.reset();
        current = std::make_unique<SaveRoad>(seconds);
        currentSeconds = seconds;
        buffers[seconds] = current->contents;
    }
    return *current;
}

// The calling thread's CPU time and its time spent runnable but waiting for
// a CPU (the scheduler's run_delay), in milliseconds: what a gap between
// ticks was made of.
struct ThreadTimes
{
    double cpu = 0;
    double waiting = 0;
};

class ThreadClock
{
public:
    ThreadClock()
        : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    { }
    ~ThreadClock()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    ThreadClock(const ThreadClock &) = delete;
    ThreadClock &operator=(const ThreadClock &) = delete;

    ThreadTimes now() const
    {
        ThreadTimes times;
        timespec cpu {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        times.cpu = double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
        char text[128] {};
        if (m_schedstat >= 0 && ::pread(m_schedstat, text, sizeof text - 1, 0) > 0) {
            unsigned long long running = 0;
            unsigned long long waiting = 0;
            if (std::sscanf(text, "%llu %llu", &running, &waiting) == 2)
                times.waiting = double(waiting) / 1e6;
        }
        return times;
    }

private:
    int m_schedstat;
};

struct SaveRun
{
    double seconds = 0; // request to report
    double requestMs = 0; // the hotkey action's own turn: checks and snapshot
    double longestStallMs = 0;
    ThreadTimes longestStallSpent; // of the main thread during that gap
    double longestStallAt = 0; // its start, seconds from the request
    double baselineStallMs = 0; // the longest gap before the request
    int stallsOver16 = 0;
    QString error;
};

// How long the main thread is watched before the request, for the gaps the
// machine makes without a save.
constexpr std::chrono::milliseconds baselineTime(2000);

// One save from the hotkey's action to the model's report; with `watch`, a
// 1 ms main-thread timer measures the gaps between its ticks meanwhile.
SaveRun saveOnce(SaveRoad &road, bool watch)
{
    SaveRun run;
    QEventLoop loop;
    const ThreadClock clock;
    Clock::time_point requested;
    Clock::time_point lastTick;
    ThreadTimes lastTimes;
    bool ticked = false;
    bool measuring = false;

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const ThreadTimes times = clock.now();
        if (ticked) {
            const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count();
            if (!measuring) {
                run.baselineStallMs = std::max(run.baselineStallMs, gap);
            } else {
                if (gap > 16)
                    ++run.stallsOver16;
                if (gap > run.longestStallMs) {
                    run.longestStallMs = gap;
                    run.longestStallSpent = {times.cpu - lastTimes.cpu, times.waiting - lastTimes.waiting};
                    run.longestStallAt = std::chrono::duration<double>(lastTick - requested).count();
                }
            }
        }
        ticked = true;
        lastTick = now;
        lastTimes = times;
    });

    const QMetaObject::Connection reported = QObject::connect(road.model.get(), &AppModel::isSavingClipChanged, &loop, [&] {
        if (road.model->isSavingClip())
            return;
        run.seconds = std::chrono::duration<double>(Clock::now() - requested).count();
        const auto &message = road.model->lastMessage();
        if (!message || message->kind != StatusMessage::Kind::success)
            run.error = QStringLiteral("the save failed: ") + (message ? message->text : QStringLiteral("no message"));
        if (watch)
            QTimer::singleShot(500, &loop, &QEventLoop::quit);
        else
            loop.quit();
    });

    // The request is made from the event loop, as a hotkey's is, so its own
    // turn counts as a gap between ticks.
    QTimer::singleShot(watch ? baselineTime : std::chrono::milliseconds(0), &loop, [&] {
        requested = Clock::now();
        measuring = watch;
        road.model->perform(HotkeyAction::saveReplay);
        run.requestMs = std::chrono::duration<double, std::milli>(Clock::now() - requested).count();
        if (!road.model->isSavingClip()) {
            run.error
                = QStringLiteral("the save was refused: ") + (road.model->lastMessage() ? road.model->lastMessage()->text : QString());
            loop.quit();
        }
    });
    QTimer::singleShot(std::chrono::minutes(5), &loop, [&] {
        run.error = QStringLiteral("the save did not finish within 5 minutes");
        loop.quit();
    });
    if (watch)
        ticker.start();
    loop.exec();
    ticker.stop();
    QObject::disconnect(reported);
    return run;
}

// The one clip in the folder, read back: `seconds` long with video and audio.
QString checkClip(const SaveRoad &road, int seconds)
{
    const QStringList files = road.clipFiles();
    if (files.size() != 1)
        return QStringLiteral("%1 clips in the folder, not 1").arg(files.size());
    auto reader = Mp4Reader::open(QDir(road.clipsFolder).filePath(files.front()));
    if (!reader)
        return QStringLiteral("the clip cannot be read back");
    if (std::abs(reader->duration() - seconds) > 0.1)
        return QStringLiteral("the clip lasts %1 s, not %2 s").arg(reader->duration()).arg(seconds);
    if (reader->tracks(Mp4Reader::TrackType::video).size() != 1 || reader->tracks(Mp4Reader::TrackType::audio).size() != 1)
        return QStringLiteral("the clip lacks its video or its audio track");
    return {};
}

void removeClips(const SaveRoad &road)
{
    for (const QString &file : road.clipFiles())
        QFile::remove(QDir(road.clipsFolder).filePath(file));
    // The clip store's refresh after the removal, outside the measurement.
    settle(std::chrono::milliseconds(800));
}

void measureSave(benchmark::State &state, int seconds, bool watch)
{
    SaveRoad &saving = road(seconds);
    if (!saving.failure.isEmpty()) {
        state.SkipWithError(saving.failure.toUtf8().constData());
        return;
    }
    bool checked = false;
    for (auto _ : state) {
        removeClips(saving);
        const SaveRun run = saveOnce(saving, watch);
        if (!run.error.isEmpty()) {
            state.SkipWithError(run.error.toUtf8().constData());
            return;
        }
        state.SetIterationTime(run.seconds);
        if (!checked) {
            if (const QString problem = checkClip(saving, seconds); !problem.isEmpty()) {
                state.SkipWithError(problem.toUtf8().constData());
                return;
            }
            checked = true;
        }
        state.counters["request_ms"] = run.requestMs;
        if (watch) {
            state.counters["longest_stall_ms"] = run.longestStallMs;
            state.counters["its_main_cpu_ms"] = run.longestStallSpent.cpu;
            state.counters["its_cpu_wait_ms"] = run.longestStallSpent.waiting;
            state.counters["longest_stall_at_s"] = run.longestStallAt;
            state.counters["stalls_over_16ms"] = run.stallsOver16;
            state.counters["no_save_stall_ms"] = run.baselineStallMs;
        }
    }
    removeClips(saving);
    const BufferContents &contents = saving.contents;
    state.counters["video_Mbit_s"] = double(contents.videoBytes) * 8 / 1e6 / seconds;
}

void hotkeyTo60sClip(benchmark::State &state)
{
    measureSave(state, 60, false);
}

void mainThreadDuring600sSave(benchmark::State &state)
{
    measureSave(state, 600, true);
}

BENCHMARK(hotkeyTo60sClip)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mainThreadDuring600sSave)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The model's log lines and libavformat's notes would drown the table;
    // among its errors is the clip store's listing, which probes the clip
    // while it is written (its index comes last) once per save.
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.*=false"));
    av_log_set_level(AV_LOG_FATAL);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    if (gop().empty()) {
        std::fprintf(stderr, "The 2 s source could not be made with ffmpeg\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const auto &[seconds, contents] : buffers) {
        std::printf("%d s buffer: %lld frames (%lld keyframes), %.0f MB of H.264 (%.1f Mbit/s), %lld audio blocks of 10 ms\n", seconds,
            static_cast<long long>(contents.frames), static_cast<long long>(contents.keyframes), double(contents.videoBytes) / 1e6,
            double(contents.videoBytes) * 8 / 1e6 / seconds, static_cast<long long>(contents.audioBlocks));
    }
    // The model drains its save queue while the application still exists.
    current.reset();
    return 0;
}
