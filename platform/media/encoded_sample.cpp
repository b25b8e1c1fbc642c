#include "platform/media/encoded_sample.h"

#include "platform/media/libav_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace {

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
        if (extradata.size() > std::size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return std::nullopt;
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

bool operator==(const VideoFormatDescription &a, const VideoFormatDescription &b)
{
    if (a.m_parameters == b.m_parameters)
        return true;
    const auto ea = a.extradata();
    const auto eb = b.extradata();
    return a.m_parameters->codec_id == b.m_parameters->codec_id && a.width() == b.width() && a.height() == b.height()
        && std::ranges::equal(ea, eb);
}

// ---- EncodedSample ----

struct EncodedSample::Data
{
    LibavHandles::Packet packet;
    Timing timing;
    std::optional<VideoFormatDescription> format;
};

EncodedSample::EncodedSample(std::shared_ptr<const Data> data)
    : m_data(std::move(data))
{ }

std::optional<EncodedSample> EncodedSample::fromPacket(
    const AVPacket *packet, const Timing &timing, std::optional<VideoFormatDescription> format)
{
    if (!packet)
        return std::nullopt;
    LibavHandles::Packet reference(av_packet_alloc());
    if (!reference || av_packet_ref(reference.get(), packet) < 0)
        return std::nullopt;
    auto data = std::make_shared<Data>(Data {std::move(reference), timing, std::move(format)});
    return EncodedSample(std::move(data));
}

std::optional<EncodedSample> EncodedSample::fromBytes(
    std::span<const std::byte> bytes, bool isKeyframe, const Timing &timing, std::optional<VideoFormatDescription> format)
{
    LibavHandles::Packet packet(av_packet_alloc());
    if (!packet)
        return std::nullopt;
    if (!bytes.empty()) {
        if (bytes.size() > std::size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) || av_new_packet(packet.get(), int(bytes.size())) < 0)
            return std::nullopt;
        std::memcpy(packet->data, bytes.data(), bytes.size());
    }
    if (isKeyframe)
        packet->flags |= AV_PKT_FLAG_KEY;
    auto data = std::make_shared<Data>(Data {std::move(packet), timing, std::move(format)});
    return EncodedSample(std::move(data));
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
    return (m_data->packet->flags & AV_PKT_FLAG_KEY) != 0;
}

bool EncodedSample::isDataReady() const
{
    return m_data->packet->data != nullptr && m_data->packet->size > 0;
}

std::size_t EncodedSample::totalSampleSize() const
{
    return isDataReady() ? std::size_t(m_data->packet->size) : 0;
}

std::span<const std::byte> EncodedSample::data() const
{
    return isDataReady() ? bytesOf(m_data->packet->data, m_data->packet->size) : std::span<const std::byte> {};
}

const std::optional<VideoFormatDescription> &EncodedSample::formatDescription() const
{
    return m_data->format;
}

const AVPacket *EncodedSample::packet() const
{
    return m_data->packet.get();
}
