/*
 * Drives a whole app model over real files: clips encoded once for the suite are replayed into a
 * save, compressed afterwards, and checked on disk, in the library, on the clipboard and in the
 * log. A compression test sets up a running harness, saves, then spins the event loop until the
 * export registry reports that its job has ended. The remaining tests fill a clips folder by hand
 * and ask the model to sweep leftover pass files or to apply retention. Encoded sources are shared
 * by the suite and only read, while each test builds its own harness and so its own model.
 */
#include "Kelvane/app/app_model.h"

#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/editor_export_activity.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "platform/core/user_defaults.h"
#include "platform/desktop/clipboard.h"
#include "platform/files/file_system.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/app/model_harness.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/support/test_files.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using State = CaptureControl::State;
using Kind = StatusMessage::Kind;
using namespace std::chrono_literals;

// The log category where the tests look for both the line that gives a compressed size and the
// critical line of a failed compression.
constexpr const char *storage = "app.kelvane.Kelvane.Storage";

// The shared harness, counting the export registry's turns and listing
// everything in the clips folder.
struct Harness : ModelHarness
{
    // Counting starts with the harness, before a test can save, so a job that begins or ends early
    // is still seen. The lambda holds this harness's address, so the object has to stay where it
    // was built.
    Harness(const QDBusConnection &bus, Options options)
        : ModelHarness(bus, std::move(options))
    {
        // The flag picks the counter: true adds to jobsBegun, false to jobsEnded. One finished job
        // leaves both at 1.
        QObject::connect(&exports, &EditorExportActivity::isActiveChanged, [this](bool active) { ++(active ? jobsBegun : jobsEnded); });
    }

