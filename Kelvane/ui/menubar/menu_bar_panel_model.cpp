/*
 * Condenses the state of the app model into four value groups (header, gauge, controls, message)
 * and two lists for a panel, and guards the panel's button actions. Most watched changes run
 * update(), which rebuilds all the groups and signals those that differ; a change of the clip list
 * runs updateRecentClips() instead. Showing and hiding begin and end a statistics registration on
 * the model, and this must stay balanced whichever of the model and the shown flag is set first.
 */
#include "Kelvane/ui/menubar/menu_bar_panel_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/mac_workspace_mode.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/compression_settings.h"
#include "Kelvane/games/game_detector.h"

#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Whole seconds as the gauge shows them; a value that is no number reads 0.
qint64 roundedSeconds(double seconds)
{
    // Rounding comes before the conversion, so 14.6 is converted as 15.
    return saturatingTruncation(std::round(seconds));
}

QString wholeSeconds(double seconds)
{
    return QString::number(saturatingTruncation(seconds));
}

} // namespace

MenuBarPanelModel::MenuBarPanelModel(QObject *parent)
    : QObject(parent)
    , m_showsWorkspaceButton(MacWorkspaceMode::isEnabled())
    , m_quickSaves(new PanelListModel({"title", "seconds", "isEnabled", "toolTip"}, this))
    , m_recentClips(new PanelListModel({"clip", "url"}, this))
{
    // Run without a model, this fills in the quick-save rows, disabled, so the panel has them from
    // the start. The four groups equal their defaults and send no signal.
    update();
}

// m_model is a QPointer: if the app model was destroyed first it reads null, and the call is
// skipped.
MenuBarPanelModel::~MenuBarPanelModel()
{
    // Going away while shown is the panel's disappearance too.
    if (m_isShown && m_model)
        m_model->endStatisticsUpdates(QString::fromLatin1(statisticsConsumer));
}

void MenuBarPanelModel::setAppModel(AppModel *model)
{
    // The connections below are not undone anywhere, so a second model accepted while the first
    // lives would leave both driving the panel. Null is ignored as well.
    if (m_model || !model)
        return;
    m_model = model;
    const auto changed = [this] { update(); };
    // The braced list needs all its signals to have the same member pointer type. A signal with
    // other parameters needs its own connect call.
    for (auto signal : {&AppModel::statusTextChanged, &AppModel::captureTargetTextChanged, &AppModel::bufferProgressChanged,
             &AppModel::menuBarStateChanged, &AppModel::updateSafetyChanged, &AppModel::bufferStatisticsChanged,
             &AppModel::isSavingClipChanged, &AppModel::isPausedChanged, &AppModel::isManuallyArmedChanged})
        connect(model, signal, this, changed);
    // Something newer to say takes the banner from a reveal's notice.
    connect(model, &AppModel::lastMessageChanged, this, [this] {
        // Cleared directly because showFileNotice() returns early when there is no notice, and the
        // new message needs update() in that case too.
        m_fileNotice.clear();
        update();
    });
    connect(&model->permissions(), &PermissionsManager::statusChanged, this, changed);
    connect(&model->games(), &GameDetector::currentGameChanged, this, changed);
    for (auto signal : {&SettingsStore::replayDurationChanged, &SettingsStore::hotkeysChanged, &SettingsStore::bufferPolicyChanged})
        connect(&model->settings(), signal, this, changed);
    connect(&model->clips(), &ClipStore::clipsChanged, this, &MenuBarPanelModel::updateRecentClips);
    Q_EMIT appModelChanged();
    update();
    updateRecentClips();
    // If the panel was shown before it had a model, setShown() could only store the flag. The
    // registration and refresh it skipped are made up for here.
    if (m_isShown) {
        m_model->beginStatisticsUpdates(QString::fromLatin1(statisticsConsumer));
        m_model->clips().refresh();
    }
}

void MenuBarPanelModel::setShell(ShellContext *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    Q_EMIT shellChanged();
}

