#pragma once

#include "Kelvane/clips/compression_settings.h"
#include "platform/core/serial_queue.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <stop_token>

// Re-encodes a saved clip in the background to a target size or quality:
// the video decoded, scaled down when the bitrate is small
// (EncodePlan::fitting) and encoded again at the computed bitrate, the
// first audio track encoded again to AAC. A target size that the first
// pass misses gets one more pass at a lower bitrate.
//
// What becomes of the result: a copy named after the clip with
// " (compressed)" beside it when the original is kept, else the original's
// file replaced by it; thrown away when it came out no smaller than the
// original. Nothing that exists is ever overwritten: passes write to a
// hidden temporary file in the clip's folder (".<UUID>.compressing", the
// UUID in upper case), which goes on every way out but a killed process,
// and the copy takes the next free name (" (compressed) (2).mp4", ...)
// rather than a taken one.
//
// One compressor serves the process; separate calls do not share state.
// Samples are pumped on its queue "app.kelvane.compressor".
class ClipCompressor final
{
public:
    struct Result
    {
        QString url; // where the clip now lies: the copy, or the source's own path
        std::int64_t byteCount = 0; // that file's size
        bool replacedOriginal = false; // the source's file now holds the compressed video

        bool operator==(const Result &) const = default;
    };

    struct CompressionError
    {
        enum class Kind {
            writeFailed, // carries the message
            noVideoTrack,
            cancelled, // stopped by the caller or by the compressor's end
        };

        Kind kind = Kind::writeFailed;
        QString message;

        static CompressionError writeFailed(QString message) { return {Kind::writeFailed, std::move(message)}; }
        static CompressionError noVideoTrack() { return {Kind::noVideoTrack, {}}; }
        static CompressionError cancelled() { return {Kind::cancelled, {}}; }

        // "Compression failed: ...", "The clip has no video to compress." or
        // "Compression failed: the compression was stopped".
        QString description() const;

        bool operator==(const CompressionError &) const = default;
    };

    // Hears the share of the current pass written so far (0...1), on the
    // calling thread about every 0.2 s; 1 once the pass's file is complete.
    // A retry starts again from 0.
    using Progress = std::function<void(double)>;

    ClipCompressor();
    // Stops a running compression (its temporary file goes) and waits for it.
    ~ClipCompressor();

    ClipCompressor(const ClipCompressor &) = delete;
    ClipCompressor &operator=(const ClipCompressor &) = delete;

    SerialQueue &queue() { return m_queue; }

    // Compresses the clip at `source` (a path) as `settings` say, given the
    // bitrate it was captured with (bits per second). Blocks until done;
    // call it from a worker thread, never from the main thread or queue().
    //
    // A stop requested on `stop` ends a running pass soon and is checked
    // again right before anything is published or replaced: a stopped call
    // returns `cancelled` and leaves the folder as it found it, the source
    // untouched.
    std::expected<Result, CompressionError> compress(const QString &source, const CompressionSettings &settings,
        std::int64_t captureBitrate, std::stop_token stop = {}, const Progress &progress = {});

private:
    struct Pass;

    // One complete encoding into a temporary file beside the source.
    std::expected<Pass, CompressionError> encode(const QString &source, const CompressionSettings &settings, std::int64_t captureBitrate,
        double bitrateScale, const std::stop_token &stop, const Progress &progress);
    // Keeps, publishes or discards the finished pass.
    std::expected<Result, CompressionError> settle(
        const QString &source, const CompressionSettings &settings, const Pass &pass, const std::stop_token &stop);

    SerialQueue m_queue {"app.kelvane.compressor"};

    std::stop_source m_stop;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0; // guarded by m_mutex
};
