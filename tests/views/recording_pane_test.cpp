/*
 * Checks the numbers and texts the recording settings show, from the encoder configuration and
 * size estimates to the length picker. The pane model reads a real settings store and a fake
 * capture control, so a test changes one of those and reads the result back from the model.
 * Expected bitrates and byte counts are written out as exact integers, which makes a change in the
 * arithmetic or rounding visible. The picker tests need neither store nor capture control and run
 * without the fixture.
 */
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/ui/settings/recording_pane_model.h"
#include "Kelvane/ui/settings/replay_duration_picker_model.h"
#include "tests/support/view_harness.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace {

// The pane's model over the harness's real settings store.
class RecordingPaneTest : public ViewTest
{
protected:
    // Each call replaces the pane, so a reference from an earlier call is dead afterwards. An
    // empty screen means that no screen is known.
    RecordingPaneModel &makePane(std::optional<QSizeF> screen)
    {
        pane = std::make_unique<RecordingPaneModel>();
        pane->setAppModel(&views->model());
        pane->setScreenPixels(screen);
        return *pane;
    }

    // Writes to the store, not to the pane, so tests also prove that the pane follows the store.
    // The three values are set one after the other, and the pane can pass through mixed states on
    // the way.
    void choose(VideoResolution resolution, FrameRate rate, VideoCodec codec)
    {
        views->settings().setResolution(resolution);
        views->settings().setFrameRate(rate);
        views->settings().setCodec(codec);
    }

    // Stands in for the running recorder: setting an active configuration on it plays a recording
    // in progress, and nullopt plays none.
    FakeCaptureControl &capture() { return *views->modelHarness().capture; }

    std::unique_ptr<RecordingPaneModel> pane;
};

} // namespace

// The bitrate is width × height × frames × 0.065 for HEVC, held between 2,500,000 and 80,000,000.
// At 1920 × 1080 and 60 FPS that is 8,087,040 bits a second, so 60 seconds take 8,087,040 × 60 / 8
// = 60,652,800 bytes. The buffer adds 384,000 bytes a second for the audio source, 23,040,000 in
// all, giving 83,692,800. The floor case computes 1,797,120 and is raised; the ceiling case
// computes 129,392,640 and is cut; the native case drops a fraction of 0.4.
TEST_F(RecordingPaneTest, TheWorkedValuesComeOutExactly)
{
    const struct
    {
        const char *name;
        std::optional<QSizeF> screen;
        VideoResolution resolution;
        FrameRate rate;
        VideoCodec codec;
        int width, height;
        std::int64_t bitrate, clipBytes, bufferBytes; // at 60 s, system audio only
    } cases[] = {
        {"1080p", QSizeF(2560, 1440), VideoResolution::p1080, FrameRate::fps60, VideoCodec::hevc, 1920, 1080, 8'087'040, 60'652'800,
            83'692'800},
        {"floor", QSizeF(2560, 1440), VideoResolution::p720, FrameRate::fps30, VideoCodec::hevc, 1280, 720, 2'500'000, 18'750'000,
            41'790'000},
        {"native", QSizeF(3024, 1964), VideoResolution::native, FrameRate::fps60, VideoCodec::hevc, 3024, 1964, 23'162'630, 173'719'725,
            196'759'725},
        {"ceiling", QSizeF(7680, 4320), VideoResolution::native, FrameRate::fps60, VideoCodec::hevc, 7680, 4320, 80'000'000, 600'000'000,
            623'040'000},
        // A smaller source is never enlarged.
        {"not enlarged", QSizeF(1920, 1080), VideoResolution::p1440, FrameRate::fps60, VideoCodec::hevc, 1920, 1080, 8'087'040, 60'652'800,
            83'692'800},
        // No screen, or one without a size, estimates a 1920 × 1080 source.
        {"no screen", std::nullopt, VideoResolution::native, FrameRate::fps60, VideoCodec::hevc, 1920, 1080, 8'087'040, 60'652'800,
            83'692'800},
        {"screen of size 0", QSizeF(0, 0), VideoResolution::native, FrameRate::fps60, VideoCodec::hevc, 1920, 1080, 8'087'040, 60'652'800,
            83'692'800},
        {"screen of height 0", QSizeF(2560, 0), VideoResolution::p720, FrameRate::fps60, VideoCodec::hevc, 1280, 720, 3'594'240, 26'956'800,
            49'996'800},
    };
    // The byte columns of the table hold for exactly these settings: another length changes both,
    // another audio source changes the buffer.
    views->settings().setReplayDuration(ReplayDuration {60});
    views->settings().setCapturesSystemAudio(true);
    views->settings().setCapturesMicrophone(false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPaneModel &model = makePane(c.screen);
        choose(c.resolution, c.rate, c.codec);
        const EncoderConfiguration configuration = model.configuration();
        // Compares the whole configuration, so a wrong size, rate or codec fails even where the
        // bitrate happens to agree.
        EXPECT_EQ(configuration, (EncoderConfiguration {c.width, c.height, framesPerSecond(c.rate), c.codec, c.bitrate}));
        EXPECT_EQ(model.estimatedClipBytes(), c.clipBytes);
        EXPECT_EQ(model.bufferBytes(), c.bufferBytes);
        EXPECT_EQ(model.estimatedClipSize(), Formatters::fileSize(c.clipBytes));
        EXPECT_EQ(model.bufferMemoryText(), Formatters::fileSize(c.bufferBytes));
    }
}

