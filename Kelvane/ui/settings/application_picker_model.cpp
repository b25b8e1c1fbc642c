/*
 * Turns the game detector's running applications into rows a QML list can show. The detector
 * drives it: its snapshot signal leads to rebuild, which filters and sorts through entries and
 * replaces the rows only if they differ. Refreshing merely asks the detector; new rows come back
 * by that same signal.
 */
#include "Kelvane/ui/settings/application_picker_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/ui/settings/games_pane_model.h"

#include <QSet>

ApplicationPickerModel::ApplicationPickerModel(QObject *parent)
    : QObject(parent)
{ }

ApplicationPickerModel::~ApplicationPickerModel() = default;

QVariantMap ApplicationPickerModel::texts()
{
    return {
        {QStringLiteral("header"), QStringLiteral("Running apps")},
        {QStringLiteral("refresh"), QStringLiteral("Refresh")},
        {QStringLiteral("empty"), QStringLiteral("No selectable running apps found.")},
    };
}

void ApplicationPickerModel::setAppModel(AppModel *model)
{
    // The first non-null model stays, so the detector is connected only once; later calls do
    // nothing.
    if (m_model || !model)
        return;
    m_model = model;
    GameDetector &games = model->games();
    connect(&games, &GameDetector::runningApplicationsChanged, this, &ApplicationPickerModel::rebuild);
    connect(&games, &GameDetector::isRefreshingChanged, this, &ApplicationPickerModel::canRefreshChanged);
    rebuild();
    Q_EMIT appModelChanged();
    Q_EMIT canRefreshChanged();
}

std::vector<SelectedGame> ApplicationPickerModel::entries(const std::vector<GameApplication> &running)
{
    std::vector<SelectedGame> result;
    QSet<QString> seen;
    for (const GameApplication &application : running) {
        // The presence test must come before the dereference, as the identifier is optional.
        if (!application.isRegular || !application.bundleIdentifier || application.bundleIdentifier->isEmpty())
            continue;
        if (seen.contains(*application.bundleIdentifier))
            continue;
        // Later processes with the same identifier are dropped whatever their name, so the first
        // in the snapshot supplies it: "a.b" as One, then "a.b" as Two, gives just One.
        seen.insert(*application.bundleIdentifier);
        result.push_back(SelectedGame {*application.bundleIdentifier, application.name});
    }
    GamesPaneModel::sortByName(result);
    return result;
}

void ApplicationPickerModel::rebuild()
{
    QVariantList rows;
    if (m_model) {
        for (const SelectedGame &entry : entries(m_model->games().runningApplications())) {
            rows << QVariantMap {
                {QStringLiteral("bundleIdentifier"), entry.bundleIdentifier},
                {QStringLiteral("name"), Formatters::isolated(entry.name)},
                {QStringLiteral("icon"), entry.isInstalled() ? GamesPaneModel::iconSource(entry.bundleIdentifier) : QString()},
            };
        }
    }
    // An unchanged snapshot stays silent, so views bound to the list need not rebuild their rows.
    if (rows == m_applications)
        return;
    m_applications = rows;
    Q_EMIT applicationsChanged();
}

bool ApplicationPickerModel::canRefresh() const
{
    // False without a model as well as during a refresh; the isRefreshingChanged connection makes
    // bindings ask again.
    return m_model && !m_model->games().isRefreshing();
}

void ApplicationPickerModel::appear()
{
    refresh();
}

void ApplicationPickerModel::refresh()
{
    if (m_model)
        m_model->games().refresh();
}
