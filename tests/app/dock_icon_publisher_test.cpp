/*
 * Checks over a test bus what a publisher's connection sends and what another connection hears. A
 * publish travels as a signal holding a name and an encoded text; the listener stores it, and the
 * tests compare text, order and sender. Requests travel the other way and are answered from the
 * publisher's latest appearance. Silence is shown by order, not by waiting: a known publish
 * follows, and it has to be the first change heard. The last tests leave the publisher and cover
 * the autostart entry of the helper program, from writing it to starting the helper.
 */
#include "Kelvane/app/dock_icon_publisher.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/started_program.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_services.h"
#include "theme/dock_icon_message.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every appearance notification on one connection: name, object, sender.
class Listener final : public QObject
{
    Q_OBJECT

public:
    // The sender is the unique bus name of the posting connection. It is compared with
    // baseService(), so a test can tell who posted even while another connection holds the channel
    // name.
    struct Heard
    {
        QString name;
        QString object;
        QString sender;
    };

    explicit Listener(const QDBusConnection &bus)
        : m_bus(bus)
    {
        // An empty service name subscribes to the signal from any sender, so requests and changes
        // both land in the same slot. The SLOT text has to match the slot's parameter types
        // exactly, because the match is made by string at run time; Qt fills the trailing
        // QDBusMessage with the message itself.
        m_bus.connect(QString(), DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember, this,
            SLOT(notification(QString, QString, QDBusMessage)));
        // A call answered by the bus comes after it took the subscription.
        m_bus.interface()->serviceOwner(DockIconMessage::channel);
    }

    std::vector<Heard> heard;

    // The ".changed" texts heard so far.
    QStringList changes() const
    {
        QStringList texts;
        for (const Heard &h : heard)
            if (h.name == DockIconMessage::changedName())
                texts << h.object;
        return texts;
    }

    // Runs the event loop, which delivers the signals, until at least this many changes are in;
    // requests are not counted. It returns as soon as the number is reached, so a test that must
    // rule out extra changes compares the whole of changes() afterwards.
    bool waitForChanges(qsizetype count)
    {
        return QTest::qWaitFor([&] { return changes().size() >= count; }, Bounds::hangMs);
    }

    void request()
    {
        QDBusMessage signal
            = QDBusMessage::createSignal(DockIconMessage::signalPath, DockIconMessage::signalInterface, DockIconMessage::signalMember);
        // The second argument is empty but has to be sent: the slot takes two strings, and a
        // signal with one would not match it.
        signal << DockIconMessage::requestName() << QString();
        m_bus.send(signal);
    }

private Q_SLOTS:
    void notification(const QString &name, const QString &object, const QDBusMessage &message)
    {
        heard.push_back({name, object, message.service()});
    }

private:
    QDBusConnection m_bus;
};

class DockIconPublisherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingSessionBus);
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on two
        // live connections.
        ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
        publisherBus = bus.connect();
        listenerBus = bus.connect();
        ASSERT_TRUE(publisherBus.isConnected() && listenerBus.isConnected());
    }

    // Sends a request and waits until the publisher's connection has
    // delivered it, so whatever the publisher answers is on its way.
    void requestAndDeliver(Listener &listener, Listener &publisherSide)
    {
        // Requests pile up in the spy over a test, so the wait compares with the count taken
        // before sending: with 1 already heard, it ends at 2. The spy has to sit on the
        // publisher's own connection, or its delivery would say nothing about the publisher's.
        const auto requestsBefore = std::ranges::count(publisherSide.heard, DockIconMessage::requestName(), &Listener::Heard::name);
        listener.request();
        // A failed assertion here returns from this helper and not from the calling test, which
        // runs on with the failure recorded.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::ranges::count(publisherSide.heard, DockIconMessage::requestName(), &Listener::Heard::name) > requestsBefore;
            },
            Bounds::hangMs));
        // The publisher's own delivery of the same message is posted beside
        // the spy's; run it.
        QCoreApplication::sendPostedEvents();
    }

    TestBus bus;
    // QDBusConnection has no default constructor. Attaching to an empty name opens nothing, and
    // SetUp assigns the real connections.
    QDBusConnection publisherBus {QString()};
    QDBusConnection listenerBus {QString()};
};

const AppearanceSettings moss {.themeName = QStringLiteral("Moss")};
const AppearanceSettings ember {.themeName = QStringLiteral("Ember"), .logoTreatment = LogoTreatment::contrastV};

} // namespace

