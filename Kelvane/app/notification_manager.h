#pragma once

#include "Kelvane/clips/clip.h"
#include "platform/desktop/desktop_notifications.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class SystemSound;

// Announces the outcome of saving a replay: a "Replay saved" notification
// with "Open" and "Show in File Manager", or "Couldn't save replay" with the
// reason; a short sound when notifications cannot be shown. Keeps whether
// they can (a notification server answers on the session bus) and routes the
// user's clicks to the model's two actions. Main thread only; nothing waits
// on the bus.
class NotificationManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY isAuthorizedChanged FINAL)

public:
    // Plays a named alert sound ("Glass", "Funk").
    using SoundPlayer = std::function<void(const QString &name)>;
    using FileAction = std::function<void(const QUrl &file)>;

    static constexpr const char *clipSavedCategory = "app.kelvane.clip-saved";
    static constexpr const char *clipPathKey = "clipPath";
    static constexpr const char *openAction = "open";
    static constexpr const char *revealAction = "reveal";

    // Over the session bus and the desktop's sound theme.
    explicit NotificationManager(QObject *parent = nullptr);
    NotificationManager(const QDBusConnection &bus, SoundPlayer playSound, QObject *parent = nullptr);
    ~NotificationManager() override;

    bool isAuthorized() const { return m_isAuthorized; }

    // Run for "reveal", and for "open" or a click on the notification. The
    // file is the one this program announced, never one named by the bus.
    void setOnReveal(FileAction action) { m_onReveal = std::move(action); }
    void setOnOpen(FileAction action) { m_onOpen = std::move(action); }

    // Both ask whether a notification server answers and set isAuthorized
    // from it; a request logs a failure. `done` runs afterwards.
    void requestAuthorization(std::function<void()> done = {});
    void refreshAuthorization(std::function<void()> done = {});

    // Announces a saved clip with its length and size. The save road passes
    // the "showsNotifications" and "playsSoundOnSave" settings. A second
    // announcement for the same file replaces the first while it is shown.
    void clipSaved(const Clip &clip, bool showsAlert, bool playsSound);
    // Announces a failed save with its reason, or plays "Funk" when
    // notifications cannot be shown, whatever the settings say.
    void failure(const QString &message);
    // The same for an action taken on a notification that could not be
    // done: the notification is gone by then, so a new one says why.
    void actionFailed(const QString &title, const QString &message);

Q_SIGNALS:
    void isAuthorizedChanged();

private:
    void checkAuthorization(bool logsFailure, std::function<void()> done);
    void setIsAuthorized(bool value);
    void respond(const QString &actionIdentifier, const QVariantMap &userInfo);

    DesktopNotifications *m_notifications = nullptr;
    SystemSound *m_sound = nullptr; // only when no player was given
    SoundPlayer m_playSound;
    FileAction m_onReveal;
    FileAction m_onOpen;
    bool m_isAuthorized = false;
};
