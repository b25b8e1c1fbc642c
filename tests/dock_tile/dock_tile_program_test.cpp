// The real icon helper program on a bus of the test's own, with a private
// home, beside the application's real publisher; and as the real program
// starts it, on a private desktop that then goes away.
#include "Kelvane/app/dock_icon_publisher.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "KelvaneDockTile/icon_theme_tile.h"
#include "platform/core/user_defaults.h"
#include "tests/support/bounds.h"
#include "tests/support/build_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/program_run.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_display.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"
#include "theme/dock_icon_message.h"
#include "theme/product_icon.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <optional>

namespace {

constexpr int timeoutMs = Bounds::hangMs;

// Counts the requests anyone posts, and everything else it hears.
class RequestCounter final : public QObject
{
    Q_OBJECT

public:
    explicit RequestCounter(const QDBusConnection &bus)
    {
        QDBusConnection(bus).connect(QString(), DockIconMessage::signalPath, DockIconMessage::signalInterface,
            DockIconMessage::signalMember, this, SLOT(notification(QString, QString)));
        // A call answered by the bus comes after it took the subscription.
        QDBusConnection(bus).interface()->serviceOwner(DockIconMessage::channel);
    }

    QStringList names;

    qsizetype count(const QString &name) const { return names.count(name); }

private Q_SLOTS:
    void notification(const QString &name, const QString &) { names << name; }
};

// Which file is at a path now: a rewrite (QSaveFile) gives a new inode.
struct FileIdentity
{
    ino_t inode = 0;
    qint64 modified = 0;
    bool operator==(const FileIdentity &) const = default;
};

FileIdentity identity(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

QImage expectedIcon(const AppearanceSettings &appearance, int pixels)
{
    const auto image = ProductIconRenderer::applicationImage(ProductIconStyle(appearance));
    if (!image || !image->representation(pixels))
        return {};
    return image->representation(pixels)->convertToFormat(QImage::Format_ARGB32);
}

QString encoded(const AppearanceSettings &appearance)
{
    return DockIconMessage::encode(appearance).value_or(QString());
}

const AppearanceSettings pine;
const AppearanceSettings pineCompact {.density = WorkspaceDensity::compact};
const AppearanceSettings moss {.themeName = QStringLiteral("Moss")};
const AppearanceSettings mossCompact {.themeName = QStringLiteral("Moss"), .density = WorkspaceDensity::compact};
// The custom colours do not show while a preset is in use.
const AppearanceSettings mossCompactOtherCustom {
    .themeName = QStringLiteral("Moss"), .customMain = QStringLiteral("#112233"), .density = WorkspaceDensity::compact};
const AppearanceSettings ember {.themeName = QStringLiteral("Ember"), .logoTreatment = LogoTreatment::contrastRing};

class DockTileProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingSessionBus);
        ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
        ASSERT_TRUE(home.isValid());
        for (const char *folder : {"home", "config", "data", "runtime"})
            ASSERT_TRUE(QDir().mkpath(home.filePath(QLatin1String(folder))));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        observer = bus.connect();
        owner = bus.connect();
        requests = std::make_unique<RequestCounter>(observer);
    }

    QString themeFolder() const { return home.filePath(QStringLiteral("data/icons/hicolor")); }
    IconThemeTile tile() const { return IconThemeTile(themeFolder(), QStringLiteral("app.kelvane.Kelvane")); }
    QString cachePath() const { return home.filePath(QStringLiteral("config/Kelvane/app.kelvane.Kelvane.docktile.appearance.conf")); }
    QString entryPath() const { return home.filePath(QStringLiteral("config/autostart/app.kelvane.Kelvane.docktile.desktop")); }

    QStringList environment() const
    {
        QStringList values {
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus.address(),
            QStringLiteral("HOME=") + home.filePath(QStringLiteral("home")),
            QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
            QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
            QStringLiteral("XDG_RUNTIME_DIR=") + home.filePath(QStringLiteral("runtime")),
            QStringLiteral("QT_QPA_PLATFORM=offscreen"),
        };
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"})
            if (qEnvironmentVariableIsSet(name))
                values << QString::fromLatin1(name) + u'=' + qEnvironmentVariable(name);
        return values;
    }

    void startHelper()
    {
        helper = std::make_unique<ChildProcess>(ChildProcess::Options {
            .program = BuildTree::built(QStringLiteral(OMBRIX_DOCK_TILE_PATH)), .arguments = {}, .environment = environment()});
        ASSERT_GT(helper->pid(), 0);
    }

    int runHelper(const QStringList &arguments)
    {
        QProcess process;
        process.setProgram(BuildTree::built(QStringLiteral(OMBRIX_DOCK_TILE_PATH)));
        process.setArguments(arguments);
        process.setEnvironment(environment());
        process.start();
        if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    // The "latest" key of the helper's settings file as it is now on disk
    // (read from a copy: QSettings caches a file it has read before).
    QString cachedMessage() const
    {
        static int copies = 0;
        const QString copy = home.filePath(QStringLiteral("cache-copy-%1.conf").arg(++copies));
        if (!QFile::copy(cachePath(), copy))
            return {};
        return QSettings(copy, QSettings::IniFormat).value(QStringLiteral("latest")).toString();
    }

    bool waitForCache(const AppearanceSettings &appearance) const
    {
        return QTest::qWaitFor([&] { return cachedMessage() == encoded(appearance); }, timeoutMs);
    }

    bool showsIcon(const AppearanceSettings &appearance) const
    {
        for (const int pixels : IconThemeTile::pixelSizes()) {
            const QImage written(tile().filePath(pixels));
            if (written.isNull() || written.convertToFormat(QImage::Format_ARGB32) != expectedIcon(appearance, pixels))
                return false;
        }
        return true;
    }

    bool waitForIcon(const AppearanceSettings &appearance) const
    {
        return QTest::qWaitFor([&] { return showsIcon(appearance); }, timeoutMs);
    }

    std::map<int, FileIdentity> identities() const
    {
        std::map<int, FileIdentity> result;
        for (const int pixels : IconThemeTile::pixelSizes())
            result[pixels] = identity(tile().filePath(pixels));
        return result;
    }

    void sendChanged(QDBusConnection &from, const QVariant &object, const QString &name = DockIconMessage::changedName())
    {
        QDBusMessage signal
            = QDBusMessage::createSignal(DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember);
        signal << name << object;
        from.send(signal);
        flush(from);
    }

    // A call on the connection returns only after the bus has routed what
    // the connection sent before, so that is ahead of anything sent later.
    static void flush(QDBusConnection &connection) { connection.interface()->serviceOwner(DockIconMessage::channel); }

    TestBus bus;
    QTemporaryDir home;
    QDBusConnection observer {QString()};
    QDBusConnection owner {QString()};
    std::unique_ptr<RequestCounter> requests;
    std::unique_ptr<ChildProcess> helper;
};

} // namespace