TEST_F(DockIconPublisherTest, PublishPostsTheMessageUnderTheChannelItOwns)
{
    DockIconPublisher publisher(publisherBus);
    Listener listener(listenerBus);
    // Asked without a wait after construction: the name has to be owned by the time the
    // constructor returns. The question goes through the other connection, so the bus answers it.
    EXPECT_EQ(listenerBus.interface()->serviceOwner(DockIconMessage::channel).value(), publisherBus.baseService());
    EXPECT_FALSE(publisher.latest());

    publisher.publish(AppearanceSettings {});
    ASSERT_TRUE(listener.waitForChanges(1));
    const Listener::Heard &heard = listener.heard.front();
    EXPECT_EQ(heard.name, QStringLiteral("com.ombrix.app.dock-theme.changed"));
    // Pins the length of the encoded default appearance in bytes. The next check compares with
    // encode() itself and would still pass if the encoding changed; this one would not.
    EXPECT_EQ(heard.object.toUtf8().size(), 152);
    EXPECT_EQ(heard.object, DockIconMessage::encode(AppearanceSettings {}));
    EXPECT_EQ(heard.sender, publisherBus.baseService());
    EXPECT_EQ(publisher.latest(), AppearanceSettings {});
}

TEST_F(DockIconPublisherTest, EveryPublishPostsAlsoWhenNothingChanged)
{
    DockIconPublisher publisher(publisherBus);
    Listener listener(listenerBus);
    publisher.publish(moss);
    publisher.publish(moss);
    publisher.publish(ember);
    ASSERT_TRUE(listener.waitForChanges(3));
    // Comparing the full list checks number and order together. Dropping the repeated moss would
    // leave two entries, and the wait for three above would already fail.
    EXPECT_EQ(listener.changes(),
        (QStringList {*DockIconMessage::encode(moss), *DockIconMessage::encode(moss), *DockIconMessage::encode(ember)}));
}

TEST_F(DockIconPublisherTest, ARequestBeforeAnyPublishIsNotAnswered)
{
    DockIconPublisher publisher(publisherBus);
    Listener publisherSide(publisherBus);
    Listener listener(listenerBus);
    requestAndDeliver(listener, publisherSide);

    // The publisher posts in order: anything it answered comes before this.
    publisher.publish(moss);
    ASSERT_TRUE(listener.waitForChanges(1));
    EXPECT_EQ(listener.changes(), QStringList {*DockIconMessage::encode(moss)});
}

TEST_F(DockIconPublisherTest, ARequestIsAnsweredWithTheLatestAppearance)
{
    DockIconPublisher publisher(publisherBus);
    Listener publisherSide(publisherBus);
    Listener listener(listenerBus);
    publisher.publish(moss);
    publisher.publish(ember);
    // Both publishes have to be in before the request goes out, so that the third change can be
    // nothing but the answer.
    ASSERT_TRUE(listener.waitForChanges(2));

    requestAndDeliver(listener, publisherSide);
    ASSERT_TRUE(listener.waitForChanges(3));
    EXPECT_EQ(listener.changes().back(), *DockIconMessage::encode(ember));
    EXPECT_EQ(listener.heard.back().sender, publisherBus.baseService());
}

TEST_F(DockIconPublisherTest, AnAppearanceWithoutAMessageIsKeptButNotPosted)
{
    DockIconPublisher publisher(publisherBus);
    Listener publisherSide(publisherBus);
    Listener listener(listenerBus);
    // A name of 3000 characters gives an appearance that has no message. It still becomes the
    // latest one, so the following request finds something to answer with and must stay silent all
    // the same.
    const AppearanceSettings tooLong {.themeName = QString(3000, u'x')};
    publisher.publish(tooLong);
    EXPECT_EQ(publisher.latest(), tooLong);
    requestAndDeliver(listener, publisherSide); // answered with the same: nothing

    publisher.publish(moss);
    ASSERT_TRUE(listener.waitForChanges(1));
    // One entry covers two silences: neither the publish of the long name nor the answer to the
    // request came before moss.
    EXPECT_EQ(listener.changes(), QStringList {*DockIconMessage::encode(moss)});
}

