/*
 * Checks AudioMixer and BufferedAudioFrame on synthetic audio. Source blocks in various layouts go
 * through the copy that turns them into normalized two-channel float; lists of timed frames then
 * go through the mix, which sums, limits and cuts them into blocks. Input for the copy comes from
 * the helpers below, and results are read with floats() from a copied block or with
 * extractChannels() from a mixed one. The tests share no state. Most expected values are worked
 * out from the 48 kHz rate: 4800 samples are 0.1 s, the length of a full output block.
 */
#include "Kelvane/capture/audio_mixer.h"

#include "tests/capture/frames.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace TestFrames;

namespace {

// A captured block as a source would deliver it.
AudioSampleBuffer captured(const AudioStreamDescription &description, std::vector<std::vector<float>> buffers, std::int64_t samples,
    MediaTime start = MediaTime(7, 2), MediaTime duration = MediaTime::invalid())
{
    std::vector<AudioSampleBuffer::Buffer> list;
    // The entries are byte views into `buffers`, not copies. The loop must therefore go by
    // reference, and `buffers` must stay unchanged until make() has run; a copy per iteration
    // would leave each view dangling.
    for (const auto &buffer : buffers)
        list.push_back({description.isNonInterleaved ? 1u : description.channelsPerFrame, std::as_bytes(std::span(buffer))});
    // The result is dereferenced unchecked, so pass only input that make() itself accepts. The
    // formats the mixer must refuse still get past this point, which lets the tests reach the
    // mixer's own checks.
    return *AudioSampleBuffer::make(description, list, samples, start, duration);
}

// A block holding one constant per channel. `samples` counts frames, not floats: 3 samples give
// six floats in one buffer when interleaved, and two buffers of three floats when planar.
AudioSampleBuffer stereo(float left, float right, std::int64_t samples, bool interleaved)
{
    if (interleaved) {
        std::vector<float> frames;
        for (std::int64_t i = 0; i < samples; ++i) {
            frames.push_back(left);
            frames.push_back(right);
        }
        return captured(AudioStreamDescription::float32(48000, 2, false), {frames}, samples);
    }
    return captured(AudioStreamDescription::float32(48000, 2, true),
        {std::vector<float>(std::size_t(samples), left), std::vector<float>(std::size_t(samples), right)}, samples);
}

// The assertion returns from this helper at the first mismatch, so a wrong block gives one failure
// instead of thousands. The caller carries on, and an empty span passes.
void expectConstant(std::span<const float> samples, float value)
{
    for (float sample : samples)
        ASSERT_FLOAT_EQ(sample, value);
}

} // namespace

