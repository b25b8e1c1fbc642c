/*
 * Drives DesktopNotifications over a test bus against a fake notification server and checks both
 * directions: what a request turns into on the server, and which signals from the bus come back as
 * responded or serverChanged. The fixture hands each test a bus and a client connection; the test
 * decides whether and when a server lives on that bus. Calls answer through callbacks, which
 * await() turns into values by running the event loop, while a QSignalSpy collects the signals.
 * Signals cross the bus, so a check has to wait for them before it looks.
 */
#include "platform/desktop/desktop_notifications.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_services.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Answer = std::optional<std::expected<void, QString>>;

// Waits for an asynchronous answer, turning the event loop meanwhile.
template<typename Call> Answer await(Call call)
{
    // Empty until the callback runs, so a call that is not answered in time differs from one
    // answered with an error, which is a full Answer holding an unexpected value.
    Answer answer;
    call([&](std::expected<void, QString> result) { answer = result; });
    (void)QTest::qWaitFor([&] { return answer.has_value(); }, Bounds::hangMs);
    // If the callback already ran inside call(), the condition above holds at its first check and
    // no time is spent waiting.
    return answer;
}

// The path serves as identifier and as user information. Two requests for one path therefore share
// an identifier, which the replacement test relies on, and a response can be traced to its clip
// through clipPath.
NotificationRequest clipRequest(const QString &path)
{
    NotificationRequest request;
    request.identifier = path;
    request.title = QStringLiteral("Replay saved");
    request.body = QStringLiteral("1:01 \u00B7 2 MB");
    request.category = QStringLiteral("app.kelvane.clip-saved");
    // The order matters: the first test expects the buttons in this order, with "Open", the title
    // of the entry listed first, also labelling the click on the body.
    request.actions
        = {{QStringLiteral("open"), QStringLiteral("Open")}, {QStringLiteral("reveal"), QStringLiteral("Show in File Manager")}};
    request.userInfo.insert(QStringLiteral("clipPath"), path);
    // With this set, the posted hints carry a sound-name and no suppress-sound; the escaping test
    // leaves it out and expects the reverse.
    request.playsSound = true;
    return request;
}

// Another client on the bus that pretends to be the notification server.
class Forger
{
public:
    explicit Forger(TestBus &bus)
        : m_bus(bus.connect())
    { }

    void send(const QDBusMessage &message) { m_bus.send(message); }

    // Broadcast, and addressed straight to `target`.
    void actionInvoked(uint id, const QString &key, const QString &target)
    {
        // A broadcast reaches connections whose match rules ask for it, while a targeted signal is
        // delivered to its destination whatever rules that has. A receiver that relied on its
        // match rule to filter senders would pass the first and fail the second.
        for (const bool targeted : {false, true}) {
            QDBusMessage signal = targeted ? QDBusMessage::createTargetedSignal(target, QStringLiteral("/org/freedesktop/Notifications"),
                                      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"))
                                           : QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                               QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
            // The id has to stay a uint and come first, so that the message has the same signature
            // as a real ActionInvoked; otherwise it could be dropped for its shape and not for its
            // sender.
            signal << id << key;
            m_bus.send(signal);
        }
    }

private:
    QDBusConnection m_bus;
};

// The bus is declared before the client connection, so it is also destroyed after it. A failed
// assertion in SetUp keeps the test body from running with an unusable bus.
class DesktopNotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingSessionBus);
        ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
        client = bus.connect();
    }

    TestBus bus;
    // QDBusConnection has no default constructor; a name that no connection was registered under
    // gives a disconnected placeholder until SetUp replaces it.
    QDBusConnection client {QStringLiteral("unconnected")};
};

} // namespace