    QStringList entries() const
    {
        // Pass files start with a dot, so without the Hidden filter a leftover one would go
        // unnoticed when a test compares this list with a single clip name.
        return QDir(clipsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Times the registry went from idle to busy and back.
    int jobsBegun = 0;
    int jobsEnded = 0;
};

// A RAM file system without birth times, so a clip's date is its
// modification time and a test can make it old. Mounting needs root.
class OldClipsVolume final
{
public:
    // A failed mount is not an error here. It leaves m_mounted false, and the test asks
    // isMounted() before it writes anything.
    OldClipsVolume()
    {
        if (m_folder.isValid())
            m_mounted = ::mount("ramfs", QFile::encodeName(m_folder.path()).constData(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    }
    ~OldClipsVolume()
    {
        // Runs before m_folder is destroyed, so the temporary folder is an ordinary one again when
        // it is deleted. MNT_DETACH takes the mount out of the tree even while something still has
        // a file in it open.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }
    // One object stands for one mount; a copy would unmount the same folder a second time.
    OldClipsVolume(const OldClipsVolume &) = delete;
    OldClipsVolume &operator=(const OldClipsVolume &) = delete;

    bool isMounted() const { return m_mounted; }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
};

// Gives a file the modification time `daysAgo` days back; false when that is
// not what a listing reads as its creation date.
bool makeOld(const QString &path, int daysAgo)
{
    const QDateTime date = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    // Access and modification time are both set, in whole seconds with no nanoseconds.
    const struct timespec times[2] = {{date.toSecsSinceEpoch(), 0}, {date.toSecsSinceEpoch(), 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        return false;
    const std::optional<FileSystem::Entry> status = FileSystem::status(path);
    // The fraction dropped above has to go from the expected date too: for a time ending in 07.345
    // the file holds 07.000, so 345 ms are taken off. Where birth times are kept, the entry
    // reports the real creation time and the comparison fails.
    return status && status->createdAt == date.addMSecs(-date.time().msec());
}

// A name of the shape the sweep looks for: a dot, an upper-case UUID without braces, then the
// suffix. Each call gives a new one, so several can lie in one folder.
QString compressionPassName()
{
    return u'.' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".compressing");
}

} // namespace

// Post-save compression driven by real saves of real encoded video, and the
// start-up upkeep of the clips folder.
class AppModelUpkeepTest : public BusTest
{
protected:
    // longRich is encoded like rich but runs 20 seconds instead of 6, which leaves a test time to
    // act while its compression is still going.
    enum class Source { rich, lean, longRich };

    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        // Rich: nearly lossless, so a compression comes out far smaller.
        // Lean: coarse, so a compression at full quality comes out larger.
        const struct
        {
            const char *file;
            // An ffmpeg option and its value, passed on as two separate arguments.
            const char *quality[2];
            int seconds;
        } sources[] = {{"rich.mp4", {"-qp", "4"}, 6}, {"lean.mp4", {"-crf", "45"}, 6}, {"long.mp4", {"-qp", "4"}, 20}};
        for (const auto &source : sources) {
            // At 10 frames a second, 6 seconds give 60 frames. A key frame comes every 20 frames,
            // so every 2 seconds, and turning scene cut detection off adds no others. Without
            // B-frames, decoding order is also display order.
            const auto made
                = MediaTools::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x240:rate=10:duration=%1").arg(source.seconds),
                    "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "20", "-sc_threshold", "0", source.quality[0],
                    source.quality[1], "-pix_fmt", "yuv420p", s_folder->filePath(source.file)});
            ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
        }
    }
    static void TearDownTestSuite() { delete s_folder; }

    // Overwrites granted and timing whatever the caller passed; the other options go through
    // unchanged, such as the clips folder and the folder access error.
    std::unique_ptr<Harness> make(Harness::Options options = {})
    {
        options.granted = true;
        // Messages stay until the next one, so a test sees which came last.
        options.timing = {.messageLifetime = 1h};
        return std::make_unique<Harness>(connection, std::move(options));
    }

    // Authorised and running with a real snapshot of the source, "Portal 2"
    // being played, compressing as asked.
    std::unique_ptr<Harness> makeRunning(Source source, const CompressionSettings &compression, bool copiesToClipboard)
    {
        auto h = make();
        h->settings().setBufferPolicy(BufferPolicy::always);
        h->settings().setCaptureMode(CaptureMode::entireDisplay);
        h->settings().setCompression(compression);
        h->settings().setCopiesToClipboard(copiesToClipboard);
        h->setPermission(true);
        // The name of the game being played is what the compressed copy is later expected to carry
        // in its metadata.
        h->setGames({makeApplication(10, "Portal 2", QStringLiteral("com.valvesoftware.steam.app.10"), true)});
        h->capture->setState(State::running());
        h->capture->setSnapshot(snapshot(source));
        return h;
    }

    static ReplaySnapshot snapshot(Source source)
    {
        const char *file = source == Source::rich ? "rich.mp4" : source == Source::lean ? "lean.mp4" : "long.mp4";
        const std::vector<EncodedSample> video = MediaSamples::loadVideo(s_folder->filePath(file));
        // Each video frame lasts a tenth of a second, so the last argument covers the same time at
        // 48000 a second: 60 frames give 60 * 48000 / 10 = 288000, which is 6 seconds.
        return replaySnapshot(video, MediaTime(1000, 1), std::int64_t(video.size()) * 48000 / 10);
    }

    // Saves; the path of the saved clip, empty when the save failed.
    static QString save(Harness &h)
    {
        h.model->saveReplay();
        // The wait runs the event loop the save depends on. It needs isSavingClip() to be true
        // already when saveReplay() returns, or it would end at once. Tests save once per harness
        // into a folder without clips, so the front clip is the one just saved.
        if (!QTest::qWaitFor([&] { return !h.model->isSavingClip(); }, Bounds::hangMs) || h.model->clips().clips().isEmpty())
            return {};
        return h.model->clips().clips().front().path();
    }

    // Returns at once if the job has already ended, and false on a timeout. It waits for exactly
    // one ended job, so it suits a harness that compresses once.
    static bool compressionEnds(Harness &h)
    {
        return QTest::qWaitFor([&] { return h.jobsEnded == 1; }, Bounds::slowWorkMs);
    }

    // Tests look at the folder straight after this call, so the sweep has to be finished when it
    // returns.
    static void removeStaleFiles(AppModel &model) { model.removeStaleCompressionFiles(); }

    // What the library lists, as opposed to entries(), which reads the disk. Comparing the two
    // shows whether the library was listed again.
    static QStringList clipNames(const Harness &h)
    {
        QStringList names;
        for (const Clip &clip : h.model->clips().clips())
            names << clip.fileName();
        return names;
    }

    static QString clipboardText() { return QGuiApplication::clipboard()->text(); }

    static QTemporaryDir *s_folder;
};

QTemporaryDir *AppModelUpkeepTest::s_folder = nullptr;

// MARK: - Compression

TEST_F(AppModelUpkeepTest, WithoutACompressionModeNoJobStarts)
{
    // A quality of 1 percent would shrink this rich clip a lot, so the test would notice if the
    // mode were ignored.
    auto h = makeRunning(Source::rich, {.mode = CompressionMode::none, .qualityPercent = 1, .codec = VideoCodec::h264}, false);
    const QString path = save(*h);
    ASSERT_FALSE(path.isEmpty());
    // Whatever the save road posted has run.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(h->jobsBegun, 0);
    EXPECT_EQ(h->entries(), QStringList {QFileInfo(path).fileName()});
    EXPECT_EQ(h->message(), QStringLiteral("Saved 0:06 clip"));
}

// The coarse source grows when encoded at full quality, so the result is thrown away. Whether the
// original was to be kept must then make no difference, hence the two rounds.
TEST_F(AppModelUpkeepTest, ACopyNoSmallerThanTheClipChangesNothing)
{
    for (const bool keepsOriginal : {true, false}) {
        SCOPED_TRACE(keepsOriginal ? "keeping the original" : "replacing the original");
        LogCapture log;
        auto h = makeRunning(Source::lean,
            {.mode = CompressionMode::quality, .qualityPercent = 100, .codec = VideoCodec::h264, .keepsOriginal = keepsOriginal}, true);
        // Both spies are attached before the save, so their counts cover the save as well as the
        // compression: no listing at all, and one copy to the clipboard.
        QSignalSpy loading(&h->model->clips(), &ClipStore::isLoadingChanged);
        QSignalSpy copied(&h->model->clips(), &ClipStore::lastCopyChangeCountChanged);
        const QString path = save(*h);
        ASSERT_FALSE(path.isEmpty());
        const QList<Clip> library = h->model->clips().clips();
        const qint64 size = QFileInfo(path).size();

        ASSERT_TRUE(compressionEnds(*h));
        EXPECT_EQ(h->message(), QStringLiteral("Saved 0:06 clip")) << "no compression message";
        EXPECT_EQ(h->model->clips().clips(), library);
        EXPECT_EQ(loading.count(), 0) << "nothing to list again";
        EXPECT_EQ(h->entries(), QStringList {QFileInfo(path).fileName()});
        EXPECT_EQ(QFileInfo(path).size(), size);
        EXPECT_EQ(copied.count(), 1) << "the save's copy only";
        EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl> {QUrl::fromLocalFile(path)});
        const auto lines = log.texts(storage);
        // The log gives the size in whole megabytes, so a result under 1,000,000 bytes reads 0MB.
        // The line is written even though the copy is not kept.
        EXPECT_NE(std::ranges::find(lines, QStringLiteral("Compressed %1 to 0MB").arg(QFileInfo(path).completeBaseName())), lines.end());
    }
}

TEST_F(AppModelUpkeepTest, ACopyBesideTheClipCarriesItsGameAndTakesTheClipboardOnlyIfUntouched)
{
    enum class Case { untouched, copiedMeanwhile, optionOff };
    for (const Case clipboard : {Case::untouched, Case::copiedMeanwhile, Case::optionOff}) {
        SCOPED_TRACE(int(clipboard));
        LogCapture log;
        // A known text to start from: with the option off, neither the save nor the compression
        // may replace it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before the save"));
        auto h = makeRunning(
            Source::rich, {.mode = CompressionMode::quality, .qualityPercent = 1, .codec = VideoCodec::h264}, clipboard != Case::optionOff);
        // What the registry and the library show at each step of the job.
        std::vector<bool> exporting {false};
        // The signal can fire for other reasons, so a value is added only when exportingClip
        // differs from the last one. One job gives false, true, false.
        QObject::connect(h->model.get(), &AppModel::updateSafetyChanged, [&] {
            if (h->model->updateSafety().exportingClip != exporting.back())
                exporting.push_back(!exporting.back());
        });
        // The user's copy lands as the job is registered, after the save's own copy, so the
        // finished compression must find the clipboard changed and leave it alone.
        QObject::connect(&h->exports, &EditorExportActivity::isActiveChanged, [&](bool active) {
            if (active && clipboard == Case::copiedMeanwhile)
                QGuiApplication::clipboard()->setText(QStringLiteral("copied by the user"));
        });
        // Stays empty unless the message arrives while the job is still registered. The names are
        // taken at that moment, so they also show whether the library was listed before the
        // message.
        std::optional<QStringList> listedAtMessage;
        QObject::connect(h->model.get(), &AppModel::lastMessageChanged, [&] {
            if (h->message().startsWith(QStringLiteral("Compressed")) && h->exports.isActive())
                listedAtMessage = clipNames(*h);
        });

        const QString path = save(*h);
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(compressionEnds(*h));

        const QFileInfo original(path);
        // completeBaseName() drops only the last suffix, so "Game at 21.04.17.mp4" becomes "Game
        // at 21.04.17 (compressed).mp4"; cutting at the first dot would lose part of the time.
        const QString copy = original.absolutePath() + u'/' + original.completeBaseName() + QStringLiteral(" (compressed).mp4");
        ASSERT_TRUE(QFileInfo::exists(copy));
        const qint64 copySize = QFileInfo(copy).size();
        EXPECT_LT(copySize, original.size());
        const auto reader = Mp4Reader::open(copy);
        ASSERT_TRUE(reader.has_value());
        EXPECT_EQ(reader->tracks(Mp4Reader::TrackType::video).size(), 1u);
        // The tolerance of 0.2 seconds is two frames at 10 frames a second.
        EXPECT_NEAR(reader->duration(), 6.0, 0.2);

        EXPECT_EQ(exporting, (std::vector<bool> {false, true, false}));
        EXPECT_EQ(h->message(), QStringLiteral("Compressed to ") + Formatters::fileSize(copySize));
        ASSERT_TRUE(listedAtMessage.has_value()) << "the message comes while the job is registered";
        EXPECT_TRUE(listedAtMessage->contains(QFileInfo(copy).fileName())) << "after the library was listed again";
        EXPECT_TRUE(clipNames(*h).contains(original.fileName()));
        // Metadata is looked up by the clip's URL. The copy has a new URL, so it has a game name
        // only if the model passed it on.
        EXPECT_EQ(h->model->metadata().metadata(QUrl::fromLocalFile(copy)).gameName, QStringLiteral("Portal 2"));

        const QMimeData *now = QGuiApplication::clipboard()->mimeData();
        switch (clipboard) {
        case Case::untouched:
            EXPECT_EQ(now->urls(), QList<QUrl> {QUrl::fromLocalFile(copy)});
            // The recorded count matches the clipboard's current one, so the library can tell that
            // what is there now is its own copy.
            EXPECT_EQ(h->model->clips().lastCopyChangeCount(), Clipboard::changeCount());
            break;
        case Case::copiedMeanwhile:
            EXPECT_EQ(clipboardText(), QStringLiteral("copied by the user"));
            break;
        case Case::optionOff:
            EXPECT_EQ(clipboardText(), QStringLiteral("before the save"));
            break;
        }
        const auto lines = log.texts(storage);
        EXPECT_NE(
            std::ranges::find(lines, QStringLiteral("Compressed %1 to %2MB").arg(original.completeBaseName()).arg(copySize / 1'000'000)),
            lines.end());
    }
}

TEST_F(AppModelUpkeepTest, AReplacedClipIsListedAgainAndTheClipboardLeftAlone)
{
    auto h = makeRunning(
        Source::rich, {.mode = CompressionMode::quality, .qualityPercent = 1, .codec = VideoCodec::h264, .keepsOriginal = false}, true);
    const QString path = save(*h);
    ASSERT_FALSE(path.isEmpty());
    const qint64 savedSize = QFileInfo(path).size();
    // Attached after the save, so the save's own copy is not counted and any count would come from
    // the compression.
    QSignalSpy copied(&h->model->clips(), &ClipStore::lastCopyChangeCountChanged);
    const int changes = Clipboard::changeCount();
    ASSERT_TRUE(compressionEnds(*h));

    EXPECT_EQ(h->entries(), QStringList {QFileInfo(path).fileName()}) << "no copy, no pass file";
    const qint64 size = QFileInfo(path).size();
    EXPECT_LT(size, savedSize);
    ASSERT_EQ(h->model->clips().clips().size(), 1);
    // The path stays the same when a clip is replaced, so the size is what shows that the library
    // holds a fresh entry.
    EXPECT_EQ(h->model->clips().clips().front().fileSize, size) << "the library was listed again";
    EXPECT_EQ(h->message(), QStringLiteral("Compressed to ") + Formatters::fileSize(size));
    EXPECT_EQ(copied.count(), 0);
    EXPECT_EQ(Clipboard::changeCount(), changes);
    // The URL put there by the save still leads to the clip, as the smaller file took over its
    // path.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl> {QUrl::fromLocalFile(path)});
}

// Clip names carry dots ("... at 21.04.17"): the message names the whole clip.
TEST_F(AppModelUpkeepTest, AFailedCompressionNamesTheClipAndKeepsIt)
{
    LogCapture log;
    auto h = makeRunning(Source::rich, {.mode = CompressionMode::quality, .qualityPercent = 1, .codec = VideoCodec::h264}, false);
    // The handler reads this by reference, so the job must not be registered before save() has
    // returned and filled it in. With an empty path the write would fail and the assertion would
    // report it.
    QString path;
    // The clip turns unreadable just as its compression begins.
    QObject::connect(&h->exports, &EditorExportActivity::isActiveChanged, [&](bool active) {
        if (active) {
            ASSERT_TRUE(writeTestFile(path, "no longer a clip"));
        }
    });
    path = save(*h);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(compressionEnds(*h));

    EXPECT_EQ(h->model->lastMessage(),
        (StatusMessage {Kind::failure, QStringLiteral("Couldn't compress ") + QFileInfo(path).completeBaseName() + u'.'}));
    // A failed job removes neither the clip nor leaves a pass file or a partial copy beside it.
    EXPECT_EQ(h->entries(), QStringList {QFileInfo(path).fileName()});
    std::vector<QString> failures;
    for (const LogCapture::Line &line : log.lines(storage)) {
        if (line.type == QtCriticalMsg)
            failures.push_back(line.text);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures.front().startsWith(QStringLiteral("Compression failed: "))) << failures.front().toStdString();
}

TEST_F(AppModelUpkeepTest, AModelThatGoesStopsItsCompressionAndUnregistersIt)
{
    auto h = makeRunning(Source::longRich, {.mode = CompressionMode::quality, .qualityPercent = 1, .codec = VideoCodec::h264}, false);
    const QString path = save(*h);
    ASSERT_FALSE(path.isEmpty());
    const qint64 size = QFileInfo(path).size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->jobsBegun == 1; }, Bounds::hangMs));
    // Without this check the test could pass after a job that had simply finished, and prove
    // nothing about stopping one.
    ASSERT_EQ(h->jobsEnded, 0) << "a 20 s clip takes longer than that";

    // Only the model goes. The registry belongs to the harness and lives on, so a job that was not
    // unregistered would still show as active. Processing events afterwards lets anything already
    // posted run against the missing model.
    h->model.reset();
    QCoreApplication::processEvents();

    EXPECT_FALSE(h->exports.isActive());
    EXPECT_EQ(h->entries(), QStringList {QFileInfo(path).fileName()}) << "no copy, no pass file";
    EXPECT_EQ(QFileInfo(path).size(), size);
}