// Most rows start from a good format and spoil one property, so a refusal can be traced to that
// property. Copying and making a buffered frame must agree on all of them.
TEST(AudioMixerCopy, RefusesEveryFormatButFloatAt48kHz)
{
    const auto floatStereo = AudioStreamDescription::float32(48000, 2, true);
    auto at44 = floatStereo;
    at44.sampleRate = 44100;
    auto int16 = floatStereo;
    int16.isFloat = false;
    int16.isSignedInteger = true;
    int16.bitsPerChannel = 16;
    // Both size fields follow the change to 16 bits, so the description stays consistent. The 480
    // floats are more bytes than 480 such samples need, which rules out a short buffer as the
    // reason for the refusal.
    int16.bytesPerFrame = 2;
    auto bigEndian = floatStereo;
    bigEndian.isBigEndian = true;
    auto threeChannels = AudioStreamDescription::float32(48000, 3, true);
    auto notPCM = floatStereo;
    notPCM.formatID = AudioStreamDescription::FormatID::other;
    // An interleaved stereo float frame takes 2 x 4 = 8 bytes, so the 4 set here contradicts the
    // rest of the description. The row passes 480 floats as 240 frames, which leaves the frame
    // size as the one thing wrong.
    auto wrongFrameSize = AudioStreamDescription::float32(48000, 2, false);
    wrongFrameSize.bytesPerFrame = 4;

    // Exactly 480 samples per channel: a block that claims 481 is one sample short, the smallest
    // shortfall there is.
    const std::vector<float> channel(480, 0.5f);
    struct Case
    {
        const char *name;
        AudioSampleBuffer input;
    };
    const Case cases[] = {
        {"44.1 kHz", captured(at44, {channel, channel}, 480)},
        {"16-bit integer", captured(int16, {channel, channel}, 480)},
        {"big-endian float", captured(bigEndian, {channel, channel}, 480)},
        {"three channels", captured(threeChannels, {channel, channel, channel}, 480)},
        {"not linear PCM", captured(notPCM, {channel, channel}, 480)},
        {"frame size disagrees with the layout", captured(wrongFrameSize, {channel}, 240)},
        {"no description", *AudioSampleBuffer::make(std::nullopt, {}, 480, MediaTime::zero(), MediaTime::invalid())},
        {"data not ready", AudioSampleBuffer::withoutData(floatStereo, 480, MediaTime::zero(), MediaTime(480, 48000))},
        {"one buffer for two planar channels", captured(floatStereo, {channel}, 480)},
        {"buffers shorter than the sample count", captured(floatStereo, {channel, channel}, 481)},
        {"no samples", captured(floatStereo, {channel, channel}, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(AudioMixer::copy(c.input, MicrophoneChannelMode::stereo));
        EXPECT_FALSE(BufferedAudioFrame::make(c.input, MicrophoneChannelMode::stereo));
    }
}

TEST(AudioMixerCopy, MonoGoesToBothChannelsWhateverTheMode)
{
    std::vector<float> samples(256);
    // Multiples of 1/256 are exact in a float, so the copy can be compared for equality without a
    // tolerance. The ramp also reveals shifted or reordered samples, which a constant would hide.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i) / 256;
    // With one channel both layouts hold the same bytes in a single buffer; just the flag in the
    // description differs, and it must not change the result.
    for (bool planar : {true, false}) {
        const auto input = captured(AudioStreamDescription::float32(48000, 1, planar), {samples}, 256);
        for (auto mode : EnumText::allCases<MicrophoneChannelMode>()) {
            const auto output = AudioMixer::copy(input, mode);
            ASSERT_TRUE(output);
            EXPECT_EQ(output->formatDescription(), AudioStreamDescription::normalized());
            EXPECT_TRUE(std::ranges::equal(output->floats(0), samples));
            EXPECT_TRUE(std::ranges::equal(output->floats(1), samples));
        }
    }
}

TEST(AudioMixerCopy, AppliesTheChannelModeToStereo)
{
    struct Case
    {
        MicrophoneChannelMode mode;
        float left, right;
    };
    // Mono is the average, (0.4 + 0.2) / 2 = 0.3, on both sides. Left and right repeat the chosen
    // channel on both sides, and stereo leaves the two as they came.
    const Case cases[] = {
        {MicrophoneChannelMode::mono, 0.3f, 0.3f},
        {MicrophoneChannelMode::left, 0.4f, 0.4f},
        {MicrophoneChannelMode::right, 0.2f, 0.2f},
        {MicrophoneChannelMode::stereo, 0.4f, 0.2f},
    };
    for (bool interleaved : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(EnumText::toString(c.mode).toStdString() + (interleaved ? " interleaved" : " planar"));
            // The input is a temporary that is gone after this statement, so the samples checked
            // below have to belong to the output.
            const auto output = AudioMixer::copy(stereo(0.4f, 0.2f, 480, interleaved), c.mode);
            ASSERT_TRUE(output);
            expectConstant(output->floats(0), c.left);
            expectConstant(output->floats(1), c.right);
        }
    }
}

TEST(AudioMixerCopy, SplitsInterleavedFramesAndKeepsTheStartTime)
{
    // The sign tells the channel and the size tells the frame, so a swapped channel or a wrong
    // stride shows at once.
    const std::vector<float> frames {1, -1, 2, -2, 3, -3};
    // The source claims a duration of 1 s; the copy counts its samples.
    const auto input = captured(AudioStreamDescription::float32(48000, 2, false), {frames}, 3, MediaTime(5, 4), MediaTime(1, 1));
    const auto output = AudioMixer::copy(input, MicrophoneChannelMode::stereo);
    ASSERT_TRUE(output);
    EXPECT_TRUE(std::ranges::equal(output->floats(0), std::vector<float> {1, 2, 3}));
    EXPECT_TRUE(std::ranges::equal(output->floats(1), std::vector<float> {-1, -2, -3}));
    EXPECT_EQ(output->presentationTime(), MediaTime(5, 4));
    EXPECT_EQ(output->duration(), MediaTime(3, 48000));
    // Three floats take 12 bytes. A second channel packed right behind an aligned first one would
    // start at offset 12 and miss the 16-byte boundary, so this small count is what puts the
    // alignment to the test.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(output->floats(1).data()) % 16, 0u);
}

// The start of 7/2 s is the default of captured(). The byte count is that of the normalized copy:
// 1000 frames x 2 channels x 4 bytes = 8000.
TEST(BufferedAudioFrame, TakesTimingFromTheCopyAndCountsEightBytesPerFrame)
{
    const auto frame = BufferedAudioFrame::make(stereo(0.1f, 0.2f, 1000, true), MicrophoneChannelMode::stereo);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->presentationTime, MediaTime(7, 2));
    EXPECT_EQ(frame->duration, MediaTime(1000, 48000));
    EXPECT_EQ(frame->byteCount, 8000);
    EXPECT_EQ(frame->sampleBuffer.formatDescription(), AudioStreamDescription::normalized());
}

