#pragma once

#include "platform/encoder/compression_session.h"
#include "platform/mp4/mp4_reader.h"
#include "platform/mp4/mp4_track_reader.h"
#include "platform/mp4/mp4_writer.h"

#include <QString>

#include <expected>
#include <functional>
#include <stop_token>
#include <vector>

class SerialQueue;

// Writes a stretch of an MP4 clip again as a new MP4 file: the video decoded
// and encoded anew, the audio tracks decoded, mixed into one and encoded to
// AAC. The trimmed export and the background compression both run on it;
// they differ only in what they ask of the encoder.
//
// Nothing is held in memory whole: one pipe per track moves samples from
// its reader to the writer on the caller's serial queue, only while the
// writer wants more (the writer keeps the tracks within half a second of
// each other). Each pipe ends exactly once, through its latch, however it
// ends: drained, refused by the writer, or stopped because the other pipe,
// the encoder or the caller gave up; so a failure on one side never leaves
// the other waiting forever.
//
// The output file is created exclusively and removed again unless the
// whole file was written and synced.
namespace ClipTranscoder {

struct Request
{
    QString source;
    QString destination; // must not exist
    Mp4TrackReader::Range range;
    Mp4Reader::Track video; // its rotation is kept: the output is shown turned as the source was
    std::vector<Mp4Reader::Track> audio; // mixed into one track; empty: no audio
    CompressionSessionConfiguration encoder; // width and height are the output's
    AacSettings aac;
    bool optimizedForNetworkUse = true;
};

struct Error
{
    enum class Kind {
        cancelled,
        encoderUnavailable, // no encoder opens for this configuration
        cannotCreate, // the output file could not be created (message: why)
        readFailed, // the source could not be read or decoded to the end
        writeFailed, // encoding or writing failed (message: why)
    };

    Kind kind = Kind::writeFailed;
    QString message;

    bool operator==(const Error &) const = default;
};

// Called about every 0.2 s on the calling thread with the share of the
// stretch written so far (0...1).
using Progress = std::function<void(double)>;

// Runs the whole transcoding and returns when the file is complete and on
// disk, or removed. Blocks the calling thread, which must not be `queue`'s.
// Stops soon after `stop` is requested.
std::expected<void, Error> run(const Request &request, SerialQueue &queue, const std::stop_token &stop, const Progress &progress = {});

} // namespace ClipTranscoder
