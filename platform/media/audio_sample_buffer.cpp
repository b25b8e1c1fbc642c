/*
 * Builds immutable blocks of PCM audio and hands out views of their samples. The factories fill a
 * Data record, lay the buffers out one after another in a single allocation with 16-byte aligned
 * starts, copy the bytes in and then wrap the record as const. Copies of a block share that
 * record, and the accessors only read it. A refused input or a failed sample allocation gives an
 * empty optional, while withoutData yields a block with timing but no slots.
 */
#include "platform/media/audio_sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::size_t alignment = 16;

// Rounds up to the next multiple of 16: 20 becomes 35 / 16 * 16 = 32, while 0 and 16 stay as they
// are.
std::size_t alignUp(std::size_t size)
{
    return (size + alignment - 1) / alignment * alignment;
}

// Where one buffer lies inside Data::block. An empty buffer still gets a slot, so indexes match
// the caller's list.
struct BufferSlot
{
    std::uint32_t channelCount = 0;
    std::size_t offset = 0;
    // Payload bytes only; the padding up to the next slot's offset is not counted.
    std::size_t size = 0;
};

} // namespace

AudioStreamDescription AudioStreamDescription::normalized()
{
    return float32(AudioSampleBuffer::normalizedSampleRate, 2, true);
}

AudioStreamDescription AudioStreamDescription::float32(double sampleRate, std::uint32_t channels, bool nonInterleaved)
{
    AudioStreamDescription description;
    description.sampleRate = sampleRate;
    description.formatID = FormatID::linearPCM;
    description.isFloat = true;
    description.isBigEndian = false;
    description.isPacked = true;
    description.isNonInterleaved = nonInterleaved;
    description.bitsPerChannel = 32;
    description.channelsPerFrame = channels;
    // Planar buffers hold one channel, so a frame is 4 bytes there; interleaved stereo gives 4 * 2
    // = 8.
    description.bytesPerFrame = nonInterleaved ? 4 : 4 * channels;
    return description;
}

// Filled by one factory, then reachable only as const. Slots exist only when isDataReady is true,
// and block stays null when the slots hold no bytes.
struct AudioSampleBuffer::Data
{
    std::optional<AudioStreamDescription> description;
    std::int64_t sampleCount = 0;
    MediaTime presentationTime;
    MediaTime duration;
    bool isDataReady = false;
    std::vector<BufferSlot> slots;
    // One block for all buffers; operator new[] aligns to 16 bytes here.
    std::unique_ptr<std::byte[]> block;
};

AudioSampleBuffer::AudioSampleBuffer(std::shared_ptr<const Data> data)
    : m_data(std::move(data))
{ }

std::optional<AudioSampleBuffer> AudioSampleBuffer::make(std::optional<AudioStreamDescription> description, std::span<const Buffer> buffers,
    std::int64_t sampleCount, MediaTime presentationTime, MediaTime duration)
{
    // Offsets are multiples of 16 relative to the block, so they give aligned addresses only if
    // the block itself starts on such a boundary.
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignment);
    if (sampleCount < 0)
        return std::nullopt;
    auto data = std::make_shared<Data>();
    data->description = std::move(description);
    data->sampleCount = sampleCount;
    data->presentationTime = presentationTime;
    data->duration = duration;
    data->isDataReady = true;
    data->slots.reserve(buffers.size());
    std::size_t total = 0;
    // First pass fixes the layout before anything is allocated: buffers of 20 and 8 bytes get
    // offsets 0 and 32, and total ends at 48.
    for (const Buffer &buffer : buffers) {
        data->slots.push_back({buffer.channelCount, total, buffer.data.size()});
        total += alignUp(buffer.data.size());
    }
    if (total > 0) {
        data->block.reset(new (std::nothrow) std::byte[total]);
        if (!data->block)
            return std::nullopt;
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            // An empty span may carry a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (!buffers[i].data.empty())
                std::memcpy(data->block.get() + data->slots[i].offset, buffers[i].data.data(), buffers[i].data.size());
        }
    }
    return AudioSampleBuffer(std::move(data));
}

std::optional<AudioSampleBuffer> AudioSampleBuffer::makeNormalized(
    std::span<const float> left, std::span<const float> right, MediaTime presentationTime, const AudioStreamDescription &description)
{
    // Equal sizes plus a non-empty left also rule out an empty right.
    if (left.empty() || left.size() != right.size())
        return std::nullopt;
    const auto count = std::int64_t(left.size());
    // These entries only view the caller's floats; make copies them before returning. The duration
    // is exact, for example 480 / 48000 for 480 frames, or 10 ms.
    const Buffer buffers[] = {{1, std::as_bytes(left)}, {1, std::as_bytes(right)}};
    return make(description, buffers, count, presentationTime, MediaTime(count, normalizedSampleRate));
}

