// What a window capture costs beside a busy window: a program that paints
// its 1280x720 window as a toolkit or a browser does, 300 small rectangles
// per frame at 60 frames per second (18,000 drawings a second), captured
// at 60 pictures per second for 5 s. Counts the X events the capture
// handles and the CPU of the capture's thread and of the X server (an Xvfb
// of the benchmark's own, so nothing else on the machine counts), each per
// second. "rawRectanglesReport" is the reference: the events and the CPU
// of a DAMAGE object that reports every drawn rectangle, read at the same
// pace, which is what a window capture reading every rectangle handled.
#include "platform/screen/x11_grabber.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto frameTime = std::chrono::microseconds(16667);
constexpr auto measured = std::chrono::seconds(5);
constexpr int rectanglesPerFrame = 300;
constexpr int windowWidth = 1280;
constexpr int windowHeight = 720;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// utime + stime of a process, in seconds.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// An X server of the benchmark's own; $DISPLAY names it while it runs.
class OwnServer final
{
public:
    OwnServer()
    {
        m_server.start(QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_server.waitForStarted(5000))
            return;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) { }
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return;
        m_savedDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", ':' + number);
        m_running = true;
    }

    ~OwnServer()
    {
        if (m_running)
            qputenv("DISPLAY", m_savedDisplay);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    bool isRunning() const { return m_running; }
    qint64 pid() const { return m_server.processId(); }

private:
    QProcess m_server;
    QByteArray m_savedDisplay;
    bool m_running = false;
};

// The busy program: its own connection and thread, painting scattered
// small rectangles (text runs, widgets) one request each, a frame at a time.
class BusyWindow final
{
public:
    BusyWindow()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        xcb_connection_t *c = m_connection;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        m_window = xcb_generate_id(c);
        const uint32_t background = 0x202020;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, windowWidth, windowHeight, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
        m_gc = xcb_generate_id(c);
        xcb_create_gc(c, m_gc, m_window, 0, nullptr);
        xcb_map_window(c, m_window);
        sync();
        m_thread = std::thread([this] { run(); });
    }

    ~BusyWindow()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_connection);
    }

    uint32_t id() const { return m_window; }

private:
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    void run()
    {
        uint32_t seed = 1;
        auto next = Clock::now();
        for (uint32_t frame = 0; !m_stop; ++frame) {
            for (int i = 0; i < rectanglesPerFrame; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t colour = (seed >> 8) & 0xffffff;
                xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &colour);
                const xcb_rectangle_t rectangle {
                    int16_t((seed >> 4) % (windowWidth - 24)), int16_t((seed >> 16) % (windowHeight - 16)), 24, 16};
                xcb_poly_fill_rectangle(m_connection, m_window, m_gc, 1, &rectangle);
            }
            sync();
            next += frameTime;
            std::this_thread::sleep_until(next);
        }
    }

    xcb_connection_t *m_connection;
    uint32_t m_window = 0;
    uint32_t m_gc = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

struct Figures
{
    double events = 0;
    double pictures = 0;
    double captureCpu = 0;
    double serverCpu = 0;
    double seconds = 0;
};

void report(benchmark::State &state, const Figures &figures)
{
    state.counters["x_events_per_s"] = figures.events / figures.seconds;
    state.counters["pictures_per_s"] = figures.pictures / figures.seconds;
    state.counters["capture_cpu_pct"] = 100 * figures.captureCpu / figures.seconds;
    state.counters["server_cpu_pct"] = 100 * figures.serverCpu / figures.seconds;
}

void windowCapture(benchmark::State &state)
{
    OwnServer server;
    if (!server.isRunning()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    BusyWindow busy;
    for (auto _ : state) {
        auto grabber
            = X11Grabber::open({ScreenContentFilter::Kind::window, 0, busy.id(), QRect(0, 0, windowWidth, windowHeight), 1.0}, false);
        if (!grabber) {
            state.SkipWithError("the capture did not open");
            return;
        }
        Figures figures;
        const std::size_t eventsBefore = (*grabber)->eventsHandled();
        const double cpuBefore = threadCpuSeconds();
        const double serverBefore = processCpuSeconds(server.pid());
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < measured) {
            // As the screen stream's thread does: a picture only when something changed.
            const auto changes = (*grabber)->hasChanges();
            if (!changes) {
                state.SkipWithError("the capture ended");
                return;
            }
            if (*changes) {
                const auto picture = (*grabber)->grab();
                if (picture && picture->isFresh)
                    ++figures.pictures;
            }
            next += frameTime;
            std::this_thread::sleep_until(next);
        }
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.captureCpu = threadCpuSeconds() - cpuBefore;
        figures.serverCpu = processCpuSeconds(server.pid()) - serverBefore;
        figures.events = double((*grabber)->eventsHandled() - eventsBefore);
        report(state, figures);
    }
}

void rawRectanglesReport(benchmark::State &state)
{
    OwnServer server;
    if (!server.isRunning()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    BusyWindow busy;
    for (auto _ : state) {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        const int eventBase = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
        std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        const uint32_t damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, busy.id(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(c);
        Figures figures;
        const double cpuBefore = threadCpuSeconds();
        const double serverBefore = processCpuSeconds(server.pid());
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < measured) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == eventBase + XCB_DAMAGE_NOTIFY)
                    ++figures.events;
                std::free(event);
            }
            next += frameTime;
            std::this_thread::sleep_until(next);
        }
        figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.captureCpu = threadCpuSeconds() - cpuBefore;
        figures.serverCpu = processCpuSeconds(server.pid()) - serverBefore;
        report(state, figures);
        xcb_disconnect(c);
    }
}

} // namespace

BENCHMARK(windowCapture)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(rawRectanglesReport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
