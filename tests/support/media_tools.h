#pragma once

#include "tests/support/bounds.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The ffmpeg command-line tools, for tests that make real media files and
// check what a writer produced independently of our own reader.
namespace MediaTools {

struct Result
{
    bool succeeded = false;
    QString errorOutput;
};

// ffmpeg -hide_banner -loglevel error -nostdin -y <arguments>
Result ffmpeg(const QStringList &arguments, int timeoutMs = Bounds::slowWorkMs);

// Standard output of ffprobe -v error <arguments>; empty when it fails.
QByteArray ffprobeOutput(const QStringList &arguments);

// ffprobe's JSON description of a file (-show_format -show_streams); empty
// when ffprobe cannot read it.
QJsonObject probe(const QString &path);

// The streams of a probe of the given codec_type ("video", "audio").
QList<QJsonObject> probedStreams(const QJsonObject &probe, const QString &codecType);

// One line per packet of a stream ("v:0", "a:0") in file order:
// "pts_time,dts_time,duration_time,flags".
QStringList packetLines(const QString &path, const QString &stream);

// A packet's times in its stream's own time base.
struct PacketTimes
{
    std::int64_t pts = 0;
    std::int64_t dts = 0;
};

// The packets of a stream ("v:0", "a:0") in file order.
std::vector<PacketTimes> packetTimes(const QString &path, const QString &stream);

// How far the file's packets stray from time order: the largest lead, in
// seconds, of a packet over a packet of another stream with an earlier
// decode time that comes after it in the file (0 when every stream's
// packets are placed in time order with the others'). A clip interleaved
// within half a second gives at most 0.5. Negative when ffprobe fails.
double interleavingLag(const QString &path);

// The first audio stream's first channel decoded by ffmpeg to 32-bit float at 48 kHz.
std::vector<float> decodedAudio(const QString &path);

// A clip's pictures as ffmpeg decodes them, in presentation order, each
// scaled to `size` in grey (one byte of luma a pixel) with its time in
// seconds; empty when ffmpeg or ffprobe cannot read them.
struct Picture
{
    double time = 0;
    std::vector<std::uint8_t> luma;
};
std::vector<Picture> decodedPictures(const QString &path, int width, int height);
// The mean absolute difference of two such pictures' luma (0 to 255).
double meanDifference(const Picture &a, const Picture &b);

// Root mean square of samples (48 kHz) between two times in seconds; -1 when
// that stretch is empty.
double rms(const std::vector<float> &samples, double fromSeconds, double toSeconds);

// Index of the first sample louder than 0.1; the size when there is none.
std::size_t onset(const std::vector<float> &samples);

// The four-character types of the file's top-level boxes, in order.
QStringList topLevelBoxes(const QString &path);

} // namespace MediaTools
