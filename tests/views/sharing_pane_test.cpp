/*
 * Checks the model behind the sharing settings pane: compression presets, target size and quality
 * input, help texts, the estimated clip size and the count of clips due for removal. The model
 * keeps its values in the app's SettingsStore, so tests write through either side and read the
 * result from the other. The estimate also depends on the capture engine's state, and the expiring
 * count on the clip store, the favourites and the clock. Static functions are tested without an
 * app model, the rest through a fixture that attaches one.
 */
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/capture/video_encoder.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/ui/settings/sharing_pane_model.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using enum CompressionMode;

// Takes all five fields, so each expected value is complete. Presets are matched by comparing
// whole settings, and a field left at its default could hide a mismatch.
CompressionSettings compression(CompressionMode mode, int megabytes, int quality, VideoCodec codec, bool keeps)
{
    return {.mode = mode, .targetMegabytes = megabytes, .qualityPercent = quality, .codec = codec, .keepsOriginal = keeps};
}

// Owns the pane under test and connects it to the harness's app model. Each test calls makePane
// first and then changes settings or clips, so it also covers the model's reaction to later
// changes.
class SharingPaneTest : public ViewTest
{
protected:
    void TearDown() override
    {
        // The pane was given a pointer to the harness's app model, so it is destroyed before the
        // base class tears its own state down.
        pane.reset();
        ViewTest::TearDown();
    }

    SharingPaneModel &makePane()
    {
        // Replaces any earlier pane, so a reference returned by a previous call is no longer
        // valid.
        pane = std::make_unique<SharingPaneModel>();
        pane->setAppModel(&views->model());
        return *pane;
    }

    SettingsStore &settings() const { return views->settings(); }

    // A clip in the clips folder made `daysAgo` days ago, put in the store's list.
    Clip addClip(const QString &stem, int daysAgo)
    {
        Clip clip;
        // The stem matters as well as the age: "Racer 2025-01-01 at 10.00.00" counts as an
        // automatic name, while "Best run" counts as one the user chose. Age comes from createdAt,
        // not from the date in the stem. Only a list entry is made here, no file is written.
        clip.url = QUrl::fromLocalFile(QDir(settings().outputFolder().directory()).filePath(stem + QStringLiteral(".mp4")));
        clip.createdAt = QDateTime::currentDateTime().addDays(-daysAgo);
        clip.fileSize = 1'000'000;
        views->model().clips().insert(clip);
        return clip;
    }

    std::unique_ptr<SharingPaneModel> pane;
};

// Nothing touches the settings or the clips during the wait, so the count can only change if the
// model itself notices that time has passed.
TEST_F(SharingPaneTest, AClipThatCrossesTheLineWhileThePaneIsOpenIsCounted)
{
    SharingPaneModel &model = makePane();
    model.setRetention(RetentionPolicy::days30);
    model.setKeepsFavorites(true);
    model.setKeepsNamed(true);
    // Made 30 days ago less a second and a half: it expires while we wait.
    const auto made = [&](const QString &stem, qint64 inMs) {
        Clip clip;
        clip.url = QUrl::fromLocalFile(QDir(settings().outputFolder().directory()).filePath(stem + QStringLiteral(".mp4")));
        clip.createdAt = QDateTime::currentDateTime().addDays(-30).addMSecs(inMs);
        clip.fileSize = 1'000'000;
        views->model().clips().insert(clip);
    };
    made(QStringLiteral("Racer 2025-01-01 at 10.00.00"), 1500);
    made(QStringLiteral("Named and kept"), 1000); // spared: never counted
    made(QStringLiteral("Racer 2025-01-01 at 11.00.00"), 3'600'000); // an hour off
    // This has to run before the first clip crosses, which leaves it 1.5 seconds from that clip's
    // creation. The named clip crosses earlier, after one second, but is spared.
    ASSERT_EQ(model.expiringCount(), 0);
    QSignalSpy changed(&model, &SharingPaneModel::expiringChanged);
    // The bound only limits a hang. The wait ends as soon as the count reaches 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.expiringCount() == 1; }, Bounds::hangMs));
    EXPECT_EQ(model.expiringText(), QStringLiteral("1 clip would be moved to the Trash."));
    // A single signal shows that the spared clip's crossing, half a second earlier, announced
    // nothing.
    EXPECT_EQ(changed.count(), 1);
    QTest::qWait(1000);
    EXPECT_EQ(model.expiringCount(), 1) << "the named clip stays spared, the next one is an hour away";
}

} // namespace

