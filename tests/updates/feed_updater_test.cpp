// The updater against a loopback server, a key made for the run and an
// install in a temporary folder.
#include "Kelvane/app/app_update_controller.h"
#include "platform/core/user_defaults.h"
#include "platform/updates/feed_updater.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/started_program.h"
#include "tests/support/test_files.h"
#include "tests/updates/update_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Plays the application's side of an update. With its defaults it refuses and postpones nothing,
// so an update runs straight through; a test sets refusal or postpone before the check and reads
// the counters afterwards.
struct RecordingDelegate final : SoftwareUpdaterDelegate
{
    // Empty lets the update proceed; a set value is handed back as the error each time the updater
    // asks.
    std::optional<SoftwareUpdateError> refusal;
    bool postpone = false;
    // The updater's continuation, kept only while postpone is set. The update then waits until the
    // test calls it.
    std::function<void()> held;
    int relaunchQuestions = 0;
    int willRelaunch = 0;
    std::vector<SoftwareUpdateError> aborts;

    std::expected<void, SoftwareUpdateError> shouldProceedWithUpdate() override
    {
        if (refusal)
            return std::unexpected(*refusal);
        return {};
    }
    bool shouldPostponeRelaunch(std::function<void()> continueRelaunch) override
    {
        ++relaunchQuestions;
        // The continuation is kept only when the answer is yes. On a no it is dropped, and the
        // updater has to go on by itself.
        if (postpone)
            held = std::move(continueRelaunch);
        return postpone;
    }
    void willRelaunchApplication() override { ++willRelaunch; }
    void didAbort(const SoftwareUpdateError &error) override { aborts.push_back(error); }
    QStringList allowedSystemProfileKeys() override { return {}; }
};

// A file that cannot be opened reads as empty, the same as an empty file, so a missing program
// shows up as a failed comparison with "new".
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the updater passed to its "available" window. Calling answer with true is the user's yes,
// which starts the download.
struct Offer
{
    QString version;
    QString current;
    QString notes;
    std::function<void(bool)> answer;
};

