// The clip library with many clips: listing a folder the first time (every
// file opened for its duration), listing it again unchanged (nothing
// opened), and the sections, search and sorts a library view asks for on
// every evaluation.
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_sort.h"
#include "Kelvane/clips/clip_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace {

// A folder of `count` copies of a small real clip (1 s, 64x48 H.264 + AAC),
// made once per size and kept for the whole run.
QString clipFolder(int count)
{
    // Static, so the directory outlives every benchmark and is deleted when the process exits.
    static QTemporaryDir root;
    static std::map<int, QString> folders;
    // The library may call a benchmark function several times while it settles on an iteration
    // count; this lookup spares the copying on each repeat.
    if (auto it = folders.find(count); it != folders.end())
        return it->second;

    // Kept beside the clip folders, not in them, so it does not add to the listed count.
    const QString original = root.filePath("original.mp4");
    if (!QFile::exists(original)) {
        // Waits for ffmpeg and returns a negative number if it cannot start or crashes, so the
        // check for zero covers those cases too.
        const int status = QProcess::execute("ffmpeg",
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=1", "-f",
                "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                "yuv420p", "-c:a", "aac", "-shortest", original});
        if (status != 0) {
            std::fprintf(stderr, "ffmpeg could not make the sample clip\n");
            std::exit(1);
        }
    }
    const QString folder = root.filePath(QStringLiteral("clips-%1").arg(count));
    QDir().mkpath(folder);
    const QDateTime start(QDate(2025, 3, 9), QTime(21, 0));
    for (int i = 0; i < count; ++i) {
        // Game names repeat every 30 clips, so the start times, one second apart, tell the files
        // apart. With 10,000 clips they run from 21:00:00 to 23:46:39 on the same day.
        const QString name = Clip::filename(start.addSecs(i), QStringLiteral("Game %1").arg(i % 30));
        std::filesystem::copy_file(QFile::encodeName(original).toStdString(), QFile::encodeName(QDir(folder).filePath(name)).toStdString(),
            std::filesystem::copy_options::overwrite_existing);
    }
    // Recorded only after the last copy, so a folder found in the map is complete.
    folders.emplace(count, folder);
    return folder;
}

// Turns the asynchronous refresh into a blocking call. The callback has to arrive while exec() is
// running: a quit() before that has no effect and the loop would never end.
void refreshAndWait(ClipStore &store)
{
    QEventLoop loop;
    store.refresh([&](ClipStore::RefreshOutcome) { loop.quit(); });
    loop.exec();
}

void firstListing(benchmark::State &state)
{
    const QString folder = clipFolder(int(state.range(0)));
    for (auto _ : state) {
        // A new store for each iteration has no earlier listing in memory to reuse.
        ClipStore store(QUrl::fromLocalFile(folder));
        refreshAndWait(store);
        // The sample lasts 1 s, so a duration of zero means the file was listed without being
        // read.
        if (store.clips().size() != state.range(0) || store.clips().front().duration <= 0)
            state.SkipWithError("the listing is incomplete");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Real time is needed because the main thread mostly waits in the event loop, which CPU time would
// miss.
BENCHMARK(firstListing)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void relistingUnchanged(benchmark::State &state)
{
    const QString folder = clipFolder(int(state.range(0)));
    ClipStore store(QUrl::fromLocalFile(folder));
    // The first, expensive listing stays outside the timed loop.
    refreshAndWait(store);
    for (auto _ : state)
        refreshAndWait(store);
    if (store.clips().size() != state.range(0))
        state.SkipWithError("the listing is incomplete");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(relistingUnchanged)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 clips of 30 games, some renamed, with favourites, game names and
// bookmarks on a share of them.
struct Library
{
    // Declared before metadata so that it is destroyed after it: the store is gone before its
    // folder is deleted.
    QTemporaryDir root;
    std::unique_ptr<ClipMetadataStore> metadata;
    QList<Clip> clips;

    Library()
    {
        metadata = std::make_unique<ClipMetadataStore>(root.path());
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
        for (int i = 0; i < 10000; ++i) {
            Clip clip;
            const QDateTime created = start.addSecs(qint64(i) * 937);
            // Every seventh clip has a name without game or date, as after a rename by the user.
            const QString stem = i % 7 == 0 ? QStringLiteral("My best moment %1").arg(i)
                                            : QStringLiteral("Game %1 %2").arg(i % 30).arg(created.toString("yyyy-MM-dd 'at' HH.mm.ss"));
            clip.url = QUrl::fromLocalFile(QStringLiteral("/home/user/Videos/Ombrix/%1.mp4").arg(stem));
            clip.createdAt = created;
            // Spreads sizes from 10,000,000 to 59,999,999 bytes out of time order, so sorting by
            // size has work to do: clip 7000 gets 10,000,000 + 5,433,000. The largest product,
            // about 79 million, fits an int.
            clip.fileSize = 10'000'000 + (i * 7919) % 50'000'000;
            clip.duration = 60;
            // Later clips go to the front, so the list is newest first.
            clips.prepend(clip);
            if (i % 5 == 0)
                metadata->toggleFavorite(clip.url);
            // The number agrees with the one in the file name; for renamed clips only the metadata
            // carries it.
            if (i % 3 == 0)
                metadata->setGameName(QStringLiteral("Game %1").arg(i % 30), clip.url);
            // 1,000 of the 10,000 clips get bookmarks, and "Night jump" is the text the search for
            // "night" is aimed at.
            if (i % 10 == 0) {
                metadata->addBookmark({QUuid::createUuid(), 5, QStringLiteral("Overtake at the bridge")}, clip.url);
                metadata->addBookmark({QUuid::createUuid(), 20, QStringLiteral("Night jump %1").arg(i)}, clip.url);
            }
        }
        metadata->flush();
    }
};

Library &library()
{
    // Built on first use, so a run filtered to the listings never pays for it. All sections
    // benchmarks share it and must leave it unchanged.
    static Library instance;
    return instance;
}

void sections(benchmark::State &state, ClipSort sort, const QString &search)
{
    // Fetched before the loop to keep the one-time construction out of the timing.
    Library &data = library();
    for (auto _ : state)
        benchmark::DoNotOptimize(ClipOrganizer::sections(data.clips, sort, *data.metadata, search));
    state.SetItemsProcessed(state.iterations() * data.clips.size());
}
BENCHMARK_CAPTURE(sections, newest, ClipSort::newest, QString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sections, largest, ClipSort::largest, QString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sections, name, ClipSort::name, QString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sections, game, ClipSort::game, QString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sections, searchNewest, ClipSort::newest, QStringLiteral("night"))->Unit(benchmark::kMillisecond);
// "game 1" is also how Game 10 to Game 19 begin, apart from case.
BENCHMARK_CAPTURE(sections, searchGame, ClipSort::game, QStringLiteral("game 1"))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before refreshAndWait() runs an event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
