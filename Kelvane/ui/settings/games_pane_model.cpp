/*
 * Backs a settings pane by turning the settings store, the game detector and the installed-game
 * catalogue into texts and row lists, and by sending the user's choices back to them.
 * setAppModel() wires the sources' signals once. From then on a change at a source either re-emits
 * a pane signal, after which the getters read the source afresh, or rebuilds one of the two cached
 * row lists. Edits do not touch those lists: they go to the settings or the catalogue, and the
 * change comes back through the same signals. The dialogs also need the shell, and their answers
 * arrive later in callbacks.
 */
#include "Kelvane/ui/settings/games_pane_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "platform/core/utility_work.h"

#include <QCollator>
#include <QLocale>
#include <QQuickWindow>
#include <QUrl>

#include <algorithm>

namespace {

const QString windowDescription
    = QStringLiteral("Records just the game, cropped to its window. Overlays, chat windows, and your desktop stay out of the clip.");
const QString displayDescription = QStringLiteral("Records everything on screen, exactly as you see it.");

// The locale's time with hours, minutes and seconds, never a date.
QString timeWithSeconds(const QTime &time)
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // A short format that already has seconds is used as it is; inserting again would show them
    // twice.
    if (!format.contains(QLatin1String("s"))) {
        const qsizetype minutes = format.indexOf(QLatin1String("mm"));
        // The seconds go right behind the minutes, so an AM/PM marker stays last: in "h:mm AP" the
        // minutes start at 2, the insert lands at 4 and gives "h:mm:ss AP". Without "mm" there is
        // no place to insert, and the locale's long format is taken instead.
        if (minutes >= 0)
            format.insert(minutes + 2, QLatin1String(":ss"));
        else
            format = locale.timeFormat(QLocale::LongFormat);
    }
    return locale.toString(time, format);
}

} // namespace

GamesPaneModel::GamesPaneModel(QObject *parent)
    : QObject(parent)
{ }

GamesPaneModel::~GamesPaneModel() = default;

// The property is declared CONSTANT, so bindings do not follow changes: a text that depends on
// state needs a getter and a signal of its own, as refreshTitle() has.
QVariantMap GamesPaneModel::texts()
{
    return {
        {QStringLiteral("whatToRecord"), QStringLiteral("What to record")},
        {QStringLiteral("capture"), QStringLiteral("Capture")},
        {QStringLiteral("windowNote"), QStringLiteral("Ombrix waits for a game window. It never switches to the display automatically.")},
        {QStringLiteral("gameDetection"), QStringLiteral("Game detection")},
        {QStringLiteral("installedGames"), QStringLiteral("Installed games")},
        {QStringLiteral("installedHint"),
            QStringLiteral("Choose a games folder for another library, or use Add App below for an unrecognized title.")},
        {QStringLiteral("chooseFolder"), QStringLiteral("Choose Games Folder…")},
        {QStringLiteral("chooseFolderNote"),
            QStringLiteral(
                "Choose a folder containing games, or Steam's library folder. Apps in a chosen folder are listed for you to add.")},
        {QStringLiteral("reconnect"), QStringLiteral("Reconnect…")},
        {QStringLiteral("add"), QStringLiteral("Add")},
        {QStringLiteral("added"), QStringLiteral("Added")},
        {QStringLiteral("running"), QStringLiteral("Running")},
        {QStringLiteral("myGames"), QStringLiteral("My games")},
        {QStringLiteral("noGames"), QStringLiteral("No games added")},
        {QStringLiteral("noGamesNote"),
            QStringLiteral("Ombrix still detects games automatically. Add apps here when it misses one, or to be certain about a title you "
                           "care about.")},
        {QStringLiteral("addApp"), QStringLiteral("Add App…")},
        {QStringLiteral("addRunningApp"), QStringLiteral("Add Running App")},
        {QStringLiteral("remove"), QStringLiteral("Remove")},
        {QStringLiteral("footer"),
            QStringLiteral("These apps are always recognized as games. Your Buffering setting controls when recording starts.")},
    };
}

