#pragma once

#include "platform/media/audio_sample_buffer.h"
#include "platform/media/media_time.h"
#include "platform/media/pixel_buffer.h"
#include "platform/mp4/mp4_reader.h"

#include <QString>

#include <expected>
#include <limits>
#include <memory>
#include <optional>

// Reads one track of an MP4 file decoded, one sample after another in
// presentation order, so a clip can be re-encoded or checked without ever
// being held in memory whole. Video comes out as NV12 pictures at the coded
// size; audio as normalized blocks (48 kHz, two planar float channels), so
// any channel count or rate the file holds is converted once, here.
//
// A stretch of the track can be asked for: samples are timed from its start
// (a sample overlapping the start begins at 0) and cut at its end, so the
// stretch reads as if it were a file of its own. Decoding starts at the
// keyframe before the stretch.
//
// Reading is strict: a damaged or missing packet, a decoder error or a
// track that ends early marks the reader failed instead of skipping
// silently, so what reads to the end completed is sound.
//
// The file is opened as Mp4Reader opens it (MP4 demuxer only, our own
// descriptor, no nested opens). One thread at a time per reader; separate
// readers of one file are independent.
class Mp4TrackReader final
{
public:
    enum class Status {
        reading, // more may come
        completed, // every sample of the stretch was given out
        failed, // the track could not be read or decoded to its end
    };

    struct Picture
    {
        PixelBuffer pixels; // NV12
        MediaTime presentationTime;
        MediaTime duration;
    };

    // Seconds from the file's start; an infinite duration reads to the end.
    struct Range
    {
        double start = 0;
        double duration = std::numeric_limits<double>::infinity();
    };

    // Opens a video or audio track of the file (by its Track::index). Fails
    // with cannotOpen or notMp4 as Mp4Reader does, and with cannotDecode
    // for a track that is not video or audio, has no decoder, or a range
    // that is not finite, negative or empty.
    static std::expected<Mp4TrackReader, Mp4Reader::Error> open(const QString &path, const Mp4Reader::Track &track, Range range);
    // The whole track.
    static std::expected<Mp4TrackReader, Mp4Reader::Error> open(const QString &path, const Mp4Reader::Track &track);

    Mp4TrackReader(Mp4TrackReader &&) noexcept;
    Mp4TrackReader &operator=(Mp4TrackReader &&) noexcept;
    ~Mp4TrackReader();

    Mp4Reader::TrackType type() const;

    // The next picture of a video track (none from an audio track): none
    // once the stretch is done or reading failed; status() says which.
    std::optional<Picture> nextPicture();

    // The next block of an audio track (none from a video track), as
    // nextPicture().
    std::optional<AudioSampleBuffer> nextAudio();

    Status status() const;

private:
    struct State;
    explicit Mp4TrackReader(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};