TEST_F(DockTileProgramTest, AtFirstStartItDrawsTheDefaultIconAndAsksTwice)
{
    startHelper();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests->count(DockIconMessage::requestName()) >= 2; }, timeoutMs));
    ASSERT_TRUE(waitForIcon(pine));
    for (const int pixels : IconThemeTile::pixelSizes()) {
        const QImage written(tile().filePath(pixels));
        EXPECT_EQ(written.size(), QSize(pixels, pixels));
        EXPECT_GT(qAlpha(written.pixel(pixels / 2, pixels / 2)), 0) << pixels;
    }
    EXPECT_EQ(IconThemeTile::pixelSizes(), (std::vector<int> {16, 32, 64, 128, 256, 512}));
    // Nobody answered: nothing was cached.
    EXPECT_FALSE(QSettings(cachePath(), QSettings::IniFormat).contains(QStringLiteral("latest")));
    EXPECT_EQ(requests->count(DockIconMessage::requestName()), 2);
    EXPECT_EQ(requests->names.size(), 2);
}

// The helper outlives the login that started it, and often the reader of
// its log: its lines then meet a closed pipe, and a write there never ends
// it. It still draws, and leaves as usual when its display goes.
TEST_F(DockTileProgramTest, WithItsLogReaderGoneItStillLeavesWithItsDisplay)
{
    TestDisplay display;
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    QProcess process;
    process.setProgram(BuildTree::built(QStringLiteral(OMBRIX_DOCK_TILE_PATH)));
    process.setEnvironment(environment() << QStringLiteral("DISPLAY=") + display.name());
    giveClosedOutput(process);
    process.start();
    ASSERT_TRUE(process.waitForStarted(Bounds::hangMs));
    ASSERT_TRUE(waitForIcon(pine));

    display.kill(); // it says why it leaves, into the closed pipe
    ASSERT_TRUE(process.waitForFinished(timeoutMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by signal " << process.exitCode();
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(showsIcon(pine)) << "the icon stays";
}

// A helper started just as its session ended (the application starts one
// when it finds none, as late as a save during logout) finds its display
// or its bus gone: it leaves at once instead of idling on unwatched.
TEST_F(DockTileProgramTest, AHelperStartedAfterItsSessionEndedLeavesAtOnce)
{
    const struct
    {
        const char *name;
        QStringList environment;
    } cases[] = {
        {"display gone", environment() << QStringLiteral("DISPLAY=") + TestDisplay::unansweredName()},
        {"bus gone",
            environment().replaceInStrings(QRegularExpression(QStringLiteral("^DBUS_SESSION_BUS_ADDRESS=.*")),
                QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + home.filePath(QStringLiteral("runtime/gone-bus")))},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        QProcess process;
        process.setProgram(BuildTree::built(QStringLiteral(OMBRIX_DOCK_TILE_PATH)));
        process.setEnvironment(each.environment);
        process.start();
        ASSERT_TRUE(process.waitForFinished(timeoutMs)) << "it stayed";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardError().contains("The icon helper leaves."));
    }
}

TEST_F(DockTileProgramTest, ARunningApplicationAnswersTheRequestAndAThemeChangeRedraws)
{
    DockIconPublisher publisher(owner);
    publisher.publish(moss);
    startHelper();
    ASSERT_TRUE(waitForCache(moss));
    ASSERT_TRUE(waitForIcon(moss));

    publisher.publish(ember);
    ASSERT_TRUE(waitForCache(ember));
    EXPECT_TRUE(waitForIcon(ember));
}

TEST_F(DockTileProgramTest, ADensityOnlyChangeIsCachedButNotDrawn)
{
    DockIconPublisher publisher(owner);
    publisher.publish(moss);
    startHelper();
    ASSERT_TRUE(waitForCache(moss));
    ASSERT_TRUE(waitForIcon(moss));
    const auto before = identities();

    publisher.publish(mossCompact);
    publisher.publish(mossCompactOtherCustom);
    ASSERT_TRUE(waitForCache(mossCompactOtherCustom));
    EXPECT_EQ(identities(), before);
}

TEST_F(DockTileProgramTest, AChangeFromAConnectionNotOwningTheChannelIsIgnored)
{
    DockIconPublisher publisher(owner);
    startHelper();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests->count(DockIconMessage::requestName()) >= 2; }, timeoutMs));
    ASSERT_TRUE(waitForIcon(pine));
    const auto before = identities();

    QDBusConnection forger = bus.connect();
    sendChanged(forger, encoded(ember));
    QDBusConnection otherService = bus.connect();
    ASSERT_TRUE(otherService.registerService(QStringLiteral("com.ombrix.app.other")));
    sendChanged(otherService, encoded(ember));

    publisher.publish(pineCompact);
    ASSERT_TRUE(waitForCache(pineCompact));
    EXPECT_EQ(identities(), before);
}

