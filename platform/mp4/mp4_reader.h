#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <expected>
#include <memory>
#include <vector>

// Reads what the application needs of an MP4 file: its duration, its tracks
// by type, a video track's natural size, its first picture and still
// pictures at given times (thumbnails).
//
// Files come from outside (the clips folder), so they are opened only as
// regular files, parsed only by the MP4 demuxer and never allowed to make the
// library open another file or a URL. Not thread-safe: one thread at a time
// per reader; separate readers are independent.
class Mp4Reader final
{
public:
    enum class Error {
        cannotOpen, // missing, unreadable or not a regular file
        notMp4, // not parsable as an MP4 file (damaged, truncated, another format)
        cannotDecode, // no decoder for the track, or no picture could be decoded
    };
    // The user-facing text of an error.
    static QString description(Error error);

    enum class TrackType { video, audio, other };

    struct Track
    {
        int index = -1; // position among the file's tracks
        TrackType type = TrackType::other;
        QString codec; // libav codec name: "h264", "hevc", "aac", ...
        // Where the track begins on the file's timeline, in seconds (after
        // the edit list: an audio track that starts late says so here), and
        // how long it lasts from there; 0 when the file does not say.
        double start = 0;
        double duration = 0;
        QSize naturalSize; // video: coded picture size; empty otherwise
        double frameRate = 0; // video: nominal frames per second; 0 when the file does not say
        int sampleRate = 0; // audio only
        int channelCount = 0; // audio only
        int rotation = 0; // video: clockwise turn for display, 0, 90, 180 or 270 degrees

        bool operator==(const Track &) const = default;
    };

    static std::expected<Mp4Reader, Error> open(const QString &path);

    Mp4Reader(Mp4Reader &&) noexcept;
    Mp4Reader &operator=(Mp4Reader &&) noexcept;
    ~Mp4Reader();

    // The file's duration in seconds; 0 when it does not say.
    double duration() const;

    // The tracks of one type, in file order.
    std::vector<Track> tracks(TrackType type) const;

    // Decodes the first picture of a video track of this file, in BGRA byte
    // order (QImage::Format_ARGB32 on little-endian machines).
    std::expected<QImage, Error> firstVideoFrame(const Track &track);

    // A picture of a video track near `seconds` from the file's start, as
    // it is meant to be shown (turned by the track's rotation), scaled down
    // to fit within `maximumSize` with its aspect ratio kept (never up).
    // The first picture from `seconds - tolerance` on is taken, so decoding
    // stops as early as the caller allows; past the last picture, the last
    // one. BGRA byte order, as firstVideoFrame().
    std::expected<QImage, Error> videoFrame(const Track &track, double seconds, double tolerance, QSize maximumSize);

    // When each picture of a video track starts, in microseconds on the
    // file's timeline, ascending (presentation order); read from the
    // container without decoding. Empty when there are none.
    std::vector<qint64> videoFrameStarts(const Track &track);

private:
    struct State;
    explicit Mp4Reader(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};
