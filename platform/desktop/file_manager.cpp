#include "platform/desktop/file_manager.h"

#include "platform/core/detached_program.h"
#include "platform/core/user_environment.h"
#include "platform/desktop/mime_applications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>

namespace FileManager {

namespace {

constexpr int callTimeoutMilliseconds = 5000;

const QString folderType = QStringLiteral("inode/directory");

} // namespace

QString Failure::text(const QString &folder) const
{
    switch (reason) {
    case Reason::noFileManager:
        return QStringLiteral("No file manager found. Install one, or open “%1” yourself.").arg(folder);
    case Reason::notStarted:
        return QStringLiteral("%1 didn't start. Open “%2” yourself.").arg(application, folder);
    }
    return {};
}

bool open(const QUrl &file)
{
    // Started here, not by QDesktopServices: its start passes this process's
    // blocked and ignored signals on to the player.
    const DetachedProgram::Command opener {
        .program = QStringLiteral("xdg-open"),
        .arguments = {QString::fromUtf8(file.toEncoded())},
        .environment = UserEnvironment::get(),
    };
    return DetachedProgram::start(opener).has_value();
}

Outcome openFolder(const QString &folder)
{
    // Chosen and started here rather than through xdg-open, whose result
    // says only that it started: with no file manager it fails unseen.
    const MimeApplications::Places places = MimeApplications::Places::fromEnvironment(QDir::homePath());
    const std::vector<MimeApplication> applications = MimeApplications::forType(folderType, places);
    if (applications.empty())
        return std::unexpected(Failure {});
    for (const MimeApplication &application : applications) {
        if (MimeApplications::open(application, QDir::cleanPath(folder), places.searchPath))
            return {};
    }
    return std::unexpected(Failure {.reason = Failure::Reason::notStarted, .application = applications.front().name});
}

void reveal(const QUrl &file, const QDBusConnection &bus, std::function<void(Outcome)> done)
{
    if (!file.isLocalFile())
        return;
    const QString folder = QFileInfo(file.toLocalFile()).absolutePath();
    const auto openInstead = [folder, done] {
        const Outcome outcome = openFolder(folder);
        if (done)
            done(outcome);
    };
    if (!bus.isConnected()) {
        openInstead();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList {QString::fromUtf8(file.toEncoded())} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMilliseconds), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openInstead, done] {
        watcher->deleteLater();
        if (watcher->isError())
            openInstead();
        else if (done)
            done({});
    });
}

} // namespace FileManager
