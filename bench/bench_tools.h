#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <vector>

// What the benchmarks that compare with the ffmpeg tool share.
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

// Runs the event loop until `done` or the timeout.
inline void waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The middle value; -1 when there is none.
inline double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace BenchTools