void GamesPaneModel::setAppModel(AppModel *model)
{
    // A null model leaves the pane unset, so a later call can still succeed. Once a model is held,
    // further calls do nothing, which keeps each connection below from being made twice.
    if (m_model || !model)
        return;
    m_model = model;
    SettingsStore &settings = model->settings();
    GameDetector &games = model->games();
    InstalledGameCatalog &catalog = model->gameCatalog();
    connect(&settings, &SettingsStore::captureModeChanged, this, &GamesPaneModel::captureModeChanged);
    connect(&settings, &SettingsStore::bufferPolicyChanged, this, &GamesPaneModel::bufferPolicyChanged);
    // Both lists depend on the chosen games: one shows them, the other marks its rows as added.
    connect(&settings, &SettingsStore::selectedGamesChanged, this, [this] {
        rebuildMyGames();
        rebuildInstalledGames();
    });
    connect(&games, &GameDetector::currentGameChanged, this, &GamesPaneModel::detectionChanged);
    // runningIdentifiers() draws on both of these detector lists, so a change in either one can
    // alter the running mark in both row lists.
    for (const auto changed : {&GameDetector::runningApplicationsChanged, &GameDetector::detectedGamesChanged}) {
        connect(&games, changed, this, [this] {
            rebuildMyGames();
            rebuildInstalledGames();
        });
    }
    connect(&games, &GameDetector::sessionOptionsChanged, this, &GamesPaneModel::sessionOptionsChanged);
    // Detector and catalogue refresh independently, but the pane shows one combined state. The
    // signal goes out only when the combination flips: if the detector ends while the catalogue
    // still scans, isRefreshing() stays true and nothing is sent. The second one to end sends it.
    auto refreshingChanged = [this] {
        if (isRefreshing() == m_wasRefreshing)
            return;
        m_wasRefreshing = isRefreshing();
        Q_EMIT isRefreshingChanged();
    };
    connect(&games, &GameDetector::isRefreshingChanged, this, refreshingChanged);
    connect(&catalog, &InstalledGameCatalog::isRefreshingChanged, this, refreshingChanged);
    connect(&catalog, &InstalledGameCatalog::gamesChanged, this, [this] {
        rebuildInstalledGames();
        Q_EMIT catalogChanged();
    });
    connect(&catalog, &InstalledGameCatalog::lastRefreshedAtChanged, this, &GamesPaneModel::catalogChanged);
    connect(&catalog, &InstalledGameCatalog::foldersChanged, this, &GamesPaneModel::catalogChanged);
    connect(&catalog, &InstalledGameCatalog::messagesChanged, this, &GamesPaneModel::catalogChanged);
    // The starting value must be taken here, since a refresh may already be under way; otherwise
    // its end would look like no change and the signal would be missed.
    m_wasRefreshing = isRefreshing();
    rebuildMyGames();
    rebuildInstalledGames();
    // The getters answered with defaults until now, so every group of bindings has to read again.
    // The two row lists are missing here because their rebuilds above send their own signals when
    // there are rows to show.
    Q_EMIT appModelChanged();
    Q_EMIT captureModeChanged();
    Q_EMIT detectionChanged();
    Q_EMIT isRefreshingChanged();
    Q_EMIT catalogChanged();
    Q_EMIT bufferPolicyChanged();
    Q_EMIT sessionOptionsChanged();
}

// The shell may come before or after the model and may be exchanged, because the dialog methods
// look it up on each call.
void GamesPaneModel::setShell(ShellContext *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    Q_EMIT shellChanged();
}

// Without a model the answer is index 0, the first entry of captureModeOptions().
int GamesPaneModel::captureMode() const
{
    return m_model ? int(m_model->settings().captureMode()) : 0;
}

// The index is cast straight to CaptureMode, so the order of captureModeOptions() must match the
// enum's values. With two options 0 and 1 pass; -1, which a view may send for no choice, and 2 are
// ignored.
void GamesPaneModel::setCaptureMode(int index)
{
    if (!m_model || index < 0 || index >= int(captureModeOptions().size()))
        return;
    m_model->settings().setCaptureMode(CaptureMode(index));
}

QStringList GamesPaneModel::captureModeOptions()
{
    return {QStringLiteral("Game window only"), QStringLiteral("Entire display")};
}

QString GamesPaneModel::captureModeDescription() const
{
    return showsWindowNote() ? windowDescription : displayDescription;
}

bool GamesPaneModel::showsWindowNote() const
{
    return CaptureMode(captureMode()) == CaptureMode::gameWindow;
}

QString GamesPaneModel::detectedText() const
{
    if (m_model && m_model->games().currentGame())
        return QStringLiteral("Detected: ") + Formatters::isolated(m_model->games().currentGame()->name);
    return QStringLiteral("No running game detected");
}

