/*
 * Mirrors the settings store into two row lists, a profile label and a duration label, and writes
 * the panel's choices back to the store. The store's change signals lead to updateProfiles() and
 * updateChips(), which rebuild their rows whole and leave it to the list models to find the
 * differences. The actions don't touch the rows themselves: they change the store, and the display
 * follows from its signals. Naming a profile runs through a dialog whose answer comes back to
 * answerNaming().
 */
#include "Kelvane/ui/menubar/panel_profiles_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/clips/clip.h"

#include <QQuickWindow>
#include <QWindow>

#include <algorithm>
#include <utility>

PanelProfilesModel::PanelProfilesModel(QObject *parent)
    : QObject(parent)
    , m_profiles(new PanelListModel({"profileID", "name", "isChecked"}, this))
    , m_chips(new PanelListModel({"seconds", "title", "help", "selected"}, this))
{
    // The chips are there before a model is set; the selection then follows a default
    // ReplayDuration.
    updateChips();
}

PanelProfilesModel::~PanelProfilesModel() = default;

void PanelProfilesModel::setAppModel(AppModel *model)
{
    // Null and any later model are ignored while the first one lives, so the store is never
    // connected twice.
    if (m_model || !model)
        return;
    m_model = model;
    SettingsStore &settings = model->settings();
    for (auto signal :
        {&SettingsStore::profilesChanged, &SettingsStore::activeProfileIDChanged, &SettingsStore::matchesActiveProfileChanged})
        connect(&settings, signal, this, &PanelProfilesModel::updateProfiles);
    connect(&settings, &SettingsStore::replayDurationChanged, this, &PanelProfilesModel::updateChips);
    Q_EMIT appModelChanged();
    // The store sends no signal for the state it already has, so both lists are read once here.
    updateProfiles();
    updateChips();
}

void PanelProfilesModel::setShell(ShellContext *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    Q_EMIT shellChanged();
}

void PanelProfilesModel::setProfileName(const QString &name)
{
    if (m_profileName == name)
        return;
    m_profileName = name;
    Q_EMIT profileNameChanged();
}

void PanelProfilesModel::setIsNamingProfile(bool value)
{
    if (m_isNamingProfile == value)
        return;
    m_isNamingProfile = value;
    Q_EMIT isNamingProfileChanged();
}

// Builds the menu's label and rows together. With an active profile named "Stream", the label is
// "Stream" while the settings match it and "Stream (edited)" once they don't; an id that no stored
// profile carries leaves "Custom".
void PanelProfilesModel::updateProfiles()
{
    QString name = QStringLiteral("Custom");
    QList<QVariantMap> rows;
    if (m_model) {
        const SettingsStore &settings = m_model->settings();
        const std::optional<QUuid> &active = settings.activeProfileID();
        const bool matches = settings.matchesActiveProfile();
        const std::vector<CaptureProfile> &profiles = settings.profiles();
        if (active) {
            const auto found = std::ranges::find(profiles, *active, &CaptureProfile::id);
            if (found != profiles.end())
                name = matches ? found->name : found->name + QStringLiteral(" (edited)");
        }
        // The check mark needs both the active id and matching settings, so after an edit no row
        // is checked although the label still names the profile.
        for (const CaptureProfile &profile : profiles) {
            rows.append({
                {QStringLiteral("profileID"), profile.id.toString(QUuid::WithoutBraces)},
                {QStringLiteral("name"), profile.name},
                {QStringLiteral("isChecked"), matches && active == profile.id},
            });
        }
    }
    m_profiles->assign(std::move(rows));
    // The exchange stores the new name and yields the old one for the comparison. The signal
    // covers the label only; the rows are announced by their own list model.
    if (std::exchange(m_activeProfileName, name) != name)
        Q_EMIT profilesChanged();
}