TEST(AudioMixerExtract, ReadsOneListPerBufferOrNothing)
{
    const auto block = AudioSampleBuffer::makeNormalized(std::vector<float> {1, 2}, std::vector<float> {3, 4}, MediaTime::zero());
    EXPECT_EQ(AudioMixer::extractChannels(*block), (std::vector<std::vector<float>> {{1, 2}, {3, 4}}));

    const std::vector<float> channel(4, 0.5f);
    // Input that cannot be read gives an empty list, not an error: here for three channels, then
    // for a missing description and for a block without data. Callers have to check the size
    // before they index the result.
    EXPECT_TRUE(
        AudioMixer::extractChannels(captured(AudioStreamDescription::float32(48000, 3, true), {channel, channel, channel}, 4)).empty());
    EXPECT_TRUE(AudioMixer::extractChannels(*AudioSampleBuffer::make(std::nullopt, {}, 4, MediaTime(), MediaTime())).empty());
    EXPECT_TRUE(
        AudioMixer::extractChannels(AudioSampleBuffer::withoutData(AudioStreamDescription::normalized(), 4, MediaTime(), MediaTime()))
            .empty());
}

// Up to 0.8 in magnitude a sample passes unchanged. The expected values above that lie on 0.8 +
// 0.2 * x / (1 + x) with x = (|v| - 0.8) / 0.2: for 1.0, x is 1 and the result 0.9; for 2.0, x is
// 6 and the result 0.8 + 0.2 * 6/7 = 0.9714. The sign is kept, and the curve approaches 1 without
// reaching it.
TEST(AudioMixerLimit, SoftensPeaksAboveFourFifths)
{
    EXPECT_FLOAT_EQ(AudioMixer::softLimit(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(AudioMixer::softLimit(-0.8f), -0.8f);
    EXPECT_NEAR(AudioMixer::softLimit(1.0f), 0.9f, 1e-6);
    EXPECT_NEAR(AudioMixer::softLimit(2.0f), 0.9714286f, 1e-5);
    EXPECT_NEAR(AudioMixer::softLimit(-1.0f), -0.9f, 1e-6);
    EXPECT_LT(AudioMixer::softLimit(1000.0f), 1.0f);
}

TEST(AudioMixerMix, CutsTheOutputIntoBlocksOf4800FromTheStart)
{
    const std::vector<BufferedAudioFrame> system {audio(MediaTime(10, 1), 48000 * 2)};
    const std::vector<BufferedAudioFrame> microphone {audio(MediaTime(10, 1), 48000 * 2)};
    const auto mixed = AudioMixer::mix(system, microphone, MediaTime(10, 1), 1.05, 1);
    ASSERT_TRUE(mixed);
    // 1.05 s x 48000 = 50400 samples, which is ten blocks of 4800 and a last one of 2400. The
    // inputs hold 2 s, so the requested length decides the count, not the audio at hand.
    ASSERT_EQ(mixed->size(), 11u);
    for (std::size_t i = 0; i < mixed->size(); ++i) {
        const auto &block = (*mixed)[i];
        EXPECT_EQ(block.sampleCount(), i < 10 ? 4800 : 2400);
        // Starts are compared as fractions, 10 + i/10 s, so rounding that built up from block to
        // block would show.
        EXPECT_EQ(block.presentationTime(), MediaTime(10, 1) + MediaTime(std::int64_t(i), 10));
        EXPECT_EQ(block.duration(), MediaTime(block.sampleCount(), 48000));
        EXPECT_EQ(block.formatDescription(), AudioStreamDescription::normalized());
    }
}

TEST(AudioMixerMix, SumsWithTheMicrophoneGainAndLimits)
{
    const std::vector<BufferedAudioFrame> system {audio(MediaTime::zero(), 4800, 0.5f)};
    const std::vector<BufferedAudioFrame> microphone {audio(MediaTime::zero(), 4800, 0.5f)};
    struct Case
    {
        float gain;
        float expected;
    };
    // The gain applies to the microphone before the sum, and the limiter to the sum. Gain 1 gives
    // 0.5 + 0.5 = 1.0, limited to 0.9; gain 0 leaves the system's 0.5; gain 0.5 gives 0.75, which
    // is below 0.8 and passes as it is.
    for (const Case c : {Case {1, 0.9f}, Case {0, 0.5f}, Case {0.5f, 0.75f}}) {
        const auto mixed = AudioMixer::mix(system, microphone, MediaTime::zero(), 0.1, c.gain);
        ASSERT_TRUE(mixed);
        ASSERT_EQ(mixed->size(), 1u);
        const auto channels = AudioMixer::extractChannels(mixed->front());
        ASSERT_EQ(channels.size(), 2u);
        EXPECT_NEAR(channels[0][100], c.expected, 1e-6);
        EXPECT_NEAR(channels[1][4799], c.expected, 1e-6);
    }
    // 1.5 + 0.5 → 2.0 and −0.5 − 0.5 → −1.0.
    const std::vector<BufferedAudioFrame> loud {audio(MediaTime::zero(), 4800, 1.5f)};
    const std::vector<BufferedAudioFrame> negative {audio(MediaTime::zero(), 4800, -0.5f)};
    EXPECT_NEAR(AudioMixer::extractChannels(AudioMixer::mix(loud, microphone, MediaTime::zero(), 0.1, 1)->front())[0][0], 0.9714286f, 1e-5);
    EXPECT_NEAR(AudioMixer::extractChannels(AudioMixer::mix(negative, negative, MediaTime::zero(), 0.1, 1)->front())[0][0], -0.9f, 1e-6);
}

TEST(AudioMixerMix, PlacesFramesByTimeAndSplitsThemAcrossBlocks)
{
    // The system frame starts 1000 samples before the second block; the
    // microphone covers only the end; the rest is silence.
    const std::vector<BufferedAudioFrame> system {audio(MediaTime(3800, 48000), 2000, 0.25f)};
    const std::vector<BufferedAudioFrame> microphone {audio(MediaTime(9000, 48000), 600, 0.5f)};
    // 0.2 s are 9600 samples, so two blocks with the cut at 4800. The system frame covers 3800 to
    // 5800, 1000 samples on each side of the cut; the microphone covers 9000 to 9600, which is
    // 4200 to 4800 within the second block.
    const auto mixed = AudioMixer::mix(system, microphone, MediaTime::zero(), 0.2, 1);
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->size(), 2u);
    const auto first = AudioMixer::extractChannels((*mixed)[0])[0];
    const auto second = AudioMixer::extractChannels((*mixed)[1])[1];
    expectConstant(std::span(first).first(3800), 0.0f);
    expectConstant(std::span(first).subspan(3800), 0.25f); // its first 1000 samples
    expectConstant(std::span(second).first(1000), 0.25f); // the other 1000
    // The gap between the two sources: from 1000, where the system frame ends, to 4200, where the
    // microphone begins.
    expectConstant(std::span(second).subspan(1000, 3200), 0.0f);
    expectConstant(std::span(second).subspan(4200), 0.5f);
}

TEST(AudioMixerMix, GivesNothingForMissingInputOrLength)
{
    LogCapture log;
    const std::vector<BufferedAudioFrame> some {audio(MediaTime::zero(), 480)};
    const std::vector<BufferedAudioFrame> none;
    // Both lists must hold something: one source alone is not mixed here.
    EXPECT_FALSE(AudioMixer::mix(some, none, MediaTime::zero(), 1, 1));
    EXPECT_FALSE(AudioMixer::mix(none, some, MediaTime::zero(), 1, 1));
    EXPECT_FALSE(AudioMixer::mix(some, some, MediaTime::zero(), 0, 1));
    EXPECT_FALSE(AudioMixer::mix(some, some, MediaTime::zero(), -1, 1));
    // A NaN compares false with everything, so a plain "less than or equal to zero" test would let
    // it through to the sample count.
    EXPECT_FALSE(AudioMixer::mix(some, some, MediaTime::zero(), std::nan(""), 1));
    EXPECT_FALSE(AudioMixer::mix(some, some, MediaTime::zero(), 1e-6, 1)); // less than one sample
    // 1e300 s is a finite, positive length, but its sample count fits no 64-bit integer. It has to
    // be refused before the conversion.
    EXPECT_FALSE(AudioMixer::mix(some, some, MediaTime::zero(), 1e300, 1));
    // An absent input or an unusable length is an ordinary outcome and leaves no log entry, unlike
    // the wrong format below.
    EXPECT_TRUE(log.texts("app.kelvane.Kelvane.Storage").empty());

    // System audio that is not float cannot be mixed, and says so.
    auto integerFormat = AudioStreamDescription::normalized();
    integerFormat.isFloat = false;
    // The frame starts out valid and then has its block swapped for an integer one, because
    // BufferedAudioFrame::make() would not build a frame from integer audio in the first place.
    auto integerFrame = audio(MediaTime::zero(), 480);
    integerFrame.sampleBuffer = captured(integerFormat, {std::vector<float>(480), std::vector<float>(480)}, 480);
    const std::vector<BufferedAudioFrame> integerSystem {integerFrame};
    EXPECT_FALSE(AudioMixer::mix(integerSystem, some, MediaTime::zero(), 1, 1));
    EXPECT_EQ(log.texts("app.kelvane.Kelvane.Storage"), std::vector<QString> {"Cannot mix audio: unexpected system audio format"});
}
