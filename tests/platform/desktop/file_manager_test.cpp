#include "platform/desktop/file_manager.h"
#include "tests/support/fake_file_manager.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_services.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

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

} // namespace

TEST(FileManager, RevealAsksTheFileManagerToShowTheFile)
{
    OMBRIX_REQUIRE(missingSessionBus);
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    FakeFileManager fileManager(bus);
    UrlCatcher catcher;
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);
    QSignalSpy opened(&catcher, &UrlCatcher::opened);

    FileManager::reveal(QUrl::fromLocalFile(QStringLiteral("/clips/My Game 2026-01-02 at 10.11.12.mp4")), bus.connect());
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(shown.first().at(0).toStringList(), QStringList {QStringLiteral("file:///clips/My%20Game%202026-01-02%20at%2010.11.12.mp4")});
    QTest::qWait(100);
    EXPECT_TRUE(opened.isEmpty());
}

TEST(FileManager, WithoutAFileManagerRevealOpensTheFolder)
{
    OMBRIX_REQUIRE(missingSessionBus);
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    UrlCatcher catcher;
    QSignalSpy opened(&catcher, &UrlCatcher::opened);

    FileManager::reveal(QUrl::fromLocalFile(QStringLiteral("/clips/a b.mp4")), bus.connect());
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_EQ(opened.first().at(0).toUrl(), QUrl::fromLocalFile(QStringLiteral("/clips")));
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
