/*
 * Builds the pieces an update controller needs to make a FeedUpdater. The factory checks its
 * source in order: feed and key present, key decodable, install known. The first check that fails
 * logs its reason and yields no updater. When they pass, the updater gets the settings together
 * with callbacks that turn its events into alerts of the dialog service.
 */
#include "Kelvane/app/release_updater.h"

#include "Kelvane/app/dialog_service.h"
#include "Kelvane/base/log.h"
#include "platform/core/build_info.h"
#include "platform/core/install_layout.h"
#include "platform/updates/feed_updater.h"
#include "platform/updates/update_signature.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace ReleaseUpdater {

Source Source::thisBuild()
{
    // A build without a version string counts as version "0".
    return {
        .feedUrl = BuildInfo::updateFeedUrl(),
        .publicKey = BuildInfo::updatePublicKey(),
        .install = InstallLayout::thisProgram(),
        .version = QString::fromStdString(BuildInfo::shortVersionString().value_or("0")),
    };
}

FeedUpdater::Windows windows(DialogService &service)
{
    // The callbacks may outlive the dialog service, so they hold a guarded pointer that turns null
    // when the service is destroyed.
    const QPointer<DialogService> dialogs(&service);
    // With the service gone, a waiting caller still gets an answer: -1 matches no button index, so
    // an update offer ends as declined.
    const auto alert = [dialogs](AlertModel::Request alert, DialogService::AlertAnswer answer = {}) {
        if (dialogs)
            dialogs->showAlert(alert, QGuiApplication::focusWindow(), std::move(answer));
        else if (answer)
            answer(-1);
    };
    const QString ok = QString::fromUtf8(okButton);
    return {
        .upToDate =
            [alert, ok](const QString &version) {
                alert({.title = QString::fromUtf8(upToDateTitle),
                    .message = QString::fromUtf8(upToDateMessage).arg(version),
                    .buttons = {ok},
                    .cancelButton = 0});
            },
        .available =
            [alert](const UpdateFeed &update, const QString &current, std::function<void(bool)> answer) {
                // Blank release notes add nothing; otherwise the trimmed notes follow after an
                // empty line.
                QString message = QString::fromUtf8(availableMessage).arg(update.version, current);
                if (!update.notes.trimmed().isEmpty())
                    message += QStringLiteral("\n\n") + update.notes.trimmed();
                // Button indexes follow the order of the list: 0 is Later and also the cancel
                // button, 1 is Install Update. The answer below tests for 1, so reordering the
                // buttons means changing it too.
                alert({.title = QString::fromUtf8(availableTitle),
                          .message = message,
                          .buttons = {QString::fromUtf8(laterButton), QString::fromUtf8(installUpdateButton)},
                          .defaultButton = 1,
                          .cancelButton = 0},
                    [answer = std::move(answer)](int chosen) { answer(chosen == 1); });
            },
        .error =
            [alert, ok](const QString &error) {
                alert({.title = QString::fromUtf8(errorTitle), .message = error, .buttons = {ok}, .cancelButton = 0});
            },
    };
}

AppUpdateController::UpdaterFactory factory(DialogService &dialogs, UserDefaults &defaults, std::function<void()> quit, Source source)
{
    // The dialogs and defaults are captured by reference and must outlive the returned factory.
    // The quit function is copied into each updater, so the factory can be called again.
    return [&dialogs, &defaults, quit = std::move(quit), source = std::move(source)](
               SoftwareUpdaterDelegate &delegate) -> std::unique_ptr<SoftwareUpdater> {
        const auto &feed = source.feedUrl;
        const auto &key = source.publicKey;
        if (!feed || !key) {
            qCInfo(Log::app) << "Updates are off: this build names no update feed and key";
            return nullptr;
        }
        const auto publicKey = UpdateSignature::decodePublicKey(QByteArray::fromStdString(*key));
        if (!publicKey) {
            qCWarning(Log::app).noquote() << "Updates are off:" << publicKey.error();
            return nullptr;
        }
        const auto &install = source.install;
        if (!install) {
            qCInfo(Log::app) << "Updates are off: Ombrix does not run from an install the updater owns";
            return nullptr;
        }
        return std::make_unique<FeedUpdater>(delegate,
            FeedUpdater::Settings {
                .feedUrl = QUrl(QString::fromStdString(*feed)),
                .publicKey = *publicKey,
                .currentVersion = source.version,
                .install = *install,
                .defaults = &defaults,
                .windows = windows(dialogs),
                .launch = {},
                .quit = quit,
            });
    };
}

} // namespace ReleaseUpdater