// The cases below reach in from lambdas, so everything is public.
struct FeedUpdaterTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(testKey().isValid());
        // canonicalFilePath gives an empty string for a path that does not exist, so it is applied
        // to the existing temporary folder and the install's name is added afterwards. With links
        // in the temporary path resolved, the paths the tests compare have one spelling.
        root = QFileInfo(work.path()).canonicalFilePath() + QStringLiteral("/install");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/1.0.0/bin")));
        ASSERT_TRUE(writeTestFile(root + QStringLiteral("/1.0.0/bin/ombrix"), "old"));
        // The link holds the bare folder name, resolved from the folder the link lies in. Tests
        // compare this text, "1.0.0" before an update and "1.0.1" after it, to see which version
        // is current.
        ASSERT_TRUE(QFile::link(QStringLiteral("1.0.0"), root + QStringLiteral("/current")));
        releaseFolder = work.filePath(QStringLiteral("release"));
        ASSERT_TRUE(QDir().mkpath(releaseFolder + QStringLiteral("/bin")));
        ASSERT_TRUE(writeTestFile(releaseFolder + QStringLiteral("/bin/ombrix"), "new"));
        // The execute bits have to survive packing, download and unpacking: a test checks that the
        // installed copy is executable.
        ASSERT_TRUE(QFile::setPermissions(releaseFolder + QStringLiteral("/bin/ombrix"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    }

    // Serves a release of the release folder as `version`.
    void publish(const QString &version, const QString &notes = QStringLiteral("Faster saves."))
    {
        // The release is kept in the fixture so that a case can later spoil one part of it, such
        // as serving its archive one byte short, while the other parts stay valid.
        release = testKey().release(releaseFolder, version, server.url(QStringLiteral("/ombrix.tar.gz")), notes);
        serveRelease();
    }
    // The three paths are the same for every release, so serving again puts the good feed,
    // signature and archive in place of whatever an earlier case left there.
    void serveRelease()
    {
        server.serve(QStringLiteral("/feed.json"), release.feed);
        server.serve(QStringLiteral("/feed.json.sig"), release.feedSignature);
        server.serve(QStringLiteral("/ombrix.tar.gz"), release.archive);
    }
    // A feed of its own for `archive`, signed by `signer` (the archive by `archiveSigner`).
    void publishArchive(const QByteArray &archive, const UpdateKey &archiveSigner = testKey())
    {
        release.archive = archive;
        // The feed is written by hand so that its length and signature fit the given archive,
        // however odd its entries are. Version 1.0.1 is newer than the running 1.0.0, so the
        // update is offered.
        release.feed = QStringLiteral(R"({"version": "1.0.1", "url": "%1", "length": %2, "signature": "%3", "notes": ""})")
                           .arg(server.url(QStringLiteral("/ombrix.tar.gz")).toString())
                           .arg(archive.size())
                           .arg(QString::fromLatin1(archiveSigner.sign(archive)))
                           .toUtf8();
        // The feed is signed with the right key even when the archive is not, so the check gets
        // past the feed and the refusal has to come from the archive.
        release.feedSignature = testKey().sign(release.feed);
        serveRelease();
    }

    // Everything the updater reports lands in the fixture's lists through lambdas that capture
    // this, so an updater built from these settings must not outlive the fixture.
    FeedUpdater::Settings settings()
    {
        // The one-hour first delay keeps automatic checks out of tests that do not shorten it. The
        // stall timeout of 1000 ms ends a silent server's case quickly, well before the feed
        // deadline of 10 seconds.
        return {
            .feedUrl = server.url(QStringLiteral("/feed.json")),
            .publicKey = testKey().publicKey(),
            .currentVersion = QStringLiteral("1.0.0"),
            .install = InstallLayout {.root = root, .version = QStringLiteral("1.0.0"), .program = QStringLiteral("bin/ombrix")},
            .defaults = nullptr,
            .windows = {
                .upToDate = [this](const QString &version) { upToDate.append(version); },
                .available = [this](const UpdateFeed &update, const QString &current,
                                 std::function<void(bool)> answer) { offers.push_back({update.version, current, update.notes, answer}); },
                .error = [this](const QString &error) { errors.append(error); },
            },
            .launch =
                [this](const QString &program, const QStringList &arguments) {
                    // Nothing is really started: the call is recorded and launchSucceeds is the
                    // result, so setting it to false plays a program that fails to start.
                    launches.append({program, arguments});
                    return launchSucceeds;
                },
            .quit = [this] { ++quits; },
            .firstCheckDelay = std::chrono::hours(1),
            .checkInterval = std::chrono::hours(24),
            .stallTimeout = std::chrono::milliseconds(1000),
            .feedDeadline = std::chrono::seconds(10),
        };
    }

    // Replaces the fixture's updater, which destroys the previous one and leaves references from
    // earlier calls dangling. It also starts the new one, since no check is possible before start.
    FeedUpdater &make(SoftwareUpdaterDelegate &updaterDelegate)
    {
        updater = std::make_unique<FeedUpdater>(updaterDelegate, settings());
        updater->start();
        return *updater;
    }
    FeedUpdater &make() { return make(delegate); }

    // Waits until the updater is idle again after what it was asked.
    bool settles()
    {
        return QTest::qWaitFor([this] { return updater->canCheckForUpdates() || !offers.empty() || !launches.isEmpty(); }, Bounds::hangMs);
    }

    // Compares the whole tree, so a second version folder or a half-finished download left behind
    // fails as well as a switched link. The launches and quits it reads are totals for the test so
    // far.
    void expectInstallUntouched(const char *what)
    {
        EXPECT_EQ(folderTree(root), (QStringList {"1.0.0", "1.0.0/bin", "1.0.0/bin/ombrix", "current"})) << what;
        EXPECT_EQ(InstallLayout::linkText(root + QStringLiteral("/current")), QStringLiteral("1.0.0")) << what;
        EXPECT_TRUE(launches.isEmpty()) << what;
        EXPECT_EQ(quits, 0) << what;
    }

    QTemporaryDir work;
    QString root;
    QString releaseFolder;
    LoopbackHttpServer server;
    UpdateKey::Release release;
    RecordingDelegate delegate;
    QStringList upToDate;
    QStringList errors;
    std::vector<Offer> offers;
    QList<QPair<QString, QStringList>> launches;
    bool launchSucceeds = true;
    int quits = 0;
    // Declared last, so it is destroyed first, while the server, the delegate and the lists its
    // callbacks write to still exist.
    std::unique_ptr<FeedUpdater> updater;
};

} // namespace

