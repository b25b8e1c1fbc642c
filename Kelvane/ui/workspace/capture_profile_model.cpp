/*
 * Turns the settings store and the capture engine's state into ready-made display values for a QML
 * card. Every change signal of either leads to update(), which reads both afresh, refills the row
 * list and compares three cached members with their new values; the getters work from those
 * caches. The static text functions hold the wording and need no instance. Data goes back in one
 * place, setBufferPolicy(), which writes to the store and lets the store's own signal bring the
 * new value round to the cache.
 */
#include "Kelvane/ui/workspace/capture_profile_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/ui/settings/general_pane_model.h"

#include <utility>

namespace {

// The same two names are the keys of the maps that update() builds, so both places have to change
// together.
const QList<QByteArray> rowRoles {"label", "value"};

} // namespace

CaptureProfileModel::CaptureProfileModel(QObject *parent)
    : QObject(parent)
    , m_rows(new PanelListModel(rowRoles, this))
{
    // Without a model this assigns an empty row list and values equal to the members' initial
    // ones, so no change signal goes out.
    update();
}

CaptureProfileModel::~CaptureProfileModel() = default;

void CaptureProfileModel::setAppModel(AppModel *model)
{
    // The connections below are not undone by a later call, so a second model would leave the card
    // listening to two. The QPointer turns null when the model is destroyed, and then a new one is
    // accepted.
    if (m_model || !model)
        return;
    m_model = model;
    const auto changed = [this] { update(); };
    // The braced list deduces one pointer-to-member type, so a signal added here must have the
    // same signature as the others.
    for (auto signal : {&SettingsStore::resolutionChanged, &SettingsStore::frameRateChanged, &SettingsStore::replayDurationChanged,
             &SettingsStore::codecChanged, &SettingsStore::capturesSystemAudioChanged, &SettingsStore::capturesMicrophoneChanged,
             &SettingsStore::bufferPolicyChanged})
        connect(&model->settings(), signal, this, changed);
    connect(model, &AppModel::captureChanged, this, changed);
    Q_EMIT appModelChanged();
    // The signals report later changes only; the values the model already holds have to be read
    // once here.
    update();
}

QStringList CaptureProfileModel::bufferPolicyLabels()
{
    return GeneralPaneModel::bufferPolicyLabels();
}

QString CaptureProfileModel::resolutionText(VideoResolution resolution)
{
    // There is no default, so a compiler can warn about an enumerator added later; the return
    // after the switch covers a value outside the enum.
    switch (resolution) {
    case VideoResolution::native:
        return QStringLiteral("Native");
    case VideoResolution::p2160:
        return QStringLiteral("2160p (4K)");
    case VideoResolution::p1440:
        return QStringLiteral("1440p");
    case VideoResolution::p1080:
        return QStringLiteral("1080p");
    case VideoResolution::p720:
        return QStringLiteral("720p");
    }
    return {};
}

QString CaptureProfileModel::videoText(VideoResolution resolution, FrameRate rate)
{
    return videoText(resolution, framesPerSecond(rate));
}

// Takes a plain number because a running encoder reports its rate that way. p1440 with 60 gives
// "1440p · 60 FPS".
QString CaptureProfileModel::videoText(VideoResolution resolution, int framesPerSecond)
{
    return resolutionText(resolution) + QStringLiteral(" \u00B7 ") + QString::number(framesPerSecond) + QStringLiteral(" FPS");
}

QString CaptureProfileModel::codecText(VideoCodec codec)
{
    return EnumText::toString(codec).toUpper();
}

QString CaptureProfileModel::onOff(bool value)
{
    return value ? QStringLiteral("On") : QStringLiteral("Off");
}

QString CaptureProfileModel::encodingWord(const CaptureControl::State &state, bool isHardwareAccelerated)
{
    // The test is on the running kind alone, not on isActive(), which update() uses to lock the
    // policy picker.
    if (state.kind != CaptureControl::State::Kind::running)
        return QStringLiteral("not running");
    return isHardwareAccelerated ? QStringLiteral("hardware") : QStringLiteral("software");
}

QString CaptureProfileModel::detailsText(const QString &encodingWord)
{
    return QStringLiteral("Window mode records only the selected window. System audio includes other applications when enabled.\n"
                          "Encoding: ")
        + encodingWord;
}

void CaptureProfileModel::setBufferPolicy(int index)
{
    // The index counts along the same case list that update() searches, which makes the two
    // inverses of each other.
    const auto policies = EnumText::allCases<BufferPolicy>();
    // The picker is disabled while capture is active; a write that comes
    // anyway must not change what the running engine was started for.
    if (!m_model || index < 0 || index >= int(policies.size()) || !canChangeBufferPolicy())
        return;
    m_model->settings().setBufferPolicy(policies[std::size_t(index)]);
}

void CaptureProfileModel::update()
{
    QList<QVariantMap> rows;
    // These locals start at the values for no model, so a card whose model is gone falls back to
    // them.
    Microphone microphone;
    int policy = 0;
    Engine engine;
    const auto row = [&](const QString &label, const QString &value) {
        rows.append({{QStringLiteral("label"), label}, {QStringLiteral("value"), value}});
    };
    if (m_model) {
        const SettingsStore &settings = m_model->settings();
        const CaptureControl &capture = m_model->capture();
        // What runs, once it runs: not the HEVC that fell back to H.264.
        const std::optional<EncoderConfiguration> active = capture.activeConfiguration();
        // Only the frame rate comes from the active configuration, the resolution stays the
        // setting's. With 60 set and an encoder running at 30, the row ends in "30 FPS".
        row(QStringLiteral("Video"), videoText(settings.resolution(), active ? active->frameRate : framesPerSecond(settings.frameRate())));
        row(QStringLiteral("Replay"), settings.replayDuration().label());
        row(QStringLiteral("Codec"), codecText(active ? active->codec : settings.codec()));
        row(QStringLiteral("System audio"), onOff(settings.capturesSystemAudio()));
        row(QStringLiteral("Microphone"), onOff(settings.capturesMicrophone()));

        // While the microphone is not recorded the default stays in place: nothing shown, no text,
        // not unavailable.
        if (settings.capturesMicrophone()) {
            const MicrophoneStatus status = capture.microphoneStatus();
            microphone = {true, status.label(), status.kind == MicrophoneStatus::Kind::unavailable};
        }
        const auto policies = EnumText::allCases<BufferPolicy>();
        for (std::size_t i = 0; i < policies.size(); ++i) {
            if (policies[i] == settings.bufferPolicy())
                policy = int(i);
        }
        // One copy of the state serves both fields, so the lock and the encoding word describe the
        // same moment.
        const CaptureControl::State state = capture.state();
        engine = {state.isActive(), encodingWord(state, capture.isHardwareAccelerated())};
    }
    m_rows->assign(std::move(rows));
    // std::exchange stores the new value and returns the old one, so the member is already current
    // when a slot of the signal reads it, and an equal value emits nothing.
    if (std::exchange(m_microphone, microphone) != microphone)
        Q_EMIT microphoneChanged();
    if (std::exchange(m_bufferPolicy, policy) != policy)
        Q_EMIT bufferPolicyChanged();
    if (std::exchange(m_engine, engine) != engine)
        Q_EMIT engineChanged();
}
