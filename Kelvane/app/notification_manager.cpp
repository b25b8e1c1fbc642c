/*
 * Posts desktop notifications about saved clips and failed actions, with alert sounds as the
 * substitute while no server is known to answer. Server checks and presence changes both end in
 * setIsAuthorized, whose flag decides between the two when something is announced. The flag starts
 * false, so announcements made before a check succeeds cannot become notifications. A saved clip's
 * path travels in the notification's user info and comes back to respond, which picks the callback
 * to run.
 */
#include "Kelvane/app/notification_manager.h"

#include "Kelvane/base/formatters.h"
#include "Kelvane/base/log.h"
#include "Kelvane/base/platform_texts.h"
#include "platform/desktop/system_sound.h"

#include <QUuid>

NotificationManager::NotificationManager(QObject *parent)
    : NotificationManager(QDBusConnection::sessionBus(), {}, parent)
{ }

NotificationManager::NotificationManager(const QDBusConnection &bus, SoundPlayer playSound, QObject *parent)
    : QObject(parent)
    , m_notifications(new DesktopNotifications(bus, this))
    , m_playSound(std::move(playSound))
{
    // The member is tested, not the parameter, which was moved from above.
    if (!m_playSound) {
        m_sound = new SystemSound(this);
        m_playSound = [sound = m_sound](const QString &name) { sound->play(name); };
    }
    connect(m_notifications, &DesktopNotifications::responded, this, &NotificationManager::respond);
    // Being allowed to notify here means a server is there: follow it.
    connect(m_notifications, &DesktopNotifications::serverChanged, this, [this](bool present) {
        // A server appearing only starts a check, whose answer sets the flag; a server leaving
        // clears it at once.
        if (present)
            refreshAuthorization();
        else
            setIsAuthorized(false);
    });
}

NotificationManager::~NotificationManager() = default;

void NotificationManager::requestAuthorization(std::function<void()> done)
{
    checkAuthorization(true, std::move(done));
}

void NotificationManager::refreshAuthorization(std::function<void()> done)
{
    checkAuthorization(false, std::move(done));
}

void NotificationManager::checkAuthorization(bool logsFailure, std::function<void()> done)
{
    m_notifications->checkServer([this, logsFailure, done = std::move(done)](std::expected<void, QString> answer) {
        if (!answer && logsFailure)
            qCInfo(Log::app, "Notification authorization failed: %s", qUtf8Printable(answer.error()));
        // The flag is set before done runs, so the callback can read the new value. It runs after
        // a failed check as well.
        setIsAuthorized(answer.has_value());
        if (done)
            done();
    });
}

void NotificationManager::clipSaved(const Clip &clip, bool showsAlert, bool playsSound)
{
    // A notification carries the sound wish itself, so the own player stays silent and the sound
    // is not doubled. With an alert wanted but no authorization, playsSound alone decides whether
    // "Glass" is heard. A post that fails later is only logged, with no sound in its place.
    if (showsAlert && m_isAuthorized) {
        const QString clipPath = clip.path();
        NotificationRequest request;
        request.identifier = clipPath;
        request.title = QStringLiteral("Replay saved");
        request.body = Formatters::duration(clip.duration) + QStringLiteral(" \u00B7 ") + Formatters::fileSize(clip.fileSize);
        request.category = QString::fromLatin1(clipSavedCategory);
        request.actions = {
            {QString::fromLatin1(openAction), QStringLiteral("Open")},
            {QString::fromLatin1(revealAction), PlatformTexts::showInFinder.shown()},
        };
        request.userInfo.insert(QString::fromLatin1(clipPathKey), clipPath);
        request.playsSound = playsSound;
        m_notifications->add(request, [](std::expected<void, QString> added) {
            if (!added)
                qCInfo(Log::app, "Could not post notification: %s", qUtf8Printable(added.error()));
        });
        return;
    }
    if (playsSound)
        m_playSound(QStringLiteral("Glass"));
}

void NotificationManager::failure(const QString &message)
{
    actionFailed(QStringLiteral("Couldn't save replay"), message);
}

void NotificationManager::actionFailed(const QString &title, const QString &message)
{
    if (!m_isAuthorized) {
        m_playSound(QStringLiteral("Funk"));
        return;
    }
    NotificationRequest request;
    // A fresh identifier for each failure keeps a later one from sharing the earlier one's, unlike
    // clips, which use their path.
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.title = title;
    request.body = message;
    m_notifications->add(request);
}

void NotificationManager::respond(const QString &actionIdentifier, const QVariantMap &userInfo)
{
    const QVariant path = userInfo.value(QString::fromLatin1(clipPathKey));
    // A missing key gives an invalid variant, which fails this test too. Clicks on failure
    // notifications therefore end here, as those carry no user info.
    if (path.typeId() != QMetaType::QString)
        return;
    const QUrl file = QUrl::fromLocalFile(path.toString());
    if (actionIdentifier == QLatin1String(openAction) || actionIdentifier == QLatin1String(DesktopNotifications::defaultActionIdentifier)) {
        if (m_onOpen)
            m_onOpen(file);
    } else if (actionIdentifier == QLatin1String(revealAction)) {
        if (m_onReveal)
            m_onReveal(file);
    }
}

void NotificationManager::setIsAuthorized(bool value)
{
    // Repeated checks with the same answer emit nothing. The new value is stored before the
    // signal, so a slot reading isAuthorized sees it.
    if (value == m_isAuthorized)
        return;
    m_isAuthorized = value;
    Q_EMIT isAuthorizedChanged();
}
