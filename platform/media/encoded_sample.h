#pragma once

#include "platform/media/media_time.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct AVBufferRef;
struct AVCodecParameters;
struct AVPacket;

// The format of an encoded video stream: codec, picture size and the codec's
// out-of-band set-up data (H.264/HEVC parameter sets as extradata), held as
// libav codec parameters so a writer can copy them into its stream.
// Immutable and shared: copies refer to one set of parameters; safe to read
// from any thread.
class VideoFormatDescription final
{
public:
    // A copy of the given parameters; nothing when `parameters` is null, is
    // not video, or cannot be copied.
    static std::optional<VideoFormatDescription> fromCodecParameters(const AVCodecParameters *parameters);

    // A description made by hand: codec by its libav name ("h264", "hevc"),
    // picture size and set-up data. Nothing for an unknown codec name or a
    // size that is not positive.
    static std::optional<VideoFormatDescription> make(
        const std::string &codecName, int width, int height, std::span<const std::byte> extradata = {});

    // The parameters, owned by this description (and its copies).
    const AVCodecParameters *codecParameters() const { return m_parameters.get(); }

    // libav's short codec name: "h264", "hevc".
    std::string codecName() const;
    int width() const;
    int height() const;
    std::span<const std::byte> extradata() const;

    // Equal when codec, picture size and set-up data are equal: frames of one
    // encoder session share a description; a restarted encoder (new size,
    // new parameter sets) gives a different one.
    friend bool operator==(const VideoFormatDescription &a, const VideoFormatDescription &b);

private:
    explicit VideoFormatDescription(std::shared_ptr<const AVCodecParameters> parameters);

    std::shared_ptr<const AVCodecParameters> m_parameters;
};

// Packs the payloads of consecutive encoded samples into shared slabs of
// memory mapped for them, so a buffer of tens of thousands of packets pays
// neither an allocation, nor libav's packet and padding, nor side data per
// packet. A slab goes back to the system when its last sample is gone; a
// buffer that drops its oldest samples first frees slabs in order. A
// payload larger than a slab gets a mapping of its own.
// Used by one thread at a time (an encoder's output thread); the samples it
// makes are as free to share as any other.
class PacketSlabs final
{
public:
    static constexpr std::size_t defaultSlabSize = 4 * 1024 * 1024;

    explicit PacketSlabs(std::size_t slabSize = defaultSlabSize);
    ~PacketSlabs();

    PacketSlabs(const PacketSlabs &) = delete;
    PacketSlabs &operator=(const PacketSlabs &) = delete;

    // Slabs mapped so far, for tests.
    std::size_t slabsMade() const { return m_slabsMade; }

private:
    friend class EncodedSample;
    struct Placed;
    // A copy of `bytes` followed by libav's zeroed input padding, and a new
    // reference to the memory holding it; nothing when memory runs out.
    std::optional<Placed> place(std::span<const std::byte> bytes);

    const std::size_t m_slabSize;
    AVBufferRef *m_slab = nullptr; // the slab being filled
    std::size_t m_used = 0;
    std::size_t m_slabsMade = 0;
};

// One encoded video sample: a shared reference to an encoder's payload with
// its timing, sync flag and the stream's format description. Only the
// payload is kept of the encoder's packet: its side data (encoder
// statistics) is not.
//
// Immutable and cheap to copy (one shared reference): copies, replay-buffer
// entries and snapshots all point at the same payload, which lives until
// the last copy is gone. Safe to read and copy from any thread.
//
// Two states a consumer must check before use:
// - isDataReady(): false when the sample carries no payload (an empty
//   packet); such a sample cannot be buffered or written.
// - formatDescription(): empty when the sample came without one; a writer
//   cannot start a stream from it.
class EncodedSample final
{
public:
    // Times on the capture timeline (the encoder's input times), not in the
    // packet's own time base.
    struct Timing
    {
        MediaTime presentationTime;
        MediaTime decodeTime;
        MediaTime duration;
    };

    // Takes a new reference to the packet's payload (a copy when the packet
    // is not reference-counted); the caller keeps its packet. A keyframe is a
    // packet flagged AV_PKT_FLAG_KEY. Nothing when `packet` is null or the
    // reference cannot be made.
    static std::optional<EncodedSample> fromPacket(
        const AVPacket *packet, const Timing &timing, std::optional<VideoFormatDescription> format);

    // The same, with the payload copied into `slabs`: for encoders whose
    // samples are kept for a long time.
    static std::optional<EncodedSample> fromPacket(
        const AVPacket *packet, const Timing &timing, std::optional<VideoFormatDescription> format, PacketSlabs &slabs);

    // A sample over a copy of the given bytes (tests, synthetic streams).
    // Empty bytes give a sample whose data is not ready.
    static std::optional<EncodedSample> fromBytes(
        std::span<const std::byte> bytes, bool isKeyframe, const Timing &timing, std::optional<VideoFormatDescription> format);

    // This sample at other times, sharing its payload; nothing when memory runs out.
    std::optional<EncodedSample> withTiming(const Timing &timing) const;

    MediaTime presentationTime() const;
    MediaTime decodeTime() const;
    MediaTime duration() const;
    bool isKeyframe() const;
    // True when the sample holds its encoded payload.
    bool isDataReady() const;
    // Bytes of encoded payload.
    std::size_t totalSampleSize() const;
    // The encoded payload, shared with every copy; empty when not ready.
    std::span<const std::byte> data() const;
    const std::optional<VideoFormatDescription> &formatDescription() const;

    // Makes `packet` (which must hold nothing) a new reference to the
    // payload, padded as libav expects, with the keyframe flag; times are
    // left unset (use the Timing above, in the consumer's time base). The
    // packet can be handed to anything that takes packets over. 0, or a
    // libav error when the sample has no payload or memory runs out.
    int referencePacket(AVPacket *packet) const;

private:
    struct Data;
    explicit EncodedSample(std::shared_ptr<const Data> data);

    std::shared_ptr<const Data> m_data;
};
