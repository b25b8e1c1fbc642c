#include "tests/support/media_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace MediaTools {

Result ffmpeg(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
    Result result;
    if (!process.waitForStarted(10000)) {
        result.errorOutput = QStringLiteral("ffmpeg did not start");
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    result.errorOutput = QString::fromUtf8(process.readAllStandardError());
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

QJsonObject probe(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

QList<QJsonObject> probedStreams(const QJsonObject &probe, const QString &codecType)
{
    QList<QJsonObject> result;
    for (const QJsonValue &stream : probe.value(QStringLiteral("streams")).toArray()) {
        if (stream.toObject().value(QStringLiteral("codec_type")).toString() == codecType)
            result.append(stream.toObject());
    }
    return result;
}

} // namespace MediaTools
