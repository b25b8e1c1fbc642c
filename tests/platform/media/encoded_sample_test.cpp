#include "platform/media/encoded_sample.h"

#include "platform/media/libav_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

namespace {

LibavHandles::Packet packetWith(std::initializer_list<std::uint8_t> bytes, bool key)
{
    LibavHandles::Packet packet(av_packet_alloc());
    EXPECT_EQ(av_new_packet(packet.get(), int(bytes.size())), 0);
    std::memcpy(packet->data, std::data(bytes), bytes.size());
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

std::vector<std::byte> bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> result;
    for (int v : values)
        result.push_back(std::byte(v));
    return result;
}

const EncodedSample::Timing timing {MediaTime(2, 60), MediaTime(2, 60), MediaTime(1, 60)};

} // namespace

TEST(EncodedSample, SharesThePacketDataAndOutlivesTheProducersPacket)
{
    auto packet = packetWith({1, 2, 3, 4, 5}, true);
    const std::uint8_t *payload = packet->data;
    auto format = VideoFormatDescription::make("h264", 1920, 1080, bytes({0x01, 0x64}));
    auto sample = EncodedSample::fromPacket(packet.get(), timing, format);
    ASSERT_TRUE(sample);
    packet.reset(); // the encoder reuses or frees its packet

    const EncodedSample copy = *sample;
    EXPECT_EQ(copy.packet()->data, payload); // one payload, no copy
    EXPECT_EQ(copy.packet()->data[4], 5);
    ASSERT_EQ(copy.data().size(), 5u);
    EXPECT_EQ(static_cast<const void *>(copy.data().data()), payload);
    EXPECT_EQ(copy.totalSampleSize(), 5u);
    EXPECT_TRUE(copy.isDataReady());
    EXPECT_TRUE(copy.isKeyframe());
    EXPECT_EQ(copy.presentationTime(), MediaTime(1, 30));
    EXPECT_EQ(copy.duration(), MediaTime(1, 60));
    ASSERT_TRUE(copy.formatDescription());
    EXPECT_EQ(copy.formatDescription()->codecName(), "h264");
}

TEST(EncodedSample, ReportsKeyframesFromThePacketFlag)
{
    auto delta = packetWith({9}, false);
    EXPECT_FALSE(EncodedSample::fromPacket(delta.get(), timing, std::nullopt)->isKeyframe());
    EXPECT_TRUE(EncodedSample::fromBytes(bytes({9}), true, timing, std::nullopt)->isKeyframe());
    EXPECT_FALSE(EncodedSample::fromBytes(bytes({9}), false, timing, std::nullopt)->isKeyframe());
}

TEST(EncodedSample, AnEmptyPacketIsNotReadyAndAMissingFormatIsExplicit)
{
    LibavHandles::Packet empty(av_packet_alloc());
    const auto fromEmpty = EncodedSample::fromPacket(empty.get(), timing, std::nullopt);
    ASSERT_TRUE(fromEmpty);
    EXPECT_FALSE(fromEmpty->isDataReady());
    EXPECT_EQ(fromEmpty->totalSampleSize(), 0u);
    EXPECT_FALSE(fromEmpty->formatDescription());

    EXPECT_FALSE(EncodedSample::fromBytes({}, true, timing, std::nullopt)->isDataReady());
    EXPECT_FALSE(EncodedSample::fromPacket(nullptr, timing, std::nullopt));
}

TEST(VideoFormatDescription, EqualWhenCodecSizeAndSetupDataAgree)
{
    const auto a = VideoFormatDescription::make("h264", 1280, 720, bytes({1, 2, 3}));
    const auto same = VideoFormatDescription::make("h264", 1280, 720, bytes({1, 2, 3}));
    ASSERT_TRUE(a && same);
    EXPECT_EQ(*a, *same);
    EXPECT_EQ(*a, VideoFormatDescription(*a));
    EXPECT_NE(*a, *VideoFormatDescription::make("h264", 1280, 720, bytes({1, 2, 4})));
    EXPECT_NE(*a, *VideoFormatDescription::make("h264", 1280, 722, bytes({1, 2, 3})));
    EXPECT_NE(*a, *VideoFormatDescription::make("hevc", 1280, 720, bytes({1, 2, 3})));
    EXPECT_NE(*a, *VideoFormatDescription::make("h264", 1280, 720));
}

TEST(VideoFormatDescription, CopiesCodecParametersAndRefusesWhatIsNotVideo)
{
    const auto made = VideoFormatDescription::make("hevc", 640, 360, bytes({7, 7}));
    const auto copied = VideoFormatDescription::fromCodecParameters(made->codecParameters());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->codecParameters(), made->codecParameters());
    EXPECT_EQ(*copied, *made);
    EXPECT_EQ(copied->width(), 640);
    EXPECT_EQ(copied->extradata().size(), 2u);

    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters *)> audio(
        avcodec_parameters_alloc(), [](AVCodecParameters *p) { avcodec_parameters_free(&p); });
    audio->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codec_id = AV_CODEC_ID_AAC;
    EXPECT_FALSE(VideoFormatDescription::fromCodecParameters(audio.get()));
    EXPECT_FALSE(VideoFormatDescription::fromCodecParameters(nullptr));
    EXPECT_FALSE(VideoFormatDescription::make("no-such-codec", 2, 2));
    EXPECT_FALSE(VideoFormatDescription::make("aac", 2, 2));
    EXPECT_FALSE(VideoFormatDescription::make("h264", 0, 2));
}