// The order matters because applyPreset and selectedPreset work with the index: 0 is "Discord" and
// 3 is "Balanced". Fields a mode does not use are still compared, such as the 10 MB target stored
// with "Balanced".
TEST(SharingPanePresets, TheFivePresetsInOrderWithCompleteSettings)
{
    const struct
    {
        const char *name;
        const char *detail;
        const char *symbol;
        CompressionSettings settings;
    } expected[] = {
        {"Discord", "10 MB, keeps the original", "paperplane", compression(targetSize, 10, 70, VideoCodec::h264, true)},
        {"Discord Nitro", "50 MB, keeps the original", "paperplane.fill", compression(targetSize, 50, 80, VideoCodec::h264, true)},
        {"Shareable", "100 MB, H.264 for wide compatibility", "square.and.arrow.up",
            compression(targetSize, 100, 85, VideoCodec::h264, true)},
        {"Balanced", "70% quality, replaces the original", "slider.horizontal.3", compression(quality, 10, 70, VideoCodec::hevc, false)},
        {"Raw Footage", "No compression at all", "film", compression(none, 10, 100, VideoCodec::hevc, true)},
    };
    const std::vector<CompressionPreset> &presets = SharingPaneModel::compressionPresets();
    // Has to stop the test on a mismatch, since the loop below indexes expected by the presets'
    // size.
    ASSERT_EQ(presets.size(), std::size(expected));
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(presets[i].detail, QString::fromUtf8(expected[i].detail));
        EXPECT_EQ(presets[i].symbol, QString::fromUtf8(expected[i].symbol));
        EXPECT_EQ(presets[i].settings, expected[i].settings) << expected[i].name;
    }
}