// The whole path of a successful update: check, offer, yes, download, unpacking beside the running
// version, switch of the link, start of the new program and quit of the old one.
TEST_F(FeedUpdaterTest, ASignedNewerVersionIsOfferedInstalledBesideTheRunningOneAndStarted)
{
    // The markup in the notes has to reach the offer unchanged, neither stripped nor escaped.
    publish(QStringLiteral("1.0.1"), QStringLiteral("<b>Faster</b> saves."));
    // An older version and a download an earlier copy left go with this update.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/0.9.0/bin")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/.staging-old")));
    FeedUpdater &updater = make();
    ASSERT_TRUE(updater.canCheckForUpdates());

    updater.checkForUpdates();
    // The updater counts as busy from the call itself, before any answer from the server has been
    // handled.
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !offers.empty(); }, Bounds::hangMs)) << errors.join(u'\n').toStdString();
    EXPECT_EQ(offers[0].version, QStringLiteral("1.0.1"));
    EXPECT_EQ(offers[0].current, QStringLiteral("1.0.0"));
    EXPECT_EQ(offers[0].notes, QStringLiteral("<b>Faster</b> saves."));
    // Nothing is fetched before the user says yes.
    EXPECT_EQ(server.requests(), (QList<QString> {"/feed.json", "/feed.json.sig"}));

    offers[0].answer(true);
    // Waiting for an error too ends the wait at once when the install fails, and the next line
    // then prints the reason instead of a bare timeout.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !launches.isEmpty() || !errors.isEmpty(); }, Bounds::hangMs));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    // The start goes through the current link, not through the 1.0.1 folder, so it reaches the new
    // program only if the link has been switched.
    EXPECT_EQ(launches, (QList<QPair<QString, QStringList>> {{root + QStringLiteral("/current/bin/ombrix"), {"--relaunched"}}}));
    EXPECT_EQ(InstallLayout::linkText(root + QStringLiteral("/current")), QStringLiteral("1.0.1"));
    EXPECT_EQ(readAll(root + QStringLiteral("/current/bin/ombrix")), QByteArray("new"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/1.0.1/bin/ombrix")).isExecutable());
    // The folder of the running 1.0.0 stays, while 0.9.0 and .staging-old are gone.
    EXPECT_EQ(
        folderTree(root), (QStringList {"1.0.0", "1.0.0/bin", "1.0.0/bin/ombrix", "1.0.1", "1.0.1/bin", "1.0.1/bin/ombrix", "current"}));
    EXPECT_EQ(delegate.relaunchQuestions, 1);
    EXPECT_EQ(delegate.willRelaunch, 1);
    EXPECT_TRUE(delegate.aborts.empty());
    EXPECT_EQ(quits, 1);
}

// A postponed relaunch holds back the install itself, not only the restart.
TEST_F(FeedUpdaterTest, AHeldRelaunchInstallsOnlyWhenItsContinuationRuns)
{
    publish(QStringLiteral("1.0.1"));
    delegate.postpone = true;
    FeedUpdater &updater = make();
    updater.checkForUpdates();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !offers.empty(); }, Bounds::hangMs));
    offers[0].answer(true);
    // The delegate is asked only after the yes, so a kept continuation marks the point where the
    // updater waits for it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return bool(delegate.held); }, Bounds::hangMs)) << errors.join(u'\n').toStdString();

    EXPECT_EQ(InstallLayout::linkText(root + QStringLiteral("/current")), QStringLiteral("1.0.0"));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.1")));
    EXPECT_EQ(delegate.willRelaunch, 0);
    // A held update still counts as under way, so no second check can start beside it.
    EXPECT_FALSE(updater.canCheckForUpdates());

    // The continuation installs before it returns: the link, the launch and the delegate's counter
    // are read right after it with no wait between.
    delegate.held();
    EXPECT_EQ(InstallLayout::linkText(root + QStringLiteral("/current")), QStringLiteral("1.0.1"));
    EXPECT_EQ(launches.size(), 1);
    EXPECT_EQ(delegate.willRelaunch, 1);
    // Run twice, it installs once.
    delegate.held();
    EXPECT_EQ(launches.size(), 1);
}

