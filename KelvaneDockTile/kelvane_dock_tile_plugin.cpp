/*
 * Keeps the icon in step with the application over the session bus. The constructor restores the
 * cached appearance, follows the owner of the channel's name, subscribes and then posts a request.
 * Signals come in through notification(), which checks name and sender, and go on to changed(),
 * which stores the appearance and redraws if the icon would differ. setDockTile() draws at once
 * from the appearance held, so an icon is there before any answer arrives.
 */
#include "KelvaneDockTile/kelvane_dock_tile_plugin.h"

#include "KelvaneDockTile/dock_tile_log.h"
#include "platform/applications/desktop_entry.h"
#include "theme/dock_icon_message.h"
#include "theme/product_icon.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(dockTileLog, "app.kelvane.Kelvane.DockTile", QtInfoMsg)

namespace {

// A missing entry and one that no longer decodes both end in default settings, so the constructor
// has something to draw from in either case.
AppearanceSettings cachedAppearance(const UserDefaults &cache)
{
    const auto latest = cache.string(KelvaneDockTilePlugin::latestKey);
    return latest ? DockIconMessage::decode(*latest).value_or(AppearanceSettings {}) : AppearanceSettings {};
}

} // namespace

KelvaneDockTilePlugin::Places KelvaneDockTilePlugin::Places::forUser()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString identifier = DockIconMessage::helperIdentifier();
    return {
        .autostartEntry = config + QStringLiteral("/autostart/") + identifier + QStringLiteral(".desktop"),
        .cache = config + QStringLiteral("/Kelvane/") + identifier + QStringLiteral(".appearance.conf"),
    };
}

// Members are initialised in the order the class declares them. m_cache has to stay declared
// before m_appearance, which is read out of it here.
KelvaneDockTilePlugin::KelvaneDockTilePlugin(const QDBusConnection &bus, const Places &places, QObject *parent)
    : QObject(parent)
    , m_channel(channelFrom(places.autostartEntry))
    , m_cache(places.cache)
    , m_appearance(cachedAppearance(m_cache))
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        qCWarning(dockTileLog) << "No session bus: drawing the cached appearance only.";
        return;
    }
    // Follow the owner first, then ask for it, so no change falls between.
    auto *watcher = new QDBusServiceWatcher(m_channel, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &KelvaneDockTilePlugin::ownerChanged);
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(m_channel);
    // An invalid reply, as when nobody owns the name, leaves m_owner empty, and notification()
    // then drops everything until ownerChanged() fills it.
    if (owner.isValid())
        m_owner = owner.value();
    // Naming the channel also keeps the bus from sending us anyone else's.
    m_bus.connect(m_channel, DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember, this,
        SLOT(notification(QString, QString, QDBusMessage)));
    // Posted after the subscription, so that a quick answer finds the slot connected.
    postRequest();
}

KelvaneDockTilePlugin::~KelvaneDockTilePlugin()
{
    if (m_bus.isConnected())
        m_bus.disconnect(m_channel, DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember, this,
            SLOT(notification(QString, QString, QDBusMessage)));
}

void KelvaneDockTilePlugin::setDockTile(std::optional<IconThemeTile> tile)
{
    // The old files go before the new tile is taken. With a new tile for the same place they are
    // removed first and then written afresh by draw().
    if (m_tile)
        m_tile->clear();
    m_tile = std::move(tile);
    if (!m_tile)
        return;
    draw();
    postRequest();
}

QString KelvaneDockTilePlugin::channelFrom(const QString &autostartEntry)
{
    const auto entry = DesktopEntry::read(autostartEntry);
    if (!entry)
        return DockIconMessage::channel;
    const auto channel = entry->string(DockIconMessage::channelKey);
    return channel && isWellKnownBusName(*channel) ? *channel : DockIconMessage::channel;
}

bool KelvaneDockTilePlugin::isWellKnownBusName(const QString &name)
{
    // Two or more non-empty elements of [A-Za-z0-9_-], none starting with a
    // digit, at most 255 characters in all.
    if (name.isEmpty() || name.size() > 255)
        return false;
    // split() keeps empty parts, so "app..tile" or a trailing dot yields an empty element, which
    // the loop rejects.
    const QStringList elements = name.split(u'.');
    if (elements.size() < 2)
        return false;
    for (const QString &element : elements) {
        if (element.isEmpty() || element.front().isDigit())
            return false;
        for (const QChar c : element) {
            const char16_t u = c.unicode();
            // Compared by code unit because QChar's own letter and digit tests also accept
            // characters outside ASCII.
            const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
            if (!allowed)
                return false;
        }
    }
    return true;
}

// message.service() is the sender's unique name, such as ":1.42", so it is compared with m_owner
// and not with the channel's well-known name.
void KelvaneDockTilePlugin::notification(const QString &name, const QString &object, const QDBusMessage &message)
{
    // The bus filters by the name too; this also holds while nobody owns it.
    if (name != DockIconMessage::changedName(m_channel) || m_owner.isEmpty() || message.service() != m_owner)
        return;
    changed(object);
}

void KelvaneDockTilePlugin::ownerChanged(const QString &, const QString &, const QString &newOwner)
{
    // The new owner is empty when the name was given up, which silences notification() until
    // someone takes the name again.
    m_owner = newOwner;
}

void KelvaneDockTilePlugin::changed(const QString &message)
{
    const auto appearance = DockIconMessage::decode(message);
    if (!appearance)
        return;
    // What is stored is the decoded appearance encoded again, not the text as received. A message
    // that fails either step changes neither the cache nor the icon.
    const auto encoded = DockIconMessage::encode(*appearance);
    if (!encoded)
        return;
    // Stored before the styles are compared, so a change the icon does not show still reaches the
    // next login. A failed write is logged and the redraw goes on.
    if (!m_cache.set(latestKey, *encoded))
        qCWarning(dockTileLog) << "Could not store the appearance in" << m_cache.filePath();
    // A change the icon does not show (the density) is kept, not drawn.
    if (ProductIconStyle(*appearance) == ProductIconStyle(m_appearance))
        return;
    m_appearance = *appearance;
    // Without a tile the new appearance is only held; setDockTile() draws it later.
    if (m_tile)
        draw();
}

// Needs a tile: both callers check m_tile first, since it is dereferenced here unchecked. If no
// image can be made, the files already there stay as they are.
void KelvaneDockTilePlugin::draw()
{
    const auto image = ProductIconRenderer::applicationImage(ProductIconStyle(m_appearance));
    if (!image) {
        qCWarning(dockTileLog) << "Could not draw the icon of" << m_appearance.themeName;
        return;
    }
    m_tile->display(*image);
}

void KelvaneDockTilePlugin::postRequest()
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage request
        = QDBusMessage::createSignal(DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember);
    // A signal has no reply to wait for. An answer comes back as a separate signal through
    // notification().
    request << DockIconMessage::requestName(m_channel) << QString();
    m_bus.send(request);
}
