// The retention rule over a 10,000-clip library: the count the Sharing pane
// shows, worked out once per change of the clips, their metadata or the
// rule (it should stay well under 20 ms), beside the list the sweep builds.
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/retention_policy.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int clipCount = 10'000;

// Clips made one every 15 minutes back from now (so about two thirds are
// older than 30 days), every tenth renamed and every seventh a favourite;
// dated in UTC, as the folder listing dates them.
struct Library
{
    Library()
    {
        metadata = std::make_unique<ClipMetadataStore>(root.filePath(QStringLiteral("support")));
        const QDir folder(root.filePath(QStringLiteral("clips")));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < clipCount; ++i) {
            const QDateTime created = now.addSecs(-qint64(i) * 15 * 60);
            Clip clip;
            clip.url = QUrl::fromLocalFile(folder.filePath(
                i % 10 == 0 ? QStringLiteral("Best run %1.mp4").arg(i) : Clip::filename(created, QStringLiteral("Game %1").arg(i % 30))));
            clip.createdAt = created;
            clip.fileSize = 50'000'000;
            clips.append(clip);
            if (i % 7 == 0)
                metadata->toggleFavorite(clip.url);
        }
    }

    QTemporaryDir root;
    std::unique_ptr<ClipMetadataStore> metadata;
    QList<Clip> clips;
};

Library &library()
{
    static Library instance;
    return instance;
}

void expiringCount(benchmark::State &state, RetentionSweeper::Rules rules)
{
    Library &data = library();
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : state)
        benchmark::DoNotOptimize(RetentionSweeper::expiringCount(data.clips, rules, *data.metadata, now));
    state.SetItemsProcessed(state.iterations() * data.clips.size());
}
BENCHMARK_CAPTURE(expiringCount, days30KeepBoth, RetentionSweeper::Rules {RetentionPolicy::days30, true, true})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expiringCount, days30KeepNone, RetentionSweeper::Rules {RetentionPolicy::days30, false, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expiringCount, days90KeepBoth, RetentionSweeper::Rules {RetentionPolicy::days90, true, true})
    ->Unit(benchmark::kMillisecond);

void expiredClips(benchmark::State &state)
{
    Library &data = library();
    const QDateTime now = QDateTime::currentDateTime();
    const RetentionSweeper::Rules rules {RetentionPolicy::days30, true, true};
    for (auto _ : state)
        benchmark::DoNotOptimize(RetentionSweeper::expiredClips(data.clips, rules, *data.metadata, now));
    state.SetItemsProcessed(state.iterations() * data.clips.size());
}
BENCHMARK(expiredClips)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