TEST_F(DesktopNotificationsTest, PostsTitleBodyActionsAndHintsAndReportsTheChosenAction)
{
    FakeNotificationServer server(bus);
    ASSERT_TRUE(server.start());
    DesktopNotifications notifications(client);
    QSignalSpy responded(&notifications, &DesktopNotifications::responded);

    const QString path = QStringLiteral("/clips/Game 2026-01-02 at 10.11.12.mp4");
    const Answer added = await([&](auto done) { notifications.add(clipRequest(path), done); });
    // Two questions in one: whether an answer came at all, and whether that answer was a success.
    ASSERT_TRUE(added && added->has_value());

    ASSERT_EQ(server.shown().size(), 1);
    const auto &shown = server.shown().first();
    EXPECT_EQ(shown.appName, QStringLiteral("Ombrix"));
    // Zero is how the notification protocol asks for a new notification instead of a replacement.
    EXPECT_EQ(shown.replacesId, 0u);
    EXPECT_EQ(shown.summary, QStringLiteral("Replay saved"));
    EXPECT_EQ(shown.body, QStringLiteral("1:01 \u00B7 2 MB"));
    // A click on the body, then the buttons in their order.
    EXPECT_EQ(shown.actions,
        QStringList({QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("open"), QStringLiteral("Open"),
            QStringLiteral("reveal"), QStringLiteral("Show in File Manager")}));
    EXPECT_EQ(shown.hints.value(QStringLiteral("category")).toString(), QStringLiteral("app.kelvane.clip-saved"));
    EXPECT_EQ(shown.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
    EXPECT_FALSE(shown.hints.contains(QStringLiteral("suppress-sound")));

    server.invokeAction(shown.id, QStringLiteral("reveal"));
    // wait() notices an emission made after it starts, so it follows the action directly, before
    // anything else can turn the event loop.
    ASSERT_TRUE(responded.wait(Bounds::hangMs));
    EXPECT_EQ(responded.first().at(0).toString(), QStringLiteral("reveal"));
    EXPECT_EQ(responded.first().at(1).toMap().value(QStringLiteral("clipPath")).toString(), path);
}

TEST_F(DesktopNotificationsTest, IgnoresAnswersFromOtherClientsAndForIdsItDidNotPost)
{
    FakeNotificationServer server(bus);
    ASSERT_TRUE(server.start());
    DesktopNotifications notifications(client);
    QSignalSpy responded(&notifications, &DesktopNotifications::responded);
    ASSERT_TRUE(await([&](auto done) { notifications.add(clipRequest(QStringLiteral("/clips/a.mp4")), done); })->has_value());
    // The forged signals use the genuine id, so the sender is the one thing that sets them apart.
    // The bus fills in the sender's name itself, and a client cannot choose it.
    const uint id = server.shown().first().id;

    Forger forger(bus);
    forger.actionInvoked(id, QStringLiteral("open"), client.baseService());
    server.invokeAction(id + 1, QStringLiteral("open")); // the real server, but not our notification
    // A closing claimed by another client must not make the program forget the id.
    QDBusMessage closed = QDBusMessage::createTargetedSignal(client.baseService(), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("NotificationClosed"));
    closed << id << 2u;
    forger.send(closed);

    // The server's own answer comes after the forged ones; only it counts.
    server.invokeAction(id, QStringLiteral("open"));
    ASSERT_TRUE(responded.wait(Bounds::hangMs));
    // wait() returns at the first emission. The extra time lets a second one arrive, without which
    // the count below would prove little.
    QTest::qWait(200);
    // The forged answers carry the same id and key as the genuine one, so the count is what tells:
    // accepting the broadcast and the targeted forgery as well would make three.
    ASSERT_EQ(responded.size(), 1);
    EXPECT_EQ(responded.first().at(1).toMap().value(QStringLiteral("clipPath")).toString(), QStringLiteral("/clips/a.mp4"));
    // Still open, because the closing came from the wrong sender and choosing an action does not
    // by itself end the notification here.
    EXPECT_EQ(notifications.openCount(), 1);
}

TEST_F(DesktopNotificationsTest, WithoutAServerTheAnswerIsAnErrorAndComesAtOnce)
{
    // No server was started, so nobody owns the service name and the bus itself replies with an
    // error.
    DesktopNotifications notifications(client);
    QElapsedTimer timer;
    timer.start();
    const Answer checked = await([&](auto done) { notifications.checkServer(done); });
    const Answer added = await([&](auto done) { notifications.add(clipRequest(QStringLiteral("/clips/a.mp4")), done); });
    ASSERT_TRUE(checked && added);
    EXPECT_FALSE(checked->has_value());
    EXPECT_FALSE(added->has_value());
    EXPECT_FALSE(added->error().isEmpty());
    // One timer spans both calls, so together they must take less than the limit for a single one.
    EXPECT_LT(timer.elapsed(), DesktopNotifications::callTimeoutMilliseconds); // the bus said so; nothing timed out
}

TEST_F(DesktopNotificationsTest, AServerThatLeavesTakesItsIdsAndANewOneIsUsed)
{
    // Created before any server exists, so that the arrival of the first one is seen as a change.
    DesktopNotifications notifications(client);
    QSignalSpy changed(&notifications, &DesktopNotifications::serverChanged);
    QSignalSpy responded(&notifications, &DesktopNotifications::responded);
    uint oldId = 0;
    {
        // The inner block bounds this server's life: at its closing brace the server is destroyed,
        // and the departure is reported as serverChanged(false).
        FakeNotificationServer first(bus);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(changed.wait(Bounds::hangMs));
        EXPECT_TRUE(changed.last().at(0).toBool());
        ASSERT_TRUE(await([&](auto done) { notifications.add(clipRequest(QStringLiteral("/clips/old.mp4")), done); })->has_value());
        oldId = first.shown().first().id;
    }
    // Looks at the latest state instead of waiting for a new emission, so it works even if the
    // signal was already delivered. last() has an entry to read because the first arrival was
    // awaited above.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.last().at(0).toBool(); }, Bounds::hangMs));
    EXPECT_EQ(notifications.openCount(), 0);
    EXPECT_FALSE(await([&](auto done) { notifications.checkServer(done); })->has_value());

    FakeNotificationServer second(bus);
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.last().at(0).toBool(); }, Bounds::hangMs));
    // The new server numbers from 1 again: its id means nothing to the old notification.
    second.invokeAction(oldId, QStringLiteral("open"));
    ASSERT_TRUE(await([&](auto done) { notifications.add(clipRequest(QStringLiteral("/clips/new.mp4")), done); })->has_value());
    const uint newId = second.shown().first().id;
    // Both servers gave their first notification the id 1, so oldId and newId are equal. The
    // answer sent before the second posting must have been dropped, leaving one response, for
    // new.mp4.
    second.invokeAction(newId, QStringLiteral("open"));
    ASSERT_TRUE(responded.wait(Bounds::hangMs));
    QTest::qWait(100);
    ASSERT_EQ(responded.size(), 1);
    EXPECT_EQ(responded.first().at(1).toMap().value(QStringLiteral("clipPath")).toString(), QStringLiteral("/clips/new.mp4"));
}

