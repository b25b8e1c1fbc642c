/*
 * Keeps a current list of running games by joining two asynchronous reads: the running
 * applications, classified by rules, and the windows of streaming or Wine sessions. Workspace
 * notifications, a poll timer and changed settings all lead to refresh(), which holds one open
 * task and runs passes under it until one ends with nothing new asked for. Each pass collects its
 * inputs in a Pass, and publish() then compares the outcome with the members and signals the
 * differences. User confirmations and stored rules name session windows, and both are consulted
 * anew in each published pass.
 */
#include "Kelvane/games/game_detector.h"

#include "Kelvane/base/platform_texts.h"
#include "Kelvane/games/game_text.h"
#include "platform/core/notification_center.h"
#include "platform/core/user_defaults.h"
#include "platform/core/utility_work.h"
#include "platform/screen/workspace_events.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

using UtilityWork::whenFinished;

QString latin1(std::string_view text)
{
    // The length is passed explicitly because a string_view need not end in a null character.
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Session games are captured by their window, others by process and name. chooseCurrentGame()
// compares these targets to recognise the same game from one pass to the next.
CaptureTarget captureTarget(const DetectedGame &game)
{
    return game.sessionWindow ? game.sessionWindow->captureTarget() : CaptureTarget::applicationWindow(game.processIdentifier, game.name);
}

} // namespace

// The inputs and results of one pass, kept together so that publish() judges the games against the
// applications and options they were read with, not against members that may have changed
// meanwhile.
struct GameDetector::Pass
{
    std::vector<GameApplication> apps;
    GameSessionOptions options;
    GameDetectionResult result;
    GameSessionSnapshot snapshot;

    // The process of the first application marked active, or none when no application is.
    std::optional<pid_t> activeProcess() const
    {
        const auto active = std::ranges::find_if(apps, &GameApplication::isActive);
        return active == apps.end() ? std::nullopt : std::optional(active->processIdentifier);
    }
};

GameDetector::Sources GameDetector::Sources::system()
{
    return Sources {
        [] { return UtilityWork::run([] { return GameApplication::running(); }); },
        [](std::vector<GameApplication> apps, QSet<QString> selected) {
            // The work owns its copies of the list and the selection, so the detector may change
            // its own while the classification runs.
            return UtilityWork::run(
                [apps = std::move(apps), selected = std::move(selected)] { return GameDetectionRules::detect(apps, selected); });
        },
        [](GameSessionOptions options) {
            return UtilityWork::run([options = std::move(options)] { return GameSessionProvider::read(options); });
        },
    };
}

GameDetector::GameDetector(Sources sources, UserDefaults *defaults, GameSessionOptions sessionOptions, NotificationCenter &workspace,
    QObject *parent, std::chrono::milliseconds pollInterval)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_defaults(defaults)
    , m_observers(workspace)
    , m_pollInterval(pollInterval)
    , m_sessionOptions(std::move(sessionOptions))
{
    m_statusText = sessionStatusText();
    // Single-shot because the handler below restarts it. A repeating timer could fire during a
    // slow pass, and its refresh() would then force a further pass through m_needsRefresh.
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.setInterval(m_pollInterval);
    // The next wait begins when the poll's refresh has ended.
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { whenFinished(refresh(), this, [this] { m_pollTimer.start(); }); });
}

GameDetector::~GameDetector() = default;

void GameDetector::start()
{
    // A second call must not register the observers again, or each notification would ask for
    // several refreshes.
    if (m_isRunning)
        return;
    m_isRunning = true;
    for (const QString &name :
        {WorkspaceEvents::didLaunchApplication, WorkspaceEvents::didTerminateApplication, WorkspaceEvents::didActivateApplication})
        m_observers.observe(name, [this] { requestRefresh(); });
    m_pollTimer.start();
    requestRefresh();
}

