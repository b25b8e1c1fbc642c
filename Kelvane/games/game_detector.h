#pragma once

#include "Kelvane/games/game_application.h"
#include "Kelvane/games/game_detection_rules.h"
#include "Kelvane/games/game_session_options.h"
#include "Kelvane/games/game_session_provider.h"
#include "platform/core/notification_observers.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class NotificationCenter;
class UserDefaults;

// Knows which game is running now: the running applications classified by
// the detection rules, joined with the GeForce NOW and Wine windows read
// under the session options and remembered rules. Refreshes at start, on
// every application launch, quit and activation, on a change of the options
// or the chosen games, and every 10 s; all refreshes share one running task
// and a pass whose inputs changed while it read is run again. Observable
// state is written on the main thread only; the sources run off it.
class GameDetector final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isGameRunning READ isGameRunning NOTIFY currentGameChanged FINAL)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged FINAL)
    Q_PROPERTY(QString sessionStatusText READ sessionStatusText NOTIFY sessionStatusTextChanged FINAL)

public:
    // The running applications, taken at the start of a pass.
    using ApplicationSource = std::function<QFuture<std::vector<GameApplication>>()>;
    // The classification of those applications with the chosen identifiers.
    using Scanner = std::function<QFuture<GameDetectionResult>(std::vector<GameApplication>, QSet<QString>)>;
    // The session windows under the options.
    using SessionReader = std::function<QFuture<GameSessionSnapshot>(GameSessionOptions)>;

    struct Sources
    {
        ApplicationSource applications;
        Scanner scanner;
        SessionReader sessionReader;

        // The real ones: each runs at utility priority off the main thread.
        static Sources system();
    };

    // A session window the user named in this run of the program.
    struct Confirmation
    {
        QString titleKey;
        QString name;
        bool operator==(const Confirmation &) const = default;
    };

    static constexpr std::chrono::milliseconds defaultPollInterval {10000};

    // `defaults` (optional) is where changed options are written;
    // `sessionOptions` are those read at start-up (GameSessionOptions::load);
    // `workspace` is the centre of the desktop's application events.
    // Starts nothing.
    GameDetector(Sources sources, UserDefaults *defaults, GameSessionOptions sessionOptions, NotificationCenter &workspace,
        QObject *parent = nullptr, std::chrono::milliseconds pollInterval = defaultPollInterval);
    ~GameDetector() override;

    const std::optional<DetectedGame> &currentGame() const { return m_currentGame; }
    // Application games first, then session-window games.
    const std::vector<DetectedGame> &detectedGames() const { return m_detectedGames; }
    const std::vector<GameApplication> &runningApplications() const { return m_runningApplications; }
    bool isRefreshing() const { return m_isRefreshing; }
    const GameSessionSnapshot &sessions() const { return m_sessions; }
    const GameSessionOptions &sessionOptions() const { return m_sessionOptions; }
    const QSet<QString> &selectedBundleIDs() const { return m_selectedBundleIDs; }
    // Session windows confirmed in this run, by window id; never stored.
    const std::map<QString, Confirmation> &confirmedSessions() const { return m_confirmedSessions; }

    bool isGameRunning() const { return m_currentGame.has_value(); }
    QString sessionStatusText() const;

    // A changed value is written to the defaults and, while running,
    // refreshes.
    void setSessionOptions(const GameSessionOptions &options);
    // A changed set refreshes while running.
    void setSelectedBundleIDs(const QSet<QString> &identifiers);
    // Called by a published pass whose chosen game differs from the last.
    void setOnChange(std::function<void(const std::optional<DetectedGame> &)> onChange) { m_onChange = std::move(onChange); }

    // Starts watching the workspace events and the poll, and refreshes.
    // Idempotent; there is no stop.
    void start();

    // One coalesced detection run; finishes when a pass that began after
    // the call has been published.
    QFuture<void> refresh();

    // Names a listed session window as a game, and with `remember` (for a
    // window with a meaningful title) remembers the name for every later
    // window of its kind and title; then refreshes. A window no longer
    // listed or a name empty after trimming changes nothing.
    QFuture<void> confirmSession(const GameSessionWindow &window, const QString &name, bool remember);
    // Removes a remembered rule and the confirmations of the listed windows
    // it named; then refreshes. An unknown id changes nothing.
    QFuture<void> forgetSessionRule(const QUuid &ruleID);

signals:
    void currentGameChanged();
    void detectedGamesChanged();
    void runningApplicationsChanged();
    void isRefreshingChanged();
    void sessionsChanged();
    void sessionOptionsChanged();
    void selectedBundleIDsChanged();
    void confirmedSessionsChanged();
    void sessionStatusTextChanged();

private:
    struct Pass;

    void requestRefresh();
    void runPass();
    void finishPass(const Pass &pass);
    void publish(const Pass &pass);
    std::vector<DetectedGame> applicationGames(const Pass &pass) const;
    std::optional<DetectedGame> sessionGame(const GameSessionWindow &window, const GameSessionOptions &options) const;
    std::optional<DetectedGame> chooseCurrentGame(
        const Pass &pass, const std::vector<DetectedGame> &applicationGames, const std::vector<DetectedGame> &sessionGames) const;
    void schedulePoll();
    void setRefreshing(bool refreshing);
    void updateStatusText();

    // Fixed at construction.
    const Sources m_sources;
    UserDefaults *const m_defaults;
    NotificationObservers m_observers;
    const std::chrono::milliseconds m_pollInterval;

    // Observable state.
    std::optional<DetectedGame> m_currentGame;
    std::vector<DetectedGame> m_detectedGames;
    std::vector<GameApplication> m_runningApplications;
    bool m_isRefreshing = false;
    GameSessionSnapshot m_sessions;
    GameSessionOptions m_sessionOptions;
    QSet<QString> m_selectedBundleIDs;
    std::map<QString, Confirmation> m_confirmedSessions;
    QString m_statusText;
    std::function<void(const std::optional<DetectedGame> &)> m_onChange;

    // The refresh machinery.
    std::map<pid_t, GameSessionKind> m_sessionOwners; // processes that owned a session window
    std::shared_ptr<QPromise<void>> m_refreshTask; // the one running task; null when idle
    bool m_needsRefresh = false;
    bool m_isRunning = false;
    QTimer m_pollTimer;
};
