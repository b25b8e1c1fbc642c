/*
 * Plays generated signals into PulseAudio, either from a thread of this process or through a pacat
 * child, and runs a separate daemon that can be killed and started again. Each child process is
 * tracked by m_pid, which is positive only while the child is still to be reaped, so the stop
 * methods may be called repeatedly. The pactl helper and the players find their server through the
 * environment, so a ServerOverride must be in place before they are created.
 */
#include "tests/support/sound_server.h"
#include "tests/support/bounds.h"

#include "platform/media/host_clock.h"

#include <QProcess>
#include <QStringList>

#include <pulse/simple.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace SoundServer {

QByteArray pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // A tool that is missing, hangs past the bound or exits with an error gives an empty result,
    // the same as a command that prints nothing.
    if (!process.waitForFinished(Bounds::hangMs) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

Player::Signal sine(double amplitude, double frequency)
{
    // The phase comes from the sample number alone, so any sample can be computed on its own: at
    // 1000 Hz, sample 12 is a quarter period and gives the full amplitude.
    return [amplitude, frequency](
               std::int64_t sample) { return float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(sample) / 48000.0)); };
}

Player::Player(Signal signal, double seconds, const QByteArray &sink)
{
    // Signal, length and sink are copied into the thread, so the caller's may go; `this` is used
    // as well, which is why the destructor joins.
    m_thread = std::thread([this, signal = std::move(signal), seconds, sink] {
        const pa_sample_spec spec {PA_SAMPLE_FLOAT32LE, 48000, 2};
        pa_buffer_attr attributes {};
        attributes.maxlength = uint32_t(-1);
        // In bytes: 48 frames per millisecond, 8 bytes per stereo float frame, 500 ms, so 192000.
        // The fields set to uint32_t(-1) leave the choice to the server.
        attributes.tlength = 48 * 8 * 500; // 500 ms: no underruns on a busy machine
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(-1);
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, "ombrix-tests", PA_STREAM_PLAYBACK, sink.isEmpty() ? nullptr : sink.constData(),
            "signal", &spec, nullptr, &attributes, &error);
        if (!stream) {
            m_failed = true;
            return;
        }
        const auto total = std::int64_t(seconds * 48000);
        constexpr std::int64_t chunk = 480; // 10 ms
        std::vector<float> frames(chunk * 2);
        for (std::int64_t written = 0; written < total && !m_stopping; written += chunk) {
            // The last chunk may be shorter: 1000 samples go out as 480, 480 and 40.
            const std::int64_t count = std::min(chunk, total - written);
            for (std::int64_t i = 0; i < count; ++i)
                frames[std::size_t(i * 2)] = frames[std::size_t(i * 2 + 1)] = signal(written + i);
            // Blocks while the server's buffer is full, which paces the loop to playback. The byte
            // count is frames times two channels of four bytes.
            if (pa_simple_write(stream, frames.data(), std::size_t(count) * 8, &error) < 0) {
                m_failed = true;
                break;
            }
            // Once the stream plays steadily, sample `written + count` is
            // heard after the latency the server reports.
            if (written == 100 * chunk) {
                // Taken once, after chunk 100 is written, so 48480 samples or 1.01 s are out. With
                // a latency of 500000 us the next sample is heard in 0.5 s, which puts sample 0 at
                // now minus 0.51 s. A signal of one second or less never gets here and its start
                // stays 0.
                const pa_usec_t latency = pa_simple_get_latency(stream, &error);
                const std::int64_t now = HostClock::nowNanoseconds();
                m_startNanoseconds = now + std::int64_t(latency) * 1000 - (written + count) * 1'000'000'000LL / 48000;
            }
        }
        // Waits for the buffered sound to be heard; freeing the stream straight away would cut off
        // its end.
        pa_simple_drain(stream, &error);
        pa_simple_free(stream);
    });
}

Player::~Player()
{
    wait();
}

void Player::wait()
{
    // A thread can be joined only once, and the destructor waits again after an earlier wait() or
    // stop().
    if (m_thread.joinable())
        m_thread.join();
}

void Player::stop()
{
    // The thread looks at the flag before each chunk, so at most the chunk in hand is still
    // written; what is buffered then drains.
    m_stopping = true;
    wait();
}