void MenuBarPanelModel::setShown(bool shown)
{
    // This return keeps the registration balanced: showing twice in a row begins it once, so one
    // hide ends it.
    if (m_isShown == shown)
        return;
    m_isShown = shown;
    Q_EMIT isShownChanged();
    if (!m_model)
        return;
    const QString consumer = QString::fromLatin1(statisticsConsumer);
    if (shown) {
        m_model->beginStatisticsUpdates(consumer);
        m_model->clips().refresh();
    } else {
        m_model->endStatisticsUpdates(consumer);
        showFileNotice({});
    }
}

void MenuBarPanelModel::showFileNotice(const QString &text)
{
    // An empty text removes the notice, and update() then falls back to the model's last message.
    if (text == m_fileNotice)
        return;
    m_fileNotice = text;
    update();
}

void MenuBarPanelModel::setShowsWorkspaceButton(bool value)
{
    if (m_showsWorkspaceButton == value)
        return;
    m_showsWorkspaceButton = value;
    Q_EMIT showsWorkspaceButtonChanged();
}

QString MenuBarPanelModel::detectedGameToolTip() const
{
    return m_header.gameName.isEmpty() ? QString() : QStringLiteral("Detected game: ") + m_header.gameName;
}

QString MenuBarPanelModel::pauseToolTip() const
{
    return m_controls.isPaused ? QStringLiteral("Start buffering again") : QStringLiteral("Stop buffering without quitting");
}

QString MenuBarPanelModel::messageSymbol() const
{
    return m_message.isFailure ? QStringLiteral("exclamationmark.circle.fill") : QStringLiteral("checkmark.circle.fill");
}

bool MenuBarPanelModel::quickSaveEnabled(double seconds) const
{
    if (!m_model || m_model->isSavingClip())
        return false;
    // The argument order of std::min below matters. It returns its first argument when the
    // comparison is false, so a NaN figure stays NaN and fails the test; swapped, the result would
    // be the replay length, which could enable a button. For example, 42 buffered seconds with a
    // length of 30 give 30, which enables 15 and 30 but not 60.
    const double length = m_model->settings().replayDuration().rawValue;
    // A buffered figure that is no number enables nothing.
    return std::min(m_bufferedSeconds, length) >= seconds;
}

