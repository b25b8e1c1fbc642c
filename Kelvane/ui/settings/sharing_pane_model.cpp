/*
 * Backs the Sharing pane by reading the settings store through the app model and writing edits
 * back to it. A setter changes only the store; the store's signals then come back here, are passed
 * on to the view and start a new estimate or count where one is needed. Those two results are kept
 * as members and signalled only when their value differs. The count also depends on the clock, so
 * a one-shot timer repeats it. Until setAppModel() supplies a model, getters return fallbacks and
 * edits do nothing.
 */
#include "sharing_pane_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/video_encoder.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"

#include <QDateTime>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

CompressionSettings settings(CompressionMode mode, int megabytes, int quality, VideoCodec codec, bool keepsOriginal)
{
    // Designated initializers must follow the order in which CompressionSettings declares its
    // fields, so reordering the struct means reordering this line.
    return {.mode = mode, .targetMegabytes = megabytes, .qualityPercent = quality, .codec = codec, .keepsOriginal = keepsOriginal};
}

} // namespace

SharingPaneModel::SharingPaneModel(QObject *parent)
    : QObject(parent)
{
    // One shot is enough: each recount starts the timer again for the next expiry, or stops it
    // when there is none.
    m_nextExpiry.setSingleShot(true);
    connect(&m_nextExpiry, &QTimer::timeout, this, &SharingPaneModel::updateExpiringCount);
}

SharingPaneModel::~SharingPaneModel() = default;

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Each preset gives all five settings, whatever its mode, because selectedPreset() compares the
// whole struct and applyPreset() stores it whole.
const std::vector<CompressionPreset> &SharingPaneModel::compressionPresets()
{
    using enum CompressionMode;
    // Discord's apps here are built on Chromium, which plays no HEVC: the
    // Discord presets make H.264, like the copy made by default.
    static const std::vector<CompressionPreset> presets {
        {QStringLiteral("Discord"), QStringLiteral("10 MB, keeps the original"), QStringLiteral("paperplane"),
            settings(targetSize, 10, 70, VideoCodec::h264, true)},
        {QStringLiteral("Discord Nitro"), QStringLiteral("50 MB, keeps the original"), QStringLiteral("paperplane.fill"),
            settings(targetSize, 50, 80, VideoCodec::h264, true)},
        {QStringLiteral("Shareable"), QStringLiteral("100 MB, H.264 for wide compatibility"), QStringLiteral("square.and.arrow.up"),
            settings(targetSize, 100, 85, VideoCodec::h264, true)},
        {QStringLiteral("Balanced"), QStringLiteral("70% quality, replaces the original"), QStringLiteral("slider.horizontal.3"),
            settings(quality, 10, 70, VideoCodec::hevc, false)},
        {QStringLiteral("Raw Footage"), QStringLiteral("No compression at all"), QStringLiteral("film"),
            settings(none, 10, 100, VideoCodec::hevc, true)},
    };
    return presets;
}

QString SharingPaneModel::codecLabel(CaptureValues::VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::hevc:
        return QStringLiteral("HEVC (H.265)");
    case VideoCodec::h264:
        return QStringLiteral("H.264");
    }
    return {};
}

QStringList SharingPaneModel::modeLabels()
{
    return {QStringLiteral("None"), QStringLiteral("Target file size"), QStringLiteral("Quality")};
}

QStringList SharingPaneModel::codecLabels()
{
    QStringList labels;
    // Labels come out in the enum's case order, so a row in the list matches the case at the same
    // position.
    for (VideoCodec codec : EnumText::allCases<VideoCodec>())
        labels.append(codecLabel(codec));
    return labels;
}

QStringList SharingPaneModel::retentionLabels()
{
    return {QStringLiteral("Never"), QStringLiteral("After 30 days"), QStringLiteral("After 90 days")};
}

std::int64_t SharingPaneModel::estimatedBytes(
    const CompressionSettings &settings, int replaySeconds, std::optional<std::int64_t> captureBitrate)
{
    return settings.estimatedBytes(double(replaySeconds), captureBitrate.value_or(idleCaptureBitrate));
}

