/*
 * Translates between the stored capture settings and what a settings pane shows: picker indexes,
 * size estimates, texts and the state of the running encoder. Setters turn an index or a length
 * into a value and write it to the store; the store's change signals come back as settingsChanged,
 * which makes bindings read the getters again. The estimates go from settings and screen size
 * through configuration() to a bitrate, and from there to bytes. What the running encoder does is
 * read from the capture object instead and announced by captureChanged.
 */
#include "recording_pane_model.h"

#include "sharing_pane_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/output_size.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The position in these arrays is the index the pickers exchange with the model, so reordering one
// renumbers its choices. resolutionOptions() is written out by hand and has to change along with
// this first array.
constexpr std::array resolutions {
    VideoResolution::native, VideoResolution::p2160, VideoResolution::p1440, VideoResolution::p1080, VideoResolution::p720};
constexpr std::array frameRates {FrameRate::fps30, FrameRate::fps60, FrameRate::fps120};
constexpr std::array codecs {VideoCodec::hevc, VideoCodec::h264};

template<typename E, std::size_t N> int indexOf(const std::array<E, N> &cases, E value)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (cases[i] == value)
            return int(i);
    }
    return -1;
}

// Turns a picker index back into a value. An index outside the array, such as the -1 that
// indexOf() gives for no match, yields nothing, and the setters then leave the stored choice
// alone.
template<typename E, std::size_t N> std::optional<E> caseAt(const std::array<E, N> &cases, int index)
{
    if (index < 0 || std::size_t(index) >= N)
        return std::nullopt;
    return cases[std::size_t(index)];
}

} // namespace

RecordingPaneModel::RecordingPaneModel(QObject *parent)
    : QObject(parent)
{
    // The note depends on the chosen settings and also on the codec that runs, so either signal
    // has to refresh it.
    connect(this, &RecordingPaneModel::settingsChanged, this, &RecordingPaneModel::frameRateNoteChanged);
    connect(this, &RecordingPaneModel::captureChanged, this, &RecordingPaneModel::frameRateNoteChanged);
}

RecordingPaneModel::~RecordingPaneModel() = default;