QString GamesPaneModel::detectedSymbol() const
{
    return m_model && m_model->games().currentGame() ? QStringLiteral("gamecontroller.fill") : QStringLiteral("gamecontroller");
}

// True from the first start to the last end of the two refreshes.
bool GamesPaneModel::isRefreshing() const
{
    return m_model && (m_model->games().isRefreshing() || m_model->gameCatalog().isRefreshing());
}

QString GamesPaneModel::refreshTitle() const
{
    return isRefreshing() ? QStringLiteral("Refreshing…") : QStringLiteral("Refresh games");
}

QString GamesPaneModel::installedSummary() const
{
    // This test also covers the dereference of the optional time further down.
    if (!m_model || !m_model->gameCatalog().lastRefreshedAt())
        return {};
    const InstalledGameCatalog &catalog = m_model->gameCatalog();
    // The number is written without group separators, so a summary may read "1200 installed games
    // found · Checked 14:05:09". The time follows the locale.
    return QString::number(catalog.games().size()) + QStringLiteral(" installed games found · Checked ")
        + timeWithSeconds(catalog.lastRefreshedAt()->time());
}

QString GamesPaneModel::manualNote() const
{
    if (!m_model || m_model->settings().bufferPolicy() != BufferPolicy::manual)
        return {};
    return QStringLiteral("Manual buffering is on. Detecting a game does not start recording.");
}

// A QSet has no fixed order, so the identifiers are sorted to give equal selections equal lists.
QStringList GamesPaneModel::selection() const
{
    QStringList chosen(m_selection.begin(), m_selection.end());
    chosen.sort();
    return chosen;
}

// Three cases, tested in this order: session detection off gives no footer, whatever the window
// option says; the window option on gives the note about launcher and menus; otherwise the text
// points to that option.
QString GamesPaneModel::sessionsFooter() const
{
    if (!m_model || !m_model->games().sessionOptions().geforceNow)
        return {};
    if (m_model->games().sessionOptions().geforceNowAppWindow)
        return QStringLiteral("GeForce NOW window buffering is enabled and includes its launcher and menus.");
    return QStringLiteral("GeForce NOW recording waits for the game-stream window. Enable automatic GeForce NOW window buffering above if "
                          "your game stays in the main app.");
}

// The list grows with its rows until the limit: 5 games give 5 * 38 = 190, while 6 would give 228
// and are held at 220. An empty list has height 0.
int GamesPaneModel::installedListHeight() const
{
    return std::min(installedListLimit, installedRowHeight * int(m_installedGames.size()));
}

// Worded for an empty list, but the list itself is not tested here; whoever shows the text has to
// do that.
QString GamesPaneModel::installedEmptyText() const
{
    if (isRefreshing())
        return QStringLiteral("Looking for installed games…");
    return QStringLiteral("No recognized games found in accessible application folders or the default Steam library.");
}

QVariantList GamesPaneModel::folders() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    // The id is written as plain text that chooseGamesFolder() can parse back into a QUuid to
    // replace this very folder.
    for (const GameLibraryFolder &folder : m_model->gameCatalog().folders())
        rows << QVariantMap {{QStringLiteral("id"), folder.id.toString(QUuid::WithoutBraces)}, {QStringLiteral("name"), folder.name}};
    return rows;
}

QStringList GamesPaneModel::catalogMessages() const
{
    return m_model ? m_model->gameCatalog().messages() : QStringList();
}

// Builds the set anew from the detector on each call. The rebuild methods therefore fetch it once
// before their loop and look up each row in it.
QSet<QString> GamesPaneModel::runningIdentifiers() const
{
    QSet<QString> identifiers;
    if (!m_model)
        return identifiers;
    // Applications without an identifier are left out, as there is nothing to compare a game with.
    for (const GameApplication &application : m_model->games().runningApplications()) {
        if (application.bundleIdentifier)
            identifiers.insert(*application.bundleIdentifier);
    }
    // A game the user added runs also where only its program names it.
    for (const DetectedGame &game : m_model->games().detectedGames()) {
        if (game.wasChosenByUser && game.bundleIdentifier)
            identifiers.insert(*game.bundleIdentifier);
    }
    return identifiers;
}

bool GamesPaneModel::isRunning(const SelectedGame &game) const
{
    return isRunning(game.bundleIdentifier);
}

bool GamesPaneModel::isRunning(const QString &bundleIdentifier) const
{
    return runningIdentifiers().contains(bundleIdentifier);
}

