/*
 * Runs the notification manager against a fake server on a test bus and records the sounds, opened
 * files and revealed files it hands back. An authorised manager sends clips and failures over
 * D-Bus to the server, while an unauthorised one falls back to a named sound. The server must
 * therefore be started before authorisation can succeed. Messages travel asynchronously: expected
 * ones are awaited up to a limit, and absent ones are given a fixed moment to turn up.
 */
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/base/formatters.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_services.h"

#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

Clip clip(const QString &path, double duration, qint64 fileSize)
{
    Clip result;
    // No file is made at the path; the tests only compare the URL that comes back.
    result.url = QUrl::fromLocalFile(path);
    result.duration = duration;
    result.fileSize = fileSize;
    return result;
}

class NotificationManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingSessionBus);
        ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
        client = bus.connect();
        manager = std::make_unique<NotificationManager>(client, [this](const QString &name) { sounds << name; });
        manager->setOnOpen([this](const QUrl &file) { opened << file; });
        manager->setOnReveal([this](const QUrl &file) { revealed << file; });
    }

    // Authorises the manager against `server` (a server that answers).
    void authorize()
    {
        // Authorisation ends in a callback, so the state is read only after it has run.
        bool done = false;
        manager->requestAuthorization([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
        ASSERT_TRUE(manager->isAuthorized());
    }

    // Saves a clip and waits until the server has shown it.
    FakeNotificationServer::Shown saved(const QString &path, bool playsSound = true)
    {
        // Counted before sending, so the wait ends on this clip's notification and not on an
        // earlier one.
        const qsizetype before = server.shown().size();
        manager->clipSaved(clip(path, 61.2, 2'500'000), true, playsSound);
        if (!QTest::qWaitFor([&] { return server.shown().size() > before; }, Bounds::hangMs)) {
            ADD_FAILURE() << "the server was not asked to show " << path.toStdString();
            return {};
        }
        return server.shown().last();
    }

    // The server is built from the bus, so the bus must be declared first. The manager comes after
    // both and is therefore destroyed before them.
    TestBus bus;
    QDBusConnection client {QStringLiteral("unconnected")};
    FakeNotificationServer server {bus};
    std::unique_ptr<NotificationManager> manager;
    QStringList sounds;
    QList<QUrl> opened;
    QList<QUrl> revealed;
};

} // namespace

TEST_F(NotificationManagerTest, ASavedClipIsAnnouncedWithItsLengthSizeAndTwoActions)
{
    ASSERT_TRUE(server.start());
    authorize();
    const auto shown = saved(QStringLiteral("/clips/Game 2026-01-02 at 10.11.12.mp4"));
    EXPECT_EQ(shown.summary, QStringLiteral("Replay saved"));
    // 61.2 seconds shows as 1:01: the fraction is dropped, leaving one minute and one second.
    EXPECT_EQ(shown.body, QStringLiteral("1:01 \u00B7 ") + Formatters::fileSize(2'500'000));
    // The list alternates key and label. "default" is the key for a click on the notification
    // itself, so only the other two pairs are buttons.
    EXPECT_EQ(shown.actions,
        QStringList({QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("open"), QStringLiteral("Open"),
            QStringLiteral("reveal"), QStringLiteral("Show in File Manager")}));
    EXPECT_EQ(shown.hints.value(QStringLiteral("category")).toString(), QStringLiteral("app.kelvane.clip-saved"));
    // The sound is left to the server through this hint, so the manager must not play one as well.
    EXPECT_TRUE(shown.hints.contains(QStringLiteral("sound-name")));
    EXPECT_TRUE(sounds.isEmpty());
}