// The updater's own start of the new version: it begins with every signal
// at its default and none blocked, whatever this process ignores and blocks.
TEST_F(FeedUpdaterTest, TheNewVersionStartsWithDefaultSignals)
{
    // This has to come before publish, which builds the archive from the release folder: the
    // program installed later must be the one StartedProgram can report on.
    ASSERT_TRUE(StartedProgram(releaseFolder + QStringLiteral("/bin/ombrix")).isValid());
    publish(QStringLiteral("1.0.1"));
    FeedUpdater::Settings ownLaunch = settings();
    // An empty launch makes the updater start the program itself. The fixture's launches list then
    // stays empty, which is why the wait below watches quits instead.
    ownLaunch.launch = {};
    updater = std::make_unique<FeedUpdater>(delegate, std::move(ownLaunch));
    updater->start();
    updater->checkForUpdates();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !offers.empty(); }, Bounds::hangMs)) << errors.join(u'\n').toStdString();

    // Made before the yes and alive to the end of the test, so the new program is started while
    // this process's own signal settings are in force.
    const SignalsNotToPassOn parent;
    offers[0].answer(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return quits > 0 || !errors.isEmpty(); }, Bounds::hangMs));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    const StartedProgram started = StartedProgram::startedAs(root + QStringLiteral("/current/bin/ombrix"));
    ASSERT_TRUE(started.waitForStarts(1));
    EXPECT_EQ(started.arguments(), QStringList {QStringLiteral("--relaunched")});
    // Exactly one start is expected, and a default-made StartedSignals stands for nothing ignored
    // and nothing blocked.
    EXPECT_EQ(started.starts(), QList<StartedSignals> {StartedSignals {}});
}

TEST_F(FeedUpdaterTest, NothingNewerIsOfferedAndOnlyACheckTheUserAskedForSaysSo)
{
    // The same version, the same one written shorter and an older one. "1.0" has to compare equal
    // to 1.0.0, its absent third part counting as zero, or it would be taken for a different
    // version.
    for (const char *version : {"1.0.0", "1.0", "0.9.9"}) {
        publish(QString::fromLatin1(version));
        FeedUpdater &updater = make();
        // Cleared so that the wait below cannot end on the previous version's entry.
        upToDate.clear();
        updater.checkForUpdates();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !upToDate.isEmpty(); }, Bounds::hangMs)) << version;
        // The message names the running version, not the feed's: it is 1.0.0 even when the feed
        // offers 0.9.9.
        EXPECT_EQ(upToDate, QStringList {"1.0.0"}) << version;

        updater.checkInBackground();
        ASSERT_TRUE(QTest::qWaitFor([&] { return updater.canCheckForUpdates(); }, Bounds::hangMs));
        // Still the single entry of the check the user asked for; the background check added none.
        EXPECT_EQ(upToDate.size(), 1) << version;
        EXPECT_TRUE(offers.empty() && errors.isEmpty()) << version;
    }
    EXPECT_FALSE(server.requests().contains(QStringLiteral("/ombrix.tar.gz")));
    expectInstallUntouched("no newer version");
}

TEST_F(FeedUpdaterTest, ARefusedUpdateIsShownToTheUserAndOnlyLoggedForAnAutomaticCheck)
{
    publish(QStringLiteral("1.0.1"));
    // The description is the text the user must see, word for word, and the text to look for in
    // the log.
    delegate.refusal = SoftwareUpdateError {.domain = QStringLiteral("com.ombrix.updates"), .code = 1, .localizedDescription = "Busy."};
    const LogCapture log;
    FeedUpdater &updater = make();

    updater.checkInBackground();
    // Two requests, the feed and its signature, show that the check really ran. Being idle alone
    // would not, as the updater is idle before a check as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2 && updater.canCheckForUpdates(); }, Bounds::hangMs));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(log.texts("app.kelvane.Kelvane.Updates").back().contains(QStringLiteral("Busy.")));

    updater.checkForUpdates();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !errors.isEmpty(); }, Bounds::hangMs));
    EXPECT_EQ(errors, QStringList {"Busy."});
    // The delegate is asked before the user is, so a refused update never opens the offer.
    EXPECT_TRUE(offers.empty());
    expectInstallUntouched("refused");
}