std::optional<AudioSampleBuffer> AudioSampleBuffer::joined(const AudioSampleBuffer &first, const AudioSampleBuffer &second)
{
    const Data &a = *first.m_data;
    const Data &b = *second.m_data;
    // Two blocks that both lack a description compare equal here and can be joined. The second
    // block's presentation time is not looked at, so callers must pass the blocks in timeline
    // order.
    if (!a.isDataReady || !b.isDataReady || a.description != b.description || a.slots.size() != b.slots.size())
        return std::nullopt;
    auto data = std::make_shared<Data>();
    data->description = a.description;
    data->sampleCount = a.sampleCount + b.sampleCount;
    data->presentationTime = a.presentationTime;
    // One unknown duration makes the sum unknown, so the result is marked invalid instead of
    // covering just one part.
    data->duration = a.duration.isNumeric() && b.duration.isNumeric() ? a.duration + b.duration : MediaTime::invalid();
    data->isDataReady = true;
    data->slots.reserve(a.slots.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < a.slots.size(); ++i) {
        if (a.slots[i].channelCount != b.slots[i].channelCount)
            return std::nullopt;
        // Rounding applies to the combined size, not to each part: 20 and 8 bytes make a slot of
        // 28 that takes up 32, with no gap between the samples.
        const std::size_t size = a.slots[i].size + b.slots[i].size;
        data->slots.push_back({a.slots[i].channelCount, total, size});
        total += alignUp(size);
    }
    if (total > 0) {
        data->block.reset(new (std::nothrow) std::byte[total]);
        if (!data->block)
            return std::nullopt;
        for (std::size_t i = 0; i < a.slots.size(); ++i) {
            std::byte *to = data->block.get() + data->slots[i].offset;
            if (a.slots[i].size > 0)
                std::memcpy(to, a.block.get() + a.slots[i].offset, a.slots[i].size);
            if (b.slots[i].size > 0)
                std::memcpy(to + a.slots[i].size, b.block.get() + b.slots[i].offset, b.slots[i].size);
        }
    }
    return AudioSampleBuffer(std::move(data));
}

AudioSampleBuffer AudioSampleBuffer::withoutData(
    std::optional<AudioStreamDescription> description, std::int64_t sampleCount, MediaTime presentationTime, MediaTime duration)
{
    auto data = std::make_shared<Data>();
    data->description = std::move(description);
    // A negative count becomes 0 here, whereas make refuses it, because this factory has no
    // failure result.
    data->sampleCount = std::max<std::int64_t>(sampleCount, 0);
    data->presentationTime = presentationTime;
    data->duration = duration;
    data->isDataReady = false;
    return AudioSampleBuffer(std::move(data));
}

const std::optional<AudioStreamDescription> &AudioSampleBuffer::formatDescription() const
{
    return m_data->description;
}

std::int64_t AudioSampleBuffer::sampleCount() const
{
    return m_data->sampleCount;
}

MediaTime AudioSampleBuffer::presentationTime() const
{
    return m_data->presentationTime;
}

MediaTime AudioSampleBuffer::duration() const
{
    return m_data->duration;
}

bool AudioSampleBuffer::isDataReady() const
{
    return m_data->isDataReady;
}

std::size_t AudioSampleBuffer::bufferCount() const
{
    return m_data->slots.size();
}

// The returned span points into the shared block, so it is valid only while this block or a copy
// of it lives.
AudioSampleBuffer::Buffer AudioSampleBuffer::buffer(std::size_t index) const
{
    if (index >= m_data->slots.size())
        return {};
    const BufferSlot &slot = m_data->slots[index];
    if (!m_data->isDataReady || slot.size == 0)
        return {slot.channelCount, {}};
    return {slot.channelCount, {m_data->block.get() + slot.offset, slot.size}};
}

std::span<const float> AudioSampleBuffer::floats(std::size_t index) const
{
    const auto bytes = buffer(index).data;
    if (bytes.empty())
        return {};
    // The cast relies on the 16-byte aligned slot start. Division drops an incomplete trailing
    // float, so 10 bytes give 2 floats.
    return {reinterpret_cast<const float *>(bytes.data()), bytes.size() / sizeof(float)};
}

std::size_t AudioSampleBuffer::totalSampleSize() const
{
    if (!m_data->isDataReady)
        return 0;
    std::size_t total = 0;
    for (const BufferSlot &slot : m_data->slots)
        total += slot.size;
    return total;
}
