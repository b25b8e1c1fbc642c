// A program that keeps clip data and never quits by itself: it names a new
// clip's game and renames a clip with a bookmark, as the application does
// after a save and a rename, says so on standard output and waits for the
// end, which comes as SIGKILL.
// Usage: clip_metadata_child <folder>
#include "Kelvane/clips/clip_metadata_store.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUuid>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    ClipMetadataStore store(QString::fromLocal8Bit(argv[1]));
    store.setGameName(
        QStringLiteral("Chromium B.S.U."), QUrl::fromLocalFile(QStringLiteral("/clips/Chromium B.S.U. 2025-03-09 at 21.04.17.mp4")));
    const QUrl recorded = QUrl::fromLocalFile(QStringLiteral("/clips/Ombrix 2025-03-09 at 21.10.02.mp4"));
    store.addBookmark({QUuid::createUuid(), 12.5, QStringLiteral("Boss")}, recorded);
    store.transfer(recorded, QUrl::fromLocalFile(QStringLiteral("/clips/Best run.mp4")));
    std::puts("changed");
    std::fflush(stdout);
    return application.exec();
}