TEST_F(DockTileProgramTest, BadMessagesAreIgnoredAndTheCacheKept)
{
    DockIconPublisher publisher(owner);
    publisher.publish(moss);
    startHelper();
    ASSERT_TRUE(waitForCache(moss));
    ASSERT_TRUE(waitForIcon(moss));
    const auto before = identities();

    // Each would turn the icon to Ember if it were taken.
    const QString emberAppearance = QStringLiteral(R"("appearance":{"themeName":"Ember","logoTreatment":"Contrast ring"})");
    const QString frame = QStringLiteral(R"({%1,"pad":"%2","version":1})").arg(emberAppearance);
    const qsizetype frameBytes = frame.arg(QString()).toUtf8().size();
    const QString tooLong = frame.arg(QString(2049 - frameBytes, u'x'));
    ASSERT_EQ(tooLong.toUtf8().size(), 2049);
    const QVariant bad[] = {
        tooLong,
        QStringLiteral(R"({%1,"version":2})").arg(emberAppearance),
        QStringLiteral(R"({%1,"version":"1"})").arg(emberAppearance),
        QStringLiteral(R"({%1})").arg(emberAppearance),
        QStringLiteral(R"({"appearance":{"themeName":"Ember","density":7},"version":1})"),
        QStringLiteral("{\"appearance\":{\"themeName\":\"Ember\""),
        QVariant(QByteArray("{\"appearance\":{\"themeName\":\"Ember\xff\"},\"version\":1}")), // bytes, not UTF-8 text
        QVariant(42),
    };
    for (const QVariant &message : bad)
        sendChanged(owner, message);
    sendChanged(owner, encoded(ember), DockIconMessage::requestName()); // the wrong name

    publisher.publish(mossCompact);
    ASSERT_TRUE(waitForCache(mossCompact));
    EXPECT_EQ(identities(), before);
}

