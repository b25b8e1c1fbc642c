/*
 * Presents the game detector's session options, remembered rules and detected windows to QML, and
 * runs the dialog that names a session. Options and rules are not cached: getters read the
 * detector, setters write back to it, and its signals are passed on. Window rows are cached and
 * rebuilt when the sessions or the detected games change. Naming is a small state of its own:
 * openNaming fills the draft name, the remember switch and the chosen window, and then either
 * cancelNaming or confirmNaming clears the window.
 */
#include "Kelvane/ui/settings/game_sessions_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/games/game_detector.h"

#include <QUuid>

#include <algorithm>

GameSessionsModel::GameSessionsModel(QObject *parent)
    : QObject(parent)
{ }

GameSessionsModel::~GameSessionsModel() = default;

QVariantMap GameSessionsModel::texts()
{
    return {
        {QStringLiteral("header"), PlatformTexts::wineSessionsHeader.shown()},
        {QStringLiteral("geforceNow"), QStringLiteral("Detect GeForce NOW sessions")},
        {QStringLiteral("appWindow"), QStringLiteral("Automatically buffer the GeForce NOW window")},
        {QStringLiteral("appWindowNote"), PlatformTexts::geforceNowAppWindowNote.shown()},
        {QStringLiteral("whisky"), PlatformTexts::detectWineWindows.shown()},
        {QStringLiteral("whiskyNote"), PlatformTexts::sessionDetectionNote.shown()},
        {QStringLiteral("recognized"), QStringLiteral("Recognized")},
        {QStringLiteral("rememberedTitles"), QStringLiteral("Remembered game titles")},
        {QStringLiteral("forget"), QStringLiteral("Forget")},
        {QStringLiteral("sheetTitle"), QStringLiteral("Name this game session")},
        {QStringLiteral("gameNamePlaceholder"), QStringLiteral("Game name")},
        {QStringLiteral("rememberTitle"), QStringLiteral("Remember this window title for future sessions")},
        {QStringLiteral("transientNote"), QStringLiteral("This name applies only while the current game window stays open.")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("useThisGame"), QStringLiteral("Use this game")},
    };
}

// Accepts the first non-null model and ignores any later one, so the connections below are made
// once. The signals at the end make bindings evaluated before the model arrived read again.
void GameSessionsModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    GameDetector &games = model->games();
    connect(&games, &GameDetector::sessionOptionsChanged, this, [this] {
        Q_EMIT optionsChanged();
        // canRefresh depends on two of the options as well as on the refresh state, so both
        // connections announce it.
        Q_EMIT canRefreshChanged();
    });
    connect(&games, &GameDetector::sessionStatusTextChanged, this, &GameSessionsModel::statusTextChanged);
    connect(&games, &GameDetector::isRefreshingChanged, this, [this] {
        Q_EMIT isRefreshingChanged();
        Q_EMIT canRefreshChanged();
    });
    connect(&games, &GameDetector::sessionsChanged, this, &GameSessionsModel::rebuildWindows);
    // A row's isRecognized comes from the detected games, so it can change while the windows
    // themselves stay the same.
    connect(&games, &GameDetector::detectedGamesChanged, this, &GameSessionsModel::rebuildWindows);
    rebuildWindows();
    Q_EMIT appModelChanged();
    Q_EMIT optionsChanged();
    Q_EMIT statusTextChanged();
    Q_EMIT isRefreshingChanged();
    Q_EMIT canRefreshChanged();
}

bool GameSessionsModel::geforceNow() const
{
    return m_model && m_model->games().sessionOptions().geforceNow;
}

bool GameSessionsModel::whisky() const
{
    return m_model && m_model->games().sessionOptions().whisky;
}

bool GameSessionsModel::geforceNowAppWindow() const
{
    return m_model && m_model->games().sessionOptions().geforceNowAppWindow;
}

void GameSessionsModel::setGeforceNow(bool on)
{
    // Each of the three setters passes the current value of the other two, so only its own option
    // changes.
    changeOptions(on, whisky(), geforceNowAppWindow());
}

void GameSessionsModel::setWhisky(bool on)
{
    changeOptions(geforceNow(), on, geforceNowAppWindow());
}

void GameSessionsModel::setGeforceNowAppWindow(bool on)
{
    changeOptions(geforceNow(), whisky(), on);
}

// The whole value goes through the detector's setter, which stores it and
// refreshes; an unchanged value does nothing there.
void GameSessionsModel::changeOptions(bool geforceNow, bool whisky, bool appWindow)
{
    if (!m_model)
        return;
    // Starts from a copy of the current options so that the fields not set here, such as the
    // remembered rules, survive the write.
    GameSessionOptions options = m_model->games().sessionOptions();
    options.geforceNow = geforceNow;
    options.whisky = whisky;
    options.geforceNowAppWindow = appWindow;
    m_model->games().setSessionOptions(options);
}

QString GameSessionsModel::statusText() const
{
    return m_model ? m_model->games().sessionStatusText() : QString();
}

bool GameSessionsModel::isRefreshing() const
{
    return m_model && m_model->games().isRefreshing();
}

QString GameSessionsModel::refreshTitle() const
{
    return isRefreshing() ? QStringLiteral("Checking…") : QStringLiteral("Refresh sessions");
}

bool GameSessionsModel::canRefresh() const
{
    // The app window option alone is not enough: with geforceNow and whisky both off there is
    // nothing to refresh, whatever the third says.
    return m_model && !isRefreshing() && (geforceNow() || whisky());
}

QVariantList GameSessionsModel::rules() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const GameSessionRule &rule : m_model->games().sessionOptions().rules)
        rows << QVariantMap {{QStringLiteral("id"), rule.id.toString(QUuid::WithoutBraces)}, {QStringLiteral("gameName"), rule.gameName}};
    return rows;
}

