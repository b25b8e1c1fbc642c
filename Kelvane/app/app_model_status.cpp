// Buffer statistics and the values the windows derive from the model.
#include "Kelvane/app/app_model.h"

#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/editor_export_activity.h"
#include "Kelvane/games/game_detector.h"
#include "platform/core/continuous_timer.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace {

// Buffered seconds beyond which missing system audio is worth a warning.
constexpr double missingAudioThreshold = 8.0;

// Joins several lambdas into one object whose call operators overload each other. std::visit then
// picks the lambda by the type the variant holds, and a type without a matching lambda fails to
// compile.
template<typename... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};

} // namespace

// MARK: - Statistics

void AppModel::beginStatisticsUpdates(const QString &consumer)
{
    m_statisticsConsumers.insert(consumer);
    // The first consumer gets figures at once. A further one joins the running timer and neither
    // polls early nor shifts the interval.
    if (!m_statisticsTimer->isActive())
        pollStatistics();
}

void AppModel::endStatisticsUpdates(const QString &consumer)
{
    // Consumers are names: the first of two views sharing one ends it for both.
    m_statisticsConsumers.erase(consumer);
    // The timer runs on while at least one name is left.
    if (m_statisticsConsumers.empty())
        m_statisticsTimer->cancel();
}

bool AppModel::isPollingStatistics() const
{
    return m_statisticsTimer->isActive();
}

// Each run arms the timer for the next one, so polling continues until the timer is cancelled.
void AppModel::pollStatistics()
{
    // Re-armed before publishing, so an observer that ends the updates
    // really ends them.
    m_statisticsTimer->start(m_timing.statisticsInterval, [this] { pollStatistics(); });
    setBufferStatistics(m_capture->bufferStatistics());
}

// MARK: - Derived values

QString AppModel::statusText() const
{
    // Missing permission outranks every capture state, even a running one.
    if (!isAuthorized())
        return PlatformTexts::permissionNeeded.shown();
    const CaptureControl::State state = m_capture->state();
    const ReplayDuration length = m_settings->replayDuration();
    switch (state.kind) {
    case CaptureControl::State::Kind::recovering:
        return QStringLiteral("Reconnecting: ") + state.reason;
    case CaptureControl::State::Kind::failed:
        return state.reason;
    case CaptureControl::State::Kind::idle:
        // The checks go from the most specific reason to the most general: a pause hides a missing
        // target, and a missing target hides the policy text.
        if (m_isPaused)
            return QStringLiteral("Paused");
        if (!currentTarget())
            return QStringLiteral("Choose a window or start a game");
        switch (m_settings->bufferPolicy()) {
        case BufferPolicy::whilePlaying:
            return QStringLiteral("Waiting for a game");
        case BufferPolicy::always:
            return QStringLiteral("Idle");
        case BufferPolicy::manual:
            return QStringLiteral("Buffer is off");
        }
        break;
    case CaptureControl::State::Kind::starting:
        return QStringLiteral("Starting\u2026");
    case CaptureControl::State::Kind::running: {
        // With a length of 60, 59.4 buffered seconds round to 59 and still read as filling. NaN
        // fails the comparison below and also reads as filling.
        const double shown = shownBufferedSeconds();
        // std::round takes halves away from zero: 59.5 s of 60 counts as full.
        if (double(length.rawValue) <= std::round(shown))
            return QStringLiteral("Buffering the last ") + length.shortLabel();
        return QStringLiteral("Filling buffer \u2014 ") + Formatters::duration(shown) + QStringLiteral(" of ") + length.shortLabel();
    }
    }
    return {};
}

// Starts from the target that would be captured now and replaces it with the engine's own while a
// capture is active, since the selection may have moved on.
QString AppModel::captureTargetText() const
{
    std::optional<CaptureTarget> target = currentTarget();
    if (!target)
        return QStringLiteral("Waiting for a window");
    const CaptureControl::State state = m_capture->state();
    // Name what is really being captured.
    if (state.isActive())
        target = m_capture->target();
    // Only a running capture says "Recording"; one that is active in some other state still says
    // "Selected".
    const QString prefix = state.kind == CaptureControl::State::Kind::running ? QStringLiteral("Recording") : QStringLiteral("Selected");
    return std::visit(Overloaded {
                          [&](const CaptureTarget::Display &) { return prefix + QStringLiteral(": display"); },
                          [&](const CaptureTarget::ApplicationWindow &window) {
                              return prefix + QStringLiteral(": ") + window.name + QStringLiteral("'s window");
                          },
                          [&](const CaptureTarget::Window &window) { return prefix + QStringLiteral(": ") + window.name; },
                      },
        target->value);
}