// Each case spoils one part of a good release and names a piece of the error it must cause, so a
// refusal for some other reason fails the case.
TEST_F(FeedUpdaterTest, BadFeedsArchivesAndServersAreRefusedLoggedAndLeaveTheInstallAsItWas)
{
    using Setup = std::function<void(FeedUpdaterTest &)>;
    // Serves the given bytes with a valid signature, so the signature check passes and the refusal
    // has to come from the feed's size or content. The feed is captured by value because the
    // returned lambda runs later, from the table.
    const auto signedFeed = [](const QByteArray &feed) {
        return [feed](FeedUpdaterTest &t) {
            t.server.serve(QStringLiteral("/feed.json"), feed);
            t.server.serve(QStringLiteral("/feed.json.sig"), testKey().sign(feed));
        };
    };
    // The archive's length and signature are right for its bytes, so only its entries can get it
    // refused during unpacking.
    const auto badArchive = [](QList<TarEntry> entries) { return [entries](FeedUpdaterTest &t) { t.publishArchive(makeTarGz(entries)); }; };
    // A setup runs after a good release is published, so it changes only what it names. In the
    // huge feed the padding is spaces, which JSON allows at its end: the extra 70 × 1024 = 71680
    // bytes are refused for size, not for syntax.
    const struct
    {
        const char *what;
        Setup setup;
        const char *error;
    } cases[] = {
        {"feed signed with another key",
            [](FeedUpdaterTest &t) { t.server.serve(QStringLiteral("/feed.json.sig"), otherTestKey().sign(t.release.feed)); },
            "does not match"},
        {"feed signature not Base64", [](FeedUpdaterTest &t) { t.server.serve(QStringLiteral("/feed.json.sig"), "%%%%"); }, "not Base64"},
        {"feed signature of the wrong length",
            [](FeedUpdaterTest &t) { t.server.serve(QStringLiteral("/feed.json.sig"), QByteArray(48, 'k').toBase64()); }, "48 bytes long"},
        {"feed signature missing", [](FeedUpdaterTest &t) { t.server.serve(QStringLiteral("/feed.json.sig"), {.status = 404}); },
            "HTTP status 404"},
        {"feed cut off by the server",
            [](FeedUpdaterTest &t) {
                t.server.serve(QStringLiteral("/feed.json"), {.body = t.release.feed, .behaviour = LoopbackHttpServer::Behaviour::drop});
            },
            "could not be downloaded"},
        {"feed truncated and signed", [&](FeedUpdaterTest &t) { signedFeed(t.release.feed.left(40))(t); }, "not JSON"},
        {"feed huge", [&](FeedUpdaterTest &t) { signedFeed(t.release.feed + QByteArray(70 * 1024, ' '))(t); }, "larger than expected"},
        {"feed not JSON", signedFeed("version=1.0.1"), "not JSON"},
        {"feed of the wrong types", signedFeed(R"({"version": 101, "url": "/ombrix.tar.gz", "length": "3", "signature": "c2ln"})"),
            "wrong type"},
        {"archive signed with another key", [](FeedUpdaterTest &t) { t.publishArchive(t.release.archive, otherTestKey()); },
            "does not match"},
        {"archive longer than its length",
            [](FeedUpdaterTest &t) { t.server.serve(QStringLiteral("/ombrix.tar.gz"), t.release.archive + "x"); }, "larger than expected"},
        {"archive shorter than its length",
            [](FeedUpdaterTest &t) { t.server.serve(QStringLiteral("/ombrix.tar.gz"), t.release.archive.chopped(1)); },
            "bytes long instead of"},
        {"archive holding ..", badArchive({{.name = "bin/ombrix", .data = "new"}, {.name = "../../escape", .data = "x"}}),
            "leaves its folder"},
        {"archive holding an absolute path", badArchive({{.name = "/tmp/escape", .data = "x"}}), "absolute path"},
        {"archive holding a device", badArchive({{.name = "bin/tty", .type = '3'}}), "no file or folder"},
        {"archive holding a link leaving the folder", badArchive({{.name = "bin", .type = '2', .linkTarget = "/usr/bin"}}),
            "no file or folder"},
        {"server stalls on the feed",
            [](FeedUpdaterTest &t) {
                // The server goes silent, so the settings' stall timeout of one second ends the
                // check, long before the ten-second feed deadline.
                t.server.serve(QStringLiteral("/feed.json"), {.body = t.release.feed, .behaviour = LoopbackHttpServer::Behaviour::stall});
            },
            "stopped answering"},
        {"server stalls on the archive",
            [](FeedUpdaterTest &t) {
                t.server.serve(
                    QStringLiteral("/ombrix.tar.gz"), {.body = t.release.archive, .behaviour = LoopbackHttpServer::Behaviour::stall});
            },
            "stopped answering"},
        {"server drops the archive",
            [](FeedUpdaterTest &t) {
                t.server.serve(
                    QStringLiteral("/ombrix.tar.gz"), {.body = t.release.archive, .behaviour = LoopbackHttpServer::Behaviour::drop});
            },
            "could not be downloaded"},
        {"feed redirected to http",
            [](FeedUpdaterTest &t) {
                // Names under .invalid never resolve, so following the redirect would end in a
                // download error. The expected text shows that the address itself was refused.
                t.server.redirect(QStringLiteral("/feed.json"), QUrl(QStringLiteral("http://updates.example.invalid/feed.json")));
            },
            "not an https address"},
        {"archive redirected to http",
            [](FeedUpdaterTest &t) {
                t.server.redirect(QStringLiteral("/ombrix.tar.gz"), QUrl(QStringLiteral("http://updates.example.invalid/a.tar.gz")));
            },
            "not an https address"},
    };
    for (const auto &c : cases) {
        // Publishing first undoes the previous case; the setup must come after it, or its spoiled
        // part would be overwritten with a good one.
        publish(QStringLiteral("1.0.1"));
        c.setup(*this);
        errors.clear();
        offers.clear();
        // One capture for each case, so the last entry read below belongs to this case and not to
        // an earlier one.
        const LogCapture log;
        FeedUpdater &updater = make();
        updater.checkForUpdates();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Cases that fail on the feed never get here; those that fail on the archive need
                // the yes to reach the download. The exchange empties the list before the answer
                // runs, so an offer is answered once, and the moved-out offer lives until the call
                // returns.
                if (!offers.empty())
                    std::exchange(offers, {}).front().answer(true);
                // An error alone is not enough: the updater must be idle again too, so that the
                // install folder is looked at after the check has ended.
                return !errors.isEmpty() && updater.canCheckForUpdates();
            },
            Bounds::hangMs))
            << c.what;
        ASSERT_EQ(errors.size(), 1) << c.what;
        EXPECT_TRUE(errors[0].contains(QLatin1String(c.error))) << c.what << ": " << errors[0].toStdString();
        const auto logged = log.texts("app.kelvane.Kelvane.Updates");
        // The log must carry the same text the user was shown, in its last entry.
        EXPECT_TRUE(!logged.empty() && logged.back().contains(errors[0])) << c.what;
        expectInstallUntouched(c.what);
    }
}