QString SharingPaneModel::expiringText(qsizetype count)
{
    // Zero and negative counts share this text, so the plural below deals only with counts from 1
    // up.
    if (count <= 0)
        return QStringLiteral("Nothing in your library is old enough to be removed.");
    // Each arg() fills the lowest-numbered marker left, so the count goes in first and the plural
    // ending second: 1 gives "1 clip would", 3 gives "3 clips would".
    return QStringLiteral("%1 clip%2 would be moved to the Trash.").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

void SharingPaneModel::setAppModel(AppModel *model)
{
    // A second model is ignored while the first one lives, so the connections below are made once
    // per model. Null is ignored too, and does not detach the pane.
    if (m_model || !model)
        return;
    m_model = model;
    SettingsStore &settings = model->settings();
    // The view hears of the new settings first; the estimate follows with its own signal, and only
    // if the number of bytes moved.
    connect(&settings, &SettingsStore::compressionChanged, this, [this] {
        Q_EMIT compressionChanged();
        updateEstimate();
    });
    connect(&settings, &SettingsStore::replayDurationChanged, this, &SharingPaneModel::updateEstimate);
    // The running encoder's configuration comes and goes with the capture.
    connect(model, &AppModel::captureChanged, this, &SharingPaneModel::updateEstimate);

    connect(&settings, &SettingsStore::copiesToClipboardChanged, this, &SharingPaneModel::copiesToClipboardChanged);

    // These three signals have the same type, so one list can hold them. Each one both refreshes
    // the rule's controls and recounts, as all three values are part of the sweep's rules.
    for (auto signal :
        {&SettingsStore::retentionChanged, &SettingsStore::retentionKeepsFavoritesChanged, &SettingsStore::retentionKeepsNamedChanged}) {
        connect(&settings, signal, this, &SharingPaneModel::retentionChanged);
        connect(&settings, signal, this, &SharingPaneModel::updateExpiringCount);
    }
    // The library and its metadata are inputs of the count as well: a new clip, or a changed
    // metadata entry, can alter which clips the rules cover.
    connect(&model->clips(), &ClipStore::clipsChanged, this, &SharingPaneModel::updateExpiringCount);
    connect(&model->metadata(), &ClipMetadataStore::entriesChanged, this, &SharingPaneModel::updateExpiringCount);

    // The impossible value -1 makes the first update signal even when the result is 0, which is
    // also the member's initial value. It is replaced before any signal goes out, so the view does
    // not see it. The count below is treated the same way.
    m_estimatedBytes = -1;
    updateEstimate();
    m_expiringCount = -1;
    updateExpiringCount();
    // Setting the model moves the getters from their fallbacks to stored values without any signal
    // from the store, so each group of properties is announced here by hand.
    Q_EMIT appModelChanged();
    Q_EMIT compressionChanged();
    Q_EMIT copiesToClipboardChanged();
    Q_EMIT retentionChanged();
}

void SharingPaneModel::updateEstimate()
{
    if (!m_model)
        return;
    // Stays empty while no encoder is running, and estimatedBytes() then assumes 12,000,000 bits
    // per second.
    std::optional<std::int64_t> bitrate;
    if (const std::optional<EncoderConfiguration> configuration = m_model->capture().activeConfiguration())
        bitrate = configuration->bitrate;
    const std::int64_t bytes = estimatedBytes(m_model->settings().compression(), m_model->settings().replayDuration().rawValue, bitrate);
    if (bytes == m_estimatedBytes)
        return;
    m_estimatedBytes = bytes;
    Q_EMIT estimateChanged();
}

void SharingPaneModel::updateExpiringCount()
{
    if (!m_model)
        return;
    const SettingsStore &settings = m_model->settings();
    const RetentionSweeper::Rules rules {settings.retention(), settings.retentionKeepsFavorites(), settings.retentionKeepsNamed()};
    const QDateTime now = QDateTime::currentDateTime();
    // The count and the next expiry use the same rules and the same moment, so a clip cannot cross
    // the line between the two calls.
    const int count = int(RetentionSweeper::expiringCount(m_model->clips().clips(), rules, m_model->metadata(), now));
    // Clips age while the pane is open. A long wait is cut into hours, so a
    // clock that jumps (a suspend, a new time zone) is caught up with.
    constexpr qint64 longestWait = 60 * 60 * 1000;
    // The timer is set before the unchanged count returns early; otherwise one recount without a
    // change would end the chain. With the next expiry five hours away, it fires after one hour,
    // finds the same count and waits again. An expiry already past is clamped to a wait of 0, as a
    // timer takes no negative interval.
    if (const auto next = RetentionSweeper::nextExpiry(m_model->clips().clips(), rules, m_model->metadata(), now))
        m_nextExpiry.start(int(std::clamp(now.msecsTo(*next), qint64(0), longestWait)));
    else
        m_nextExpiry.stop();
    if (count == m_expiringCount)
        return;
    m_expiringCount = count;
    Q_EMIT expiringChanged();
}

// Edits a copy of the stored settings and writes the whole struct back, so a setter touches its
// own field and keeps the other four. Nothing is signalled here: the view updates when the store
// reports compressionChanged.
void SharingPaneModel::changeCompression(const std::function<void(CompressionSettings &)> &change)
{
    if (!m_model)
        return;
    CompressionSettings compression = m_model->settings().compression();
    change(compression);
    m_model->settings().setCompression(compression);
}

// MARK: - Presets

QVariantList SharingPaneModel::presets() const
{
    const int selected = selectedPreset();
    QVariantList tiles;
    int index = 0;
    for (const CompressionPreset &preset : compressionPresets()) {
        // The index advances once per tile, inside the comparison. A selection of -1 matches no
        // tile, so custom settings leave all of them unselected.
        tiles.append(QVariantMap {
            {QStringLiteral("name"), preset.name},
            {QStringLiteral("detail"), preset.detail},
            {QStringLiteral("symbol"), preset.symbol},
            {QStringLiteral("selected"), index++ == selected},
        });
    }
    return tiles;
}

int SharingPaneModel::selectedPreset() const
{
    if (!m_model)
        return -1;
    const std::vector<CompressionPreset> &presets = compressionPresets();
    // Equality covers fields the current mode may not use: with "Raw Footage" applied, stepping
    // the target from 10 to 15 MB already leaves no preset selected.
    const auto found = std::ranges::find(presets, m_model->settings().compression(), &CompressionPreset::settings);
    return found == presets.end() ? -1 : int(found - presets.begin());
}

void SharingPaneModel::applyPreset(int index)
{
    const std::vector<CompressionPreset> &presets = compressionPresets();
    // The index comes from QML, so one outside the list is dropped before the cast to an unsigned
    // type.
    if (!m_model || index < 0 || index >= int(presets.size()))
        return;
    m_model->settings().setCompression(presets[std::size_t(index)].settings);
}

// MARK: - Compression

CompressionMode SharingPaneModel::mode() const
{
    // Without a model the mode is none, which also makes compresses() false.
    return m_model ? m_model->settings().compression().mode : CompressionMode::none;
}

void SharingPaneModel::setMode(CompressionMode mode)
{
    changeCompression([mode](CompressionSettings &c) { c.mode = mode; });
}

QString SharingPaneModel::modeHelp() const
{
    switch (mode()) {
    case CompressionMode::none:
        return QStringLiteral("Clips are saved exactly as captured.");
    case CompressionMode::targetSize:
        return QStringLiteral(
            "Ombrix works out the bitrate needed to land just under this, aiming slightly low so the finished file actually fits.");
    case CompressionMode::quality:
        return QStringLiteral("100% keeps the captured bitrate. Lower values shrink the file.");
    }
    return {};
}

int SharingPaneModel::targetMegabytes() const
{
    // Without a model this is the default of a fresh CompressionSettings, so that default is
    // written down in one place; quality, codec and keepsOriginal do the same.
    return m_model ? m_model->settings().compression().targetMegabytes : CompressionSettings {}.targetMegabytes;
}

QString SharingPaneModel::targetSizeLabel() const
{
    return QStringLiteral("Target size: %1 MB").arg(targetMegabytes());
}

bool SharingPaneModel::canDecreaseTarget() const
{
    // True even when less than a full step is left: at 4 MB a step down gives -1, which
    // stepTarget() raises to 2.
    return targetMegabytes() > minimumTarget;
}

bool SharingPaneModel::canIncreaseTarget() const
{
    return targetMegabytes() < maximumTarget;
}

void SharingPaneModel::stepTarget(int steps)
{
    // In 64 bits: a stored target near the int limit must not overflow.
    const std::int64_t wanted = std::int64_t(targetMegabytes()) + std::int64_t(steps) * targetStep;
    // The clamp comes before the narrowing cast, so the result fits an int. From 498 MB one step
    // up gives 503, stored as 500.
    const int target = int(std::clamp<std::int64_t>(wanted, minimumTarget, maximumTarget));
    changeCompression([target](CompressionSettings &c) { c.targetMegabytes = target; });
}

int SharingPaneModel::qualityPercent() const
{
    return m_model ? m_model->settings().compression().qualityPercent : CompressionSettings {}.qualityPercent;
}

QString SharingPaneModel::qualityText() const
{
    return QStringLiteral("%1%").arg(qualityPercent());
}

void SharingPaneModel::setQualityFromSlider(double value)
{
    // NaN would pass through std::clamp unchanged and has no meaningful rounding. Infinities are
    // dropped here too, not clamped to an end of the range.
    if (!std::isfinite(value))
        return;
    // std::lround takes halves away from zero.
    const int percent = int(std::lround(std::clamp(value, 10.0, 100.0)));
    changeCompression([percent](CompressionSettings &c) { c.qualityPercent = percent; });
}

VideoCodec SharingPaneModel::codec() const
{
    return m_model ? m_model->settings().compression().codec : CompressionSettings {}.codec;
}

void SharingPaneModel::setCodec(VideoCodec codec)
{
    changeCompression([codec](CompressionSettings &c) { c.codec = codec; });
}

QString SharingPaneModel::codecHelp() const
{
    switch (codec()) {
    case VideoCodec::hevc:
        return PlatformTexts::sharingHevcHelp.shown();
    case VideoCodec::h264:
        return QStringLiteral("Slightly softer at the same size, but plays in every browser, editor, and older client.");
    }
    return {};
}

bool SharingPaneModel::keepsOriginal() const
{
    return m_model ? m_model->settings().compression().keepsOriginal : CompressionSettings {}.keepsOriginal;
}

void SharingPaneModel::setKeepsOriginal(bool value)
{
    changeCompression([value](CompressionSettings &c) { c.keepsOriginal = value; });
}

QString SharingPaneModel::keepOriginalHelp() const
{
    return keepsOriginal() ? QStringLiteral("You get both: the untouched clip to edit from, and a compressed copy to share.")
                           : QStringLiteral("The compressed file replaces the original.");
}

QString SharingPaneModel::estimatedSize() const
{
    return Formatters::fileSize(m_estimatedBytes);
}

// MARK: - Clipboard

bool SharingPaneModel::copiesToClipboard() const
{
    // Without a model the switch reads as off; the two retention switches below follow the same
    // rule.
    return m_model && m_model->settings().copiesToClipboard();
}

void SharingPaneModel::setCopiesToClipboard(bool value)
{
    if (m_model)
        m_model->settings().setCopiesToClipboard(value);
}

QString SharingPaneModel::clipboardHelp() const
{
    // The text depends on the compression mode and not on the clipboard switch, which is why its
    // property is notified by compressionChanged.
    if (mode() == CompressionMode::none)
        return PlatformTexts::pasteAfterSaving.shown();
    return QStringLiteral("The compressed copy is the one copied, so it can be pasted straight into Discord.");
}

// MARK: - Storage

RetentionPolicy SharingPaneModel::retention() const
{
    return m_model ? m_model->settings().retention() : RetentionPolicy::never;
}

void SharingPaneModel::setRetention(RetentionPolicy policy)
{
    if (m_model)
        m_model->settings().setRetention(policy);
}

bool SharingPaneModel::keepsFavorites() const
{
    return m_model && m_model->settings().retentionKeepsFavorites();
}

void SharingPaneModel::setKeepsFavorites(bool value)
{
    if (m_model)
        m_model->settings().setRetentionKeepsFavorites(value);
}

bool SharingPaneModel::keepsNamed() const
{
    return m_model && m_model->settings().retentionKeepsNamed();
}

void SharingPaneModel::setKeepsNamed(bool value)
{
    if (m_model)
        m_model->settings().setRetentionKeepsNamed(value);
}

QString SharingPaneModel::expiringSymbol() const
{
    // Uses the stored count, as expiringText() and expiringIsWarning() do, so symbol, text and
    // warning state change together on expiringChanged.
    return m_expiringCount > 0 ? QStringLiteral("trash") : QStringLiteral("checkmark.circle");
}
