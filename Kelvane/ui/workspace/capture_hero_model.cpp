/*
 * Gathers the state of capture, permission, saving and game detection into cached groups that the
 * hero's getters read. The watched signals all run one update, which rebuilds every group and
 * emits a signal only for those that differ, so a change of the buffered time alone leaves the
 * buttons' bindings untouched. The actions go the other way and call the model; what they change
 * shows here once the model signals it.
 */
#include "Kelvane/ui/workspace/capture_hero_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/ui/workspace/capture_card_texts.h"

#include <utility>

// No update is needed here: the groups' default values already match what it would build without a
// model, and only the ring's time has to be formatted.
CaptureHeroModel::CaptureHeroModel(QObject *parent)
    : QObject(parent)
    , m_ringTime(Formatters::duration(0))
{ }

CaptureHeroModel::~CaptureHeroModel() = default;

void CaptureHeroModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    const auto changed = [this] { update(); };
    // The list holds member pointers of a single type, so a signal with other parameters needs a
    // connect of its own.
    for (auto signal : {&AppModel::statusTextChanged, &AppModel::captureTargetTextChanged, &AppModel::bufferStatisticsChanged,
             &AppModel::isSavingClipChanged, &AppModel::captureChanged})
        connect(model, signal, this, changed);
    connect(&model->permissions(), &PermissionsManager::statusChanged, this, changed);
    // The ring's time is shown within the length.
    connect(&model->settings(), &SettingsStore::replayDurationChanged, this, changed);
    for (auto signal : {&GameDetector::currentGameChanged, &GameDetector::isRefreshingChanged, &GameDetector::sessionOptionsChanged,
             &GameDetector::sessionStatusTextChanged})
        connect(&model->games(), signal, this, changed);
    // Comes before update, so a slot on this signal still reads the old values; the groups' own
    // signals follow.
    Q_EMIT appModelChanged();
    update();
}

QString CaptureHeroModel::headline() const
{
    return m_texts.isRunning ? QStringLiteral("Your replay\nis rolling.") : QStringLiteral("Ready when\nyou are.");
}

QString CaptureHeroModel::refreshGamesTitle() const
{
    return m_detection.isRefreshing ? QStringLiteral("Refreshing…") : QStringLiteral("Refresh games");
}

QString CaptureHeroModel::startStopTitle() const
{
    // The button goes by isActive while the headline goes by the running kind alone; update takes
    // both from the same state.
    return m_controls.isActive ? QStringLiteral("Stop buffer") : QStringLiteral("Start buffer");
}

QString CaptureHeroModel::startStopSymbol() const
{
    return m_controls.isActive ? QStringLiteral("stop") : QStringLiteral("record.circle");
}

QString CaptureHeroModel::saveTitle() const
{
    return m_controls.isSaving ? QStringLiteral("Saving…") : QStringLiteral("Save replay");
}

void CaptureHeroModel::update()
{
    Texts texts;
    QString ringTime = Formatters::duration(0);
    Detection detection;
    Controls controls;
    if (m_model) {
        // Taken once, so that the headline, the button and canSave are all derived from the same
        // state.
        const CaptureControl::State state = m_model->capture().state();
        texts.isRunning = state.kind == CaptureControl::State::Kind::running;
        texts.status = m_model->statusText();
        // A window's title may hold line breaks; the line has room for two.
        texts.target = CaptureCardTexts::oneLine(m_model->captureTargetText());
        ringTime = Formatters::duration(m_model->shownBufferedSeconds());

        const GameDetector &games = m_model->games();
        // Without a game the group's default text stands.
        if (const auto &game = games.currentGame())
            detection.text = QStringLiteral("Detected: ") + CaptureCardTexts::oneLine(game->name);
        detection.isRefreshing = games.isRefreshing();
        const GameSessionOptions &sessions = games.sessionOptions();
        // The line needs at least one session option on and no detected game: with geforceNow on,
        // it goes away as soon as a game is found.
        detection.showsSessionLine = !games.currentGame() && (sessions.geforceNow || sessions.whisky);
        detection.sessionText = games.sessionStatusText();

        controls.isAuthorized = m_model->permissions().status() == PermissionsManager::Status::authorized;
        controls.isActive = state.isActive();
        controls.isSaving = m_model->isSavingClip();
        controls.canSave = texts.isRunning && !controls.isSaving;
    }
    // Each exchange stores the new group and returns the old one to compare. The groups are
    // swapped in turn, so a slot on textsChanged still reads the previous ring time, detection and
    // controls.
    if (std::exchange(m_texts, texts) != texts)
        Q_EMIT textsChanged();
    if (std::exchange(m_ringTime, ringTime) != ringTime)
        Q_EMIT ringChanged();
    if (std::exchange(m_detection, detection) != detection)
        Q_EMIT detectionChanged();
    if (std::exchange(m_controls, controls) != controls)
        Q_EMIT controlsChanged();
}

void CaptureHeroModel::startOrStopBuffer()
{
    if (!m_model)
        return;
    // Read again: the state may have moved since the title was drawn.
    if (m_model->capture().state().isActive()) {
        // The pause is set first, so that the policy is evaluated with it in place.
        m_model->setIsPaused(true);
        m_model->evaluateBufferPolicy();
    } else {
        m_model->startBufferingManually();
    }
}

void CaptureHeroModel::saveReplay()
{
    // Uses canSave as of the last update, the value the button was drawn with; nullopt stands for
    // the whole buffer.
    if (m_model && m_controls.canSave)
        m_model->saveReplay(std::nullopt);
}

void CaptureHeroModel::refreshGames()
{
    // Asks the detector itself, since the cached flag is only as fresh as the last update.
    if (m_model && !m_model->games().isRefreshing())
        m_model->games().refresh();
}
