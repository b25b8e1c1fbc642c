#pragma once

#include "platform/core/install_layout.h"
#include "platform/updates/software_updater.h"
#include "platform/updates/update_feed.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTimer;
class UpdateTransfer;
class UserDefaults;

// The updater of a public release. A check fetches the feed and its
// detached signature, checks the signature with the build's key before the
// feed is read, and offers only a strictly newer version. An accepted update
// is downloaded into a fresh private folder beside the install, its
// signature checked before the archive is opened, and unpacked. Once the
// delegate lets the relaunch go on, the new version moves in beside the
// running one, "current" switches to it in one step, its program starts
// with "--relaunched" and this copy quits. The previous version stays until
// the next update.
//
// Automatic checks run a minute after start, then every 24 h, while the
// flag (its own settings key, on by default) is on. Main thread only.
class FeedUpdater final : public SoftwareUpdater
{
    Q_OBJECT

public:
    // The updater's few windows; each shows outside text as plain text.
    struct Windows
    {
        // A check the user asked for found nothing newer than `version`.
        std::function<void(const QString &version)> upToDate;
        // A newer version: `answer(true)` installs it, false leaves it.
        std::function<void(const UpdateFeed &update, const QString &currentVersion, std::function<void(bool install)> answer)> available;
        std::function<void(const QString &error)> error;
    };

    struct Settings
    {
        QUrl feedUrl;
        QByteArray publicKey; // raw Ed25519 key
        QString currentVersion;
        InstallLayout install;
        UserDefaults *defaults = nullptr; // keeps the automatic-check flag; none: memory only
        Windows windows;
        // Starts a program detached, without a shell; false when it did not start.
        std::function<bool(const QString &program, const QStringList &arguments)> launch;
        // Ends this copy once the new version runs.
        std::function<void()> quit;
        std::chrono::milliseconds firstCheckDelay {std::chrono::minutes(1)};
        std::chrono::milliseconds checkInterval {std::chrono::hours(24)};
        std::chrono::milliseconds stallTimeout {std::chrono::seconds(30)};
        std::chrono::milliseconds feedDeadline {std::chrono::minutes(1)};
    };

    static constexpr const char *automaticChecksKey = "automaticallyChecksForUpdates";
    static constexpr const char *errorDomain = "app.kelvane.updater";

    FeedUpdater(SoftwareUpdaterDelegate &delegate, Settings settings, QObject *parent = nullptr);
    ~FeedUpdater() override;

    void start() override;
    bool canCheckForUpdates() const override;
    bool automaticallyChecksForUpdates() const override { return m_automatic; }
    void setAutomaticallyChecksForUpdates(bool value) override;
    void checkForUpdates() override;

    // A check as the schedule runs it: nothing is shown unless an update is found.
    void checkInBackground();

private:
    enum class Stage { idle, checking, offering, downloading, relaunchHeld, installing };

    void check(bool userInitiated);
    void onFeed(bool userInitiated, const QByteArray &feed);
    void checkEnded(bool userInitiated, const QString &error);
    void download(const UpdateFeed &update);
    void onDownloaded(const UpdateFeed &update, const QString &error);
    void install(const UpdateFeed &update);
    void abort(const QString &error);
    void removeStaging();
    void setStage(Stage stage);
    void schedule(std::chrono::milliseconds delay);

    SoftwareUpdaterDelegate &m_delegate;
    Settings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<UpdateTransfer> m_transfer;
    QTimer *m_schedule = nullptr;
    Stage m_stage = Stage::idle;
    bool m_started = false;
    bool m_automatic = true;
    QString m_staging; // the private folder of the update under way
    // Tells a held relaunch, run late, whether it still belongs to this update.
    quint64 m_session = 0;
};
