#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The ffmpeg command-line tools, for tests that make real media files and
// check what a writer produced independently of our own reader.
namespace MediaTools {

struct Result
{
    bool succeeded = false;
    QString errorOutput;
};

// ffmpeg -hide_banner -loglevel error -nostdin -y <arguments>
Result ffmpeg(const QStringList &arguments, int timeoutMs = 120000);

// ffprobe's JSON description of a file (-show_format -show_streams); empty
// when ffprobe cannot read it.
QJsonObject probe(const QString &path);

// The streams of a probe of the given codec_type ("video", "audio").
QList<QJsonObject> probedStreams(const QJsonObject &probe, const QString &codecType);

} // namespace MediaTools
