#pragma once

#include "KelvaneDockTile/icon_theme_tile.h"
#include "platform/core/user_defaults.h"
#include "theme/appearance_settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <optional>

// The icon helper's logic: it keeps the application's icon in the user's
// theme while the application is not running. It draws from the last
// appearance it was told (cached in a settings file of its own, so a later
// login still draws the last theme), asks the application for the current
// one, and redraws when the application announces a new one. Only a
// ".changed" from the current owner of the channel's bus name counts.
// Main thread.
class KelvaneDockTilePlugin final : public QObject
{
    Q_OBJECT

public:
    // Where the helper keeps its state.
    struct Places
    {
        QString autostartEntry; // its own autostart entry; may name another channel
        QString cache; // its settings file

        // The user's: $XDG_CONFIG_HOME/autostart/<identifier>.desktop and
        // $XDG_CONFIG_HOME/Kelvane/<identifier>.appearance.conf.
        static Places forUser();
    };

    static inline const QString latestKey = QStringLiteral("latest");

    // Reads the channel and the cached appearance, listens for ".changed"
    // on `bus` and posts one ".request".
    KelvaneDockTilePlugin(const QDBusConnection &bus, const Places &places, QObject *parent = nullptr);
    ~KelvaneDockTilePlugin() override;

    // Takes a tile to draw into (drawing it at once and posting one more
    // request), or none: the held tile's icon files are removed and nothing
    // is posted.
    void setDockTile(std::optional<IconThemeTile> tile);

    const QString &channel() const { return m_channel; }
    const AppearanceSettings &appearance() const { return m_appearance; }

    // The channel an autostart entry names, or the default one when it
    // names none or no valid well-known bus name.
    static QString channelFrom(const QString &autostartEntry);
    static bool isWellKnownBusName(const QString &name);

private Q_SLOTS:
    void notification(const QString &name, const QString &object, const QDBusMessage &message);
    void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    void changed(const QString &message);
    void draw();
    void postRequest();

    std::optional<IconThemeTile> m_tile;
    const QString m_channel;
    UserDefaults m_cache;
    AppearanceSettings m_appearance;
    QDBusConnection m_bus;
    QString m_owner; // unique name of the channel's current owner
};