QString GameSessionsModel::displayTitle(const GameSessionWindow &window)
{
    // The kind is tested first, so a whisky window never reaches the GeForce wording. A client
    // window gets its fixed text even when it has a meaningful title; other windows show their
    // title, or a generic name without one.
    if (window.kind == GameSessionKind::whisky)
        return window.meaningfulTitle().value_or(PlatformTexts::wineGame.shown());
    if (window.isGeForceClientWindow())
        return QStringLiteral("GeForce NOW window · menus included");
    return window.meaningfulTitle().value_or(QStringLiteral("GeForce NOW session"));
}

void GameSessionsModel::rebuildWindows()
{
    QVariantList rows;
    if (m_model) {
        const GameDetector &games = m_model->games();
        for (const GameSessionWindow &window : games.sessions().windows) {
            const QString id = window.id();
            // Recognized means that some detected game was found through this very window, matched
            // by id; games without a session window are skipped before the id is read.
            const bool recognized = std::ranges::any_of(
                games.detectedGames(), [&](const DetectedGame &game) { return game.sessionWindow && game.sessionWindow->id() == id; });
            const bool isWhisky = window.kind == GameSessionKind::whisky;
            rows << QVariantMap {
                {QStringLiteral("id"), id},
                {QStringLiteral("displayTitle"), displayTitle(window)},
                {QStringLiteral("kindLabel"), isWhisky ? PlatformTexts::wineKind.shown() : QStringLiteral("GeForce NOW")},
                {QStringLiteral("isRecognized"), recognized},
                {QStringLiteral("buttonTitle"), isWhisky ? QStringLiteral("Confirm / name…") : QStringLiteral("Name session…")},
            };
        }
    }
    // Compares whole rows, so a change of title or recognition counts, while a repeated identical
    // snapshot does not disturb the view.
    if (rows == m_windows)
        return;
    m_windows = rows;
    Q_EMIT windowsChanged();
}

QString GameSessionsModel::namingTitle() const
{
    // Empty while nothing is being named, which differs from a chosen window without a title: that
    // one gets the explanatory sentence.
    if (!m_naming)
        return {};
    return m_naming->meaningfulTitle().value_or(QStringLiteral("This window does not expose a game title."));
}

bool GameSessionsModel::namingHasTitle() const
{
    return m_naming && m_naming->meaningfulTitle().has_value();
}

void GameSessionsModel::setGameName(const QString &name)
{
    if (name == m_gameName)
        return;
    m_gameName = name;
    Q_EMIT gameNameChanged();
}

void GameSessionsModel::setRemember(bool on)
{
    if (on == m_remember)
        return;
    m_remember = on;
    Q_EMIT rememberChanged();
}

void GameSessionsModel::refresh()
{
    // Checked again here, so a call that arrives during a refresh or with both kinds off is
    // dropped.
    if (m_model && canRefresh())
        m_model->games().refresh();
}

void GameSessionsModel::forget(const QString &ruleID)
{
    // Text that is not a valid UUID becomes the null QUuid and is still passed on to the detector.
    if (m_model)
        m_model->games().forgetSessionRule(QUuid(ruleID));
}

// Prepares the dialog for one listed window. The row may be older than the detector's current
// sessions, so an id no longer found there opens nothing and leaves the earlier draft as it was.
void GameSessionsModel::openNaming(const QString &windowID)
{
    if (!m_model)
        return;
    const GameDetector &games = m_model->games();
    const auto window = std::ranges::find_if(games.sessions().windows, [&](const GameSessionWindow &w) { return w.id() == windowID; });
    if (window == games.sessions().windows.end())
        return;
    const auto detected = std::ranges::find_if(
        games.detectedGames(), [&](const DetectedGame &game) { return game.sessionWindow && game.sessionWindow->id() == windowID; });
    const std::optional<QString> title = window->meaningfulTitle();
    // The name already given to the detected game wins over the window title. A window titled
    // "Foo" detected as "Bar" starts with "Bar"; undetected it starts with "Foo", and without a
    // title it starts empty.
    setGameName(detected != games.detectedGames().end() ? detected->name : title.value_or(QString()));
    // Remembering starts on only for a whisky window with a title; GeForce NOW windows start with
    // it off, titled or not.
    setRemember(window->kind == GameSessionKind::whisky && title.has_value());
    // Comes last, so that by the time namingChanged is heard the draft name and the switch already
    // belong to this window. The window is copied, so later snapshots do not alter the one being
    // named.
    setNaming(*window);
}

void GameSessionsModel::cancelNaming()
{
    // The draft name and the switch keep their values; the next openNaming that finds its window
    // overwrites them.
    setNaming(std::nullopt);
}

void GameSessionsModel::confirmNaming()
{
    if (!m_naming || !canConfirm())
        return;
    // Window and name are copied first because setNaming clears the stored window, and handlers of
    // its signal may change the draft.
    const GameSessionWindow window = *m_naming;
    const QString name = m_gameName;
    // Remembering needs a title; the switch is off and disabled without one.
    const bool remember = m_remember && window.meaningfulTitle().has_value();
    // Naming ends before the detector is told, so any signals it sends in answer find no window
    // still being named.
    setNaming(std::nullopt);
    if (m_model)
        m_model->games().confirmSession(window, name, remember);
}

void GameSessionsModel::setNaming(const std::optional<GameSessionWindow> &window)
{
    // Opening the window already being named announces nothing here, though openNaming has by then
    // reset the name and the switch.
    if (window == m_naming)
        return;
    m_naming = window;
    Q_EMIT namingChanged();
}