// Does nothing before start(). The request is queued, so a caller finishes its own changes first,
// and several requests made in one turn are all delivered before the pass that the first of them
// queues.
void GameDetector::requestRefresh()
{
    if (!m_isRunning)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_isRunning)
                refresh();
        },
        Qt::QueuedConnection);
}

// Callers who arrive while a task is open get its future. Three calls in one turn give one pass:
// the first queues runPass(), the other two set m_needsRefresh, and runPass() clears it. A call
// made while that pass is reading leaves the flag set, so a second pass runs before the shared
// future finishes.
QFuture<void> GameDetector::refresh()
{
    if (m_refreshTask) {
        m_needsRefresh = true;
        return m_refreshTask->future();
    }
    m_refreshTask = std::make_shared<QPromise<void>>();
    m_refreshTask->start();
    setRefreshing(true);
    // The task starts in a later turn, so calls made together share its first pass.
    QMetaObject::invokeMethod(
        this, [this] { runPass(); }, Qt::QueuedConnection);
    return m_refreshTask->future();
}

void GameDetector::runPass()
{
    // Cleared before anything is read: requests up to here are served by this pass, later ones
    // need another.
    m_needsRefresh = false;
    whenFinished(m_sources.applications(), this, [this](const std::vector<GameApplication> &apps) {
        auto pass = std::make_shared<Pass>();
        pass->apps = apps;
        // A copy, which finishPass() compares with the member to notice options changed during the
        // reads.
        pass->options = m_sessionOptions;
        // Both reads are started before either is waited for, so they can overlap. With both
        // services off the session reader is not called at all.
        QFuture<GameDetectionResult> classification = m_sources.scanner(apps, m_selectedBundleIDs);
        QFuture<GameSessionSnapshot> sessions = pass->options.geforceNow || pass->options.whisky
            ? m_sources.sessionReader(pass->options)
            : QtFuture::makeReadyFuture(GameSessionSnapshot {});
        // The waits are nested only to join the two results; finishPass() runs once both are
        // there, whichever came first.
        whenFinished(classification, this, [this, pass, sessions](const GameDetectionResult &result) {
            pass->result = result;
            whenFinished(sessions, this, [this, pass](const GameSessionSnapshot &snapshot) {
                pass->snapshot = snapshot;
                finishPass(*pass);
            });
        });
    });
}

// Options are compared directly as well, because requestRefresh() leaves no flag before start().
void GameDetector::finishPass(const Pass &pass)
{
    // A pass whose inputs changed while it read publishes nothing.
    if (m_needsRefresh || m_sessionOptions != pass.options)
        m_needsRefresh = true;
    else
        publish(pass);
    // Tested again after publishing, since a slot or m_onChange called from publish() may have
    // asked for a refresh. The task stays open across the repeated pass, so its callers keep
    // waiting.
    if (m_needsRefresh) {
        runPass();
        return;
    }
    // The member is emptied before the promise finishes, so a refresh() made in response opens a
    // new task instead of joining a completed one. The local pointer keeps the promise alive until
    // then.
    const std::shared_ptr<QPromise<void>> task = std::move(m_refreshTask);
    m_refreshTask.reset();
    setRefreshing(false);
    task->finish();
}