// The identifier is percent-encoded so that it stays one piece of the URL: "a/b" becomes "a%2Fb"
// and adds no path level. The encoded form is pure ASCII, which makes the Latin-1 conversion
// lossless.
QString GamesPaneModel::iconSource(const QString &bundleIdentifier)
{
    return QStringLiteral("image://gameicon/") + QString::fromLatin1(QUrl::toPercentEncoding(bundleIdentifier));
}

void GamesPaneModel::sortByName(std::vector<SelectedGame> &games)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that differ only in case compare as equal, and the stable sort then keeps them in the
    // order they had, so they do not swap places when another game is added.
    std::ranges::stable_sort(games, [&](const SelectedGame &a, const SelectedGame &b) { return collator.compare(a.name, b.name) < 0; });
}

// Makes all rows again and compares them with the cached ones. The detector may report changes
// that leave these rows alone, and then no signal is sent and the view keeps its items.
void GamesPaneModel::rebuildMyGames()
{
    QVariantList rows;
    if (m_model) {
        const QSet<QString> running = runningIdentifiers();
        for (const SelectedGame &game : m_model->settings().selectedGames()) {
            const bool installed = game.isInstalled();
            const bool isRunning = running.contains(game.bundleIdentifier);
            // Running wins: a game may run from a place the system does not list.
            const QString status = isRunning ? QStringLiteral("Running") : installed ? QString() : QStringLiteral("Not installed");
            // The icon URL is given only for installed games, even when the game is running: one
            // that runs without being installed gets the status "Running" and an empty icon.
            rows << QVariantMap {
                {QStringLiteral("bundleIdentifier"), game.bundleIdentifier},
                {QStringLiteral("name"), Formatters::isolated(game.name)},
                {QStringLiteral("isInstalled"), installed},
                {QStringLiteral("isRunning"), isRunning},
                {QStringLiteral("status"), status},
                {QStringLiteral("icon"), installed ? iconSource(game.bundleIdentifier) : QString()},
            };
        }
    }
    if (rows == m_myGames)
        return;
    m_myGames = rows;
    Q_EMIT myGamesChanged();
}

// Works like rebuildMyGames(), but takes its rows from the catalogue and uses the user's games
// only for the added mark.
void GamesPaneModel::rebuildInstalledGames()
{
    QVariantList rows;
    if (m_model) {
        const QSet<QString> running = runningIdentifiers();
        // Collected before the loop so that each catalogue row needs one set lookup instead of a
        // walk through the user's list.
        QSet<QString> added;
        for (const SelectedGame &game : m_model->settings().selectedGames())
            added.insert(game.bundleIdentifier);
        for (const InstalledGame &installed : m_model->gameCatalog().games()) {
            rows << QVariantMap {
                {QStringLiteral("bundleIdentifier"), installed.game.bundleIdentifier},
                {QStringLiteral("name"), Formatters::isolated(installed.game.name)},
                {QStringLiteral("isRunning"), running.contains(installed.game.bundleIdentifier)},
                {QStringLiteral("isAdded"), added.contains(installed.game.bundleIdentifier)},
            };
        }
    }
    // installedGamesChanged also drives the list's height, so equal rows spare the layout too.
    if (rows == m_installedGames)
        return;
    m_installedGames = rows;
    Q_EMIT installedGamesChanged();
}

// Games are told apart by identifier alone: a listed identifier under another name counts as a
// duplicate, and the stored name stays.
void GamesPaneModel::add(const SelectedGame &game)
{
    if (!m_model)
        return;
    // Works on a copy of the list and stores it back in one step, so the settings see the
    // finished, sorted order and not the append.
    std::vector<SelectedGame> games = m_model->settings().selectedGames();
    if (std::ranges::any_of(games, [&](const SelectedGame &listed) { return listed.bundleIdentifier == game.bundleIdentifier; }))
        return;
    games.push_back(game);
    sortByName(games);
    m_model->settings().setSelectedGames(games);
}

// An empty identifier is turned away because the identifier is the key by which rows are selected,
// removed and matched with running games.
void GamesPaneModel::add(const QString &bundleIdentifier, const QString &name)
{
    if (bundleIdentifier.isEmpty())
        return;
    add(SelectedGame {bundleIdentifier, name});
}