// MARK: - Stale compression files

TEST_F(AppModelUpkeepTest, OnlyThePassFilesOfAnEarlierRunAreRemoved)
{
    auto h = make();
    const QDir folder(h->clipsFolder);
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    const QString stale = compressionPassName();
    const QString alsoStale = compressionPassName();
    const QString linked = compressionPassName();
    const QString nested = compressionPassName();
    const QString lowerCase = u'.' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".compressing");
    // Each name misses the pattern in its own way: no UUID, no dot either, lower case, the leading
    // dot cut off, a further suffix, a trailing newline, and an ordinary clip. The newline matters
    // because "$" in a regular expression also matches just before a final one.
    const QStringList kept {QStringLiteral(".notes.compressing"), QStringLiteral("X.compressing"), lowerCase, compressionPassName().mid(1),
        compressionPassName() + QStringLiteral(".mp4"), compressionPassName() + u'\n', QStringLiteral("Racer 2025-01-01 at 10.00.00.mp4")};
    for (const QString &name : kept + QStringList {stale, alsoStale})
        ASSERT_TRUE(writeTestFile(folder.filePath(name), "x")) << name.toStdString();
    const QString outside = h->root.filePath(QStringLiteral("outside.mp4"));
    ASSERT_TRUE(writeTestFile(outside, "someone else's"));
    // The link's name fits the pattern, but it is not a plain file. Neither the link nor the file
    // it leads to may go.
    ASSERT_TRUE(QFile::link(outside, folder.filePath(linked)));
    // Here the fitting name belongs to a folder, which has to stay along with its contents.
    ASSERT_TRUE(writeTestFile(folder.filePath(nested + QStringLiteral("/inside")), "x"));

    removeStaleFiles(*h->model);

    // Only stale and alsoStale are absent from the expected names. Both lists are sorted because
    // they are put together in different orders.
    QStringList expected = kept + QStringList {linked, nested};
    expected.sort();
    QStringList remaining = h->entries();
    remaining.sort();
    EXPECT_EQ(remaining, expected);
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(nested + QStringLiteral("/inside"))));
}