// The order matters: sessions first, then the confirmations and owners that depend on them, then
// the game lists built from both, and the current game last, when the other members already hold
// the new state.
void GameDetector::publish(const Pass &pass)
{
    if (m_sessions != pass.snapshot) {
        m_sessions = pass.snapshot;
        emit sessionsChanged();
    }

    // A confirmation holds for one window under one title. If the window closes, or keeps its id
    // but shows another title, the name the user gave no longer applies.
    const auto gone = std::erase_if(m_confirmedSessions, [&](const auto &entry) {
        return std::ranges::none_of(m_sessions.windows,
            [&](const GameSessionWindow &window) { return window.id() == entry.first && window.titleKey() == entry.second.titleKey; });
    });
    if (gone > 0)
        emit confirmedSessionsChanged();

    // An owner is remembered after its last window closes, for as long as its process runs and its
    // service is on. If process 70 closes its stream window, applicationGames() still leaves 70
    // out instead of listing the client as a game.
    std::erase_if(m_sessionOwners, [&](const auto &entry) {
        return std::ranges::find(pass.apps, entry.first, &GameApplication::processIdentifier) == pass.apps.end()
            || !pass.options.isOn(entry.second);
    });
    for (const GameSessionWindow &window : m_sessions.windows)
        m_sessionOwners[window.processID] = window.kind;

    const std::vector<DetectedGame> appGames = applicationGames(pass);
    std::vector<DetectedGame> sessionGames;
    for (const GameSessionWindow &window : m_sessions.windows) {
        if (auto game = sessionGame(window, pass.options))
            sessionGames.push_back(std::move(*game));
    }
    std::vector<DetectedGame> detected = appGames;
    detected.insert(detected.end(), sessionGames.begin(), sessionGames.end());
    const std::optional<DetectedGame> chosen = chooseCurrentGame(pass, appGames, sessionGames);

    if (m_runningApplications != pass.apps) {
        m_runningApplications = pass.apps;
        emit runningApplicationsChanged();
    }
    if (m_detectedGames != detected) {
        m_detectedGames = std::move(detected);
        emit detectedGamesChanged();
    }
    updateStatusText();
    if (chosen != m_currentGame) {
        m_currentGame = chosen;
        emit currentGameChanged();
        if (m_onChange)
            m_onChange(m_currentGame);
    }
}

// Drops applications that belong to an enabled session service, because their windows stand for
// them in sessionGames. With a service off, its applications stay in the list if the
// classification found them.
std::vector<DetectedGame> GameDetector::applicationGames(const Pass &pass) const
{
    const GameSessionOptions &options = pass.options;
    std::vector<DetectedGame> result;
    for (const DetectedGame &game : pass.result.games) {
        if (const auto owner = m_sessionOwners.find(game.processIdentifier); owner != m_sessionOwners.end() && options.isOn(owner->second))
            continue;
        const QString identifier = game.bundleIdentifier.value_or(QString()).toLower();
        if (options.geforceNow
            && (identifier.startsWith(QStringLiteral("com.nvidia.gfnpc.")) || identifier == QStringLiteral("com.nvidia.nvcontainer")))
            continue;
        if (options.whisky && GameText::contains(GameSessionKindRules::whiskyAppIDs, identifier))
            continue;
        // The classification lets a game the user chose past its Wine test, so the test is made
        // here too. The executable path it needs is only in the application list.
        if (options.whisky) {
            const auto app = std::ranges::find(pass.apps, game.processIdentifier, &GameApplication::processIdentifier);
            if (app != pass.apps.end()
                && GameSessionKindRules::identify(identifier, app->name, app->executableURL.value_or(QString()), false)
                    == GameSessionKind::whisky)
                continue;
        }
        result.push_back(game);
    }
    return result;
}

// Names a window by the first source that has one: the user's confirmation, a stored rule for its
// kind and title, then for GeForce NOW its own title. A window confirmed as "B" whose rule says
// "A" is therefore "B".
std::optional<DetectedGame> GameDetector::sessionGame(const GameSessionWindow &window, const GameSessionOptions &options) const
{
    const QString titleKey = window.titleKey();
    const auto rule = std::ranges::find_if(
        options.rules, [&](const GameSessionRule &rule) { return rule.kind == window.kind && rule.titleKey == titleKey; });
    QString name;
    bool chosenByUser = true;
    if (const auto confirmed = m_confirmedSessions.find(window.id()); confirmed != m_confirmedSessions.end())
        name = confirmed->second.name;
    else if (rule != options.rules.end())
        name = rule->gameName;
    else if (window.kind == GameSessionKind::whisky)
        return std::nullopt; // a Wine game needs the user's word
    else {
        chosenByUser = false;
        if (window.isGeForceClientWindow())
            name = QStringLiteral("GeForce NOW window");
        else
            name = window.meaningfulTitle().value_or(QStringLiteral("GeForce NOW session"));
    }
    return DetectedGame {name, window.bundleID, window.processID, chosenByUser, window};
}

