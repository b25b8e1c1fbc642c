#include "platform/desktop/file_manager.h"

#include "platform/core/detached_program.h"
#include "platform/core/user_environment.h"
#include "platform/core/utility_work.h"
#include "platform/desktop/mime_applications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <memory>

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

QFuture<Outcome> openFolder(const QString &folder)
{
    // Chosen and started here rather than through xdg-open, whose result
    // says only that it started: with no file manager it fails unseen.
    // The environment is read here, on the main thread; the worker reads
    // the folders and starts the program, which waits for its exec. It
    // runs to the end whoever still waits: the user asked for the folder.
    return UtilityWork::run(
        [folder = QDir::cleanPath(folder), places = MimeApplications::Places::fromEnvironment(QDir::homePath()),
            environment = UserEnvironment::get()]() -> Outcome {
            const std::vector<MimeApplication> applications = MimeApplications::forType(folderType, places);
            if (applications.empty())
                return std::unexpected(Failure {});
            for (const MimeApplication &application : applications) {
                if (MimeApplications::open(application, folder, places.searchPath, environment))
                    return {};
            }
            return std::unexpected(Failure {.reason = Failure::Reason::notStarted, .application = applications.front().name});
        },
        UtilityWork::Priority::userInitiated);
}

QFuture<Outcome> reveal(const QUrl &file, const QDBusConnection &bus)
{
    if (!file.isLocalFile())
        return QtFuture::makeReadyFuture(Outcome {});
    const QString folder = QFileInfo(file.toLocalFile()).absolutePath();
    if (!bus.isConnected())
        return openFolder(folder);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList {QString::fromUtf8(file.toEncoded())} << QString();
    auto shown = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> outcome = shown->future();
    shown->start();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMilliseconds), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, shown] {
        watcher->deleteLater();
        if (!watcher->isError()) {
            shown->addResult(Outcome {});
            shown->finish();
            return;
        }
        openFolder(folder).then([shown](const Outcome &opened) {
            shown->addResult(opened);
            shown->finish();
        });
    });
    return outcome;
}

} // namespace FileManager
