// Share without a portal, where the user's applications folder holds 4,000
// game shortcuts and no mimeinfo.cache (each entry read, its program looked
// up in PATH), beside the system's folders: the main thread's longest gap
// (a 1 ms timer's) from the click until the chooser is shown. Beside it in
// the same run, the same read made on the main thread, as Share once did.
// Target: under 100 ms once the chooser's view is made (the first chooser
// of the process makes it, whatever the folder holds; printed apart).
// The file manager's fallback reads the same folder for the application
// that opens folders when no FileManager1 answers on the bus: Open Clips
// Folder and a clip row's Show in File Manager, each until the folder's
// application started (target: under 100 ms too).
// Run it in scripts/test-env.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/editor/clip_export_controller.h"
#include "Kelvane/ui/editor/editor_export_actions.h"
#include "Kelvane/ui/menubar/clip_library_model.h"
#include "Kelvane/ui/menubar/clip_row_model.h"
#include "platform/desktop/mime_applications.h"
#include "tests/support/test_files.h"
#include "tests/support/view_harness.h"

#include "bench/bench_tools.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int shortcuts = 4000;
constexpr int rounds = 11; // the first one makes the chooser's view

void report(const char *what, std::vector<qint64> stalls)
{
    std::printf("%s, each round (ms):", what);
    for (const qint64 stall : stalls)
        std::printf(" %.1f", double(stall) / 1e6);
    std::printf("\n");
    std::ranges::sort(stalls);
    std::printf("%s: longest main-thread gap over %d rounds: median %.1f ms, worst %.1f ms\n", what, int(stalls.size()),
        double(stalls[stalls.size() / 2]) / 1e6, double(stalls.back()) / 1e6);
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

    // The user's folder in a folder of our own; the system's as they are.
    QTemporaryDir home;
    const QString applications = home.filePath(QStringLiteral("data/applications"));
    for (int i = 0; i < shortcuts; ++i) {
        writeTestFile(applications + QStringLiteral("/game-%1.desktop").arg(i),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Game %1\nExec=game-%1 --fullscreen\nIcon=game-%1\nCategories=Game;\n")
                .arg(i)
                .toUtf8());
    }
    writeTestFile(applications + QStringLiteral("/player.desktop"),
        "[Desktop Entry]\nType=Application\nName=Player\nExec=true %f\nMimeType=video/mp4;\n");
    // The folders' application, the default: a program that logs each
    // folder it is given, so a round ends when it has started.
    const QString recorder = home.filePath(QStringLiteral("bin/record-folder"));
    writeTestFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.log\"\n");
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeTestFile(applications + QStringLiteral("/files.desktop"),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Files\nExec=%1 %f\nMimeType=inode/directory;\n").arg(recorder).toUtf8());
    writeTestFile(home.filePath(QStringLiteral("config/mimeapps.list")), "[Default Applications]\ninode/directory=files.desktop;\n");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));

    ViewHarness views(bus.connect(), ModelHarness::Options {.makesClipsFolder = true});
    ClipExportController exporter;
    EditorExportActions actions(exporter, views.model(), *views.shell().dialogs(), bus.connect());
    DialogService &dialogs = *views.shell().dialogs();
    const QUrl clip = QUrl::fromLocalFile(home.filePath(QStringLiteral("clip.mp4")));

    std::size_t offered = 0;
    std::vector<qint64> onMainThread;
    std::vector<qint64> share;
    for (int round = 0; round < rounds; ++round) {
        onMainThread.push_back(BenchTools::longestStall(
            [&] {
                offered
                    = MimeApplications::forType(QStringLiteral("video/mp4"), MimeApplications::Places::fromEnvironment(QDir::homePath()))
                          .size();
            },
            [] { return true; }));
        share.push_back(
            BenchTools::longestStall([&] { actions.offerApplications(clip, nullptr); }, [&] { return !dialogs.openDialogs().isEmpty(); }));
        if (dialogs.openDialogs().isEmpty()) {
            std::fprintf(stderr, "The chooser did not open\n");
            return 1;
        }
        dialogs.openDialogs().first()->cancel();
        BenchTools::waitFor([&] { return dialogs.openDialogs().isEmpty(); }, 10000);
    }
    std::printf("%d shortcuts in the user's folder, %zu applications open an MP4\n", shortcuts, offered);
    report("the list read on the main thread (as Share once did)", onMainThread);
    // The first chooser of the process also makes the dialog's view and
    // window, whatever the folder holds.
    std::printf("the first chooser (its view made): %.1f ms\n", double(share.front()) / 1e6);
    share.erase(share.begin());
    report("Share, from the click to the chooser shown (target < 100 ms)", share);

    // The folder's application, with no FileManager1 on the bus.
    const auto started = [&] {
        QFile log(recorder + QStringLiteral(".log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
    };
    ClipLibraryModel library;
    library.setAppModel(&views.model());
    ClipStore &store = views.model().clips();
    Clip listed;
    listed.url = QUrl::fromLocalFile(QDir(store.directory().toLocalFile()).filePath(QStringLiteral("Boss fight.mp4")));
    listed.createdAt = QDateTime::currentDateTime();
    store.insert(listed);
    ClipRowModel row;
    row.setAppModel(&views.model());
    row.setClip(listed);
    int answers = 0;
    QObject::connect(&row, &ClipRowModel::fileNotice, [&] { ++answers; });
    std::vector<qint64> openFolder;
    std::vector<qint64> reveal;
    for (int round = 0; round < rounds; ++round) {
        const qsizetype before = started();
        openFolder.push_back(BenchTools::longestStall([&] { library.openClipsFolder(); }, [&] { return started() > before; }));
        const int answered = answers;
        reveal.push_back(BenchTools::longestStall([&] { row.reveal(); }, [&] { return started() > before + 1 && answers > answered; }));
        if (started() != before + 2 || !library.fileNotice().isEmpty() || answers != answered + 1) {
            std::fprintf(stderr, "The folder did not open: %s\n", qPrintable(library.fileNotice()));
            return 1;
        }
    }
    report("Open Clips Folder, until the folder's application started (target < 100 ms)", openFolder);
    report("Show in File Manager without FileManager1, until the answer (target < 100 ms)", reveal);

    std::ranges::sort(share);
    std::ranges::sort(openFolder);
    std::ranges::sort(reveal);
    return std::max({share.back(), openFolder.back(), reveal.back()}) < 100'000'000 ? 0 : 2;
}