OutsidePlayer::OutsidePlayer(const Player::Signal &signal, double seconds, const QByteArray &sink, bool serverBuffer)
{
    // The whole signal is computed and written before pacat starts, so the child needs nothing
    // more from this process. The file lies in m_folder and lasts as long as the object.
    const QByteArray path = m_folder.path().toUtf8() + "/signal.raw";
    std::vector<float> samples(std::size_t(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = signal(std::int64_t(i));
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return;
    const bool written = std::fwrite(samples.data(), sizeof(float), samples.size(), file) == samples.size();
    // Buffered data may reach the disk only at fclose(), so its result counts as much as
    // fwrite()'s. After a failure m_pid stays -1 and isRunning() is false.
    if (std::fclose(file) != 0 || !written)
        return;
    // The argument list holds bare pointers, so this array and `path` must live until the fork.
    const QByteArray device = "--device=" + sink;
    std::vector<const char *> arguments {
        "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=1", "--client-name=outside-player"};
    if (!serverBuffer)
        arguments.push_back("--latency-msec=50");
    if (!sink.isEmpty())
        arguments.push_back(device.constData());
    arguments.push_back(path.constData());
    arguments.push_back(nullptr);
    // Only exec after the fork: the test process has other threads.
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("pacat", const_cast<char *const *>(arguments.data()));
        // Reached only if pacat could not be run. _exit() skips the exit handlers and stream
        // buffers copied from the parent, and wait() sees 127 as a failure.
        _exit(127);
    }
    m_pid = pid;
}

OutsidePlayer::~OutsidePlayer()
{
    stop();
}

bool OutsidePlayer::wait(double timeoutSeconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is reaped and its number may be reused, so it must not be signalled any
            // more. A second wait() therefore returns false, even after a success.
            m_pid = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        // On a timeout the player goes on; stop() or the destructor ends it.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void OutsidePlayer::stop()
{
    if (m_pid <= 0)
        return;
    // SIGTERM asks pacat to end, and the wait that follows leaves no zombie behind.
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

PrivateServer::PrivateServer()
{
    start();
}

PrivateServer::~PrivateServer()
{
    stop();
}

QByteArray PrivateServer::address() const
{
    // Depends only on the folder, so the address stays the same over stop() and start().
    return "unix:" + m_folder.path().toUtf8() + "/native";
}

bool PrivateServer::start()
{
    if (m_pid > 0)
        return true;
    const QByteArray folder = m_folder.path().toUtf8();
    // Built before the fork, so the child only has to pass it on.
    const QByteArray socket = "module-native-protocol-unix socket=" + folder + "/native";
    m_pid = fork();
    if (m_pid == 0) {
        // Its own runtime folder and no session bus: it must not meet the test-env server.
        // Nor a display: with one and no bus, libdbus would launch a bus of
        // its own for the display, which would outlive the test.
        setenv("XDG_RUNTIME_DIR", folder.constData(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DISPLAY");
        freopen("/dev/null", "w", stderr);
        freopen("/dev/null", "w", stdout);
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--load", socket.constData(),
            "--load", "module-null-sink sink_name=private", nullptr);
        _exit(127);
    }
    if (m_pid < 0)
        return false;
    // Ready once it answers.
    for (const auto until = std::chrono::steady_clock::now() + Bounds::hang; std::chrono::steady_clock::now() < until;) {
        // Asks this server by address, whatever PULSE_SERVER says in the test's own environment. A
        // refused try is repeated after 50 ms until the bound has passed.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(address()));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        if (process.waitForFinished(Bounds::hangMs) && process.exitCode() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A server that never answered is killed, so isRunning() does not report it.
    stop();
    return false;
}

void PrivateServer::stop()
{
    if (m_pid <= 0)
        return;
    // SIGKILL cannot be caught, so the daemon gets no chance to close its connections in order.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// The old value is read before it is replaced. m_wasSet tells an empty variable from an unset one,
// which m_saved alone cannot.
ServerOverride::ServerOverride(const QByteArray &address)
    : m_saved(qgetenv("PULSE_SERVER"))
    , m_wasSet(qEnvironmentVariableIsSet("PULSE_SERVER"))
{
    qputenv("PULSE_SERVER", address);
}

ServerOverride::~ServerOverride()
{
    if (m_wasSet)
        qputenv("PULSE_SERVER", m_saved);
    else
        qunsetenv("PULSE_SERVER");
}

} // namespace SoundServer