TEST_F(AppModelUpkeepTest, PassFilesStayWhileTheFolderHasAnAccessErrorOrACompressionRuns)
{
    {
        SCOPED_TRACE("access error");
        QTemporaryDir chosen;
        auto h = make({.clipsFolder = chosen.path(), .folderAccessError = true});
        // Makes sure the error is really in force; otherwise a file that stayed would say nothing
        // about it.
        ASSERT_FALSE(h->settings().outputFolder().accessError().isEmpty());
        const QString stale = QDir(chosen.path()).filePath(compressionPassName());
        ASSERT_TRUE(writeTestFile(stale, "x"));
        removeStaleFiles(*h->model);
        EXPECT_TRUE(QFileInfo::exists(stale));
    }
    {
        SCOPED_TRACE("a compression runs");
        auto h = makeRunning(Source::rich, {.mode = CompressionMode::quality, .qualityPercent = 1, .codec = VideoCodec::h264}, false);
        // Named as the compressor names its passes: it could be the running one's.
        const QString pass = QDir(h->clipsFolder).filePath(compressionPassName());
        // An optional tells a handler that never ran from a file that was removed; the comparison
        // with true below fails for both.
        std::optional<bool> keptWhileRegistered;
        QObject::connect(&h->exports, &EditorExportActivity::isActiveChanged, [&](bool active) {
            if (!active)
                return;
            (void)writeTestFile(pass, "x");
            removeStaleFiles(*h->model);
            keptWhileRegistered = QFileInfo::exists(pass);
        });
        ASSERT_FALSE(save(*h).isEmpty());
        ASSERT_TRUE(compressionEnds(*h));
        EXPECT_EQ(keptWhileRegistered, true);

        // With the job gone, the same file is swept, which shows that the running job and not the
        // name had protected it.
        removeStaleFiles(*h->model);
        EXPECT_FALSE(QFileInfo::exists(pass));
    }
}

