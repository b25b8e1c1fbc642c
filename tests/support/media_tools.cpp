/*
 * Runs ffmpeg and ffprobe as child processes, blocking until they end, and parses their output
 * into packets, pictures and samples; a few helpers then measure those results. Only the box walk
 * reads a media file directly. Failures come back as empty results or special values, so callers
 * have to check for these.
 */
#include "tests/support/media_tools.h"
#include "tests/support/bounds.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace MediaTools {

Result ffmpeg(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
    Result result;
    if (!process.waitForStarted(Bounds::hangMs)) {
        result.errorOutput = QStringLiteral("ffmpeg did not start");
        return result;
    }
    // On a timeout the process is killed and reaped, so whatever it wrote to standard error is
    // still returned.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    result.errorOutput = QString::fromUtf8(process.readAllStandardError());
    // A killed process counts as a crash exit, so a timeout never reports success.
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

QByteArray ffprobeOutput(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"), QStringList {"-v", "error"} + arguments);
    // There is no explicit kill on a timeout here: QProcess's destructor ends a child that is
    // still running.
    if (!process.waitForStarted(Bounds::hangMs) || !process.waitForFinished(Bounds::hangMs) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

QJsonObject probe(const QString &path)
{
    return QJsonDocument::fromJson(ffprobeOutput({"-show_format", "-show_streams", "-of", "json", path})).object();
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

QStringList packetLines(const QString &path, const QString &stream)
{
    const QByteArray output = ffprobeOutput(
        {"-select_streams", stream, "-show_entries", "packet=pts_time,dts_time,duration_time,flags", "-of", "csv=p=0", path});
    return QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
}

std::vector<PacketTimes> packetTimes(const QString &path, const QString &stream)
{
    const QByteArray output = ffprobeOutput({"-select_streams", stream, "-show_entries", "packet=pts,dts", "-of", "csv=p=0", path});
    std::vector<PacketTimes> packets;
    // A field that is not a number, such as "N/A", becomes 0.
    for (const QString &line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts))
        packets.push_back({line.section(u',', 0, 0).toLongLong(), line.section(u',', 1, 1).toLongLong()});
    return packets;
}

// Sorts the packets by their place in the file, then walks them backwards while keeping the
// earliest decode time seen for each stream. For a video packet at 1.0 s followed in the file by
// an audio packet at 0.4 s, the audio one is met first and stored, and the video one then gives a
// lag of 1.0 - 0.4 = 0.6.
double interleavingLag(const QString &path)
{
    struct Packet
    {
        int stream;
        double dts;
        qint64 position;
    };
    const QByteArray output = ffprobeOutput({"-show_entries", "packet=stream_index,dts_time,pos", "-of", "csv=p=0", path});
    std::vector<Packet> packets;
    int streams = 0;
    for (const QString &line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u',');
        if (fields.size() < 3)
            return -1;
        bool ok = false;
        const Packet packet {fields[0].toInt(), fields[1].toDouble(&ok), fields[2].toLongLong()};
        // Packets without a numeric decode time cannot be compared and are left out.
        if (ok)
            packets.push_back(packet);
        // Stream indexes start at 0, so the highest one plus 1 sizes the table below.
        streams = std::max(streams, packet.stream + 1);
    }
    if (packets.empty())
        return -1;
    std::ranges::sort(packets, {}, &Packet::position);
    // Walking back from the end: the earliest decode time still to come of each stream.
    std::vector<double> earliestLater(std::size_t(streams), INFINITY);
    double lag = 0;
    for (auto packet = packets.rbegin(); packet != packets.rend(); ++packet) {
        for (int other = 0; other < streams; ++other) {
            if (other != packet->stream)
                lag = std::max(lag, packet->dts - earliestLater[std::size_t(other)]);
        }
        double &earliest = earliestLater[std::size_t(packet->stream)];
        earliest = std::min(earliest, packet->dts);
    }
    return lag;
}

std::vector<float> decodedAudio(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-ar", "48000", "-f",
            "f32le", "-"});
    if (!process.waitForStarted(Bounds::hangMs) || !process.waitForFinished(Bounds::hangMs) || process.exitCode() != 0)
        return {};
    const QByteArray bytes = process.readAllStandardOutput();
    // The division drops an incomplete float at the end, and the copy below takes only whole
    // samples.
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Takes times from ffprobe and pixels from ffmpeg in two separate runs and pairs them by index,
// which holds only if both report the same number of frames.
std::vector<Picture> decodedPictures(const QString &path, int width, int height)
{
    // One line a frame ("0.033333,"), and empty ones between.
    QList<QByteArray> times
        = ffprobeOutput({"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", path}).split('\n');
    times.removeIf([](const QByteArray &line) { return line.trimmed().isEmpty(); });
    // "0.033333," becomes "0.033333".
    for (QByteArray &time : times)
        time = time.trimmed().chopped(time.trimmed().endsWith(',') ? 1 : 0);
    QProcess process;
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, which would
    // break the pairing with the times.
    process.start(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
            QStringLiteral("scale=%1:%2").arg(width).arg(height), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!process.waitForStarted(Bounds::hangMs) || !process.waitForFinished(Bounds::slowWorkMs) || process.exitCode() != 0)
        return {};
    const QByteArray bytes = process.readAllStandardOutput();
    // Widened before multiplying, so the product is not computed as int.
    const auto pictureBytes = qsizetype(width) * height;
    // Three 4x2 pictures must give exactly 24 bytes; any other total means that times and pixels
    // do not match.
    if (pictureBytes <= 0 || bytes.size() != pictureBytes * times.size())
        return {};
    std::vector<Picture> pictures;
    for (qsizetype i = 0; i < times.size(); ++i) {
        const auto *first = reinterpret_cast<const std::uint8_t *>(bytes.constData() + i * pictureBytes);
        pictures.push_back({times[i].toDouble(), std::vector<std::uint8_t>(first, first + pictureBytes)});
    }
    return pictures;
}

double meanDifference(const Picture &a, const Picture &b)
{
    // Pictures that cannot be compared count as being as different as possible.
    if (a.luma.size() != b.luma.size() || a.luma.empty())
        return 255;
    // Luma {10, 20} against {13, 19} gives (3 + 1) / 2 = 2.
    double sum = 0;
    for (std::size_t i = 0; i < a.luma.size(); ++i)
        sum += std::abs(int(a.luma[i]) - int(b.luma[i]));
    return sum / double(a.luma.size());
}

double rms(const std::vector<float> &samples, double fromSeconds, double toSeconds)
{
    // From 0.5 to 1.0 s covers samples 24000 up to but not including 48000. The end is cut to the
    // samples there are, and the start must not be negative, since it is converted to an unsigned
    // index.
    const auto first = std::size_t(fromSeconds * 48000);
    const auto last = std::min(samples.size(), std::size_t(toSeconds * 48000));
    double sum = 0;
    for (std::size_t i = first; i < last; ++i)
        sum += double(samples[i]) * samples[i];
    return last > first ? std::sqrt(sum / double(last - first)) : -1;
}

std::size_t onset(const std::vector<float> &samples)
{
    // With no match the search returns the end, whose distance from the beginning is the size.
    return std::size_t(std::ranges::find_if(samples, [](float value) { return std::abs(value) > 0.1f; }) - samples.begin());
}

QStringList topLevelBoxes(const QString &path)
{
    QFile file(path);
    QStringList boxes;
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    qint64 position = 0;
    // At least 8 bytes must remain, enough for a box's 32-bit size and its type.
    while (position + 8 <= file.size()) {
        file.seek(position);
        const QByteArray header = file.read(16);
        quint64 size = qFromBigEndian<quint32>(header.constData());
        // A size of 1 means that the real one follows the type as 64 bits, so 16 header bytes are
        // needed.
        if (size == 1 && header.size() == 16)
            size = qFromBigEndian<quint64>(header.constData() + 8);
        boxes.append(QString::fromLatin1(header.mid(4, 4)));
        // A size of 0 means the box runs to the end of the file. Such a box is listed and the walk
        // stops, as a smaller step than a header could loop forever or land inside the same
        // header.
        if (size < 8)
            break;
        position += qint64(size);
    }
    return boxes;
}

} // namespace MediaTools