TEST_F(DockIconPublisherTest, WithTheNameHeldElsewhereItPostsAndWaitsForTheName)
{
    QDBusConnection holder = bus.connect();
    // The name has to be taken before the publisher is constructed, or the publisher would get it.
    // The log capture also starts first, because the line about the other holder is written during
    // construction.
    ASSERT_TRUE(holder.registerService(DockIconMessage::channel));
    LogCapture log;
    DockIconPublisher publisher(publisherBus);
    Listener listener(listenerBus);
    EXPECT_EQ(listenerBus.interface()->serviceOwner(DockIconMessage::channel).value(), holder.baseService());
    const auto lines = log.texts("app.kelvane.Kelvane.App");
    ASSERT_EQ(std::ranges::count_if(lines, [](const QString &line) { return line.contains(u"Another client holds the bus name"); }), 1)
        << lines.size();

    publisher.publish(moss);
    ASSERT_TRUE(listener.waitForChanges(1));
    EXPECT_EQ(listener.heard.front().sender, publisherBus.baseService());

    // The holder leaves: the bus hands the name to the waiting publisher.
    ASSERT_TRUE(holder.unregisterService(DockIconMessage::channel));
    // The hand-over happens in the bus and not within the call that gives up the name, so the
    // owner is asked for repeatedly until it is the publisher.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return listenerBus.interface()->serviceOwner(DockIconMessage::channel).value() == publisherBus.baseService(); },
        Bounds::hangMs));
}

TEST(DockTileHelper, TheEntryStartsTheHelperBesideTheProgramAtLogin)
{
    const AutostartEntry entry = DockTileHelper::autostartEntry();
    EXPECT_EQ(entry.filePath(), AutostartEntry::userFolder() + QStringLiteral("/app.kelvane.Kelvane.docktile.desktop"));
    // The helper is expected by absolute path in the folder of the running executable, so the
    // entry does not depend on a search path or working directory.
    EXPECT_EQ(entry.arguments(), QStringList {QCoreApplication::applicationDirPath() + QStringLiteral("/KelvaneDockTile")});
}

// The helper started for this session begins with every signal at its
// default and none blocked, whatever this process ignores and blocks.
TEST(DockTileHelper, TheHelperStartedForTheSessionBeginsWithDefaultSignals)
{
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    QTemporaryDir folder;
    const StartedProgram helper(folder.filePath(QStringLiteral("KelvaneDockTile")));
    ASSERT_TRUE(helper.isValid());
    // The entry is placed under the temporary folder, so the test leaves the user's real autostart
    // folder alone.
    const AutostartEntry entry(
        folder.filePath(QStringLiteral("autostart")), QStringLiteral("app.kelvane.Kelvane.docktile.desktop"), {helper.path()});
    ASSERT_EQ(DockTileHelper::install(entry), true);

    // Has to stay alive across the start below: while it exists this process has signal settings
    // that a child would otherwise inherit.
    const SignalsNotToPassOn parent;
    ASSERT_EQ(DockTileHelper::startForThisSession(bus.connect(), entry, QProcessEnvironment::systemEnvironment()), true);
    ASSERT_TRUE(helper.waitForStarts(1));
    // A list with one default element asks for two things: exactly one start, and no signal
    // ignored or blocked in it.
    EXPECT_EQ(helper.starts(), QList<StartedSignals> {StartedSignals {}});
}

TEST(DockTileHelper, InstallWritesAMissingEntryOnlyAndNeverOneForAMissingProgram)
{
    QTemporaryDir folder;
    const QString fileName = QStringLiteral("app.kelvane.Kelvane.docktile.desktop");
    const AutostartEntry missing(folder.path(), fileName, {folder.filePath(QStringLiteral("KelvaneDockTile"))});
    // install() has three outcomes, all seen in this test: an error naming the program when it
    // does not exist, true when the entry was written, and false when a file was already there and
    // was left as it is.
    const auto refused = DockTileHelper::install(missing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().contains(folder.filePath(QStringLiteral("KelvaneDockTile")))) << refused.error().toStdString();
    EXPECT_FALSE(QFile::exists(missing.filePath()));

    const AutostartEntry entry(
        folder.path(), fileName, {QStringLiteral("/bin/true")}, {{QStringLiteral("NoDisplay"), QStringLiteral("true")}});
    EXPECT_EQ(DockTileHelper::install(entry), true);
    QFile written(entry.filePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The text searched for begins with a line break, so Exec has to start a line, and the three
    // lines have to follow each other in this order with the extra key last.
    EXPECT_TRUE(written.readAll().contains("\nExec=/bin/true\nTerminal=false\nNoDisplay=true\n"));
    written.close();

    // The user's own edit (another channel) stays.
    ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write("[Desktop Entry]\nExec=/bin/true\nX-KelvaneDockTileChannel=org.example.theme\n");
    written.close();
    EXPECT_EQ(DockTileHelper::install(entry), false);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("X-KelvaneDockTileChannel=org.example.theme"));
}

#include "dock_icon_publisher_test.moc"