// The real AppUpdateController is the delegate here, in place of the recording one, to show that
// it leaves its installing state when the updater aborts. The release is good in both cases and
// only the install step fails.
TEST_F(FeedUpdaterTest, AnInstallThatCannotFinishIsAnAbortThatLeavesTheControllerIdle)
{
    const struct
    {
        const char *what;
        std::function<void(FeedUpdaterTest &)> breakIt;
        const char *error;
    } cases[] = {
        {"the new program does not start", [](FeedUpdaterTest &t) { t.launchSucceeds = false; }, "did not start"},
        {"the link cannot switch",
            [](FeedUpdaterTest &t) {
                // The new link's name is taken by a folder that cannot be removed as a file.
                const QString blocker = t.root + QStringLiteral("/current.new-") + QString::number(::getpid());
                // The name carries the process id because the updater runs in this same process.
                // The inner folder keeps the blocker from being empty, so rmdir cannot clear it
                // either.
                ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/x")));
            },
            "Cannot switch"},
    };
    for (const auto &c : cases) {
        publish(QStringLiteral("1.0.1"));
        // Undoes the first case's failing start, so the second case can fail only at the link.
        launchSucceeds = true;
        errors.clear();
        offers.clear();
        c.breakIt(*this);
        // The controller has its updater built by this function and passes itself as the delegate.
        // The fixture's settings still apply, so offers and errors arrive in the same lists as
        // elsewhere.
        AppUpdateController controller(true, [this](SoftwareUpdaterDelegate &controllerAsDelegate) {
            return std::make_unique<FeedUpdater>(controllerAsDelegate, settings());
        });
        // A default UpdateSafety does not hold the update back: the offer still comes.
        controller.start([] { return UpdateSafety {}; });
        ASSERT_TRUE(controller.isAvailable());
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.canCheck(); }, Bounds::hangMs));
        // Attached before the check so that it sees both changes, to installing and back, which
        // gives the two signals expected below.
        QSignalSpy installing(&controller, &AppUpdateController::isInstallingChanged);
        controller.checkForUpdates();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !offers.empty(); }, Bounds::hangMs)) << c.what;
        offers[0].answer(true);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !errors.isEmpty(); }, Bounds::hangMs)) << c.what;

        EXPECT_TRUE(errors[0].contains(QLatin1String(c.error))) << c.what << ": " << errors[0].toStdString();
        EXPECT_GE(installing.size(), 2) << c.what << ": it went to installing and back";
        EXPECT_FALSE(controller.isInstalling()) << c.what;
        EXPECT_FALSE(controller.hasPendingInstall()) << c.what;
        EXPECT_EQ(controller.messageText(), errors[0]) << c.what;
        EXPECT_TRUE(controller.permitsUpdateTermination()) << c.what;
        // Whichever step failed, the link must name the old version afterwards and the new
        // version's folder must be gone, so the next start still finds a working program.
        EXPECT_EQ(InstallLayout::linkText(root + QStringLiteral("/current")), QStringLiteral("1.0.0")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.1"))) << c.what;
        EXPECT_EQ(quits, 0) << c.what;
        // Frees the blocked name for later installs in this process. In the case without a blocker
        // there is no such folder and the call has nothing to remove.
        QDir(root + QStringLiteral("/current.new-") + QString::number(::getpid())).removeRecursively();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.canCheck(); }, Bounds::hangMs)) << c.what << ": a new check may start";
    }
}

