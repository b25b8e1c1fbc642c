#include "platform/media/audio_sample_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

TEST(AudioStreamDescription, NormalizedIsPlanarStereoFloatAt48kHz)
{
    const auto normalized = AudioStreamDescription::normalized();
    EXPECT_EQ(normalized.sampleRate, 48000);
    EXPECT_EQ(normalized.formatID, AudioStreamDescription::FormatID::linearPCM);
    EXPECT_TRUE(normalized.isFloat);
    EXPECT_FALSE(normalized.isBigEndian);
    EXPECT_TRUE(normalized.isNonInterleaved);
    EXPECT_EQ(normalized.bitsPerChannel, 32u);
    EXPECT_EQ(normalized.channelsPerFrame, 2u);
    EXPECT_EQ(normalized.bytesPerFrame, 4u);
    EXPECT_EQ(AudioStreamDescription::float32(44100, 2, false).bytesPerFrame, 8u);
}

TEST(AudioSampleBuffer, CopiesEachBufferToAnAlignedAddressAndSharesItBetweenCopies)
{
    const std::array<float, 3> interleaved {0.25f, -0.5f, 1.0f};
    std::vector<std::byte> odd(5, std::byte {3});
    const AudioSampleBuffer::Buffer buffers[] = {{1, std::as_bytes(std::span(odd))}, {1, std::as_bytes(std::span(interleaved))}};
    const auto made
        = AudioSampleBuffer::make(AudioStreamDescription::float32(48000, 2, true), buffers, 3, MediaTime(10, 1), MediaTime::invalid());
    ASSERT_TRUE(made);
    odd.assign(5, std::byte {0}); // the caller's memory is not referenced

    const AudioSampleBuffer copy = *made;
    ASSERT_EQ(copy.bufferCount(), 2u);
    EXPECT_EQ(copy.buffer(0).data.size(), 5u);
    EXPECT_EQ(copy.buffer(0).data[4], std::byte {3});
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.buffer(1).data.data()) % 16, 0u);
    EXPECT_EQ(copy.buffer(1).data.data(), made->buffer(1).data.data());
    ASSERT_EQ(copy.floats(1).size(), 3u);
    EXPECT_EQ(copy.floats(1)[1], -0.5f);
    EXPECT_EQ(copy.floats(0).size(), 1u); // whole floats only
    EXPECT_TRUE(copy.floats(2).empty());
    EXPECT_EQ(copy.totalSampleSize(), 17u);
    EXPECT_EQ(copy.sampleCount(), 3);
    EXPECT_FALSE(copy.duration().isValid());
    EXPECT_TRUE(copy.isDataReady());
    EXPECT_FALSE(AudioSampleBuffer::make(std::nullopt, {}, -1, MediaTime(), MediaTime()));
}

TEST(AudioSampleBuffer, NormalizedBlocksLastTheirSampleCountAt48kHz)
{
    const std::vector<float> left(480, 0.5f);
    const std::vector<float> right(480, -0.5f);
    const auto block = AudioSampleBuffer::makeNormalized(left, right, MediaTime(3, 2));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->formatDescription(), AudioStreamDescription::normalized());
    EXPECT_EQ(block->presentationTime(), MediaTime(3, 2));
    EXPECT_EQ(block->duration(), MediaTime(480, 48000));
    EXPECT_EQ(block->floats(0)[479], 0.5f);
    EXPECT_EQ(block->floats(1)[0], -0.5f);
    EXPECT_EQ(block->totalSampleSize(), 480u * 8);

    EXPECT_FALSE(AudioSampleBuffer::makeNormalized(left, std::span(right).first(479), MediaTime::zero()));
    EXPECT_FALSE(AudioSampleBuffer::makeNormalized({}, {}, MediaTime::zero()));
}

TEST(AudioSampleBuffer, ABlockWithoutDataOrDescriptionSaysSo)
{
    const auto gap = AudioSampleBuffer::withoutData(std::nullopt, 256, MediaTime(1, 1), MediaTime(256, 48000));
    EXPECT_FALSE(gap.isDataReady());
    EXPECT_FALSE(gap.formatDescription());
    EXPECT_EQ(gap.sampleCount(), 256);
    EXPECT_EQ(gap.bufferCount(), 0u);
    EXPECT_TRUE(gap.buffer(0).data.empty());
    EXPECT_TRUE(gap.floats(0).empty());
    EXPECT_EQ(gap.totalSampleSize(), 0u);
}
