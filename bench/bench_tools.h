#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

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

} // namespace BenchTools
