#pragma once

#include "Kelvane/app/update_safety.h"
#include "platform/updates/software_updater.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

// Drives the software updater and keeps updates from destroying unsaved
// work: an update is accepted, and the application relaunched for it, only
// while the update-safety rule says nothing is capturing, saving or
// exporting. A relaunch that comes at an unsafe moment is held as a pending
// install, which the user starts later from the General pane after a
// confirmation. Mirrors the updater's two flags for the views and answers
// whether the process may quit.
//
// Only a public release has an updater; without one the controller stays
// inert (isAvailable false) and quitting is always allowed. The updater
// comes from the factory the application sets; without one even a public
// release stays inert. Main thread only.
class AppUpdateController final : public QObject, public SoftwareUpdaterDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY isInstallingChanged FINAL)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY isAvailableChanged FINAL)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged FINAL)
    Q_PROPERTY(bool hasPendingInstall READ hasPendingInstall NOTIFY hasPendingInstallChanged FINAL)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool checksAutomatically READ checksAutomatically NOTIFY checksAutomaticallyChanged FINAL)

public:
    // The update-safety rule, evaluated whenever a decision needs it.
    using SafetyRule = std::function<UpdateSafety()>;
    // Makes the updater of a public release with the controller as its
    // delegate; null when the build has none.
    using UpdaterFactory = std::function<std::unique_ptr<SoftwareUpdater>(SoftwareUpdaterDelegate &delegate)>;

    // A modal alert asking the user to confirm.
    struct ConfirmationRequest
    {
        QString message;
        QString informativeText;
        QStringList buttons; // in order, first to last
        int defaultButton = 0; // index into buttons

        bool operator==(const ConfirmationRequest &) const = default;
    };
    // The shell's dialog service: shows the request and calls `answer` once,
    // on the main thread, with the index of the chosen button (-1 when the
    // alert went away without a choice). It may answer before it returns.
    using ConfirmationDialog = std::function<void(const ConfirmationRequest &request, std::function<void(int chosenButton)> answer)>;

    // The error an update is refused with while it is unsafe.
    static constexpr const char *errorDomain = "com.ombrix.updates";
    static constexpr int refusedErrorCode = 1;
    static constexpr const char *refusedErrorDescription = "Save your replay and stop buffering or exporting before updating Ombrix.";

    // Texts of `message`.
    static constexpr const char *installRefusedMessage
        = "Save any replay you want, stop buffering, and finish saves or exports before installing.";
    static constexpr const char *relaunchPostponedMessage = "Update paused to protect your replay or export. Save your replay, stop "
                                                            "buffering and finish exports, then choose Install update below.";
    static constexpr const char *terminationRefusedMessage
        = "Update postponed. Save your replay, stop buffering, and finish saves or exports first.";

    // The confirmation of installWhenReady(): "Cancel" first and default.
    static constexpr const char *confirmationMessage = "Install the Ombrix update?";
    static constexpr const char *confirmationInformativeText
        = "Ombrix will close and reopen. Any unsaved replay buffer will be discarded. Your saved clips and settings stay in place.";
    static constexpr const char *cancelButton = "Cancel";
    static constexpr const char *installButton = "Install and Restart";

    // The build's public-release switch; the updater comes with setUpdaterFactory().
    explicit AppUpdateController(QObject *parent = nullptr);
    // `publicRelease` is the build's "OmbrixPublicRelease" switch (none:
    // absent or not a Boolean); only true lets start() make the updater.
    AppUpdateController(std::optional<bool> publicRelease, UpdaterFactory makeUpdater, QObject *parent = nullptr);

    // The controller whose updater was made; none before that and in builds
    // that are not public releases. Read by the application delegate.
    static AppUpdateController *active();

    bool isInstalling() const { return m_isInstalling; }
    bool isAvailable() const { return m_isAvailable; }
    bool canCheck() const { return m_canCheck; }
    bool hasPendingInstall() const { return m_hasPendingInstall; }
    // The last explanation for the user; none when there is nothing to say.
    const std::optional<QString> &message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }
    bool checksAutomatically() const { return m_checksAutomatically; }

    // Plugs in the shell's dialog service. Until then no install can be
    // confirmed: a pending one stays pending.
    void setConfirmationDialog(ConfirmationDialog dialog) { m_confirm = std::move(dialog); }
    // Sets how start() makes the updater; a factory that returns null leaves
    // the controller inert. Has no effect once the updater exists.
    void setUpdaterFactory(UpdaterFactory makeUpdater) { m_makeUpdater = std::move(makeUpdater); }

    // Takes the safety rule (replacing the earlier one; until the first
    // start every update counts as unsafe), then makes and starts the
    // updater of a public release once.
    void start(SafetyRule safety);
    // Runs the pending install after the user confirms, when the rule allows.
    Q_INVOKABLE void installWhenReady();
    // The answer to the application delegate's question whether the
    // process may quit now.
    bool permitsUpdateTermination();
    // Decides whether a ready update's relaunch waits: true holds `install`
    // (the relaunch's continuation) as the pending install.
    bool postponeRelaunchIfNeeded(std::function<void()> install);
    // A check the user asked for; nothing while canCheck is false or there is
    // no updater.
    Q_INVOKABLE void checkForUpdates();
    // The General pane's "Check for updates automatically" switch.
    Q_INVOKABLE void setChecksAutomatically(bool value);

    // SoftwareUpdaterDelegate.
    std::expected<void, SoftwareUpdateError> shouldProceedWithUpdate() override;
    bool shouldPostponeRelaunch(std::function<void()> continueRelaunch) override;
    void willRelaunchApplication() override;
    void didAbort(const SoftwareUpdateError &error) override;
    QStringList allowedSystemProfileKeys() override;

Q_SIGNALS:
    void isInstallingChanged();
    void isAvailableChanged();
    void canCheckChanged();
    void hasPendingInstallChanged();
    void messageChanged();
    void checksAutomaticallyChanged();

private:
    bool isSafeNow() const;
    void installConfirmed();
    void refresh();
    void setIsInstalling(bool value);
    void setIsAvailable(bool value);
    void setCanCheck(bool value);
    void setHasPendingInstall(bool value);
    void setMessage(std::optional<QString> value);
    void setChecksAutomaticallyValue(bool value);

    std::optional<bool> m_publicRelease;
    UpdaterFactory m_makeUpdater;
    ConfirmationDialog m_confirm;

    bool m_isInstalling = false;
    bool m_isAvailable = false;
    bool m_canCheck = false;
    bool m_hasPendingInstall = false;
    std::optional<QString> m_message;
    bool m_checksAutomatically = false;
    SafetyRule m_safety;
    // The updater's continuation of a postponed relaunch.
    std::function<void()> m_install;
    // The updater, made by start() in a public release.
    std::unique_ptr<SoftwareUpdater> m_controller;
    // The two flag observations, held as long as the updater.
    QList<QMetaObject::Connection> m_observations;
};