// A fraction of the chosen length, capped at 1: 45 of 60 seconds give 0.75, and 75 of 60 give 1.
double AppModel::bufferProgress() const
{
    const double length = m_settings->replayDuration().rawValue;
    // Keeps a zero length out of the division below.
    if (length < 1)
        return 0;
    return std::min(m_bufferStatistics.bufferedSeconds / length, 1.0);
}

// Caps the figure at the chosen length, so 62 buffered seconds of 60 are shown as 60.
double AppModel::shownBufferedSeconds() const
{
    // NaN stays NaN (shown as no time): std::min returns its first argument.
    return std::min(m_bufferStatistics.bufferedSeconds, double(m_settings->replayDuration().rawValue));
}

// All four conditions must hold. The threshold gives audio time to arrive after a start: exactly
// 8.0 buffered seconds raise no warning yet.
bool AppModel::isMissingAudio() const
{
    return m_capture->state().kind == CaptureControl::State::Kind::running && m_settings->capturesSystemAudio()
        && !m_capture->isReceivingAudio() && m_bufferStatistics.bufferedSeconds > missingAudioThreshold;
}

// The order is the priority: a save in progress hides a missing permission, which hides a running
// capture. A capture that is starting or reconnecting shows as idle.
AppModel::MenuBarState AppModel::menuBarState() const
{
    if (m_isSavingClip)
        return MenuBarState::saving;
    if (!isAuthorized())
        return MenuBarState::needsPermission;
    if (m_capture->state().kind == CaptureControl::State::Kind::running)
        return MenuBarState::buffering;
    return MenuBarState::idle;
}

// The update controller calls this through the rule given to it in start(), and any flag that is
// true blocks an install. It asks isActive() rather than for the running state alone.
UpdateSafety AppModel::updateSafety() const
{
    return UpdateSafety {
        .captureActive = m_capture->state().isActive(),
        .savingReplay = m_isSavingClip,
        .exportingClip = m_exports->isActive(),
    };
}

// Filled by position, so the order must match the fields of Derived; the first two are both
// strings and could be swapped unnoticed.
AppModel::Derived AppModel::derive() const
{
    return Derived {statusText(), captureTargetText(), bufferProgress(), isMissingAudio(), menuBarState(), updateSafety()};
}

// Connects the inputs owned by other objects. The model's own, such as m_isPaused, m_isSavingClip
// and the buffer statistics, are not covered here. A derived value that reads a further setting
// needs that setting's signal in the list below.
void AppModel::observeInputs()
{
    const auto changed = [this] { announceDerivedChanges(); };
    // captureChanged is emitted on every report from the engine, even when no derived value
    // differs, and after the signals for those that do.
    m_capture->setOnChange([this] {
        announceDerivedChanges();
        Q_EMIT captureChanged();
    });
    // The loop variable has one type, so only signals with the same signature fit in this list.
    for (auto signal : {&SettingsStore::bufferPolicyChanged, &SettingsStore::replayDurationChanged, &SettingsStore::captureModeChanged,
             &SettingsStore::capturesSystemAudioChanged})
        connect(m_settings.get(), signal, this, changed);
    connect(m_permissions.get(), &PermissionsManager::statusChanged, this, changed);
    connect(m_games.get(), &GameDetector::currentGameChanged, this, changed);
    connect(m_exports, &EditorExportActivity::isActiveChanged, this, changed);
}

void AppModel::announceDerivedChanges()
{
    const Derived now = derive();
    // The new values are stored before any signal goes out. An observer whose reaction leads back
    // here is then compared with them, and the same change is not announced twice.
    const Derived before = std::exchange(m_derived, now);
    if (now.statusText != before.statusText)
        Q_EMIT statusTextChanged();
    if (now.captureTargetText != before.captureTargetText)
        Q_EMIT captureTargetTextChanged();
    if (now.bufferProgress != before.bufferProgress)
        Q_EMIT bufferProgressChanged();
    if (now.isMissingAudio != before.isMissingAudio)
        Q_EMIT isMissingAudioChanged();
    if (now.menuBarState != before.menuBarState)
        Q_EMIT menuBarStateChanged();
    if (now.updateSafety != before.updateSafety)
        Q_EMIT updateSafetyChanged();
}
