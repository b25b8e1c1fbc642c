/*
 * Holds compressed video packets and their format as immutable, shared values. A format is a
 * private copy of libav codec parameters; a sample is a payload with its timing, keyframe flag and
 * optional format. Payload bytes reach a sample in three ways: by sharing the packet's own buffer,
 * by copying into a slab from PacketSlabs, or by copying into a fresh padded buffer. In each case
 * Data keeps a libav buffer reference, so the memory goes away with its last user, and
 * referencePacket can later lend the same bytes to libav without copying.
 */
#include "platform/media/encoded_sample.h"

#include "platform/media/libav_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Turns libav's pointer and int length into a span; a null pointer or a length of zero or less
// becomes an empty span, so the cast to size_t never sees a negative number.
std::span<const std::byte> bytesOf(const std::uint8_t *data, int size)
{
    if (!data || size <= 0)
        return {};
    return {reinterpret_cast<const std::byte *>(data), std::size_t(size)};
}

} // namespace

// ---- VideoFormatDescription ----

VideoFormatDescription::VideoFormatDescription(std::shared_ptr<const AVCodecParameters> parameters)
    : m_parameters(std::move(parameters))
{ }

// Takes a deep copy, extradata included, so the caller may change or free its parameters
// afterwards.
std::optional<VideoFormatDescription> VideoFormatDescription::fromCodecParameters(const AVCodecParameters *parameters)
{
    if (!parameters || parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        return std::nullopt;
    LibavHandles::Parameters copy(avcodec_parameters_alloc());
    if (!copy || avcodec_parameters_copy(copy.get(), parameters) < 0)
        return std::nullopt;
    return VideoFormatDescription(std::shared_ptr<const AVCodecParameters>(std::move(copy)));
}

std::optional<VideoFormatDescription> VideoFormatDescription::make(
    const std::string &codecName, int width, int height, std::span<const std::byte> extradata)
{
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get_by_name(codecName.c_str());
    if (!descriptor || descriptor->type != AVMEDIA_TYPE_VIDEO || width <= 0 || height <= 0)
        return std::nullopt;
    LibavHandles::Parameters parameters(avcodec_parameters_alloc());
    if (!parameters)
        return std::nullopt;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = descriptor->id;
    parameters->width = width;
    parameters->height = height;
    if (!extradata.empty()) {
        // extradata_size is an int, and the padding has to fit on top of it.
        if (extradata.size() > std::size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return std::nullopt;
        // The parameters own their extradata and libav frees it together with them, so it must
        // come from libav's allocator. Zeroed memory also supplies the padding that libav's
        // parsers may read past the end.
        auto *data = static_cast<std::uint8_t *>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!data)
            return std::nullopt;
        std::memcpy(data, extradata.data(), extradata.size());
        parameters->extradata = data;
        parameters->extradata_size = int(extradata.size());
    }
    return VideoFormatDescription(std::shared_ptr<const AVCodecParameters>(std::move(parameters)));
}

std::string VideoFormatDescription::codecName() const
{
    return avcodec_get_name(m_parameters->codec_id);
}

int VideoFormatDescription::width() const
{
    return m_parameters->width;
}

int VideoFormatDescription::height() const
{
    return m_parameters->height;
}

std::span<const std::byte> VideoFormatDescription::extradata() const
{
    return bytesOf(m_parameters->extradata, m_parameters->extradata_size);
}

// Copies of one description share their parameters and match on the pointer alone. Otherwise
// codec, dimensions and extradata decide; other codec parameters, such as the profile, do not
// count.
bool operator==(const VideoFormatDescription &a, const VideoFormatDescription &b)
{
    if (a.m_parameters == b.m_parameters)
        return true;
    const auto ea = a.extradata();
    const auto eb = b.extradata();
    return a.m_parameters->codec_id == b.m_parameters->codec_id && a.width() == b.width() && a.height() == b.height()
        && std::ranges::equal(ea, eb);
}

// ---- PacketSlabs ----

namespace {

// The opaque pointer carries the mapping's length as a plain number, which saves a separate
// allocation; it is never dereferenced.
void unmapSlab(void *size, std::uint8_t *data)
{
    munmap(data, reinterpret_cast<std::size_t>(size));
}

// A zero-filled mapping (so every padding is zero already) of `size`
// bytes, returned to the system with its last reference.
AVBufferRef *mapSlab(std::size_t size)
{
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    // The read-only flag makes libav treat the buffer as not writable, so code that asks for a
    // writable packet gets a copy instead of changing bytes that neighbouring samples share.
    AVBufferRef *slab
        = av_buffer_create(static_cast<std::uint8_t *>(memory), size, unmapSlab, reinterpret_cast<void *>(size), AV_BUFFER_FLAG_READONLY);
    // Without a buffer object nothing would call unmapSlab, so the mapping is released by hand.
    if (!slab)
        munmap(memory, size);
    return slab;
}

} // namespace

// A payload's address together with the reference that keeps its whole slab mapped.
struct PacketSlabs::Placed
{
    LibavHandles::Buffer reference;
    const std::uint8_t *data = nullptr;
};

PacketSlabs::PacketSlabs(std::size_t slabSize)
    : m_slabSize(std::max<std::size_t>(slabSize, 4096))
{ }

// Drops only this object's reference; samples placed in the slab keep it mapped until they are
// gone too.
PacketSlabs::~PacketSlabs()
{
    av_buffer_unref(&m_slab);
}

// Copies the bytes behind the last payload in the current slab and returns a new reference to that
// slab. It updates m_slab and m_used without a lock, so calls on one object must not overlap.
std::optional<PacketSlabs::Placed> PacketSlabs::place(std::span<const std::byte> bytes)
{
    const std::size_t needed = bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    LibavHandles::Buffer reference;
    std::uint8_t *at = nullptr;
    // A payload too big for a slab gets a mapping of its own, and the current slab stays in use
    // for later, smaller ones.
    if (needed > m_slabSize) {
        reference.reset(mapSlab(needed));
        at = reference ? reference->data : nullptr;
    } else {
        // The subtraction is unsigned and relies on m_used never exceeding m_slabSize, which the
        // clamp below ensures when rounding up would pass the end of the slab. Replacing a slab
        // only gives up this object's reference, so earlier samples are unaffected.
        if (!m_slab || m_slabSize - m_used < needed) {
            av_buffer_unref(&m_slab);
            m_used = 0;
            m_slab = mapSlab(m_slabSize);
            if (!m_slab)
                return std::nullopt;
            ++m_slabsMade;
        }
        reference.reset(av_buffer_ref(m_slab));
        // The address is taken before m_used moves on. From 0, a need of 1064 bytes moves it to
        // 1127 rounded down to a multiple of 64, which is 1088.
        at = m_slab->data + m_used;
        // The next payload starts on a fresh cache line.
        m_used = std::min(m_slabSize, (m_used + needed + 63) & ~std::size_t(63));
    }
    if (!reference)
        return std::nullopt;
    if (!bytes.empty())
        std::memcpy(at, bytes.data(), bytes.size());
    return Placed {std::move(reference), at};
}

// ---- EncodedSample ----

struct EncodedSample::Data
{
    // Holds the payload's memory; null when there is no payload.
    LibavHandles::Buffer buffer;
    // May point into the middle of the buffer, as it does for payloads placed in a slab, so it
    // can't be replaced by buffer->data.
    const std::uint8_t *payload = nullptr;
    std::size_t size = 0;
    bool isKeyframe = false;
    Timing timing;
    std::optional<VideoFormatDescription> format;
};

EncodedSample::EncodedSample(std::shared_ptr<const Data> data)
    : m_data(std::move(data))
{ }

// Shares the packet's buffer instead of copying, so the bytes must not be changed through the
// packet afterwards.
std::optional<EncodedSample> EncodedSample::fromPacket(
    const AVPacket *packet, const Timing &timing, std::optional<VideoFormatDescription> format)
{
    if (!packet)
        return std::nullopt;
    const bool isKeyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    // A packet without a reference-counted buffer only borrows its bytes, so they have to be
    // copied. One without data also goes this way and becomes a sample with no payload.
    if (!packet->buf || !packet->data || packet->size <= 0)
        return fromBytes(bytesOf(packet->data, packet->size), isKeyframe, timing, std::move(format));
    LibavHandles::Buffer reference(av_buffer_ref(packet->buf));
    if (!reference)
        return std::nullopt;
    return EncodedSample(std::make_shared<Data>(
        Data {std::move(reference), packet->data, std::size_t(packet->size), isKeyframe, timing, std::move(format)}));
}

// Copies the payload into a slab, so the sample does not hold on to the packet's own buffer. In
// return, one living sample keeps its entire slab mapped.
std::optional<EncodedSample> EncodedSample::fromPacket(
    const AVPacket *packet, const Timing &timing, std::optional<VideoFormatDescription> format, PacketSlabs &slabs)
{
    if (!packet)
        return std::nullopt;
    const bool isKeyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    const std::span<const std::byte> bytes = bytesOf(packet->data, packet->size);
    if (bytes.empty())
        return fromBytes({}, isKeyframe, timing, std::move(format));
    auto placed = slabs.place(bytes);
    if (!placed)
        return std::nullopt;
    return EncodedSample(
        std::make_shared<Data>(Data {std::move(placed->reference), placed->data, bytes.size(), isKeyframe, timing, std::move(format)}));
}

// Empty input is not an error: it gives a sample with timing and format whose isDataReady is
// false.
std::optional<EncodedSample> EncodedSample::fromBytes(
    std::span<const std::byte> bytes, bool isKeyframe, const Timing &timing, std::optional<VideoFormatDescription> format)
{
    LibavHandles::Buffer buffer;
    if (!bytes.empty()) {
        // Keeps the size within an int, which referencePacket needs when it fills in packet->size.
        if (bytes.size() > std::size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return std::nullopt;
        buffer.reset(av_buffer_allocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!buffer)
            return std::nullopt;
        std::memcpy(buffer->data, bytes.data(), bytes.size());
    }
    // Read the address before the buffer is moved into Data, since the local handle no longer
    // holds it after that.
    const std::uint8_t *payload = buffer ? buffer->data : nullptr;
    return EncodedSample(std::make_shared<Data>(Data {std::move(buffer), payload, bytes.size(), isKeyframe, timing, std::move(format)}));
}

// Makes a second sample over the same payload bytes, with its own buffer reference; only the
// timing differs.
std::optional<EncodedSample> EncodedSample::withTiming(const Timing &timing) const
{
    LibavHandles::Buffer reference;
    if (m_data->buffer) {
        reference.reset(av_buffer_ref(m_data->buffer.get()));
        if (!reference)
            return std::nullopt;
    }
    return EncodedSample(
        std::make_shared<Data>(Data {std::move(reference), m_data->payload, m_data->size, m_data->isKeyframe, timing, m_data->format}));
}

MediaTime EncodedSample::presentationTime() const
{
    return m_data->timing.presentationTime;
}

MediaTime EncodedSample::decodeTime() const
{
    return m_data->timing.decodeTime;
}

MediaTime EncodedSample::duration() const
{
    return m_data->timing.duration;
}

bool EncodedSample::isKeyframe() const
{
    return m_data->isKeyframe;
}

bool EncodedSample::isDataReady() const
{
    return m_data->payload != nullptr && m_data->size > 0;
}

std::size_t EncodedSample::totalSampleSize() const
{
    return isDataReady() ? m_data->size : 0;
}

// The span is a view into the sample's buffer and is valid only while this sample or another
// holder of that buffer lives.
std::span<const std::byte> EncodedSample::data() const
{
    return isDataReady() ? std::span<const std::byte>(reinterpret_cast<const std::byte *>(m_data->payload), m_data->size)
                         : std::span<const std::byte> {};
}

const std::optional<VideoFormatDescription> &EncodedSample::formatDescription() const
{
    return m_data->format;
}

// Expects a blank packet: an existing buf is overwritten without being released, and flags are
// replaced. Timestamps are not set, so the caller fills them in. On success the packet owns its
// own reference and may outlive the sample.
int EncodedSample::referencePacket(AVPacket *packet) const
{
    if (!packet || !isDataReady())
        return AVERROR(EINVAL);
    packet->buf = av_buffer_ref(m_data->buffer.get());
    if (!packet->buf)
        return AVERROR(ENOMEM);
    // libav's packets are writable only through their own buffer; this one is shared and read-only by contract.
    packet->data = const_cast<std::uint8_t *>(m_data->payload);
    packet->size = int(m_data->size);
    packet->flags = m_data->isKeyframe ? AV_PKT_FLAG_KEY : 0;
    return 0;
}