TEST_F(DockTileProgramTest, AMessageOfExactly2048BytesIsTakenAndStoredReencoded)
{
    DockIconPublisher publisher(owner);
    startHelper();
    ASSERT_TRUE(waitForIcon(pine));

    // Unsorted, with an unknown key: stored in the message's own form.
    const QString frame = QStringLiteral(R"({"version":1,"pad":"%1","appearance":{"themeName":"Ember","logoTreatment":"Contrast ring"}})");
    const QString message = frame.arg(QString(2048 - frame.arg(QString()).toUtf8().size(), u'x'));
    ASSERT_EQ(message.toUtf8().size(), 2048);
    sendChanged(owner, message);
    ASSERT_TRUE(waitForCache(ember));
    EXPECT_TRUE(waitForIcon(ember));
}

TEST_F(DockTileProgramTest, WithTheNameHeldByAnotherClientOnlyThatClientCounts)
{
    QDBusConnection holder = bus.connect();
    ASSERT_TRUE(holder.registerService(DockIconMessage::channel));
    DockIconPublisher publisher(owner); // waits in the queue for the name
    startHelper();
    ASSERT_TRUE(waitForIcon(pine));
    const auto before = identities();

    publisher.publish(ember);
    flush(owner);
    sendChanged(holder, encoded(pineCompact));
    ASSERT_TRUE(waitForCache(pineCompact));
    EXPECT_EQ(identities(), before);

    // The holder leaves; the name, and the helper's trust, pass to the
    // application.
    ASSERT_TRUE(holder.unregisterService(DockIconMessage::channel));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return observer.interface()->serviceOwner(DockIconMessage::channel).value() == owner.baseService(); }, timeoutMs));
    publisher.publish(ember);
    ASSERT_TRUE(waitForCache(ember));
    EXPECT_TRUE(waitForIcon(ember));
}