void PanelProfilesModel::updateChips()
{
    const ReplayDuration current = m_model ? m_model->settings().replayDuration() : ReplayDuration {};
    QList<QVariantMap> rows;
    for (const int seconds : ReplayDuration::presets) {
        const ReplayDuration preset {seconds};
        rows.append({
            {QStringLiteral("seconds"), seconds},
            {QStringLiteral("title"), preset.shortLabel()},
            {QStringLiteral("help"), QStringLiteral("Keep the last ") + preset.label()},
            {QStringLiteral("selected"), preset == current},
        });
    }
    m_chips->assign(std::move(rows));
    // A preset length is already shown by its selected chip, so the label stays empty for it; any
    // other length selects no chip and needs the label.
    const bool isPreset = std::ranges::find(ReplayDuration::presets, current.rawValue) != ReplayDuration::presets.end();
    const QString label = isPreset ? QString() : current.label();
    if (std::exchange(m_durationLabel, label) != label)
        Q_EMIT durationLabelChanged();
}

void PanelProfilesModel::applyProfile(const QString &id)
{
    if (!m_model)
        return;
    // Text that is no UUID parses to a null id, which is refused below even if a stored profile
    // had a null id.
    const QUuid uuid(id);
    const std::vector<CaptureProfile> &profiles = m_model->settings().profiles();
    const auto found = std::ranges::find(profiles, uuid, &CaptureProfile::id);
    // A copy is passed, so the profile being applied does not depend on the store's list while the
    // store changes.
    if (!uuid.isNull() && found != profiles.end())
        m_model->settings().apply(CaptureProfile(*found));
}

// Without a shell or its dialogs nothing happens, and the naming flag stays down. While one alert
// is up, further calls are ignored.
void PanelProfilesModel::beginNamingProfile(QObject *anchor)
{
    if (m_isNamingProfile)
        return;
    DialogService *dialogs = m_shell ? m_shell->dialogs() : nullptr;
    if (!dialogs)
        return;
    // Raised before the alert is shown, so that an answer arriving at once still finds it up and
    // can lower it.
    setIsNamingProfile(true);
    dialogs->showTextAlert(
        {
            .title = QStringLiteral("Save Profile"),
            .message
            = QStringLiteral("Stores the current resolution, frame rate, codec, audio, replay length, and compression settings together."),
            .placeholder = QStringLiteral("Name"),
            .text = m_profileName,
            .buttons = {QStringLiteral("Cancel"), QStringLiteral("Save")},
            .defaultButton = saveButton,
            .cancelButton = cancelButton,
        },
        DialogService::windowOf(anchor), [self = QPointer(this)](int button, const QString &text) {
            // The alert may outlast this model; the guarded pointer is then null and the answer is
            // dropped.
            if (self)
                self->answerNaming(button, text);
        });
}

void PanelProfilesModel::answerNaming(int button, const QString &text)
{
    // The text goes into the field first because saveProfile() reads the name from there. Any
    // button other than Save counts as cancelling and empties the field.
    setProfileName(text);
    if (button == saveButton)
        saveProfile();
    else
        setProfileName(QString());
    setIsNamingProfile(false);
}

void PanelProfilesModel::saveProfile()
{
    if (!m_model)
        return;
    const QString name = trimmedSpaces(m_profileName);
    if (name.isEmpty())
        return;
    SettingsStore &settings = m_model->settings();
    const CaptureProfile profile = settings.makeProfile(name);
    std::vector<CaptureProfile> profiles = settings.profiles();
    profiles.push_back(profile);
    // The list is stored before the active id. The other way round, the id would for a moment name
    // no stored profile and the label could fall back to "Custom".
    settings.setProfiles(profiles);
    settings.setActiveProfileID(profile.id);
    setProfileName(QString());
}

void PanelProfilesModel::chooseDuration(int seconds)
{
    // The check against the presets comes first because the value is handed in from QML and could
    // be any number.
    if (m_model && std::ranges::find(ReplayDuration::presets, seconds) != ReplayDuration::presets.end())
        m_model->settings().setReplayDuration(ReplayDuration {seconds});
}

void PanelProfilesModel::manageProfiles()
{
    if (m_shell)
        m_shell->openWindow(QStringLiteral("settings"));
}