// Without sessions the classification's choice stands, unless applicationGames() removed it. With
// sessions the order is the active process, the game already current, then a fallback that prefers
// applications, chosen ones first.
std::optional<DetectedGame> GameDetector::chooseCurrentGame(
    const Pass &pass, const std::vector<DetectedGame> &appGames, const std::vector<DetectedGame> &sessionGames) const
{
    if (sessionGames.empty()) {
        if (pass.result.currentGame && std::ranges::find(appGames, *pass.result.currentGame) != appGames.end())
            return pass.result.currentGame;
        if (!appGames.empty())
            return appGames.front();
        return std::nullopt;
    }
    if (const auto active = pass.activeProcess()) {
        // Session games come first here, so an active process found in both lists counts as its
        // session.
        for (const auto *games : {&sessionGames, &appGames}) {
            const auto found = std::ranges::find(*games, *active, &DetectedGame::processIdentifier);
            if (found != games->end())
                return *found;
        }
    }
    // Keeps the choice steady when the user turns to something that is no game. With games in
    // processes 40 and 70, 40 current and a browser active, 40 stays current. The entry is taken
    // from the new lists, so its other fields are fresh.
    if (m_currentGame) {
        const CaptureTarget current = captureTarget(*m_currentGame);
        for (const auto *games : {&appGames, &sessionGames}) {
            const auto found = std::ranges::find_if(*games, [&](const DetectedGame &game) { return captureTarget(game) == current; });
            if (found != games->end())
                return *found;
        }
    }
    if (appGames.empty())
        return sessionGames.front();
    const auto chosen = std::ranges::find_if(appGames, &DetectedGame::wasChosenByUser);
    return chosen != appGames.end() ? *chosen : appGames.front();
}

void GameDetector::setSessionOptions(const GameSessionOptions &options)
{
    if (options == m_sessionOptions)
        return;
    m_sessionOptions = options;
    emit sessionOptionsChanged();
    // The text depends on the options, so it is renewed at once and not only when the next pass
    // publishes.
    updateStatusText();
    // A write the settings file refuses leaves the options in memory only.
    if (m_defaults)
        m_defaults->setJson(GameSessionOptions::defaultsKey, QJsonDocument(JsonRecord::toJson(m_sessionOptions).toObject()));
    requestRefresh();
}

void GameDetector::setSelectedBundleIDs(const QSet<QString> &identifiers)
{
    if (identifiers == m_selectedBundleIDs)
        return;
    m_selectedBundleIDs = identifiers;
    emit selectedBundleIDsChanged();
    requestRefresh();
}

// Gives a listed window a name, and with remember also stores a rule for later windows of the same
// kind and title. An unlisted window or a blank name changes nothing and returns a finished
// future.
QFuture<void> GameDetector::confirmSession(const GameSessionWindow &window, const QString &name, bool remember)
{
    const QString windowID = window.id();
    const bool listed = std::ranges::any_of(m_sessions.windows, [&](const GameSessionWindow &w) { return w.id() == windowID; });
    const QString cleaned = GameText::firstCharacters(name.trimmed(), GameText::nameLimit);
    if (!listed || cleaned.isEmpty())
        return QtFuture::makeReadyFuture();

    m_confirmedSessions[windowID] = Confirmation {window.titleKey(), cleaned};
    emit confirmedSessionsChanged();
    // Without a meaningful title there is nothing to recognise a later window by, so only the
    // confirmation is kept.
    if (remember && window.meaningfulTitle()) {
        // Edited as a copy: setSessionOptions() compares with the member, and a change made in
        // place would look like none and be neither stored nor signalled.
        GameSessionOptions options = m_sessionOptions;
        // The old rule must go, because sessionGame() takes the first match and would keep using
        // the earlier name.
        std::erase_if(
            options.rules, [&](const GameSessionRule &rule) { return rule.kind == window.kind && rule.titleKey == window.titleKey(); });
        options.rules.push_back(GameSessionRule {QUuid::createUuid(), window.kind, window.titleKey(), cleaned});
        setSessionOptions(options);
    }
    return refresh();
}