TEST_F(DockTileProgramTest, TheCachedAppearanceIsDrawnAtStartAndAnUnusableOneKept)
{
    {
        QSettings cache(cachePath(), QSettings::IniFormat);
        cache.setValue(QStringLiteral("latest"), encoded(ember));
    }
    startHelper();
    ASSERT_TRUE(waitForIcon(ember));
    helper->stop();

    {
        QSettings cache(cachePath(), QSettings::IniFormat);
        cache.setValue(QStringLiteral("latest"), QStringLiteral(R"({"appearance":{"themeName":"Moss"},"version":2})"));
    }
    const auto requestsBefore = requests->count(DockIconMessage::requestName());
    startHelper();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests->count(DockIconMessage::requestName()) >= requestsBefore + 2; }, timeoutMs));
    EXPECT_TRUE(waitForIcon(pine));
    EXPECT_EQ(cachedMessage(), QStringLiteral(R"({"appearance":{"themeName":"Moss"},"version":2})"));
}

TEST_F(DockTileProgramTest, AChannelInItsAutostartEntryReplacesTheDefault)
{
    ASSERT_TRUE(writeTestFile(
        entryPath(), "[Desktop Entry]\nType=Application\nExec=KelvaneDockTile\nX-KelvaneDockTileChannel=org.example.theme\n"));
    DockIconPublisher publisher(owner); // the application keeps the default channel
    QDBusConnection other = bus.connect();
    ASSERT_TRUE(other.registerService(QStringLiteral("org.example.theme")));
    startHelper();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests->count(QStringLiteral("org.example.theme.request")) >= 2; }, timeoutMs));
    ASSERT_TRUE(waitForIcon(pine));
    EXPECT_EQ(requests->count(DockIconMessage::requestName()), 0);
    const auto before = identities();

    publisher.publish(ember);
    flush(owner);
    sendChanged(owner, encoded(ember), QStringLiteral("org.example.theme.changed")); // not the owner of that channel
    sendChanged(other, encoded(ember)); // the owner, but the default name
    sendChanged(other, encoded(pineCompact), QStringLiteral("org.example.theme.changed"));
    ASSERT_TRUE(waitForCache(pineCompact));
    EXPECT_EQ(identities(), before);
}

TEST_F(DockTileProgramTest, AnInvalidChannelInItsEntryMeansTheDefault)
{
    ASSERT_TRUE(writeTestFile(entryPath(), "[Desktop Entry]\nType=Application\nExec=KelvaneDockTile\nX-KelvaneDockTileChannel=:1.42\n"));
    startHelper();
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests->count(DockIconMessage::requestName()) >= 2; }, timeoutMs));
}

TEST_F(DockTileProgramTest, DetachRemovesOnlyItsOwnIconFiles)
{
    // Things that are not the helper's: another icon, our name at a size it
    // does not write, and a link at one of its own names.
    const QString otherIcon = themeFolder() + QStringLiteral("/16x16/apps/other.png");
    const QString largerSize = themeFolder() + QStringLiteral("/1024x1024/apps/app.kelvane.Kelvane.png");
    const QString outside = home.filePath(QStringLiteral("home/keep.png"));
    ASSERT_TRUE(writeTestFile(otherIcon, "other"));
    ASSERT_TRUE(writeTestFile(largerSize, "larger"));
    ASSERT_TRUE(writeTestFile(outside, "outside"));
    ASSERT_TRUE(QDir().mkpath(themeFolder() + QStringLiteral("/32x32/apps")));
    ASSERT_TRUE(QFile::link(outside, tile().filePath(32)));

    startHelper();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::ranges::all_of(
                IconThemeTile::pixelSizes(), [&](int pixels) { return pixels == 32 || QFile::exists(tile().filePath(pixels)); });
        },
        timeoutMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests->count(DockIconMessage::requestName()) >= 2; }, timeoutMs));
    helper->stop();
    EXPECT_TRUE(QFileInfo(tile().filePath(32)).isSymLink());

    EXPECT_EQ(runHelper({QStringLiteral("--detach")}), 0);
    for (const int pixels : IconThemeTile::pixelSizes()) {
        if (pixels != 32) {
            EXPECT_FALSE(QFileInfo::exists(tile().filePath(pixels))) << pixels;
        }
    }
    EXPECT_TRUE(QFileInfo(tile().filePath(32)).isSymLink());
    for (const auto &[path, content] : {std::pair {otherIcon, "other"}, {largerSize, "larger"}, {outside, "outside"}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(file.readAll(), QByteArray(content));
    }
    EXPECT_EQ(runHelper({QStringLiteral("--attach")}), 2);
}

