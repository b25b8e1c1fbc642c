// The icon helper, started at login by its own autostart entry:
//   KelvaneDockTile            keep the icon in the user's theme until the
//                              session's bus or X display goes away
//   KelvaneDockTile --detach   remove the icon files it wrote, then exit
#include "KelvaneDockTile/dock_tile_log.h"
#include "KelvaneDockTile/icon_theme_tile.h"
#include "KelvaneDockTile/kelvane_dock_tile_plugin.h"
#include "KelvaneDockTile/session_watch.h"

#include "platform/core/broken_pipe.h"
#include "theme/dock_icon_message.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Its session's X server or log reader may go before it does.
    BrokenPipe::failWritesInstead();
    // Nothing is shown: the icon is drawn into images only.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("KelvaneDockTile"));

    const QStringList arguments = QGuiApplication::arguments().mid(1);
    const IconThemeTile tile = IconThemeTile::forUser();
    if (arguments == QStringList {QStringLiteral("--detach")})
        return tile.clear() ? 0 : 1;
    if (!arguments.isEmpty()) {
        std::fputs("usage: KelvaneDockTile [--detach]\n", stderr);
        return 2;
    }

    // One helper per session: the application starts one when it finds
    // none, and the login starts one too. A later copy leaves at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
            = bus.interface()->registerService(DockIconMessage::helperIdentifier(), QDBusConnectionInterface::DontQueueService,
                QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() != QDBusConnectionInterface::ServiceRegistered)
            return 0;
    }

    // Watched before anything is drawn: a session that ends meanwhile is
    // still seen. Leaving keeps the icon files and the cached appearance.
    SessionWatch session(bus, !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), qgetenv("DISPLAY"));
    QObject::connect(&session, &SessionWatch::ended, &app, [](const QString &reason) {
        qCInfo(dockTileLog).noquote() << reason << "The icon helper leaves.";
        QCoreApplication::quit();
    });
    KelvaneDockTilePlugin plugin(bus, KelvaneDockTilePlugin::Places::forUser());
    plugin.setDockTile(tile);
    return QGuiApplication::exec();
}
