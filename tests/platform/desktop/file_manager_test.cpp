#include "platform/desktop/file_manager.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_file_manager.h"
#include "tests/support/test_applications.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_services.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Receives what QDesktopServices would hand to the desktop.
class UrlCatcher final : public QObject
{
    Q_OBJECT

public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

public Q_SLOTS:
    void open(const QUrl &url) { Q_EMIT opened(url); }

Q_SIGNALS:
    void opened(const QUrl &url);
};

// A reveal's outcome once it came.
struct Outcome
{
    std::optional<FileManager::Outcome> value;

    std::function<void(FileManager::Outcome)> receiver()
    {
        return [this](FileManager::Outcome outcome) { value = outcome; };
    }
    bool wait() const
    {
        return QTest::qWaitFor([&] { return value.has_value(); }, Bounds::hangMs);
    }
};

} // namespace

TEST(FileManager, RevealAsksTheFileManagerToShowTheFile)
{
    OMBRIX_REQUIRE(missingSessionBus);
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    FakeFileManager fileManager(bus);
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);

    Outcome outcome;
    FileManager::reveal(
        QUrl::fromLocalFile(QStringLiteral("/clips/My Game 2026-01-02 at 10.11.12.mp4")), bus.connect(), outcome.receiver());
    ASSERT_TRUE(shown.wait(Bounds::hangMs));
    EXPECT_EQ(shown.first().at(0).toStringList(), QStringList {QStringLiteral("file:///clips/My%20Game%202026-01-02%20at%2010.11.12.mp4")});
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.value->has_value()) << "the file manager took it";
    EXPECT_TRUE(applications.opened().isEmpty()) << "no folder opened besides";
}

TEST(FileManager, WithoutAFileManagerOnTheBusRevealOpensTheFolder)
{
    OMBRIX_REQUIRE(missingSessionBus);
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    QTemporaryDir clips;
    const QString folder = clips.filePath(QStringLiteral("a b"));
    ASSERT_TRUE(QDir().mkpath(folder));

    Outcome outcome;
    FileManager::reveal(QUrl::fromLocalFile(folder + QStringLiteral("/c d.mp4")), bus.connect(), outcome.receiver());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.value->has_value());
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {folder}) << "the folder, as one argument";
}

// Nothing here shows folders: the outcome says so, with what to do instead.
TEST(FileManager, WithNoFileManagerAtAllRevealSaysWhatToDo)
{
    OMBRIX_REQUIRE(missingSessionBus);
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    TestApplications applications;
    UrlCatcher catcher;
    QSignalSpy opened(&catcher, &UrlCatcher::opened);

    Outcome outcome;
    FileManager::reveal(QUrl::fromLocalFile(QStringLiteral("/clips/a b.mp4")), bus.connect(), outcome.receiver());
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.value->has_value());
    const FileManager::Failure failure = outcome.value->error();
    EXPECT_EQ(failure.reason, FileManager::Failure::Reason::noFileManager);
    EXPECT_EQ(failure.text(QStringLiteral("/clips")), QStringLiteral("No file manager found. Install one, or open “/clips” yourself."));
    EXPECT_TRUE(opened.isEmpty()) << "nothing handed to a launcher that would fail unseen";
    EXPECT_TRUE(applications.opened().isEmpty());

    // Without a bus connection the answer comes at once, the same.
    Outcome unconnected;
    FileManager::reveal(
        QUrl::fromLocalFile(QStringLiteral("/clips/a b.mp4")), QDBusConnection(QStringLiteral("none")), unconnected.receiver());
    ASSERT_TRUE(unconnected.value.has_value());
    EXPECT_EQ(*unconnected.value, *outcome.value);
}

TEST(FileManager, OpeningAFolderTakesTheFirstFileManagerThatStarts)
{
    QTemporaryDir clips;
    // A name a shell would read otherwise: it must reach the program whole.
    const QString folder = clips.filePath(QStringLiteral("Clips $(touch pwned); 'a' \"b\" & c"));
    ASSERT_TRUE(QDir().mkpath(folder));
    using Reason = FileManager::Failure::Reason;
    const struct
    {
        const char *what;
        std::function<bool(TestApplications &)> install;
        std::optional<FileManager::Failure> failure; // none: opened
    } cases[] = {
        {"none installed", [](TestApplications &) { return true; }, FileManager::Failure {.reason = Reason::noFileManager}},
        {"one that starts", [](TestApplications &a) { return a.addFileManager(); }, std::nullopt},
        {"the only one does not start", [](TestApplications &a) { return a.addBrokenFileManager(QStringLiteral("Broken Files")); },
            FileManager::Failure {.reason = Reason::notStarted, .application = QStringLiteral("Broken Files")}},
        {"the default does not start, another does",
            [](TestApplications &a) {
                return a.addFileManager(QStringLiteral("Other Files")) && a.addBrokenFileManager(QStringLiteral("Broken Files"), true);
            },
            std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestApplications applications;
        ASSERT_TRUE(c.install(applications));
        const FileManager::Outcome outcome = FileManager::openFolder(folder);
        if (c.failure) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), *c.failure);
            EXPECT_TRUE(applications.opened().isEmpty());
            continue;
        }
        ASSERT_TRUE(outcome.has_value());
        ASSERT_TRUE(applications.waitForOpened(1));
        EXPECT_EQ(applications.opened(), QStringList {folder});
        EXPECT_FALSE(QFileInfo::exists(clips.filePath(QStringLiteral("pwned"))));
    }
    EXPECT_EQ(
        (FileManager::Failure {.reason = Reason::notStarted, .application = QStringLiteral("Thunar")}).text(QStringLiteral("~/Videos")),
        QStringLiteral("Thunar didn't start. Open “~/Videos” yourself."));
}

TEST(FileManager, OpenHandsTheFileToTheDesktop)
{
    UrlCatcher catcher;
    QSignalSpy opened(&catcher, &UrlCatcher::opened);
    EXPECT_TRUE(FileManager::open(QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4"))));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().at(0).toUrl(), QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4")));
}

#include "file_manager_test.moc"
