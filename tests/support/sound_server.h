#pragma once

#include "tests/support/bounds.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

// Sound for tests on the PulseAudio server of scripts/test-env: a player
// that writes a known signal into a sink, the pactl tool, and a private
// server that a test may kill.
namespace SoundServer {

// pactl <arguments>; its standard output, empty on failure.
QByteArray pactl(const QStringList &arguments);

// Plays a mono signal (duplicated to both channels) at 48 kHz into a sink
// (the default one when empty) on a thread of its own, with a small
// latency, until `seconds` of it have been written.
class Player final
{
public:
    using Signal = std::function<float(std::int64_t sample)>;

    Player(Signal signal, double seconds, const QByteArray &sink = {});
    ~Player(); // waits until everything has been written and played
    void wait();
    // Writes no more and waits until what was written has played: a long
    // signal that lasts as long as the test needs it.
    void stop();

    // Host clock (nanoseconds) at which sample 0 reached the sink's
    // output, estimated from the playback latency; 0 while unknown.
    std::int64_t startNanoseconds() const { return m_startNanoseconds.load(); }
    bool failed() const { return m_failed.load(); }

private:
    std::atomic<std::int64_t> m_startNanoseconds {0};
    std::atomic<bool> m_failed {false};
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};

// Plays a mono signal at 48 kHz into a sink (the default one when empty)
// from another process, the sound server's own pacat, so a recording that
// leaves this process's sound out still hears it. Started at once; ends
// when everything has played, or at stop() or destruction. It asks for a
// 50 ms buffer, or with `serverBuffer` for none (the server's default of
// 2 s, as desktop sounds and browsers have).
class OutsidePlayer final
{
public:
    OutsidePlayer(const Player::Signal &signal, double seconds, const QByteArray &sink = {}, bool serverBuffer = false);
    ~OutsidePlayer(); // stops
    bool isRunning() const { return m_pid > 0; }
    // Waits until it has played everything (false after `timeoutSeconds`).
    bool wait(double timeoutSeconds = Bounds::hangMs / 1000.0);
    void stop();

private:
    QTemporaryDir m_folder;
    pid_t m_pid = -1;
};

// A sine of the given amplitude and frequency, for Player.
Player::Signal sine(double amplitude, double frequency);

// A PulseAudio daemon of the test's own, with one null sink "private",
// reachable at address(); stop() kills it like a crash would.
class PrivateServer final
{
public:
    PrivateServer();
    ~PrivateServer();

    bool isRunning() const { return m_pid > 0; }
    // "unix:<folder>/native", for PULSE_SERVER.
    QByteArray address() const;
    void stop();
    // Starts it again on the same socket.
    bool start();

private:
    QTemporaryDir m_folder;
    pid_t m_pid = -1;
};

// Sets PULSE_SERVER for the life of the object.
class ServerOverride final
{
public:
    explicit ServerOverride(const QByteArray &address);
    ~ServerOverride();

private:
    QByteArray m_saved;
    bool m_wasSet = false;
};

} // namespace SoundServer
