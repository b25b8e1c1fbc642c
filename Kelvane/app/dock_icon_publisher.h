#pragma once

#include "platform/desktop/autostart_entry.h"
#include "theme/appearance_settings.h"

#include <QDBusConnection>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <expected>
#include <optional>

// Tells the icon helper (KelvaneDockTile) the current appearance over the
// session bus: every publish posts DockIconMessage::changedName() with the
// message text, and every request from the helper is answered with the
// latest appearance. It owns the bus name DockIconMessage::channel, which
// is how the helper knows the message is ours; when another client holds
// the name it waits in the bus's queue for it and posts meanwhile all the
// same (the helper ignores those posts). Main thread only.
class DockIconPublisher final : public QObject
{
    Q_OBJECT

public:
    // Posts and listens on `bus` (tests give a bus of their own).
    explicit DockIconPublisher(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DockIconPublisher() override;

    // The process's publisher, on the session bus; made on first use.
    static DockIconPublisher &shared();

    // The last appearance handed to publish(); none before the first.
    const std::optional<AppearanceSettings> &latest() const { return m_latest; }

    // Remembers the appearance and posts its message, also when it did not
    // change; one that has no message is remembered but not posted.
    void publish(const AppearanceSettings &appearance);

private Q_SLOTS:
    void notification(const QString &name, const QString &object);

private:
    QDBusConnection m_bus;
    std::optional<AppearanceSettings> m_latest;
};

// The icon helper's own autostart entry, beside the application's: it
// starts KelvaneDockTile (installed next to this program) at login.
namespace DockTileHelper {

inline const QString programName = QStringLiteral("KelvaneDockTile");

// "<bundle identifier>.docktile.desktop" in the user's autostart folder.
AutostartEntry autostartEntry();

// Writes the entry when there is none and the helper program is there. An
// entry that is there (the user's own edits, a channel override,
// Hidden=true) is left as it is. True when it was written now; the error
// is a description for the log.
std::expected<bool, QString> install(const AutostartEntry &entry = autostartEntry());

// Starts the helper for this session when none runs on `bus` (none owns
// its bus name), so it hears the appearance from the first session on and
// keeps the last one for the next login. Not when its entry is off: the
// user turned the helper off. `environment` is the helper's (tests give
// their own bus and home). True when started now; the error is a
// description for the log.
std::expected<bool, QString> startForThisSession(const QDBusConnection &bus, const AutostartEntry &entry = autostartEntry(),
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace DockTileHelper