TEST_F(DesktopNotificationsTest, TheSameIdentifierReplacesTheNotificationWhileItIsShown)
{
    FakeNotificationServer server(bus);
    ASSERT_TRUE(server.start());
    DesktopNotifications notifications(client);
    const NotificationRequest request = clipRequest(QStringLiteral("/clips/a.mp4"));
    ASSERT_TRUE(await([&](auto done) { notifications.add(request, done); })->has_value());
    ASSERT_TRUE(await([&](auto done) { notifications.add(request, done); })->has_value());
    ASSERT_EQ(server.shown().size(), 2);
    // The second posting names the first one's id, and the two count as a single open
    // notification.
    EXPECT_EQ(server.shown()[1].replacesId, server.shown()[0].id);
    EXPECT_EQ(notifications.openCount(), 1);

    // Once the user closed it, the next one is new.
    server.closeNotification(server.shown()[1].id);
    // The closing travels over the bus. Posting again before the count has dropped to 0 would
    // still replace the old notification, and the check for 0 below would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.openCount() == 0; }, Bounds::hangMs));
    ASSERT_TRUE(await([&](auto done) { notifications.add(request, done); })->has_value());
    EXPECT_EQ(server.shown()[2].replacesId, 0u);
}

TEST_F(DesktopNotificationsTest, BodiesAreEscapedUnlessTheServerShowsPlainText)
{
    // Built by hand instead of with clipRequest(), since the checks at the end need a request
    // without actions, category or sound.
    NotificationRequest request;
    request.identifier = QStringLiteral("x");
    request.title = QStringLiteral("Couldn't save replay");
    request.body = QStringLiteral("<b>disk</b> & \"more\"");

    struct Case
    {
        QStringList capabilities;
        // Whether checkServer() runs before add(). The last two cases have the same capabilities
        // and differ in this alone: plain text is sent once the server is known to lack
        // body-markup, and until then the body is escaped.
        bool checkFirst;
        QString body;
    };
    const Case cases[] = {
        {{QStringLiteral("body"), QStringLiteral("body-markup")}, true, QStringLiteral("&lt;b&gt;disk&lt;/b&gt; &amp; \"more\"")},
        {{QStringLiteral("body")}, false, QStringLiteral("&lt;b&gt;disk&lt;/b&gt; &amp; \"more\"")}, // not asked yet: escape
        {{QStringLiteral("body")}, true, QStringLiteral("<b>disk</b> & \"more\"")},
    };
    for (const Case &c : cases) {
        // A new server and a new client object each round, so capabilities learnt in one case
        // cannot decide the next.
        FakeNotificationServer server(bus, c.capabilities);
        ASSERT_TRUE(server.start());
        DesktopNotifications notifications(client);
        if (c.checkFirst) {
            ASSERT_TRUE(await([&](auto done) { notifications.checkServer(done); })->has_value());
        }
        ASSERT_TRUE(await([&](auto done) { notifications.add(request, done); })->has_value());
        EXPECT_EQ(server.shown().first().body, c.body) << c.capabilities.join(u',').toStdString();
        // No buttons: no click action either, and no sound.
        EXPECT_TRUE(server.shown().first().actions.isEmpty());
        EXPECT_TRUE(server.shown().first().hints.value(QStringLiteral("suppress-sound")).toBool());
        EXPECT_FALSE(server.shown().first().hints.contains(QStringLiteral("category")));
    }
}
