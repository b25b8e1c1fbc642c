#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// What the benchmarks share.
namespace BenchTools {

// A folder of the benchmark's own under $TMPDIR, where made sources are kept
// between runs.
inline QString folder(const QString &name)
{
    return QDir::tempPath() + u'/' + name;
}

// ffmpeg -hide_banner -loglevel error -nostdin -y <arguments>, its errors
// passed on; true when it ran to the end and succeeded.
inline bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
    return process.waitForStarted() && process.waitForFinished(-1) && process.exitCode() == 0;
}

// The start of a bench run in scripts/test-env: our logs off, Qt on
// `platform`. False, said on standard error, without an X display.
inline bool inTestSession(const char *platform, const QString &logRules = QStringLiteral("app.kelvane.*=false"))
{
    QLoggingCategory::setFilterRules(logRules);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "Needs an X display: run it in scripts/test-env\n");
        return false;
    }
    qputenv("QT_QPA_PLATFORM", platform);
    return true;
}

// False, said on standard error, when the bench's own bus did not start
// (`failure`, as TestBus gives it).
inline bool busStarted(const QString &failure)
{
    if (failure.isEmpty())
        return true;
    std::fprintf(stderr, "No bus: %s\n", qPrintable(failure));
    return false;
}

// Runs the event loop until `done` or the timeout.
inline void waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The longest gap between ticks of a 1 ms timer on this thread from
// `start` until `done` (or the timeout), in ns: how long the event loop
// stood still.
inline qint64 longestStall(const std::function<void()> &start, const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    clock.start();
    ticks.start();
    start();
    waitFor(done, timeoutMs);
    // One more tick, so a stall at the very end counts too.
    waitFor([&, seen = last] { return last != seen; }, 1000);
    return std::max(worst, clock.nsecsElapsed() - last);
}

// The middle value; -1 when there is none.
inline double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace BenchTools
