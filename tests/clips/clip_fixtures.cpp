/*
 * Makes the clips, files and waits that the clip tests build on. Costly work is kept for reuse:
 * real clips are encoded once per length and then copied, and durations are remembered by file
 * identity. The Trash helper changes the environment of the whole process, so it has to run before
 * anything looks for the Trash.
 */
#include "tests/clips/clip_fixtures.h"

#include "platform/mp4/mp4_reader.h"
#include "tests/support/media_tools.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace ClipFixtures {

ClipStore::DurationReader durationReadOncePerFile()
{
    using Identity = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
    struct Readings
    {
        std::mutex mutex;
        std::map<Identity, double> seconds;
    };
    // Shared ownership lets every copy of the returned reader use the same map and mutex, and
    // keeps them alive as long as a copy exists.
    auto readings = std::make_shared<Readings>();
    return [readings](const QString &path) {
        struct stat info = {};
        // A file that cannot be examined gives 0 and is not remembered, so a later call tries
        // again.
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return 0.0;
        const auto nanoseconds = [](const timespec &time) { return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
        // Adding a hard link changes the inode's change time. Links should all exist before the
        // first reading, or the file counts as a new one and is read again.
        const Identity identity {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
        {
            const std::lock_guard lock(readings->mutex);
            if (const auto known = readings->seconds.find(identity); known != readings->seconds.end())
                return known->second;
        }
        // Read without the lock, so a slow file does not hold up other threads. Two may read the
        // same file at once; emplace() then keeps the first entry.
        const double seconds = ClipStore::readMp4Duration(path);
        const std::lock_guard lock(readings->mutex);
        readings->seconds.emplace(identity, seconds);
        return seconds;
    };
}

void copyRealClip(const QString &path, double seconds)
{
    static QTemporaryDir originals;
    // Keyed by the exact length and not locked, so calls must come from one thread at a time.
    static QMap<double, QString> made;
    if (!made.contains(seconds)) {
        const QString file = originals.filePath(QStringLiteral("clip-%1.mp4").arg(seconds));
        const QString length = QString::number(seconds);
        const auto result = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=" + length, "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=" + length, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-shortest", file});
        ASSERT_TRUE(result.succeeded) << result.errorOutput.toStdString();
        made.insert(seconds, file);
    }
    // QFile::copy() refuses to overwrite, so an older file at the path has to go first.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(made.value(seconds), path)) << path.toStdString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(writeTestFile(path, bytes)) << path.toStdString();
}

int rotationOf(const QString &path)
{
    const auto reader = Mp4Reader::open(path);
    const auto video = reader ? reader->tracks(Mp4Reader::TrackType::video) : std::vector<Mp4Reader::Track> {};
    return video.size() == 1 ? video.front().rotation : -1;
}

QString probedRotation(const QString &path)
{
    const QByteArray output
        = MediaTools::ffprobeOutput({"-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0", path});
    return QString::fromUtf8(output).trimmed();
}

std::optional<ClipStore::RefreshOutcome> refreshAndWait(ClipStore &store, int timeoutMs)
{
    // Held by the callback too: a refresh that ends after the timeout then writes into live
    // memory, not into a returned function's frame.
    auto outcome = std::make_shared<std::optional<ClipStore::RefreshOutcome>>();
    store.refresh([outcome](ClipStore::RefreshOutcome result) { *outcome = result; });
    (void)QTest::qWaitFor([&] { return outcome->has_value(); }, timeoutMs);
    return *outcome;
}

Clip makeClip(const QString &path, const QDateTime &createdAt, qint64 fileSize, double duration)
{
    Clip clip;
    clip.url = QUrl::fromLocalFile(path);
    clip.createdAt = createdAt;
    clip.fileSize = fileSize;
    clip.duration = duration;
    return clip;
}

QStringList displayNames(const QList<Clip> &clips)
{
    QStringList names;
    for (const Clip &clip : clips)
        names.append(clip.displayName());
    return names;
}

QStringList fileNames(const QList<Clip> &clips)
{
    QStringList names;
    for (const Clip &clip : clips)
        names.append(clip.fileName());
    return names;
}

QString usePrivateTrash(const QTemporaryDir &root)
{
    const QString data = root.filePath(QStringLiteral("xdg-data"));
    QDir().mkpath(data);
    // Stays set for the rest of the process, so `root` must outlive whatever uses the Trash. Only
    // the data folder is created here, not the returned one.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    return QDir(data).filePath(QStringLiteral("Trash/files"));
}

} // namespace ClipFixtures