TEST_F(FeedUpdaterTest, AutomaticChecksFollowTheirFlagKeptUnderItsOwnKey)
{
    publish(QStringLiteral("1.0.0"));
    UserDefaults defaults(work.filePath(QStringLiteral("settings.conf")));
    FeedUpdater::Settings fast = settings();
    fast.defaults = &defaults;
    // Only the first delay is shortened. The interval stays at 24 hours, so exactly one automatic
    // check fits into the test.
    fast.firstCheckDelay = std::chrono::milliseconds(100);
    {
        FeedUpdater updater(delegate, fast);
        // On by default; the first check comes on its own a while after start.
        EXPECT_TRUE(updater.automaticallyChecksForUpdates());
        updater.start();
        // One check makes two requests, for the feed and for its signature; with version 1.0.0
        // published there is nothing to download.
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.requests().size() == 2; }, Bounds::hangMs));
        EXPECT_TRUE(upToDate.isEmpty()) << "an automatic check shows nothing when nothing is new";

        QSignalSpy changed(&updater, &SoftwareUpdater::automaticallyChecksForUpdatesChanged);
        updater.setAutomaticallyChecksForUpdates(false);
        EXPECT_EQ(changed.size(), 1);
        EXPECT_EQ(defaults.boolean(QString::fromLatin1(FeedUpdater::automaticChecksKey)), false);
    }
    // Built on the same defaults after the first updater is gone, so the flag it finds off can
    // only come from the stored setting.
    FeedUpdater later(delegate, fast);
    EXPECT_FALSE(later.automaticallyChecksForUpdates());
    later.start();
    // Five times the 100 ms delay, so a check that was going to start by itself would have reached
    // the server by now.
    QTest::qWait(500);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(FeedUpdaterTest, OneCheckAtATime)
{
    publish(QStringLiteral("1.0.1"));
    // A feed that stalls keeps the first check under way for about a second, so the calls that
    // follow it meet a busy updater.
    server.serve(QStringLiteral("/feed.json"), {.body = release.feed, .behaviour = LoopbackHttpServer::Behaviour::stall});
    // Built here rather than with make(), which would start it before its state could be read.
    FeedUpdater updater(delegate, settings());
    EXPECT_FALSE(updater.canCheckForUpdates()) << "not before start";
    QSignalSpy canCheck(&updater, &SoftwareUpdater::canCheckForUpdatesChanged);
    updater.start();
    EXPECT_TRUE(updater.canCheckForUpdates());
    updater.checkForUpdates();
    // This call and the background one after it are dropped without an error, because a check is
    // already running.
    updater.checkForUpdates();
    updater.checkInBackground();
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.canCheckForUpdates(); }, Bounds::hangMs));
    // One request for three calls. The signature is not asked for, as the feed never arrived
    // whole.
    EXPECT_EQ(server.requests(), QList<QString> {"/feed.json"});
    // The three changes are to true at start, to false when the check begins and to true when the
    // stall ends it; the dropped calls add none.
    EXPECT_EQ(canCheck.size(), 3);
}