void RecordingPaneModel::setAppModel(AppModel *model)
{
    if (m_model == model)
        return;
    // The old store is reached through the old model, so both are disconnected before m_model is
    // replaced; otherwise the former model would keep signalling this object. A destroyed model
    // has already cleared the QPointer and is not touched.
    if (m_model) {
        disconnect(&m_model->settings(), nullptr, this, nullptr);
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (m_model) {
        SettingsStore *settings = &m_model->settings();
        // The microphone has no property here, but it counts as an audio source in bufferBytes(),
        // so switching it must refresh the memory figure too.
        for (auto signal : {&SettingsStore::replayDurationChanged, &SettingsStore::resolutionChanged, &SettingsStore::frameRateChanged,
                 &SettingsStore::codecChanged, &SettingsStore::capturesSystemAudioChanged, &SettingsStore::capturesMicrophoneChanged})
            connect(settings, signal, this, &RecordingPaneModel::settingsChanged);
        connect(m_model, &AppModel::captureChanged, this, &RecordingPaneModel::captureChanged);
    }
    // Values read through the model may all differ now, so both groups are announced, also when
    // the new model is null.
    Q_EMIT appModelChanged();
    Q_EMIT settingsChanged();
    Q_EMIT captureChanged();
}

// MARK: - Rules

EncoderConfiguration RecordingPaneModel::configuration(VideoResolution resolution, FrameRate frameRate, VideoCodec codec, QSizeF source)
{
    // A screen without a usable size stands for no screen.
    const bool usable = source.width() > 0 && source.height() > 0 && std::isfinite(source.width()) && std::isfinite(source.height());
    const QSizeF pixels = usable ? source : fallbackScreen;
    const OutputSize size = outputSize(resolution, pixels.width(), pixels.height());
    // The capture's own rule, so the figures are the running ones.
    return EncoderConfiguration::forCapture(int(size.width), int(size.height), framesPerSecond(frameRate), codec);
}

std::int64_t RecordingPaneModel::bufferBytes(std::int64_t bitrate, int seconds, int audioSources)
{
    // The bitrate is in bits, hence the eighth. At 8,000,000 bits per second, 60 seconds and two
    // sources, video takes 60,000,000 bytes and audio 2 × 384,000 × 60 = 46,080,000, together
    // 106,080,000.
    return std::int64_t(double(bitrate) * 0.125 * seconds + double(audioSources) * double(audioBytesPerSecond) * seconds);
}

std::int64_t RecordingPaneModel::estimatedClipBytes(std::int64_t bitrate, int seconds)
{
    return std::int64_t(double(bitrate) * 0.125 * seconds);
}

// MARK: - Current values

QSizeF RecordingPaneModel::screenPixels() const
{
    // After setScreenPixels() the real screens are no longer consulted; an empty value then acts
    // as if there were no screen.
    if (!m_usesRealScreen)
        return m_screenPixels.value_or(fallbackScreen);
    QScreen *screen = nullptr;
    if (QWindow *focused = QGuiApplication::focusWindow())
        screen = focused->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return fallbackScreen;
    // QScreen gives its size in device-independent pixels: 1440 × 900 at a ratio of 2 becomes 2880
    // × 1800.
    return QSizeF(screen->size()) * screen->devicePixelRatio();
}

void RecordingPaneModel::setScreenPixels(std::optional<QSizeF> size)
{
    m_usesRealScreen = false;
    m_screenPixels = size;
    // The estimates depend on this size, so they are announced as changed along with the settings.
    Q_EMIT settingsChanged();
}

EncoderConfiguration RecordingPaneModel::configuration() const
{
    if (!m_model)
        return configuration(VideoResolution::p1080, FrameRate::fps60, VideoCodec::hevc, screenPixels());
    const SettingsStore &settings = m_model->settings();
    return configuration(settings.resolution(), settings.frameRate(), settings.codec(), screenPixels());
}

std::int64_t RecordingPaneModel::bufferBytes() const
{
    if (!m_model)
        return 0;
    const SettingsStore &settings = m_model->settings();
    // Each switch counts as 0 or 1, so the sum is the number of sources, 0 to 2.
    const int audioSources = int(settings.capturesSystemAudio()) + int(settings.capturesMicrophone());
    return bufferBytes(configuration().bitrate, settings.replayDuration().rawValue, audioSources);
}

std::int64_t RecordingPaneModel::estimatedClipBytes() const
{
    if (!m_model)
        return 0;
    return estimatedClipBytes(configuration().bitrate, m_model->settings().replayDuration().rawValue);
}

// MARK: - Settings

int RecordingPaneModel::replayDuration() const
{
    return m_model ? m_model->settings().replayDuration().rawValue : ReplayDuration {}.rawValue;
}

void RecordingPaneModel::setReplayDuration(int seconds)
{
    // Lengths outside the range are pulled to its ends, so 5 is stored as 15 and 900 as 600.
    if (m_model)
        m_model->settings().setReplayDuration(ReplayDuration {std::clamp(seconds, 15, 600)});
}

int RecordingPaneModel::resolutionIndex() const
{
    return m_model ? indexOf(resolutions, m_model->settings().resolution()) : -1;
}

void RecordingPaneModel::setResolutionIndex(int index)
{
    // Nothing is emitted here: settingsChanged follows from the store's own signal, connected in
    // setAppModel().
    if (const auto value = caseAt(resolutions, index); value && m_model)
        m_model->settings().setResolution(*value);
}

int RecordingPaneModel::frameRateIndex() const
{
    return m_model ? indexOf(frameRates, m_model->settings().frameRate()) : -1;
}

void RecordingPaneModel::setFrameRateIndex(int index)
{
    if (const auto value = caseAt(frameRates, index); value && m_model)
        m_model->settings().setFrameRate(*value);
}

int RecordingPaneModel::codecIndex() const
{
    return m_model ? indexOf(codecs, m_model->settings().codec()) : -1;
}

void RecordingPaneModel::setCodecIndex(int index)
{
    if (const auto value = caseAt(codecs, index); value && m_model)
        m_model->settings().setCodec(*value);
}

bool RecordingPaneModel::capturesSystemAudio() const
{
    return m_model && m_model->settings().capturesSystemAudio();
}

void RecordingPaneModel::setCapturesSystemAudio(bool value)
{
    if (m_model)
        m_model->settings().setCapturesSystemAudio(value);
}

// MARK: - Texts

QString RecordingPaneModel::codecHelp() const
{
    if (m_model && m_model->settings().codec() == VideoCodec::h264)
        return QStringLiteral("Maximum compatibility with editors, browsers, and Discord.");
    return PlatformTexts::recordingHevcHelp.shown();
}

QString RecordingPaneModel::bufferMemoryText() const
{
    return Formatters::fileSize(bufferBytes());
}

QString RecordingPaneModel::estimatedClipSize() const
{
    return Formatters::fileSize(estimatedClipBytes());
}

bool RecordingPaneModel::showsEncoding() const
{
    return m_model && m_model->capture().activeConfiguration().has_value();
}

QString RecordingPaneModel::encodingText() const
{
    if (!m_model)
        return {};
    const std::optional<EncoderConfiguration> active = m_model->capture().activeConfiguration();
    if (!active)
        return {};
    // The codec that runs: after a fallback, H.264 whatever was chosen.
    const QString kind = m_model->capture().isHardwareAccelerated() ? QStringLiteral("hardware") : QStringLiteral("software");
    // The last call fills both remaining places in one pass, so a percent sign in the codec's
    // label could not be taken for a place marker.
    return QStringLiteral("%1×%2 · %3 · %4").arg(active->width).arg(active->height).arg(codecLabel(active->codec), kind);
}

bool RecordingPaneModel::isSoftwareEncoding() const
{
    // showsEncoding() is false without a model, so it must come first to guard the access after
    // it.
    return showsEncoding() && !m_model->capture().isHardwareAccelerated();
}

QString RecordingPaneModel::frameRateNote() const
{
    if (!m_model)
        return {};
    const SettingsStore &settings = m_model->settings();
    const std::optional<EncoderConfiguration> active = m_model->capture().activeConfiguration();
    // The store may still say HEVC while a fallback encodes H.264, so the running codec is checked
    // as well as the chosen one.
    const bool runsH264 = settings.codec() == VideoCodec::h264 || (active && active->codec == VideoCodec::h264);
    if (!runsH264)
        return {};
    // H.264 is passed explicitly, because after a fallback the stored codec would give the rate
    // for HEVC. If 120 is chosen and this yields 60, the note names 60; if it yields 120, there is
    // no note.
    const int rate = configuration(settings.resolution(), settings.frameRate(), VideoCodec::h264, screenPixels()).frameRate;
    if (rate >= framesPerSecond(settings.frameRate()))
        return {};
    return QStringLiteral("H.264 records at most %1 FPS at this size, the most that hardware video decoders commonly play.").arg(rate);
}

QStringList RecordingPaneModel::resolutionOptions()
{
    return {
        QStringLiteral("Native"), QStringLiteral("2160p (4K)"), QStringLiteral("1440p"), QStringLiteral("1080p"), QStringLiteral("720p")};
}

QStringList RecordingPaneModel::frameRateOptions()
{
    QStringList options;
    // Built from the array itself, so titles and indexes stay in step.
    for (FrameRate rate : frameRates)
        options << QStringLiteral("%1 FPS").arg(framesPerSecond(rate));
    return options;
}

QString RecordingPaneModel::codecLabel(VideoCodec codec)
{
    // The Sharing pane names the codecs the same way.
    return SharingPaneModel::codecLabel(codec);
}

QStringList RecordingPaneModel::codecOptions()
{
    QStringList options;
    for (VideoCodec codec : codecs)
        options << codecLabel(codec);
    return options;
}

QString RecordingPaneModel::firstSectionFooter()
{
    return QStringLiteral(
        "Higher settings use more memory and GPU. Hardware encoding is preferred; actual availability appears below while buffering.");
}

QString RecordingPaneModel::systemAudioHelp()
{
    return QStringLiteral("Game sound, music, and anything else playing through your speakers.");
}