#include "dock_tile_program_test.moc"

TEST_F(DockTileProgramTest, OneHelperPerSessionALaterCopyLeavesAtOnce)
{
    startHelper();
    const auto owned = [&] { return observer.interface()->isServiceRegistered(DockIconMessage::helperIdentifier()).value(); };
    ASSERT_TRUE(QTest::qWaitFor(owned, timeoutMs));
    const uint first = observer.interface()->servicePid(DockIconMessage::helperIdentifier()).value();
    EXPECT_EQ(pid_t(first), helper->pid());

    const auto requestsBefore = requests->count(DockIconMessage::requestName());
    EXPECT_EQ(runHelper({}), 0);
    EXPECT_EQ(observer.interface()->servicePid(DockIconMessage::helperIdentifier()).value(), first);
    flush(observer);
    EXPECT_EQ(requests->count(DockIconMessage::requestName()), requestsBefore) << "the copy left before it asked";
}

TEST_F(DockTileProgramTest, TheApplicationStartsAHelperForTheSessionThatKeepsTheThemeForTheNextLogin)
{
    // Just installed: the entry is written, but no login has started the helper yet.
    const AutostartEntry entry(home.filePath(QStringLiteral("config/autostart")), QStringLiteral("app.kelvane.Kelvane.docktile.desktop"),
        {BuildTree::built(QStringLiteral(OMBRIX_DOCK_TILE_PATH))});
    ASSERT_EQ(DockTileHelper::install(entry), true);
    QProcessEnvironment environment;
    for (const QString &value : this->environment())
        environment.insert(value.section(u'=', 0, 0), value.section(u'=', 1));
    DockIconPublisher publisher(owner);
    publisher.publish(moss);

    ASSERT_EQ(DockTileHelper::startForThisSession(observer, entry, environment), true);
    const auto helperPid = [&] { return pid_t(observer.interface()->servicePid(DockIconMessage::helperIdentifier()).value()); };
    // Kept as first seen: signalling an id of 0 would reach this whole process group.
    pid_t started = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (started = helperPid()) > 0; }, timeoutMs));
    // Detached from us: ended by its id when the test stops early.
    struct EndAtExit
    {
        pid_t pid;
        ~EndAtExit()
        {
            if (pid > 0)
                ::kill(pid, SIGTERM);
        }
    } leftover {started};
    // It hears the theme now and keeps it for the next login.
    ASSERT_TRUE(waitForCache(moss));
    EXPECT_TRUE(waitForIcon(moss));
    publisher.publish(ember);
    EXPECT_TRUE(waitForCache(ember));

    // Running already: no second one.
    EXPECT_EQ(DockTileHelper::startForThisSession(observer, entry, environment), false);
    EXPECT_EQ(helperPid(), started);
    ASSERT_EQ(::kill(started, SIGTERM), 0);
    leftover.pid = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return helperPid() == 0; }, timeoutMs));

    // Switched off by the user: not started.
    ASSERT_TRUE(writeTestFile(entry.filePath(), "[Desktop Entry]\nType=Application\nExec=KelvaneDockTile\nHidden=true\n"));
    EXPECT_EQ(DockTileHelper::startForThisSession(observer, entry, environment), false);
    QTest::qWait(500);
    EXPECT_EQ(helperPid(), 0);

    // The next login's helper draws the theme last chosen, with no application.
    ASSERT_TRUE(tile().clear());
    ASSERT_FALSE(showsIcon(ember));
    startHelper();
    EXPECT_TRUE(waitForIcon(ember));
}

