/*
 * Posts the appearance as a D-Bus signal, and posts the latest one again when a request arrives on
 * the same path and interface. Posting does not depend on owning the bus name. The free functions
 * set up the icon helper: one writes its login entry, the other starts it for the running session.
 * Both return true for done now, false for nothing to do, and an error text for a failure.
 */
#include "Kelvane/app/dock_icon_publisher.h"

#include "Kelvane/base/log.h"
#include "platform/core/detached_program.h"
#include "theme/dock_icon_message.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>

DockIconPublisher::DockIconPublisher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        qCWarning(Log::app) << "No session bus: the icon helper cannot hear the appearance.";
        return;
    }
    // Queued rather than refused: when the holder leaves, the bus hands the
    // name over without another request.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        DockIconMessage::channel, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    // The first branch is a call that failed, the second an answer that did not give us the name.
    // Neither returns, so requests are listened for in both cases.
    if (!reply.isValid())
        qCWarning(Log::app) << "Could not ask for the bus name" << DockIconMessage::channel << ":" << reply.error().message();
    else if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        qCWarning(Log::app) << "Another client holds the bus name" << DockIconMessage::channel
                            << "; the icon helper ignores our appearance until it is ours.";
    // Requests count from anyone: they carry nothing and only make us post
    // again.
    m_bus.connect(QString(), DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember, this,
        SLOT(notification(QString, QString)));
}

DockIconPublisher::~DockIconPublisher()
{
    if (!m_bus.isConnected())
        return;
    // The arguments repeat those of the connect call, because D-Bus subscriptions are matched by
    // them; change both together.
    m_bus.disconnect(QString(), DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember, this,
        SLOT(notification(QString, QString)));
    m_bus.interface()->unregisterService(DockIconMessage::channel);
}

DockIconPublisher &DockIconPublisher::shared()
{
    // Kept to the end of the process, like the bus connection it uses.
    static auto *publisher = new DockIconPublisher(QDBusConnection::sessionBus());
    return *publisher;
}

void DockIconPublisher::publish(const AppearanceSettings &appearance)
{
    // Stored before encoding, so an appearance without a message still replaces the latest one.
    m_latest = appearance;
    const auto message = DockIconMessage::encode(appearance);
    if (!message)
        return;
    QDBusMessage signal
        = QDBusMessage::createSignal(DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember);
    signal << DockIconMessage::changedName() << *message;
    m_bus.send(signal);
}

// Reacts to the request name alone; other names, and a request before the first publish, are
// dropped.
void DockIconPublisher::notification(const QString &name, const QString &)
{
    // Delivered on the main thread, where `latest` lives.
    if (name == DockIconMessage::requestName() && m_latest)
        publish(*m_latest);
}

namespace DockTileHelper {

AutostartEntry autostartEntry()
{
    // NoDisplay keeps the entry out of application menus; it does not stop the autostart.
    return AutostartEntry::forHelper(programName, DockIconMessage::helperIdentifier(),
        {
            {QStringLiteral("Name"), QStringLiteral("Ombrix icon helper")},
            {QStringLiteral("Comment"), QStringLiteral("Keeps the Ombrix icon in your theme while Ombrix is closed")},
            {QStringLiteral("NoDisplay"), QStringLiteral("true")},
            {QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true")},
        });
}

std::expected<bool, QString> install(const AutostartEntry &entry)
{
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to leave
    // such an entry alone too.
    const QFileInfo existing(entry.filePath());
    if (existing.exists() || existing.isSymLink())
        return false;
    // The first argument is the program's path. It is checked before enable(), so no entry is
    // written for a helper that cannot run.
    const QString program = entry.arguments().constFirst();
    if (!QFileInfo(program).isExecutable())
        return std::unexpected(QStringLiteral("The icon helper \"%1\" is missing.").arg(program));
    if (const auto enabled = entry.enable(); !enabled)
        return std::unexpected(enabled.error());
    return true;
}

std::expected<bool, QString> startForThisSession(
    const QDBusConnection &bus, const AutostartEntry &entry, const QProcessEnvironment &environment)
{
    if (!bus.isConnected())
        return std::unexpected(QStringLiteral("There is no session bus."));
    // False covers two cases: the helper's bus name is already owned, or its entry is turned off.
    if (bus.interface()->isServiceRegistered(DockIconMessage::helperIdentifier()).value() || !entry.isEnabled())
        return false;
    // The helper takes its bus name first thing: a copy started by the
    // login meanwhile leaves again.
    const DetachedProgram::Command helper {
        .program = entry.arguments().constFirst(),
        .arguments = entry.arguments().mid(1),
        .environment = environment,
        .inputFromNullDevice = true,
    };
    // Runs the entry's own command line: the first argument is the program, mid(1) the rest, so "p
    // a b" starts p with a and b. Success means that the start was reported as done; nothing here
    // waits for the helper to take its bus name.
    if (!DetachedProgram::start(helper))
        return std::unexpected(QStringLiteral("The icon helper \"%1\" did not start.").arg(helper.program));
    return true;
}

} // namespace DockTileHelper