TEST_F(NotificationManagerTest, ActionsReachTheModelWithTheAnnouncedClipAndForgeriesDoNot)
{
    ASSERT_TRUE(server.start());
    authorize();
    const QString first = QStringLiteral("/clips/first.mp4");
    const QString second = QStringLiteral("/clips/second.mp4");
    const uint firstId = saved(first).id;
    const uint secondId = saved(second).id;

    // Another client claims the user chose "open" on the first notification.
    QDBusConnection forger = bus.connect();
    // Path, interface, member and id all match a real signal. Only the sender differs, and the bus
    // fills that in, so the sender is what has to decide.
    QDBusMessage forged = QDBusMessage::createTargetedSignal(client.baseService(), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    forged << firstId << QStringLiteral("open");
    forger.send(forged);
    QTest::qWait(150);
    EXPECT_TRUE(opened.isEmpty());

    struct Case
    {
        uint id;
        const char *action;
        QList<QUrl> opened;
        QList<QUrl> revealed;
    };
    // The ids are mixed on purpose: the first clip must still answer after the second was
    // announced, and the second must answer again after it has been opened. An unknown key does
    // nothing.
    const Case cases[] = {
        {secondId, "open", {QUrl::fromLocalFile(second)}, {}},
        {firstId, "default", {QUrl::fromLocalFile(first)}, {}}, // a click on the body
        {secondId, "reveal", {}, {QUrl::fromLocalFile(second)}},
        {firstId, "dismiss", {}, {}},
    };
    for (const Case &c : cases) {
        opened.clear();
        revealed.clear();
        server.invokeAction(c.id, QString::fromLatin1(c.action));
        QTest::qWait(150);
        EXPECT_EQ(opened, c.opened) << c.action;
        EXPECT_EQ(revealed, c.revealed) << c.action;
    }
}

TEST_F(NotificationManagerTest, WhatIsPlayedOrPostedFollowsTheSettingsAndAuthorisation)
{
    ASSERT_TRUE(server.start());
    struct Case
    {
        bool authorized;
        bool showsAlert;
        bool playsSound;
        bool posted;
        QStringList sounds;
    };
    // The order matters, because authorisation is not undone between rows. The first row must run
    // before the first authorize(), and the third runs authorised although its flag is false:
    // there the two settings alone keep it quiet. The last row shows that an authorised manager
    // plays the sound itself when no alert is posted.
    const Case cases[] = {
        {false, true, true, false, {QStringLiteral("Glass")}},
        {true, true, false, true, {}},
        {false, false, false, false, {}},
        {true, false, true, false, {QStringLiteral("Glass")}},
    };
    for (const Case &c : cases) {
        if (c.authorized) {
            authorize();
        }
        sounds.clear();
        const qsizetype before = server.shown().size();
        manager->clipSaved(clip(QStringLiteral("/clips/a.mp4"), 10, 1000), c.showsAlert, c.playsSound);
        // Nothing signals that a notification will not come, so each row waits a fixed time.
        QTest::qWait(150);
        EXPECT_EQ(server.shown().size() > before, c.posted);
        EXPECT_EQ(sounds, c.sounds);
        if (c.posted) {
            // The one row that posts has its sound turned off, so the server must be told to stay
            // silent too.
            EXPECT_TRUE(server.shown().last().hints.value(QStringLiteral("suppress-sound")).toBool());
        }
    }
}

TEST_F(NotificationManagerTest, AFailureIsPostedWithItsReasonOrPlaysFunk)
{
    // Not authorised: "Funk", whatever the settings.
    manager->failure(QStringLiteral("The disk is full."));
    // Checked without a wait, so the fallback sound has to be played within the call itself.
    EXPECT_EQ(sounds, QStringList {QStringLiteral("Funk")});

    ASSERT_TRUE(server.start());
    authorize();
    sounds.clear();
    manager->failure(QStringLiteral("Not enough space <1 GB> & more."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.shown().isEmpty(); }, Bounds::hangMs));
    const auto &shown = server.shown().first();
    EXPECT_EQ(shown.summary, QStringLiteral("Couldn't save replay"));
    // Servers may read the body as markup, so the reason is escaped; unescaped, "<1 GB>" could be
    // taken for a tag and vanish.
    EXPECT_EQ(shown.body, QStringLiteral("Not enough space &lt;1 GB&gt; &amp; more."));
    EXPECT_TRUE(shown.actions.isEmpty());
    EXPECT_FALSE(shown.hints.contains(QStringLiteral("category")));
    EXPECT_TRUE(sounds.isEmpty());
    // Two failures are two notifications.
    manager->failure(QStringLiteral("Again."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown().size() == 2; }, Bounds::hangMs));
    // In the notification protocol an id of 0 asks for a new notification; another value would
    // overwrite an earlier one.
    EXPECT_EQ(server.shown()[1].replacesId, 0u);
}

TEST_F(NotificationManagerTest, AuthorisationFollowsTheServer)
{
    QSignalSpy changed(manager.get(), &NotificationManager::isAuthorizedChanged);
    {
        // The capture lives only in this block, so it holds just the lines of the attempt made
        // with no server. The callback must run on failure too, or the wait below would time out.
        LogCapture log;
        bool done = false;
        manager->requestAuthorization([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
        const auto lines = log.texts("app.kelvane.Kelvane.App");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Notification authorization failed: "))) << lines[0].toStdString();
    }
    EXPECT_FALSE(manager->isAuthorized());
    // The state was false and stays false, so a failed attempt sends no change signal.
    EXPECT_TRUE(changed.isEmpty());

    // A server that appears is asked at once; one that leaves takes it away.
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->isAuthorized(); }, Bounds::hangMs));
    server.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isAuthorized(); }, Bounds::hangMs));
    // One change when the server appeared and one when it left.
    EXPECT_EQ(changed.size(), 2);

    // While it is gone, a saved clip falls back to the sound without waiting.
    manager->clipSaved(clip(QStringLiteral("/clips/a.mp4"), 10, 1000), true, true);
    EXPECT_EQ(sounds, QStringList {QStringLiteral("Glass")});
}