TEST_F(RecordingPaneTest, EachAudioSourceAddsToTheBufferOnly)
{
    RecordingPaneModel &model = makePane(QSizeF(2560, 1440));
    choose(VideoResolution::p1080, FrameRate::fps60, VideoCodec::hevc);
    views->settings().setReplayDuration(ReplayDuration {120});
    // 121,305,600 bytes for two minutes. One audio source adds 384,000 × 120 = 46,080,000 and both
    // add 92,160,000, whichever source comes first.
    const std::int64_t video = 8'087'040LL * 120 / 8;
    const struct
    {
        bool systemAudio, microphone;
        std::int64_t buffer;
    } cases[] = {
        {false, false, video},
        {true, false, video + 384'000 * 120},
        {false, true, video + 384'000 * 120},
        {true, true, video + 2 * 384'000 * 120},
    };
    for (const auto &c : cases) {
        views->settings().setCapturesSystemAudio(c.systemAudio);
        views->settings().setCapturesMicrophone(c.microphone);
        EXPECT_EQ(model.bufferBytes(), c.buffer) << c.systemAudio << c.microphone;
        // The clip estimate leaves audio out, so it must stay the same in all four cases.
        EXPECT_EQ(model.estimatedClipBytes(), video);
    }
    // The longest length with both sources stays exact.
    views->settings().setReplayDuration(ReplayDuration {600});
    // 80,000,000 × 600 / 8 is 6,000,000,000, and two sources add 2 × 384,000 × 600 = 460,800,000.
    // The sum does not fit in 32 bits, so the calculation has to be done in 64.
    EXPECT_EQ(RecordingPaneModel::bufferBytes(80'000'000, 600, 2), 6'000'000'000LL + 460'800'000LL);
}

TEST_F(RecordingPaneTest, TheCodecChangesItsHelpAndRaisesTheBitrateByItsFactor)
{
    RecordingPaneModel &model = makePane(QSizeF(2560, 1440));
    choose(VideoResolution::p1080, FrameRate::fps60, VideoCodec::hevc);
    // Created after choose(), so it counts just the changes made by the codec switch.
    QSignalSpy changes(&model, &RecordingPaneModel::settingsChanged);
    EXPECT_EQ(model.codecIndex(), 0);
    EXPECT_EQ(
        model.codecHelp(), QStringLiteral("Smaller files, best with a graphics card that encodes HEVC; without one, H.264 is recorded."));
    // Read before the switch, because configuration() is worked out from the current settings.
    const std::int64_t hevc = model.configuration().bitrate;

    model.setCodecIndex(1);
    EXPECT_EQ(views->settings().codec(), VideoCodec::h264);
    // At least one signal is asked for, not exactly one: extra notifications do no harm to the
    // view, a missing one would leave old text on screen.
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(model.codecHelp(), QStringLiteral("Maximum compatibility with editors, browsers, and Discord."));
    // H.264 uses 0.1 bits for each pixel: 1920 × 1080 × 60 × 0.1 = 12,441,600.
    EXPECT_EQ(model.configuration().bitrate, 12'441'600);
    // The tolerance allows for the division in floating point; the ratio is about 1.538.
    EXPECT_NEAR(double(model.configuration().bitrate) / double(hevc), 0.1 / 0.065, 1e-6);
}

TEST_F(RecordingPaneTest, TheChoicesWriteTheStoreInCaseOrderAndIgnoreOtherIndexes)
{
    RecordingPaneModel &model = makePane(QSizeF(2560, 1440));
    // The order of these lists is the meaning of the indexes, so the setters and getters below
    // depend on it: resolution 4 is 720p and frame rate 2 is 120 FPS.
    EXPECT_EQ(RecordingPaneModel::resolutionOptions(), (QStringList {"Native", "2160p (4K)", "1440p", "1080p", "720p"}));
    EXPECT_EQ(RecordingPaneModel::frameRateOptions(), (QStringList {"30 FPS", "60 FPS", "120 FPS"}));
    EXPECT_EQ(RecordingPaneModel::codecOptions(), (QStringList {"HEVC (H.265)", "H.264"}));

    model.setResolutionIndex(4);
    model.setFrameRateIndex(2);
    model.setCapturesSystemAudio(false);
    model.setReplayDuration(300);
    EXPECT_EQ(views->settings().resolution(), VideoResolution::p720);
    EXPECT_EQ(views->settings().frameRate(), FrameRate::fps120);
    EXPECT_FALSE(views->settings().capturesSystemAudio());
    EXPECT_EQ(views->settings().replayDuration().rawValue, 300);
    EXPECT_EQ(model.resolutionIndex(), 4);
    EXPECT_EQ(model.frameRateIndex(), 2);

    // -1 is what a QML selector reports when nothing is selected, and 5 is one past the last
    // resolution. All three lie outside every list, so each setter has to leave the store as it
    // was.
    for (int index : {-1, 5, 1000}) {
        model.setResolutionIndex(index);
        model.setFrameRateIndex(index);
        model.setCodecIndex(index);
    }
    EXPECT_EQ(views->settings().resolution(), VideoResolution::p720);
    EXPECT_EQ(views->settings().frameRate(), FrameRate::fps120);
    // No codec was chosen in this test, so this is still the value the store started with.
    EXPECT_EQ(views->settings().codec(), VideoCodec::hevc);
}

TEST_F(RecordingPaneTest, H264AtHighRatesIsHeldToItsLevelAndThePaneSaysSo)
{
    views->settings().setReplayDuration(ReplayDuration {60});
    views->settings().setCapturesSystemAudio(false);
    views->settings().setCapturesMicrophone(false);
    RecordingPaneModel &model = makePane(QSizeF(3840, 2160));
    QSignalSpy notes(&model, &RecordingPaneModel::frameRateNoteChanged);
    choose(VideoResolution::p2160, FrameRate::fps120, VideoCodec::h264);
    // 120 FPS was asked for and 60 comes out, and the bitrate follows the lowered rate: 3840 ×
    // 2160 × 60 × 0.1 = 49,766,400. Using the requested rate would double it.
    EXPECT_EQ(model.configuration(), (EncoderConfiguration {3840, 2160, 60, VideoCodec::h264, 49'766'400}));
    EXPECT_EQ(model.estimatedClipBytes(), 373'248'000);
    EXPECT_EQ(model.frameRateNote(),
        QStringLiteral("H.264 records at most 60 FPS at this size, the most that hardware video decoders commonly play."));
    EXPECT_GT(notes.count(), 0);

    // HEVC has no such limit; 60 FPS fits H.264 as it is; so does 1440p at 120.
    choose(VideoResolution::p2160, FrameRate::fps120, VideoCodec::hevc);
    EXPECT_EQ(model.configuration().frameRate, 120);
    EXPECT_EQ(model.frameRateNote(), QString());
    choose(VideoResolution::p2160, FrameRate::fps60, VideoCodec::h264);
    EXPECT_EQ(model.frameRateNote(), QString());
    // 2560 × 1440 at 120 FPS is 442,368,000 pixels a second, below the 497,664,000 of 3840 × 2160
    // at 60, which is accepted as well. The limit therefore depends on size and rate together, not
    // on the rate alone.
    choose(VideoResolution::p1440, FrameRate::fps120, VideoCodec::h264);
    EXPECT_EQ(model.frameRateNote(), QString());

    // HEVC chosen, H.264 running after a fallback: the note is said too.
    choose(VideoResolution::p2160, FrameRate::fps120, VideoCodec::hevc);
    // The store still says HEVC, so the note can come only from the running configuration. It has
    // to go again once nothing is running.
    capture().setActiveConfiguration(EncoderConfiguration::forCapture(3840, 2160, 120, VideoCodec::h264));
    EXPECT_EQ(model.frameRateNote(),
        QStringLiteral("H.264 records at most 60 FPS at this size, the most that hardware video decoders commonly play."));
    capture().setActiveConfiguration(std::nullopt);
    EXPECT_EQ(model.frameRateNote(), QString());
}

// The row describes what is being encoded now, not what the settings ask for, and disappears when
// no encoder is active.
TEST_F(RecordingPaneTest, TheEncodingRowFollowsTheRunningEncoder)
{
    RecordingPaneModel &model = makePane(QSizeF(2560, 1440));
    QSignalSpy changes(&model, &RecordingPaneModel::captureChanged);
    EXPECT_FALSE(model.showsEncoding());
    EXPECT_EQ(model.encodingText(), QString());

    // After a fallback to H.264 the engine's own size and codec count.
    views->settings().setCodec(VideoCodec::hevc);
    capture().setActiveConfiguration(EncoderConfiguration {1280, 720, 60, VideoCodec::h264, 4'000'000});
    // Exact counts matter here: one change of the capture state gives one signal.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(model.showsEncoding());
    EXPECT_EQ(model.encodingText(), QStringLiteral("1280×720 · H.264 · software"));
    EXPECT_TRUE(model.isSoftwareEncoding());

    // The configuration stays the same; the change of this flag alone has to refresh the text.
    capture().setHardwareAccelerated(true);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(model.encodingText(), QStringLiteral("1280×720 · H.264 · hardware"));
    EXPECT_FALSE(model.isSoftwareEncoding());

    // Widths are plain integers, without grouping.
    capture().setActiveConfiguration(EncoderConfiguration {10240, 4320, 30, VideoCodec::hevc, 80'000'000});
    // The hardware flag set earlier still holds after the configuration is replaced, so the text
    // keeps "hardware".
    EXPECT_EQ(model.encodingText(), QStringLiteral("10240×4320 · HEVC (H.265) · hardware"));

    capture().setActiveConfiguration(std::nullopt);
    EXPECT_FALSE(model.showsEncoding());
    EXPECT_FALSE(model.isSoftwareEncoding());
}

TEST(ReplayDurationPickerModelTest, ShowsEachLengthAndMarksItsPreset)
{
    ReplayDurationPickerModel picker;
    EXPECT_EQ(ReplayDurationPickerModel::presetTitles(), (QStringList {"30s", "60s", "90s", "2m", "5m", "10m"}));
    // A preset of -1 means that no chip is marked. 135 seconds is 2 × 60 + 15 and matches none of
    // the presets, so it gets a label but no mark.
    const struct
    {
        int seconds;
        const char *label;
        int preset;
    } cases[] = {
        {30, "30 seconds", 0},
        {60, "1 minute", 1},
        {90, "1 min 30 sec", 2},
        {120, "2 minutes", 3},
        {300, "5 minutes", 4},
        {600, "10 minutes", 5},
        {135, "2 min 15 sec", -1},
        {15, "15 seconds", -1},
    };
    for (const auto &c : cases) {
        picker.setDuration(c.seconds);
        EXPECT_EQ(picker.label(), QString::fromUtf8(c.label)) << c.seconds;
        EXPECT_EQ(picker.selectedPreset(), c.preset) << c.seconds;
    }
    // The chip titled 5m sets 300 seconds.
    EXPECT_EQ(picker.presetSeconds(ReplayDurationPickerModel::presetTitles().indexOf(QStringLiteral("5m"))), 300);
    // Index 6 is one past the last of the six presets and answers with the current length, the 15
    // seconds left by the last case, so an unknown chip changes nothing.
    EXPECT_EQ(picker.presetSeconds(6), picker.duration());
}

// Positions are rounded to whole seconds and held to 15 to 600: 14.4 rounds to 14 and is raised to
// 15. Converting an infinity or NaN to int is undefined in C++, so such values must be dealt with
// before the conversion; NaN gives the lower end.
TEST(ReplayDurationPickerModelTest, ASliderPositionIsRoundedAndKeptWithinItsRange)
{
    const struct
    {
        double value;
        int seconds;
    } cases[] = {
        {15, 15},
        {600, 600},
        {14.4, 15},
        {0, 15},
        {-50, 15},
        {600.4, 600},
        {1e9, 600},
        {132.5, 133}, // halves away from zero
        {132.49, 132},
        {135, 135},
        {std::numeric_limits<double>::infinity(), 600},
        {-std::numeric_limits<double>::infinity(), 15},
        {std::nan(""), 15},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplayDurationPickerModel::sliderSeconds(c.value), c.seconds) << c.value;
}