// MARK: - Retention

TEST_F(AppModelUpkeepTest, RetentionMovesExpiredClipsToTheTrashAndSaysHowMany)
{
    struct Row
    {
        const char *name;
        RetentionPolicy policy;
        int expired; // the first of them a favourite
        bool accessError;
        // The expired clips less the favourite, when the policy reaches them: 3 - 1 = 2 and 2 - 1
        // = 1. It is 0 where the policy or the access error stops the move.
        int moved;
        QString message;
    };
    const Row rows[] = {
        {"three expired, one a favourite", RetentionPolicy::days30, 3, false, 2, QStringLiteral("Moved 2 old clips to the Trash")},
        {"two expired, one a favourite", RetentionPolicy::days30, 2, false, 1, QStringLiteral("Moved 1 old clip to the Trash")},
        {"none old enough", RetentionPolicy::days90, 3, false, 0, QString()},
        {"retention off", RetentionPolicy::never, 3, false, 0, QString()},
        {"the folder has an access error", RetentionPolicy::days30, 3, true, 0, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a new volume, so no clips carry over. It is declared before the harness
        // and therefore unmounted after the model is gone.
        OldClipsVolume volume;
        if (!volume.isMounted())
            GTEST_SKIP() << "cannot mount a RAM file system here (needs root)";
        const QString folder = volume.filePath(QStringLiteral("Clips"));
        QStringList old;
        for (int index = 0; index < row.expired; ++index)
            old << QStringLiteral("Ombrix 2025-01-01 at 10.00.0%1.mp4").arg(index);
        // Age comes from the file's date, not its name: this clip is named for 2025 but was just
        // copied, so it counts as new.
        const QString recent = QStringLiteral("Ombrix 2025-01-02 at 10.00.00.mp4");
        for (const QString &name : old + QStringList {recent}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::copy(s_folder->filePath("lean.mp4"), QDir(folder).filePath(name)));
            // The date is set after the copy, which would otherwise leave the current time. 45
            // days is past the 30-day limit and short of the 90-day one. A skip here ends the
            // whole test, not just the row.
            if (name != recent && !makeOld(QDir(folder).filePath(name), 45))
                GTEST_SKIP() << "this file system keeps birth times";
        }
        auto h = row.accessError ? make({.clipsFolder = folder, .folderAccessError = true}) : make({.clipsFolder = folder});
        ASSERT_EQ(!h->settings().outputFolder().accessError().isEmpty(), row.accessError);
        h->settings().setRetention(row.policy);
        h->model->metadata().toggleFavorite(QUrl::fromLocalFile(QDir(folder).filePath(old.front())));

        bool done = false;
        // The work goes on after the call returns, and the callback must come even when nothing is
        // moved, since the rows that expect 0 wait for it too.
        h->model->applyRetentionPolicy([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));

        const QStringList left = QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
        // All old clips plus the recent one, less those moved: 3 + 1 - 2 = 2 in the first row, 3 +
        // 1 - 0 = 4 where nothing moves.
        EXPECT_EQ(left.size(), old.size() + 1 - row.moved) << left.join(", ").toStdString();
        EXPECT_TRUE(left.contains(old.front())) << "a favourite is kept";
        EXPECT_TRUE(left.contains(recent));
        EXPECT_EQ(h->message(), row.message);
        if (row.moved > 0) {
            // After a move the library has to list exactly the files still on disk.
            EXPECT_EQ(h->model->clips().clips().size(), left.size());
        }
    }
}
