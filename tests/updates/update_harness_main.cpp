// A small program that runs from a test install the way Ombrix does: it
// takes the instance lock, and with --feed it checks that feed, accepts
// what it offers and lets the updater install and relaunch it.
#include "Kelvane/app/single_instance.h"
#include "platform/core/install_layout.h"
#include "platform/desktop/autostart_entry.h"
#include "platform/updates/feed_updater.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

struct AcceptingDelegate final : SoftwareUpdaterDelegate
{
    std::expected<void, SoftwareUpdateError> shouldProceedWithUpdate() override { return {}; }
    bool shouldPostponeRelaunch(std::function<void()>) override { return false; }
    void willRelaunchApplication() override { }
    void didAbort(const SoftwareUpdateError &error) override
    {
        std::fprintf(stderr, "aborted: %s\n", qPrintable(error.localizedDescription));
        QCoreApplication::exit(4);
    }
    QStringList allowedSystemProfileKeys() override { return {}; }
};

std::atomic<bool> g_terminated = false;

void onTerminate(int)
{
    g_terminated = true;
}

} // namespace

int main(int argc, char **argv)
{
    // How launchers written by this copy name it.
    if (argc == 2 && std::string_view(argv[1]) == "--launchers") {
        QCoreApplication app(argc, argv);
        std::printf("%s\n%s\n%s\n", qPrintable(InstallLayout::launcherPath()),
            qPrintable(AutostartEntry::forThisProgram().arguments().join(u' ')),
            qPrintable(AutostartEntry::forHelper(QStringLiteral("helper"), QStringLiteral("h"), {}).arguments().join(u' ')));
        return 0;
    }
    SingleInstance::enforce(std::span<char *const>(argv, size_t(argc)));
    QCoreApplication app(argc, argv);
    // SIGTERM (a relaunched copy asking this one to go) quits normally, as
    // the program's own quit road does.
    std::signal(SIGTERM, onTerminate);
    QTimer terminated;
    QObject::connect(&terminated, &QTimer::timeout, &app, [] {
        if (g_terminated)
            QCoreApplication::quit();
    });
    terminated.start(20);
    const QStringList arguments = app.arguments();
    const qsizetype feed = arguments.indexOf(QStringLiteral("--feed"));
    AcceptingDelegate delegate;
    std::unique_ptr<FeedUpdater> updater;
    if (feed > 0 && feed + 4 < arguments.size()) {
        const auto &install = InstallLayout::thisProgram();
        if (!install) {
            std::fprintf(stderr, "not in an install\n");
            return 3;
        }
        updater = std::make_unique<FeedUpdater>(delegate,
            FeedUpdater::Settings {
                .feedUrl = QUrl(arguments[feed + 1]),
                .publicKey = QByteArray::fromBase64(arguments[feed + 2].toLatin1()),
                .currentVersion = arguments[feed + 4],
                .install = *install,
                .defaults = nullptr,
                .windows = {.upToDate = {},
                    .available = [](const UpdateFeed &, const QString &, std::function<void(bool)> answer) { answer(true); },
                    .error = {}},
                .launch = {},
                .quit = [] { QCoreApplication::quit(); },
            });
        updater->start();
        QTimer::singleShot(0, updater.get(), &FeedUpdater::checkForUpdates);
    }
    return app.exec();
}
