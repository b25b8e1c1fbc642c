// The Games pane during a games refresh: the real pane on the screen over
// the real model, whose catalogue walks a folder of 300 games (plus the
// system's application folders) and whose detector sees 60 running
// applications; 40 chosen games, half of them installed. A 1 ms timer on
// the main thread records the longest gap between its ticks while a
// refresh (detector and catalogue together) runs: the main thread's
// longest stall. Target: under 16 ms. Run it in scripts/test-env.
#include "Kelvane/app/settings_store.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "Kelvane/ui/settings/games_pane_model.h"
#include "tests/support/test_files.h"
#include "tests/support/view_harness.h"

#include "bench/bench_tools.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int installedGames = 300;
constexpr int runningApplications = 60;
constexpr int chosenGames = 40;
constexpr int rounds = 20;

QByteArray entry(const QString &name, bool game)
{
    return "[Desktop Entry]\nType=Application\nExec=false\nName=" + name.toUtf8() + (game ? "\nCategories=Game;\n" : "\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (!BenchTools::inTestSession("offscreen"))
        return 1;
    TestBus bus;
    if (!BenchTools::busStarted(bus.failure()))
        return 1;
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const QString apps = folder.filePath(QStringLiteral("applications"));
    for (int i = 0; i < installedGames; ++i)
        writeTestFile(apps + QStringLiteral("/org.bench.Game%1.desktop").arg(i), entry(QStringLiteral("Game %1").arg(i), true));
    // Half of the chosen games are installed where the system looks.
    const QString userApps = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    for (int i = 0; i < chosenGames / 2; ++i)
        writeTestFile(userApps + QStringLiteral("/org.bench.Chosen%1.desktop").arg(i), entry(QStringLiteral("Chosen %1").arg(i), false));

    ModelHarness::Options options {.makesClipsFolder = true};
    options.gameCatalog = [&](UserDefaults &defaults) {
        std::vector<GameDiscoveryRoot> roots = GameCatalogScanner::roots(QDir::homePath());
        roots.push_back({apps, false, 2});
        return std::make_unique<InstalledGameCatalog>(defaults, roots);
    };
    ViewHarness views(bus.connect(), options);
    std::vector<SelectedGame> chosen;
    for (int i = 0; i < chosenGames; ++i)
        chosen.push_back({QStringLiteral("org.bench.Chosen%1").arg(i), QStringLiteral("Chosen %1").arg(i)});
    views.settings().setSelectedGames(chosen);
    std::vector<GameApplication> running;
    for (int i = 0; i < runningApplications; ++i) {
        GameApplication application;
        application.processIdentifier = 1000 + i;
        application.name = QStringLiteral("App %1").arg(i);
        application.bundleIdentifier = i % 3 == 0 ? QStringLiteral("org.bench.Chosen%1").arg(i) : QStringLiteral("org.bench.App%1").arg(i);
        application.isRegular = true;
        running.push_back(application);
    }
    views.modelHarness().games.apps = running;

    auto view = views.showQml(QStringLiteral("GamesBench"), testRoot(R"(
        ProductAppearance {
            anchors.fill: parent
            appModel: root.appModel
            GamesSettingsView { objectName: "gamesPane"; anchors.fill: parent; appModel: root.appModel; shell: root.shell }
        })"),
        QSize(720, 1400));
    QQuickItem *pane = ViewHarness::item(*view, QStringLiteral("gamesPane"));
    auto *model = pane ? pane->findChild<GamesPaneModel *>() : nullptr;
    if (!model) {
        std::fprintf(stderr, "The pane did not load: %s\n", qPrintable(views.takeQmlWarnings().join(u'\n')));
        return 1;
    }
    // The pane's own first refresh, as shown: the installed list is built.
    BenchTools::waitFor([&] { return !model->isRefreshing(); }, 30000);
    std::printf("installed games listed: %lld, chosen games: %lld\n", qlonglong(model->installedGames().size()),
        qlonglong(model->myGames().size()));

    std::vector<qint64> stalls;
    for (int round = 0; round < rounds; ++round) {
        // Every other round the running applications change, so rows change too.
        if (round % 2 == 1)
            std::rotate(views.modelHarness().games.apps.begin(), views.modelHarness().games.apps.begin() + 1,
                views.modelHarness().games.apps.end());
        stalls.push_back(BenchTools::longestStall([&] { model->refresh(); }, [&] { return !model->isRefreshing(); }, 30000));
    }
    std::ranges::sort(stalls);
    std::printf("main-thread stall during a games refresh over %d rounds: median %.2f ms, worst %.2f ms (target < 16 ms)\n", rounds,
        double(stalls[stalls.size() / 2]) / 1e6, double(stalls.back()) / 1e6);
    for (int i = 0; i < chosenGames / 2; ++i)
        QFile::remove(userApps + QStringLiteral("/org.bench.Chosen%1.desktop").arg(i));
    return stalls.back() < 16'000'000 ? 0 : 2;
}