TEST(SharingPaneTexts, LabelsAndTheExpiringLineWording)
{
    // The extra parentheses around each list stop the preprocessor from splitting it into several
    // macro arguments at its commas.
    EXPECT_EQ(SharingPaneModel::modeLabels(), (QStringList {"None", "Target file size", "Quality"}));
    EXPECT_EQ(SharingPaneModel::codecLabels(), (QStringList {"HEVC (H.265)", "H.264"}));
    EXPECT_EQ(SharingPaneModel::retentionLabels(), (QStringList {"Never", "After 30 days", "After 90 days"}));
    // Zero has a sentence of its own and only 1 takes the singular. Large counts are printed
    // without a thousands separator.
    const struct
    {
        qsizetype count;
        const char *text;
    } cases[] = {
        {0, "Nothing in your library is old enough to be removed."},
        {1, "1 clip would be moved to the Trash."},
        {2, "2 clips would be moved to the Trash."},
        {10000, "10000 clips would be moved to the Trash."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SharingPaneModel::expiringText(c.count), QString::fromUtf8(c.text));
}

// In quality mode the size is seconds times (bitrate / 8 + 20,000), with the bitrate scaled by the
// square of the quality. At 100% while idle, 91,200,000 / 60 is 1,520,000 bytes a second, which
// leaves 12 Mbit/s after the fixed part. At 50% a quarter of that remains: (3,000,000 / 8 +
// 20,000) * 60 = 23,700,000.
TEST(SharingPaneEstimate, TheWorkedValues)
{
    const struct
    {
        const char *name;
        CompressionSettings settings;
        int seconds;
        // The running encoder's bitrate, or nullopt when nothing is capturing and the estimate has
        // to assume one. At 20 Mbit/s a minute comes to (2,500,000 + 20,000) * 60 = 151,200,000
        // bytes. Target size mode ignores both this and the length, and counts a megabyte as
        // 1,000,000 bytes.
        std::optional<std::int64_t> bitrate;
        std::int64_t bytes;
    } cases[] = {
        {"quality 100 %, idle", compression(quality, 10, 100, VideoCodec::hevc, true), 60, std::nullopt, 91'200'000},
        {"quality 50 %, idle", compression(quality, 10, 50, VideoCodec::hevc, true), 60, std::nullopt, 23'700'000},
        {"target 10 MB", compression(targetSize, 10, 70, VideoCodec::hevc, true), 60, std::nullopt, 10'000'000},
        {"target 10 MB, any length", compression(targetSize, 10, 70, VideoCodec::hevc, true), 600, 40'000'000, 10'000'000},
        {"quality 100 %, capturing at 20 Mbit/s", compression(quality, 10, 100, VideoCodec::hevc, true), 60, 20'000'000, 151'200'000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SharingPaneModel::estimatedBytes(c.settings, c.seconds, c.bitrate), c.bytes) << c.name;
}

// The default settings equal none of the presets, so the index starts at -1. After a press, the
// index and the selected flags in the tile list must name the same tile.
TEST_F(SharingPaneTest, NoTileIsSelectedByDefaultAndAPressSelectsItsTile)
{
    SharingPaneModel &model = makePane();
    EXPECT_EQ(settings().compression(), CompressionSettings {});
    // The copy is H.264 until HEVC is chosen: Chromium here plays no HEVC.
    EXPECT_EQ(model.codec(), VideoCodec::h264);
    EXPECT_EQ(model.selectedPreset(), -1);
    for (const QVariant &tile : model.presets())
        EXPECT_FALSE(tile.toMap().value("selected").toBool());

    // Counts writes to the store. A preset that set its five fields one after another would signal
    // several times per press and pass through states that belong to no preset.
    QSignalSpy written(&settings(), &SettingsStore::compressionChanged);
    const std::vector<CompressionPreset> &presets = SharingPaneModel::compressionPresets();
    for (int i = 0; i < int(presets.size()); ++i) {
        model.applyPreset(i);
        EXPECT_EQ(settings().compression(), presets[std::size_t(i)].settings);
        EXPECT_EQ(model.selectedPreset(), i);
        const QVariantList tiles = model.presets();
        for (int j = 0; j < tiles.size(); ++j)
            EXPECT_EQ(tiles[j].toMap().value("selected").toBool(), i == j);
    }
    // One assignment per press.
    EXPECT_EQ(written.count(), int(presets.size()));
    EXPECT_EQ(settings().compression().qualityPercent, 100); // "Raw Footage"

    // Indexes just outside the list are ignored: nothing is written, so the count stays where it
    // was.
    model.applyPreset(-1);
    model.applyPreset(int(presets.size()));
    EXPECT_EQ(written.count(), int(presets.size()));
}

// Selection is not stored, it follows from comparing the current settings with each preset. Every
// change here gives a combination that no preset has, for example "Discord Nitro" stepped from 50
// to 55 MB.
TEST_F(SharingPaneTest, ChangingOneFieldDeselectsAndMatchingValuesSelect)
{
    SharingPaneModel &model = makePane();
    const struct
    {
        const char *name;
        int preset;
        std::function<void(SharingPaneModel &)> change;
    } cases[] = {
        {"quality slider", 3, [](SharingPaneModel &m) { m.setQualityFromSlider(75); }},
        {"codec", 0, [](SharingPaneModel &m) { m.setCodec(VideoCodec::hevc); }},
        {"keep original", 0, [](SharingPaneModel &m) { m.setKeepsOriginal(false); }},
        {"target", 1, [](SharingPaneModel &m) { m.stepTarget(1); }},
        {"mode", 2, [](SharingPaneModel &m) { m.setMode(quality); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model.applyPreset(c.preset);
        // Confirms that the preset was selected first, otherwise the -1 below would prove nothing.
        ASSERT_EQ(model.selectedPreset(), c.preset);
        c.change(model);
        EXPECT_EQ(model.selectedPreset(), -1);
    }
    // Values, not how they were set: a profile's settings select "Discord".
    settings().setCompression(compression(targetSize, 10, 70, VideoCodec::h264, true));
    EXPECT_EQ(model.selectedPreset(), 0);
}

TEST_F(SharingPaneTest, BalancedTurnsKeepOriginalOffAndShowsSeventyPercent)
{
    SharingPaneModel &model = makePane();
    // Index 3 is "Balanced", which stores 70% and keepsOriginal false. The help text has to switch
    // with it, as it tells the user that the original will be replaced.
    model.applyPreset(3);
    EXPECT_EQ(model.mode(), quality);
    EXPECT_FALSE(model.keepsOriginal());
    EXPECT_EQ(model.qualityPercent(), 70);
    EXPECT_EQ(model.qualityText(), QStringLiteral("70%"));
    EXPECT_EQ(model.keepOriginalHelp(), QStringLiteral("The compressed file replaces the original."));
}

// The step is added first and the sum is then clamped to 2 to 500. So 5 less 5 gives 0 and becomes
// 2, and 498 plus 5 gives 503 and becomes 500. A stored 0 goes to 5; clamping before the step
// would have given 7.
TEST_F(SharingPaneTest, TheStepperMovesByFiveWithinTwoToFiveHundred)
{
    SharingPaneModel &model = makePane();
    const struct
    {
        int from;
        int steps;
        int to;
    } cases[] = {
        {10, 1, 15},
        {10, -1, 5},
        {5, -1, 2},
        {2, -1, 2},
        {7, -1, 2},
        {498, 1, 500},
        {500, 1, 500},
        {495, 1, 500},
        // A stored value outside the range comes back into it.
        {0, 1, 5},
        {1000, -1, 500},
        {2'147'483'000, 1, 500},
    };
    for (const auto &c : cases) {
        CompressionSettings stored = compression(targetSize, c.from, 70, VideoCodec::hevc, true);
        // Writes the start value directly to the store, since values such as 0 or 1000 cannot be
        // reached by stepping.
        settings().setCompression(stored);
        model.stepTarget(c.steps);
        EXPECT_EQ(settings().compression().targetMegabytes, c.to) << c.from << " by " << c.steps;
        EXPECT_EQ(model.targetSizeLabel(), QStringLiteral("Target size: %1 MB").arg(c.to));
    }
    // At either end only the button that would leave the range is disabled.
    settings().setCompression(compression(targetSize, 2, 70, VideoCodec::hevc, true));
    EXPECT_FALSE(model.canDecreaseTarget());
    EXPECT_TRUE(model.canIncreaseTarget());
    settings().setCompression(compression(targetSize, 500, 70, VideoCodec::hevc, true));
    EXPECT_TRUE(model.canDecreaseTarget());
    EXPECT_FALSE(model.canIncreaseTarget());
}

TEST_F(SharingPaneTest, TheSliderRoundsHalvesAwayFromZero)
{
    SharingPaneModel &model = makePane();
    model.setMode(quality);
    const struct
    {
        double value;
        int stored;
    } cases[] = {{72.5, 73}, {72.49, 72}, {10, 10}, {100, 100}, {99.5, 100}};
    for (const auto &c : cases) {
        model.setQualityFromSlider(c.value);
        EXPECT_EQ(settings().compression().qualityPercent, c.stored) << c.value;
    }
    // NaN has no whole number to round to, so the call must leave the last stored value, 100, as
    // it was.
    model.setQualityFromSlider(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(settings().compression().qualityPercent, 100);
}

// The clipboard help depends on the compression mode alone: with none the clip is pasted as it is,
// in the other two modes the compressed copy is what gets copied.
TEST_F(SharingPaneTest, HelpTextsFollowTheirSettings)
{
    SharingPaneModel &model = makePane();
    const QString paste = QStringLiteral("Paste into Discord, a chat app, or File Manager right after saving.");
    const QString compressed = QStringLiteral("The compressed copy is the one copied, so it can be pasted straight into Discord.");
    const struct
    {
        CompressionMode mode;
        const char *help;
        // A reference to one of the two strings above, which outlive this array.
        const QString &clipboard;
        bool details;
    } modes[] = {
        {none, "Clips are saved exactly as captured.", paste, false},
        {targetSize, "Ombrix works out the bitrate needed to land just under this, aiming slightly low so the finished file actually fits.",
            compressed, true},
        {quality, "100% keeps the captured bitrate. Lower values shrink the file.", compressed, true},
    };
    for (const auto &m : modes) {
        model.setMode(m.mode);
        EXPECT_EQ(model.modeHelp(), QString::fromUtf8(m.help));
        EXPECT_EQ(model.clipboardHelp(), m.clipboard);
        EXPECT_EQ(model.compresses(), m.details);
        // The clipboard switch does not change the help.
        model.setCopiesToClipboard(!model.copiesToClipboard());
        EXPECT_EQ(model.clipboardHelp(), m.clipboard);
    }
    // The loop flips the switch once for each of the three modes, so ending on true also shows
    // that it started off.
    EXPECT_TRUE(settings().copiesToClipboard());

    model.setCodec(VideoCodec::hevc);
    EXPECT_EQ(
        model.codecHelp(), QStringLiteral("Noticeably better picture at the same file size, but some browsers and apps can't play it."));
    model.setCodec(VideoCodec::h264);
    EXPECT_EQ(model.codecHelp(), QStringLiteral("Slightly softer at the same size, but plays in every browser, editor, and older client."));
    model.setKeepsOriginal(true);
    EXPECT_EQ(model.keepOriginalHelp(), QStringLiteral("You get both: the untouched clip to edit from, and a compressed copy to share."));

    // Hidden under none, kept for later.
    model.setKeepsOriginal(false);
    // Going through none and back must not reset the codec or the keep original choice, even
    // though the pane has no use for them in that mode.
    model.setMode(none);
    model.setMode(targetSize);
    EXPECT_EQ(model.codec(), VideoCodec::h264);
    EXPECT_FALSE(model.keepsOriginal());
}

// Uses the same arithmetic as the static estimate, but the inputs now come from the stored
// settings, the replay length and the capture engine, and the model has to pick up a change in any
// of them.
TEST_F(SharingPaneTest, TheEstimateFollowsTheSettingsTheLengthAndTheRunningEncoder)
{
    SharingPaneModel &model = makePane();
    QSignalSpy changed(&model, &SharingPaneModel::estimateChanged);
    settings().setReplayDuration(ReplayDuration {60});
    settings().setCompression(compression(quality, 10, 100, VideoCodec::hevc, true));
    EXPECT_EQ(model.estimatedBytes(), 91'200'000);
    EXPECT_EQ(model.estimatedSize(), Formatters::fileSize(91'200'000));
    settings().setCompression(compression(quality, 10, 50, VideoCodec::hevc, true));
    EXPECT_EQ(model.estimatedBytes(), 23'700'000);
    // Twice the length gives twice the size: 2 * 23,700,000 = 47,400,000.
    settings().setReplayDuration(ReplayDuration {120});
    EXPECT_EQ(model.estimatedBytes(), 47'400'000);

    // The engine publishes its configuration, then runs.
    FakeCaptureControl &capture = *views->modelHarness().capture;
    // The configuration is set before the state, so the bitrate is already there when the model
    // learns that capture is running.
    capture.setActiveConfiguration(EncoderConfiguration {1920, 1080, 60, VideoCodec::hevc, 20'000'000});
    capture.setState(CaptureEngine::State::running());
    // The quality is still 50%, so a quarter of the live bitrate counts: 5,000,000 / 8 + 20,000 =
    // 645,000 bytes a second, or 77,400,000 for 120 seconds.
    EXPECT_EQ(model.estimatedBytes(), 120 * (20'000'000 / 4 / 8 + 20'000));
    // Once capture stops, the estimate must return to the idle bitrate and not hold on to the last
    // live one.
    capture.setActiveConfiguration(std::nullopt);
    capture.setState(CaptureEngine::State::idle());
    EXPECT_EQ(model.estimatedBytes(), 47'400'000);

    // Target size: the target, whatever the length.
    settings().setCompression(compression(targetSize, 10, 70, VideoCodec::hevc, true));
    EXPECT_EQ(model.estimatedSize(), Formatters::fileSize(10'000'000));
    // The count is taken after the switch to target size. A new length then leaves the estimate at
    // 10,000,000 bytes, so no signal may follow.
    const int before = int(changed.count());
    settings().setReplayDuration(ReplayDuration {600});
    EXPECT_EQ(changed.count(), before);
}

// The library holds automatic names aged 40, 100 and 2 days and one chosen name aged 100 days.
// Nothing expires at first because retention starts at never.
TEST_F(SharingPaneTest, TheExpiringCountFollowsTheRuleTheClipsAndTheirMetadata)
{
    SharingPaneModel &model = makePane();
    const Clip old = addClip(QStringLiteral("Racer 2025-01-01 at 10.00.00"), 40);
    addClip(QStringLiteral("Racer 2025-01-01 at 10.00.01"), 100);
    addClip(QStringLiteral("Best run"), 100); // renamed
    addClip(QStringLiteral("Racer 2025-06-01 at 10.00.00"), 2);
    EXPECT_EQ(model.expiringCount(), 0);
    EXPECT_FALSE(model.retains());

    // With 30 days and named clips kept, the 40 and 100 day clips count, giving 2. With 90 days
    // only the 100 day one does. Dropping the named exception adds "Best run" to either count,
    // giving 3 and 2. Never gives 0 even with both exceptions off.
    const struct
    {
        RetentionPolicy policy;
        bool keepsFavorites;
        bool keepsNamed;
        int count;
    } cases[] = {
        {RetentionPolicy::days30, true, true, 2},
        {RetentionPolicy::days90, true, true, 1},
        {RetentionPolicy::days90, true, false, 2},
        {RetentionPolicy::days30, true, false, 3},
        {RetentionPolicy::never, false, false, 0},
    };
    for (const auto &c : cases) {
        model.setRetention(c.policy);
        model.setKeepsFavorites(c.keepsFavorites);
        model.setKeepsNamed(c.keepsNamed);
        EXPECT_EQ(model.expiringCount(), c.count) << int(c.policy) << c.keepsFavorites << c.keepsNamed;
        EXPECT_EQ(model.expiringText(), SharingPaneModel::expiringText(c.count));
    }
    // The switches keep their values under never.
    EXPECT_FALSE(settings().retentionKeepsFavorites());
    EXPECT_FALSE(settings().retentionKeepsNamed());

    model.setRetention(RetentionPolicy::days30);
    model.setKeepsFavorites(true);
    model.setKeepsNamed(true);
    ASSERT_EQ(model.expiringCount(), 2);
    EXPECT_EQ(model.expiringSymbol(), QStringLiteral("trash"));
    EXPECT_TRUE(model.expiringIsWarning());

    // A favourite is spared at once; a new old clip counts at once.
    QSignalSpy changed(&model, &SharingPaneModel::expiringChanged);
    // Marks the 40 day clip as a favourite, which takes the count from 2 to 1. The clip of 31 days
    // added next brings it back to 2, so exactly two signals are expected.
    views->model().metadata().toggleFavorite(old.url);
    EXPECT_EQ(model.expiringCount(), 1);
    EXPECT_EQ(model.expiringText(), QStringLiteral("1 clip would be moved to the Trash."));
    addClip(QStringLiteral("Racer 2025-01-02 at 10.00.00"), 31);
    EXPECT_EQ(model.expiringCount(), 2);
    EXPECT_EQ(changed.count(), 2);

    // Under 90 days the clips of 40 and 31 days no longer count, so removing the favourite mark
    // from the older one makes no difference. Only the 100 day clip with the automatic name is
    // left.
    model.setRetention(RetentionPolicy::days90);
    model.setKeepsNamed(true);
    views->model().metadata().toggleFavorite(old.url);
    EXPECT_EQ(model.expiringCount(), 1);
    model.setKeepsFavorites(true);
    // The mark is looked up by URL, so this has to be built from the same folder and file name
    // that addClip used. It spares the last counted clip and the line drops from a warning to the
    // check mark.
    views->model().metadata().toggleFavorite(
        QUrl::fromLocalFile(QDir(settings().outputFolder().directory()).filePath(QStringLiteral("Racer 2025-01-01 at 10.00.01.mp4"))));
    EXPECT_EQ(model.expiringCount(), 0);
    EXPECT_EQ(model.expiringSymbol(), QStringLiteral("checkmark.circle"));
    EXPECT_FALSE(model.expiringIsWarning());
}
