/*
 * Drives a watcher against a real sound server through pactl and checks when it connects, what it
 * reports and how it gets over a server restart. The tests first wait for isSubscribed(), then
 * cause a change and wait on a spy for the changed signal. The two states differ: isWatching()
 * follows whether there are listeners, while isSubscribed() also needs a server that answers, so
 * only the second drops when the server stops.
 */
#include "platform/audio/audio_source_watcher.h"

#include "tests/support/bounds.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_services.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Returns what pactl prints, trimmed of its newline so it can be handed back to unloadModule().
// The tests take an empty result as a failed load.
QByteArray loadModule(const QStringList &arguments)
{
    return SoundServer::pactl(QStringList {QStringLiteral("load-module")} + arguments).trimmed();
}

void unloadModule(const QByteArray &module)
{
    SoundServer::pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)});
}

// Waits for the next change; a burst of events may arrive as one.
bool nextChange(QSignalSpy &changes)
{
    // Counted on entry, so a signal the spy already holds does not end the wait.
    const qsizetype before = changes.size();
    return QTest::qWaitFor([&] { return changes.size() > before; }, Bounds::hangMs);
}

class AudioSourceWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override { OMBRIX_REQUIRE(missingPulseAudio); }
};

} // namespace

TEST_F(AudioSourceWatcherTest, WatchesOnlyWhileSomeoneListens)
{
    AudioSourceWatcher watcher;
    // Lets the event loop run, so a connection started without a listener would show.
    QTest::qWait(50);
    EXPECT_FALSE(watcher.isWatching());

    // On the heap so the test can destroy it midway; Qt drops a connection when its context object
    // dies.
    auto listener = std::make_unique<QObject>();
    QObject::connect(&watcher, &AudioSourceWatcher::changed, listener.get(), [] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isSubscribed(); }, Bounds::hangMs));
    EXPECT_TRUE(watcher.isWatching());

    // The last listener going away ends the connection.
    listener.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.isWatching(); }, Bounds::hangMs));
    EXPECT_FALSE(watcher.isSubscribed());

    // A new one takes it up again, until everything is disconnected at once.
    QSignalSpy changes(&watcher, &AudioSourceWatcher::changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isSubscribed(); }, Bounds::hangMs));
    // The spy itself lives on here; only its connection goes, unlike the destroyed listener above.
    QObject::disconnect(&watcher, &AudioSourceWatcher::changed, nullptr, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !watcher.isWatching(); }, Bounds::hangMs));
}

TEST_F(AudioSourceWatcherTest, AnInputComingGoingOrBecomingTheDefaultIsAChange)
{
    AudioSourceWatcher watcher;
    QSignalSpy changes(&watcher, &AudioSourceWatcher::changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isSubscribed(); }, Bounds::hangMs));

    const QByteArray module = loadModule({QStringLiteral("module-null-source"), QStringLiteral("source_name=watched_mic")});
    ASSERT_FALSE(module.isEmpty());
    EXPECT_TRUE(nextChange(changes));

    // A change of the default input, whichever the server chose on its own.
    QTest::qWait(200); // lets the burst of the load settle
    const QByteArray current = SoundServer::pactl({QStringLiteral("get-default-source")}).trimmed();
    // Setting the current default again would change nothing, so the other source is picked: if
    // the load already made watched_mic the default, the switch goes to test_sink.monitor.
    const QString other = current == "watched_mic" ? QStringLiteral("test_sink.monitor") : QStringLiteral("watched_mic");
    SoundServer::pactl({QStringLiteral("set-default-source"), other});
    EXPECT_TRUE(nextChange(changes)) << current.toStdString();

    // Keeps late events of the switch from passing for the unload.
    QTest::qWait(200);
    unloadModule(module);
    EXPECT_TRUE(nextChange(changes));
}

TEST_F(AudioSourceWatcherTest, OutlivesTheServerGoingAwayAndComingBack)
{
    SoundServer::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    // In place before the watcher exists, so that it connects to the server this test stops.
    SoundServer::ServerOverride privateServer(server.address());

    AudioSourceWatcher watcher;
    QSignalSpy changes(&watcher, &AudioSourceWatcher::changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isSubscribed(); }, Bounds::hangMs));

    // Gone: its inputs went with it.
    server.stop();
    EXPECT_TRUE(nextChange(changes));
    EXPECT_FALSE(watcher.isSubscribed());
    // The listener is still there, so the watcher keeps trying.
    EXPECT_TRUE(watcher.isWatching());

    // Back: a change, and its events arrive again.
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(nextChange(changes));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isSubscribed(); }, Bounds::hangMs));
    QTest::qWait(200);
    const QByteArray module = loadModule({QStringLiteral("module-null-source"), QStringLiteral("source_name=returned_mic")});
    ASSERT_FALSE(module.isEmpty());
    EXPECT_TRUE(nextChange(changes));
}