QFuture<void> GameDetector::forgetSessionRule(const QUuid &ruleID)
{
    const auto rule = std::ranges::find(m_sessionOptions.rules, ruleID, &GameSessionRule::id);
    if (rule == m_sessionOptions.rules.end())
        return QtFuture::makeReadyFuture();
    // Copied out now, because setSessionOptions() below replaces the rules this iterator points
    // into.
    const GameSessionKind kind = rule->kind;
    const QString titleKey = rule->titleKey;
    QSet<QString> windowIDs;
    for (const GameSessionWindow &window : m_sessions.windows) {
        if (window.kind == kind && window.titleKey() == titleKey)
            windowIDs.insert(window.id());
    }
    GameSessionOptions options = m_sessionOptions;
    std::erase_if(options.rules, [&](const GameSessionRule &candidate) { return candidate.id == ruleID; });
    setSessionOptions(options);
    // The confirmations of matching windows go too, since they outrank rules and would keep the
    // forgotten name in use.
    if (std::erase_if(m_confirmedSessions, [&](const auto &entry) { return windowIDs.contains(entry.first); }) > 0)
        emit confirmedSessionsChanged();
    return refresh();
}

QString GameDetector::sessionStatusText() const
{
    using State = GameSessionSnapshot::State;
    // Tested before the general texts, so a listed Wine window does not hide that the GeForce NOW
    // client is open without a window of its own.
    const bool clientOpenWithoutStream = m_sessions.state == State::ready && m_sessionOptions.geforceNow
        && std::ranges::none_of(m_sessions.windows, [](const GameSessionWindow &w) { return w.kind == GameSessionKind::geforceNow; })
        && std::ranges::any_of(m_runningApplications, [](const GameApplication &application) {
               return application.bundleIdentifier
                   && application.bundleIdentifier->toLower() == latin1(GameSessionKindRules::geforceNowClientID);
           });
    if (clientOpenWithoutStream) {
        return m_sessionOptions.geforceNowAppWindow
            ? QStringLiteral("GeForce NOW is open. Waiting for its main window; try Refresh sessions.")
            : QStringLiteral(
                "GeForce NOW is open. Waiting for a game-stream window. For games in the main app, enable automatic GeForce NOW "
                "window buffering in Games.");
    }
    switch (m_sessions.state) {
    case State::disabled:
        return QStringLiteral("Enable a service to recognize its game sessions.");
    case State::ready:
        return m_sessions.windows.empty() ? QStringLiteral("No supported game windows found. Start a session, then refresh.")
                                          : PlatformTexts::wineWindowsRefreshed.shown();
    case State::needsPermission:
        return PlatformTexts::gameWindowsNeedPermission.shown();
    case State::unavailable:
        return QStringLiteral("Could not check game windows. Try refreshing again.");
    }
    return {};
}

// Signals real changes only. Passes repeated under one task do not come through here, so observers
// see a single busy period.
void GameDetector::setRefreshing(bool refreshing)
{
    if (refreshing == m_isRefreshing)
        return;
    m_isRefreshing = refreshing;
    emit isRefreshingChanged();
}

void GameDetector::updateStatusText()
{
    QString text = sessionStatusText();
    if (text == m_statusText)
        return;
    m_statusText = std::move(text);
    emit sessionStatusTextChanged();
}