namespace {

enum class SessionLoss { bus, display };

const char *name(SessionLoss loss)
{
    return loss == SessionLoss::bus ? "BusStopped" : "DisplayGone";
}

void PrintTo(SessionLoss loss, std::ostream *out)
{
    *out << name(loss);
}

// The helper the real program starts on a private desktop (a bus and an X
// server of the test's own): it outlives the program and leaves, keeping
// the icon and the cached appearance, once the bus or the display goes.
// The test is a child subreaper, so the detached helper becomes its child
// and its exit status can be read.
class DockTileSessionEndTest : public DockTileProgramTest, public ::testing::WithParamInterface<SessionLoss>
{
protected:
    void SetUp() override
    {
        DockTileProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void TearDown() override
    {
        if (helperPid > 0) {
            ::kill(helperPid, SIGKILL);
            ::waitpid(helperPid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // The program's environment: the test's, on the private desktop and in
    // the private home, which its helper inherits.
    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment result = childEnvironment(home.filePath(QStringLiteral("runtime")));
        for (const QString &value : environment())
            result.insert(value.section(u'=', 0, 0), value.section(u'=', 1));
        result.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        result.insert(QStringLiteral("DISPLAY"), display.name());
        return result;
    }

    QString programLog() const
    {
        QFile file(home.filePath(QStringLiteral("program.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The helper's exit status once it ended, none while it runs.
    std::optional<int> helperStatus()
    {
        int status = 0;
        if (::waitpid(helperPid, &status, WNOHANG) != helperPid)
            return std::nullopt;
        helperPid = 0;
        return status;
    }

    TestDisplay display;
    pid_t helperPid = 0;
};

} // namespace

TEST_P(DockTileSessionEndTest, TheHelperOutlivesTheProgramAndLeavesWithItsSessionKeepingTheIcon)
{
    {
        UserDefaults defaults(home.filePath(QStringLiteral("config/Kelvane/Kelvane.conf")));
        SettingsStore settings(defaults);
        settings.setBufferPolicy(BufferPolicy::manual);
        settings.setAppearance(ember);
    }
    QProcess program;
    program.setProcessEnvironment(programEnvironment());
    program.setStandardOutputFile(home.filePath(QStringLiteral("program.log")), QIODevice::Append);
    program.setStandardErrorFile(home.filePath(QStringLiteral("program.log")), QIODevice::Append);
    program.start(programPath(), {});
    ASSERT_TRUE(program.waitForStarted(Bounds::hangMs));

    // The program starts the helper for this session and hands it the theme.
    const auto registeredPid = [&] { return pid_t(observer.interface()->servicePid(DockIconMessage::helperIdentifier()).value()); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return (helperPid = registeredPid()) > 0; }, 2 * timeoutMs)) << programLog().toStdString();
    ASSERT_TRUE(waitForCache(ember)) << programLog().toStdString();
    ASSERT_TRUE(waitForIcon(ember));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(timeoutMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << programLog().toStdString();
    // Without the program, on a desktop that is still there, it stays.
    flush(observer);
    EXPECT_EQ(helperStatus(), std::nullopt);
    EXPECT_EQ(registeredPid(), helperPid);

    if (GetParam() == SessionLoss::bus)
        bus.stop();
    else
        display.kill();
    std::optional<int> status;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (status = helperStatus()).has_value(); }, timeoutMs)) << programLog().toStdString();
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << programLog().toStdString();
    EXPECT_EQ(cachedMessage(), encoded(ember));
    EXPECT_TRUE(showsIcon(ember));
}

INSTANTIATE_TEST_SUITE_P(SessionLosses, DockTileSessionEndTest, ::testing::Values(SessionLoss::bus, SessionLoss::display),
    [](const ::testing::TestParamInfo<SessionLoss> &info) { return std::string(name(info.param)); });