void MenuBarPanelModel::update()
{
    Header header;
    Gauge gauge;
    Controls controls;
    Message message;
    QList<QVariantMap> quickSaves;
    if (m_model) {
        const SettingsStore &settings = m_model->settings();
        const int length = settings.replayDuration().rawValue;
        header.isAuthorized = m_model->permissions().status() == PermissionsManager::Status::authorized;
        header.isRunning = m_model->capture().state().kind == CaptureControl::State::Kind::running;
        if (const auto &game = m_model->games().currentGame())
            header.gameName = Formatters::isolated(game->name);

        // Must be set before the quick-save rows are built below, since quickSaveEnabled() reads
        // this member. The gauge text uses a separate figure, shownBufferedSeconds(): 41.6 with a
        // length of 60 reads "42s / 60s".
        m_bufferedSeconds = m_model->bufferStatistics().bufferedSeconds;
        const QString seconds = QString::number(roundedSeconds(m_model->shownBufferedSeconds()));
        gauge.text = seconds + QStringLiteral("s / ") + QString::number(length) + QStringLiteral("s");
        const double progress = m_model->bufferProgress();
        // NaN needs its own test because it compares false with both bounds and std::clamp would
        // pass it on. Other values are limited, so 1.3 becomes 1.
        gauge.progress = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
        gauge.accessibleName
            = QStringLiteral("Replay buffer ") + seconds + QStringLiteral(" of ") + QString::number(length) + QStringLiteral(" seconds");
        gauge.targetSymbol
            = m_model->capture().target().kind() == CaptureTarget::Kind::display ? QStringLiteral("display") : QStringLiteral("macwindow");

        const bool saving = m_model->isSavingClip();
        controls.saveTitle = saving ? QStringLiteral("Saving…") : QStringLiteral("Save Replay");
        controls.canSave = header.isRunning && !saving;
        // Depends on running alone, so during a save the button is disabled but keeps the text
        // about the last seconds.
        controls.saveToolTip = header.isRunning ? QStringLiteral("Save the last ") + QString::number(length) + QStringLiteral(" seconds")
                                                : QStringLiteral("The replay buffer isn't running");
        const HotkeyBindings &hotkeys = settings.hotkeys();
        if (const auto binding = hotkeys.find(HotkeyAction::saveReplay); binding != hotkeys.end())
            controls.saveShortcut = binding->second.displayString();
        controls.isPaused = m_model->isPaused();
        controls.isArmed = m_model->isManuallyArmed();
        // Reads controls.isPaused, so it has to come after that assignment.
        controls.showsStartStop = settings.bufferPolicy() == BufferPolicy::manual && !controls.isPaused;

        // A file notice takes precedence over the model's message. It is marked as a failure
        // because success is reported as an empty text.
        if (!m_fileNotice.isEmpty())
            message = Message {true, m_fileNotice, true};
        else if (const auto &last = m_model->lastMessage())
            message = Message {true, last->text, last->kind == StatusMessage::Kind::failure};
    }
    // Outside the model check on purpose of the row count: the three rows exist without a model
    // too, and quickSaveEnabled() then returns false for them.
    for (const double seconds : quickSaveLengths) {
        quickSaves.append({
            {QStringLiteral("title"), Formatters::duration(seconds)},
            {QStringLiteral("seconds"), seconds},
            {QStringLiteral("isEnabled"), quickSaveEnabled(seconds)},
            {QStringLiteral("toolTip"), QStringLiteral("Save only the last ") + wholeSeconds(seconds) + QStringLiteral(" seconds")},
        });
    }
    m_quickSaves->assign(std::move(quickSaves));

    // std::exchange stores the new group and returns the old one for the comparison, so handlers
    // already read the new values. The groups are replaced one after another: during headerChanged
    // the gauge, controls and message are still the previous ones.
    if (std::exchange(m_header, header) != header)
        Q_EMIT headerChanged();
    if (std::exchange(m_gauge, gauge) != gauge)
        Q_EMIT gaugeChanged();
    if (std::exchange(m_controls, controls) != controls)
        Q_EMIT controlsChanged();
    if (std::exchange(m_message, message) != message)
        Q_EMIT messageChanged();
}

void MenuBarPanelModel::updateRecentClips()
{
    QList<QVariantMap> rows;
    if (m_model) {
        const QList<Clip> &clips = m_model->clips().clips();
        // Takes the clips in the store's order without sorting. A store with two clips gives two
        // rows, an empty one none.
        for (qsizetype i = 0; i < std::min<qsizetype>(clips.size(), recentClipCount); ++i)
            rows.append({{QStringLiteral("clip"), QVariant::fromValue(clips[i])}, {QStringLiteral("url"), clips[i].url}});
    }
    m_recentClips->assign(std::move(rows));
}

void MenuBarPanelModel::save()
{
    // canSave dates from the last update(). Passing nullopt requests no particular length, unlike
    // quickSave().
    if (m_model && m_controls.canSave)
        m_model->saveReplay(std::nullopt);
}

void MenuBarPanelModel::quickSave(double seconds)
{
    // Exact comparison of doubles works here because 15, 30 and 60 are represented exactly and the
    // rows carry these same values; 20 is ignored. Enabling is worked out again instead of being
    // taken from the row.
    if (m_model && std::ranges::find(quickSaveLengths, seconds) != quickSaveLengths.end() && quickSaveEnabled(seconds))
        m_model->saveReplay(seconds);
}

void MenuBarPanelModel::togglePause()
{
    if (m_model && canPause())
        m_model->togglePause();
}

void MenuBarPanelModel::toggleBuffer()
{
    if (m_model && canPause())
        m_model->toggleBuffer();
}

void MenuBarPanelModel::openWindow(const QString &identifier)
{
    if (m_shell)
        m_shell->openWindow(identifier);
}

void MenuBarPanelModel::dismiss(QWindow *window)
{
    // Qt::Tool shares bits with other window types, Qt::Window among them. The masked type is
    // therefore compared as a whole, as a test for common bits would hide ordinary windows too.
    if (window && (window->flags() & Qt::WindowType_Mask) == Qt::Tool)
        window->hide();
}
