/*
 * Turns the permission manager's state into the prompt's form, check title and last-checked text,
 * and passes the buttons' actions on to the manager. The form, the checking flag and the time text
 * are cached here; each update method recomputes its value and signals only on a difference.
 * Actions don't set the form themselves: it moves when the manager reports a change. The one text
 * that comes from an action's direct result is the message about settings that did not open.
 */
#include "Kelvane/ui/menubar/permissions_prompt_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/permissions_manager.h"

#include <utility>

PermissionsPromptModel::PermissionsPromptModel(QObject *parent)
    : QObject(parent)
{ }

void PermissionsPromptModel::setAppModel(AppModel *model)
{
    if (model == m_model)
        return;
    // The old manager's connections go first, or it would keep triggering updates for a prompt
    // that now reads another one. The exchange leaves the list empty for the new connections.
    for (const QMetaObject::Connection &observation : std::exchange(m_observations, {}))
        disconnect(observation);
    m_model = model;
    if (m_model) {
        PermissionsManager *const permissions = &m_model->permissions();
        // The form depends on two of the manager's properties, so both signals lead to
        // updateForm(); the checking flag and the time have a method each.
        m_observations << connect(permissions, &PermissionsManager::requiresRelaunchChanged, this, &PermissionsPromptModel::updateForm)
                       << connect(permissions, &PermissionsManager::hasPromptedThisLaunchChanged, this, &PermissionsPromptModel::updateForm)
                       << connect(permissions, &PermissionsManager::isCheckingChanged, this, &PermissionsPromptModel::updateChecking)
                       << connect(permissions, &PermissionsManager::lastCheckedAtChanged, this, &PermissionsPromptModel::updateLastChecked);
    }
    Q_EMIT appModelChanged();
    // The new manager sends no signal for the state it already has, so all three cached values are
    // recomputed here. With a null model they fall back to the grant form, an empty time text and
    // no check running.
    updateForm();
    updateLastChecked();
    updateChecking();
}

void PermissionsPromptModel::setIsGameOverlay(bool value)
{
    if (value == m_isGameOverlay)
        return;
    m_isGameOverlay = value;
    Q_EMIT isGameOverlayChanged();
}

PermissionsPromptModel::Form PermissionsPromptModel::form() const
{
    return m_form;
}

QString PermissionsPromptModel::checkTitle() const
{
    // Follows the cached flag, so the title and isChecking change together under one signal.
    return isChecking() ? QStringLiteral("Checking\u2026") : QStringLiteral("Check Again");
}

QString PermissionsPromptModel::title()
{
    return PlatformTexts::permissionNeeded.shown();
}

QString PermissionsPromptModel::explanation()
{
    return PlatformTexts::permissionExplanation.shown();
}

QString PermissionsPromptModel::grantedText()
{
    return QStringLiteral("Permission granted \u2014 Ombrix needs to restart to use it.");
}

QString PermissionsPromptModel::restartTitle()
{
    return QStringLiteral("Restart Ombrix");
}

QString PermissionsPromptModel::grantTitle()
{
    return QStringLiteral("Grant Permission\u2026");
}

QString PermissionsPromptModel::openSettingsTitle()
{
    return PlatformTexts::openSystemSettings.shown();
}

QString PermissionsPromptModel::note()
{
    return PlatformTexts::grantDidNotTake.shown();
}

// The overlay is asked to hide before the relaunch is requested, since nothing here can be counted
// on to run after it.
void PermissionsPromptModel::restart()
{
    if (!m_model)
        return;
    leaveOverlayForSystemUI();
    m_model->permissions().relaunch();
}

void PermissionsPromptModel::grant()
{
    if (!m_model)
        return;
    // Hidden before the request, so the overlay does not cover what the system shows in answer to
    // it.
    leaveOverlayForSystemUI();
    m_model->permissions().request();
}

QString PermissionsPromptModel::settingsFailedText()
{
    return QStringLiteral("Ombrix couldn't open system settings on this desktop. Open your desktop's settings yourself, then click "
                          "Check Again.");
}

void PermissionsPromptModel::openSystemSettings()
{
    if (!m_model)
        return;
    // The overlay goes only once the settings are there to hand over to;
    // otherwise it stays up to say why nothing opened.
    const bool opened = m_model->permissions().openSystemSettings();
    // A successful attempt also clears the message left by an earlier failed one.
    setSettingsMessage(opened ? QString() : settingsFailedText());
    if (opened)
        leaveOverlayForSystemUI();
}

void PermissionsPromptModel::checkAgain()
{
    // The title reads "Checking…" while a check runs; a click in that time starts no second one.
    if (!m_model || isChecking())
        return;
    // The failure text told the user to come back and check again, so it has served its purpose
    // once they do.
    setSettingsMessage({});
    m_model->permissions().recheck();
}

void PermissionsPromptModel::setSettingsMessage(const QString &text)
{
    if (text == m_settingsMessage)
        return;
    m_settingsMessage = text;
    Q_EMIT settingsMessageChanged();
}

void PermissionsPromptModel::leaveOverlayForSystemUI()
{
    // The controller is held weakly by the model: it may be gone. A hide it
    // refuses (a dialog is up) does not stop the action.
    if (!m_isGameOverlay || !m_model)
        return;
    if (GameOverlayController *const overlay = m_model->gameOverlay())
        overlay->hide();
}

void PermissionsPromptModel::updateForm()
{
    // The order of the tests matters: after a request that led to a grant both conditions can
    // hold, and the restart form must win over the settings form. With neither, or without a
    // model, the grant form stays.
    Form form = Form::grant;
    if (m_model) {
        const PermissionsManager &permissions = m_model->permissions();
        if (permissions.requiresRelaunch())
            form = Form::restart;
        else if (permissions.hasPromptedThisLaunch())
            form = Form::systemSettings;
    }
    if (form == m_form)
        return;
    m_form = form;
    Q_EMIT formChanged();
}

void PermissionsPromptModel::updateChecking()
{
    // Without a model no check counts as running, so the title cannot stay at "Checking…" after
    // the model is taken away.
    const bool checking = m_model && m_model->permissions().isChecking();
    if (checking == m_isChecking)
        return;
    m_isChecking = checking;
    Q_EMIT isCheckingChanged();
}

void PermissionsPromptModel::updateLastChecked()
{
    const QDateTime at = m_model ? m_model->permissions().lastCheckedAt() : QDateTime();
    // An invalid time means that no check has finished yet and gives an empty text.
    QString text = at.isValid() ? QStringLiteral("Checked ") + Formatters::clockTime(at) : QString();
    if (text == m_lastCheckedText)
        return;
    m_lastCheckedText = std::move(text);
    Q_EMIT lastCheckedTextChanged();
}
