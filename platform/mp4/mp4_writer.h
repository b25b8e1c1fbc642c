#pragma once

#include "platform/media/audio_sample_buffer.h"
#include "platform/media/encoded_sample.h"
#include "platform/media/media_time.h"

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

class SerialQueue;

// Output settings of an AAC audio track (libavcodec's "aac" encoder).
struct AacSettings
{
    int sampleRate = 48000;
    int channelCount = 2;
    int bitRate = 160000; // bits per second

    bool operator==(const AacSettings &) const = default;
};

// Writes one MP4 file over libavformat: video passed through exactly as it
// was encoded, audio encoded to AAC.
//
// The file is written under a hidden name beside its path (UnfinishedFile:
// created exclusively, without following links, mode 0644, locked while
// written) and moved to the path only once it is complete and synced, never
// replacing anything there. So no reader ever meets a half-written file at
// the path, and a write cut short by a crash leaves only the hidden file.
// A path whose name is hidden already (a caller's own temporary name) is
// written as it is. Unless writing completes, the writer removes its file
// again, and only while the name still names the file it created.
//
// Order of use: create; set options and add inputs; startWriting; feed the
// inputs; finishWriting (or cancelWriting). Inputs are fed by pulling: each
// input says when it is ready for more, so the tracks advance side by side
// and the file interleaves them without queueing the clip in memory.
//
// Thread-safe: inputs may be fed from their queue while another thread
// finishes or cancels; a block requested on a queue runs only there. Audio
// is encoded on workers of the writer's own while video is muxed.
class Mp4Writer final
{
public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    // AAC is encoded in segments of this many encoder frames (1024 samples:
    // 5.5 s at 48 kHz), several at once, each on an encoder of its own that
    // starts a little early; their packets follow each other without a gap
    // or a step, as one encoder's would. An audio input therefore runs ahead
    // of the other tracks by a few segments, and the video waits for the
    // segment it has reached.
    static constexpr int audioSegmentFrames = 256;
    enum class MetadataKey { software, creationDate };
    struct MetadataItem
    {
        MetadataKey key;
        QString value;
    };

    class Input;

    // Why the file could not be created.
    struct CreateError
    {
        // The failed call's errno: EEXIST when something already is at the
        // path, so a caller can tell a taken name from a real failure.
        int errorNumber = 0;
        QString description; // the system's reason, as a sentence naming the file

        bool operator==(const CreateError &) const = default;
    };

    // Creates the (hidden) file; EEXIST when something is at `path` already.
    static std::expected<std::unique_ptr<Mp4Writer>, CreateError> create(const QString &path);
    ~Mp4Writer(); // cancels unless writing completed

    Mp4Writer(const Mp4Writer &) = delete;
    Mp4Writer &operator=(const Mp4Writer &) = delete;

    // Before startWriting.
    // Moves the index in front of the media ("faststart"), so playback can
    // begin before the whole file has arrived.
    void setOptimizedForNetworkUse(bool optimized);
    void setMetadata(std::vector<MetadataItem> items);
    // A pass-through video track of this format; null when MP4 cannot carry
    // it (or `rotation` is not a quarter turn). `rotation` is the clockwise
    // turn for display in degrees, as Mp4Reader::Track::rotation reads it
    // back: 0, 90, 180 or 270.
    Input *addVideoInput(const VideoFormatDescription &format, int rotation = 0);
    // An AAC track; null when the encoder cannot be opened with these
    // settings. Audio outside [0, end) of the file's timeline is dropped
    // (an `end` that is not numeric keeps everything from 0 on).
    Input *addAudioInput(const AacSettings &settings, MediaTime end);

    // Writes the header; false (status failed) when that fails.
    bool startWriting();

    // Flushes the audio encoder, writes the index, syncs the file to disk and
    // closes it. True when the status is completed. Blocks; call it when the
    // inputs are done (finished or not, what was appended is written).
    bool finishWriting();

    // Stops writing and removes the file; inputs stop being ready.
    void cancelWriting();

    Status status() const;
    // Why writing failed; empty unless the status is failed.
    QString errorDescription() const;
    // The system's error (ENOSPC on a full disk, EIO) when writing failed
    // because the file itself could not be written; 0 otherwise.
    int fileError() const;
    // Writing failed only because something took the path meanwhile.
    bool lostItsName() const;

private:
    struct Core;
    explicit Mp4Writer(std::shared_ptr<Core> core);
    // Waits until no audio encoder worker is running.
    void drainEncoders();

    std::shared_ptr<Core> m_core;
    std::vector<std::unique_ptr<Input>> m_inputs;
    // The segment encoders ("app.kelvane.clip-writer.aac"), shared by the
    // audio tracks; destroyed before the core, so no worker outlives what
    // it encodes into.
    std::vector<std::unique_ptr<SerialQueue>> m_encoders;
};

// One track of a writer, fed with samples whose times are on the file's
// timeline (0 = start of the file).
class Mp4Writer::Input final
{
public:
    // True while writing and not finished, and this track is not ahead of
    // an unfinished other track by more than the interleaving window (an
    // audio track: by more than a few segments, with few enough encoding;
    // a finished audio track counts until its packets are all encoded).
    bool isReadyForMoreMediaData() const;

    // Runs `block` on `queue` whenever the input is ready for more, again each
    // time it becomes ready, until it is finished or writing ends. The queue
    // must outlive the writer.
    void requestMediaDataWhenReady(SerialQueue &queue, std::function<void()> block);

    // Appends one sample. False when it is refused (a sample of another
    // format, missing data, timestamps that go backwards, a libav error); the
    // writer has then failed. Video inputs take encoded samples, audio inputs
    // PCM float blocks in the input's channel count (one buffer per channel)
    // at its sample rate.
    bool append(const EncodedSample &sample);
    bool append(const AudioSampleBuffer &buffer);

    // No more samples: the other track no longer waits for this one.
    void markAsFinished();

private:
    friend class Mp4Writer;
    Input(std::shared_ptr<Core> core, int index);

    std::shared_ptr<Core> m_core;
    int m_index;
};
