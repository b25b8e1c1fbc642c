/*
 * Exercises the audio sample buffer from construction to joining, with gtest checks on its
 * observable state. Blocks are made from raw byte buffers, from two float channels or without
 * data, then read back through byte and float views, sizes and times. Copies of one block share
 * storage, while the caller's memory is copied at construction. Joining takes two blocks with data
 * and the same format and yields a third, leaving its inputs as they were.
 */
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
    // Interleaved stereo puts both channels in a frame: 2 x 4 bytes = 8. In the planar case above,
    // a frame counts one channel's 4 bytes, because each channel has its own buffer.
    EXPECT_EQ(AudioStreamDescription::float32(44100, 2, false).bytesPerFrame, 8u);
}

TEST(AudioSampleBuffer, CopiesEachBufferToAnAlignedAddressAndSharesItBetweenCopies)
{
    const std::array<float, 3> interleaved {0.25f, -0.5f, 1.0f};
    // Five bytes is deliberately not a multiple of 4 or 16. Packed end to end, the float buffer
    // after it would start at offset 5, so the alignment check below passes only if padding is
    // inserted.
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
    // Equal addresses show that copying a block takes another reference to its storage and does
    // not duplicate the samples.
    EXPECT_EQ(copy.buffer(1).data.data(), made->buffer(1).data.data());
    ASSERT_EQ(copy.floats(1).size(), 3u);
    EXPECT_EQ(copy.floats(1)[1], -0.5f);
    EXPECT_EQ(copy.floats(0).size(), 1u); // whole floats only
    // An index past the last buffer gives an empty span, so callers can probe a channel that is
    // absent.
    EXPECT_TRUE(copy.floats(2).empty());
    // 5 bytes plus 3 floats of 4 bytes is 17: the alignment gap between the buffers is not
    // counted.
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
    // The duration is derived from the channel length: 480 samples at 48000 Hz last 480/48000 s,
    // or 10 ms. The start time is independent of it and is kept as given.
    const auto block = AudioSampleBuffer::makeNormalized(left, right, MediaTime(3, 2));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->formatDescription(), AudioStreamDescription::normalized());
    EXPECT_EQ(block->presentationTime(), MediaTime(3, 2));
    EXPECT_EQ(block->duration(), MediaTime(480, 48000));
    EXPECT_EQ(block->floats(0)[479], 0.5f);
    EXPECT_EQ(block->floats(1)[0], -0.5f);
    // 480 samples x 2 channels x 4 bytes = 3840.
    EXPECT_EQ(block->totalSampleSize(), 480u * 8);

    // Channels of unequal length, 480 against 479, are refused rather than cut to the shorter one.
    // Two empty channels are refused as well.
    EXPECT_FALSE(AudioSampleBuffer::makeNormalized(left, std::span(right).first(479), MediaTime::zero()));
    EXPECT_FALSE(AudioSampleBuffer::makeNormalized({}, {}, MediaTime::zero()));
}

TEST(AudioSampleBuffer, ABlockWithoutDataOrDescriptionSaysSo)
{
    // Sample count and timing survive without any payload, so a gap can still hold its place on
    // the timeline.
    const auto gap = AudioSampleBuffer::withoutData(std::nullopt, 256, MediaTime(1, 1), MediaTime(256, 48000));
    EXPECT_FALSE(gap.isDataReady());
    EXPECT_FALSE(gap.formatDescription());
    EXPECT_EQ(gap.sampleCount(), 256);
    EXPECT_EQ(gap.bufferCount(), 0u);
    EXPECT_TRUE(gap.buffer(0).data.empty());
    EXPECT_TRUE(gap.floats(0).empty());
    EXPECT_EQ(gap.totalSampleSize(), 0u);
}

TEST(AudioSampleBuffer, JoinsTwoBlocksChannelByChannel)
{
    const std::vector<float> left1 {1, 2, 3}, right1 {-1, -2, -3}, left2 {4, 5}, right2 {-4, -5};
    const auto first = AudioSampleBuffer::makeNormalized(left1, right1, MediaTime(100, 48000));
    // Starts at 103, exactly where the first block's 3 samples from 100 end. The joined block
    // takes its start from the first and lasts 3 + 2 = 5 samples.
    const auto second = AudioSampleBuffer::makeNormalized(left2, right2, MediaTime(103, 48000));
    const auto joined = AudioSampleBuffer::joined(*first, *second);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->sampleCount(), 5);
    EXPECT_EQ(joined->presentationTime(), MediaTime(100, 48000));
    EXPECT_EQ(joined->duration(), MediaTime(5, 48000));
    EXPECT_EQ(joined->formatDescription(), AudioStreamDescription::normalized());
    const auto left = joined->floats(0), right = joined->floats(1);
    EXPECT_EQ(std::vector(left.begin(), left.end()), (std::vector<float> {1, 2, 3, 4, 5}));
    EXPECT_EQ(std::vector(right.begin(), right.end()), (std::vector<float> {-1, -2, -3, -4, -5}));
    // Five floats take 20 bytes, so the right channel would be misaligned if it followed the left
    // directly; joining has to pad again.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(right.data()) % 16, 0u);
    // The parts are left as they were.
    EXPECT_EQ(first->sampleCount(), 3);
    EXPECT_EQ(first->floats(0)[2], 3);
}

TEST(AudioSampleBuffer, JoinsOnlyBlocksOfOneFormatAndLayoutThatHoldTheirData)
{
    const std::vector<float> samples {1, 2};
    const auto normalized = *AudioSampleBuffer::makeNormalized(samples, samples, MediaTime::zero());
    // One buffer carrying two channels: the two floats make a single frame, hence the sample count
    // of 1 below.
    const AudioSampleBuffer::Buffer interleavedBuffer[] = {{2, std::as_bytes(std::span(samples))}};
    const auto interleaved = *AudioSampleBuffer::make(
        AudioStreamDescription::float32(48000, 2, false), interleavedBuffer, 1, MediaTime::zero(), MediaTime(1, 48000));
    // Planar stereo like the normalized block, so the sample rate is the only difference that can
    // cause the refusal.
    const auto otherRate
        = *AudioSampleBuffer::makeNormalized(samples, samples, MediaTime::zero(), AudioStreamDescription::float32(44100, 2, true));
    // Carries the normalized description, so a refusal can only come from the absent data, not
    // from a format mismatch.
    const auto missing = AudioSampleBuffer::withoutData(AudioStreamDescription::normalized(), 2, MediaTime::zero(), MediaTime(2, 48000));
    const struct
    {
        const char *what;
        AudioSampleBuffer first, second;
    } refused[] = {
        {"planar then interleaved", normalized, interleaved},
        {"another rate", normalized, otherRate},
        {"first without data", missing, normalized},
        {"second without data", normalized, missing},
    };
    for (const auto &[what, first, second] : refused)
        EXPECT_FALSE(AudioSampleBuffer::joined(first, second)) << what;
}
