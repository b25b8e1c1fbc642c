#pragma once

#include "Kelvane/capture/buffered_audio_frame.h"
#include "Kelvane/capture/buffered_video_frame.h"
#include "Kelvane/capture/replay_snapshot.h"
#include "platform/core/serial_queue.h"
#include "platform/media/media_time.h"
#include "platform/mp4/mp4_writer.h"

#include <QString>

#include <expected>
#include <optional>
#include <vector>

// Turns a replay snapshot into an MP4 clip: the encoded video passed through
// untouched, system audio (mixed with the microphone when both are there) as
// one AAC track, and the software and creation-date metadata items. When a
// write that carried audio fails, the clip is written again with video
// only, unless the file itself could not be created or written (a full
// disk is no audio failure) or the name was taken.
//
// One writer serves the whole process; it keeps nothing between writes.
// Both tracks of a write are fed on the writer's queue "app.kelvane.clip-writer".
class ClipWriter final
{
public:
    struct WriterError
    {
        enum class Kind {
            writeFailed, // carries the message
            emptySnapshot,
            noKeyframe,
            unsupportedFormat,
            fileNotCreated, // the platform's reason, carried as it gave it
            destinationExists, // something took the path before the file could be created
            fileWriteFailed, // the file refused the data (a full disk, an I/O error); carries the writer's reason
        };

        Kind kind = Kind::writeFailed;
        QString message;
        // The system's error of fileNotCreated and fileWriteFailed.
        int errorNumber = 0;

        static WriterError writeFailed(QString message) { return {Kind::writeFailed, std::move(message)}; }
        static WriterError of(Kind kind) { return {kind, {}}; }

        // The user-facing text.
        QString description() const;
        // The volume has no room left (ENOSPC, or the user's quota).
        bool isDiskFull() const;

        bool operator==(const WriterError &) const = default;
    };

    // The frames a clip may use and the format they share.
    struct UsableFrames
    {
        std::vector<BufferedVideoFrame> frames;
        VideoFormatDescription format;
    };

    ClipWriter();

    // Writes `snapshot` as a new MP4 file at `path`, which must not exist:
    // nothing at the path is ever replaced or followed, and on failure only
    // the file this write created is removed, so the caller removes nothing.
    // The clip is written under a hidden name and appears at the path only
    // complete. Something already at the path, or put there while the clip
    // was written, gives destinationExists, without a video-only attempt.
    // Blocks until the file is complete and on disk;
    // call it from a worker thread, never from the main thread or the
    // writer's queue.
    std::expected<void, WriterError> write(const ReplaySnapshot &snapshot, const QString &path);

    float microphoneGain() const { return m_microphoneGain; }

    // The rules a write follows, pure functions of their inputs.

    // From the first keyframe after the last change of format to the end.
    static std::expected<UsableFrames, WriterError> usableFrames(const std::vector<BufferedVideoFrame> &video);

    // The time that becomes the audio track's zero: the video start, or the
    // audio's own start when audio and video do not overlap at all.
    static MediaTime audioOffset(const std::vector<BufferedAudioFrame> &audio, MediaTime videoStart, MediaTime videoEnd);

    // The frames that overlap [start, end); all of them (and a log line)
    // when none does, rather than a silent clip.
    static std::vector<BufferedAudioFrame> overlapping(
        const std::vector<BufferedAudioFrame> &audio, MediaTime start, MediaTime end, const char *label);

    // The container metadata: software "Ombrix" and the creation date now,
    // as ISO 8601 UTC text.
    static std::vector<Mp4Writer::MetadataItem> metadata();

    // AAC settings for audio shaped like `first`; none without a format, or
    // for more than two channels (our PCM blocks carry no channel layout).
    static std::optional<AacSettings> aacSettings(const AudioSampleBuffer &first);

private:
    template<typename Sample> struct FeedState;
    struct FeedEnd;
    struct Attempt;

    std::expected<void, WriterError> performWrite(const ReplaySnapshot &snapshot, const QString &path, bool includeAudio);

    template<typename Sample>
    void feed(Mp4Writer::Input *input, const std::shared_ptr<FeedState<Sample>> &state, MediaTime offset,
        const std::shared_ptr<Attempt> &attempt);

    const float m_microphoneGain = 0.8f;
    SerialQueue m_writerQueue {"app.kelvane.clip-writer"};
};