void GamesPaneModel::addFromFilePicker(QObject *anchor)
{
    if (!m_shell || !m_shell->dialogs())
        return;
    m_shell->dialogs()->showFilesDialog(
        {
            .title = QStringLiteral("Choose the games Ombrix should watch for."),
            .acceptLabel = QStringLiteral("Add"),
            .startFolder = QUrl::fromLocalFile(applicationsFolder),
            .nameFilters = {QStringLiteral("Applications (*.desktop)")},
        },
        DialogService::windowOf(anchor), [self = QPointer(this)](const QList<QUrl> &chosen) {
            // The pane may be gone by the time the user answers the dialog, hence the QPointer in
            // place of a bare this.
            if (!self)
                return;
            QStringList paths;
            // Only local files have a path to read an application from; other URLs are dropped.
            for (const QUrl &url : chosen) {
                if (url.isLocalFile())
                    paths.append(url.toLocalFile());
            }
            self->addApplicationFiles(paths);
        });
}

void GamesPaneModel::addApplicationFiles(const QStringList &paths)
{
    // Each add() reads the stored list again, so the same application given twice in one call is
    // added once.
    for (const QString &path : paths) {
        if (const auto game = SelectedGame::fromApplication(path))
            add(*game);
    }
}

void GamesPaneModel::removeSelected()
{
    if (!m_model)
        return;
    std::vector<SelectedGame> games = m_model->settings().selectedGames();
    // The games must be filtered before the selection is cleared, since the filter reads
    // m_selection. Clearing comes before the store so that no removed identifier is still selected
    // when the rows are rebuilt.
    std::erase_if(games, [&](const SelectedGame &game) { return m_selection.contains(game.bundleIdentifier); });
    setSelection({});
    m_model->settings().setSelectedGames(games);
}

// With a and b selected, an extending click on b leaves a, and one on c gives a, b and c. A plain
// click on b leaves just b, even if it was selected before.
void GamesPaneModel::selectRow(const QString &bundleIdentifier, bool extend)
{
    QSet<QString> selection = extend ? m_selection : QSet<QString>();
    if (extend && selection.contains(bundleIdentifier))
        selection.remove(bundleIdentifier);
    else
        selection.insert(bundleIdentifier);
    setSelection(selection);
}

void GamesPaneModel::setSelection(const QSet<QString> &selection)
{
    if (selection == m_selection)
        return;
    // The rows stay: a new list would make every row's view again.
    m_selection = selection;
    Q_EMIT selectionChanged();
}

void GamesPaneModel::chooseGamesFolder(const QString &replacing, QObject *anchor)
{
    if (!m_shell || !m_shell->dialogs())
        return;
    // An empty or malformed id parses to a null QUuid. That becomes no replacement, and the chosen
    // folder is linked as a new one.
    const QUuid id(replacing);
    const std::optional<QUuid> replaced = id.isNull() ? std::nullopt : std::optional(id);
    m_shell->dialogs()->showFolderDialog(
        {
            .title = QStringLiteral("Choose a games folder or Steam library to scan."),
            .acceptLabel = QStringLiteral("Scan games"),
        },
        DialogService::windowOf(anchor), [self = QPointer(this), replaced](std::optional<QUrl> chosen) {
            // Dismissing the dialog gives no URL and changes nothing, so an earlier folder error
            // also stays.
            if (!self || !chosen || !chosen->isLocalFile() || chosen->toLocalFile().isEmpty())
                return;
            self->linkFolder(chosen->toLocalFile(), replaced);
        });
}

void GamesPaneModel::linkFolder(const QString &folder, const std::optional<QUuid> &replacing)
{
    if (!m_model)
        return;
    // Cleared before the link starts, so an old message does not stand beside a new attempt. It
    // also means that a second failure with the same text is signalled again.
    setFolderError({});
    // The link runs on even when the pane goes; its error is then not shown.
    UtilityWork::whenFinished(
        m_model->gameCatalog().link(folder, replacing), this, [this](const std::expected<void, InstalledGameCatalog::LinkError> &outcome) {
            // The kinds of link error are not told apart: each gives this one text, and success
            // leaves the error empty.
            if (!outcome)
                setFolderError(QStringLiteral("Could not save access to this folder. Choose it again."));
        });
}

void GamesPaneModel::setFolderError(const QString &error)
{
    if (error == m_folderError)
        return;
    m_folderError = error;
    Q_EMIT folderErrorChanged();
}

// Starts a new scan on each showing, without a check of how old the last one is.
void GamesPaneModel::appear()
{
    refresh();
}

void GamesPaneModel::refresh()
{
    if (!m_model)
        return;
    // Both together; each publishes its own state when it ends.
    m_model->games().refresh();
    m_model->gameCatalog().refresh();
}
