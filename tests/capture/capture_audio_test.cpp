/*
 * Runs the audio sources against a real sound server and checks what they deliver, how they fail
 * and how they end. Blocks and endings arrive on the sources' own threads and are collected in a
 * Sink, on which the test thread waits; starts and stops are turned into blocking calls with
 * promises. Inputs and outside sounds are created on the server for the length of a test, and
 * tests that need a whole server to themselves run a private one. The last tests, on status labels
 * and the screen's StreamOutput, need no server.
 */
#include "Kelvane/capture/microphone_capture.h"
#include "Kelvane/capture/stream_output.h"
#include "Kelvane/capture/system_audio_stream.h"
#include "platform/audio/audio_recorder.h"
#include "platform/desktop/system_sound.h"

#include "tests/support/bounds.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_services.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Counts what a source delivers and remembers how it ended.
struct Sink
{
    // Guards both lists below, since add() and end() run on a source's thread while the test
    // thread waits or counts.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<AudioSampleBuffer> blocks;
    std::vector<QString> endings;

    void add(const AudioSampleBuffer &block)
    {
        std::lock_guard lock(mutex);
        blocks.push_back(block);
        changed.notify_all();
    }
    void end(const QString &why)
    {
        std::lock_guard lock(mutex);
        endings.push_back(why);
        changed.notify_all();
    }
    // Waits for at least `count` blocks in total, so blocks that came before the call count too
    // and may satisfy it at once. Returns false when the time limit passes, which lets the
    // caller's ASSERT end the test instead of hanging.
    bool waitForBlocks(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Bounds::hang, [&] { return blocks.size() >= count; });
    }
    bool waitForEnding()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Bounds::hang, [&] { return !endings.empty(); });
    }
    std::size_t blockCount()
    {
        std::lock_guard lock(mutex);
        return blocks.size();
    }
};

// Blocks the test thread until the start has reported its outcome. The callback must come exactly
// once: a second one would set the promise twice, which throws, and without any the wait would not
// end, as it has no time limit.
std::expected<void, AudioError> startAndWait(SystemAudioStream &stream)
{
    std::promise<std::expected<void, AudioError>> result;
    stream.start(true, [&](std::expected<void, AudioError> outcome) { result.set_value(outcome); });
    return result.get_future().get();
}

// The same for a microphone; std::nullopt asks for the default input. The id is moved in, while
// the outcome is copied out of the callback.
std::expected<MicrophoneDevice, MicrophoneCapture::MicrophoneError> startAndWait(MicrophoneCapture &microphone, std::optional<QString> id)
{
    std::promise<std::expected<MicrophoneDevice, MicrophoneCapture::MicrophoneError>> result;
    microphone.start(std::move(id), [&](auto outcome) { result.set_value(outcome); });
    return result.get_future().get();
}

// Returns once the stream has reported its stop. Tests rely on this to read the collected results
// afterwards without a delivery running beside them.
void stopAndWait(SystemAudioStream &stream)
{
    std::promise<void> done;
    stream.stop([&] { done.set_value(); });
    done.get_future().wait();
}

// An input of the test server (the test output's sound, or that of
// `master`, remapped into a source that is no monitor), unloaded again at
// the end of the test. The server takes one-word descriptions only.
class TestInput
{
public:
    TestInput(const char *name, const char *description, int channels, const QString &master = QStringLiteral("test_sink.monitor"))
    {
        // Keeps what pactl printed for the new module, the index that unload-module expects. The
        // trimming removes the line end, which would otherwise become part of that argument and
        // also make an empty answer look loaded.
        m_module = SoundServer::pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                QStringLiteral("source_name=%1").arg(QString::fromUtf8(name)), QStringLiteral("master=") + master,
                QStringLiteral("channels=%1").arg(channels),
                channels == 1 ? QStringLiteral("channel_map=mono") : QStringLiteral("channel_map=front-left,front-right"),
                QStringLiteral("source_properties=device.description=%1").arg(QString::fromUtf8(description))})
                       .trimmed();
    }
    ~TestInput() { remove(); }
    bool isLoaded() const { return !m_module.isEmpty(); }
    // Takes the input away in the middle of a test, as unplugging would. The index is cleared
    // afterwards, so the destructor does not unload the module a second time.
    void remove()
    {
        if (!m_module.isEmpty())
            SoundServer::pactl({QStringLiteral("unload-module"), QString::fromUtf8(m_module)});
        m_module.clear();
    }

private:
    // Empty when the module did not load and after remove().
    QByteArray m_module;
};

class CaptureAudioTest : public ::testing::Test
{
protected:
    void SetUp() override { OMBRIX_REQUIRE(missingPulseAudio); }
    // GoogleTest calls TearDown even when SetUp skipped the test, so the server has to be checked
    // for again before it is spoken to. Resetting the default source keeps one test's choice from
    // reaching the next.
    void TearDown() override
    {
        if (TestServices::missingPulseAudio().empty())
            SoundServer::pactl({QStringLiteral("set-default-source"), QStringLiteral("test_sink.monitor")});
    }
};

} // namespace

TEST_F(CaptureAudioTest, SystemAudioDeliversWhatPlaysOnItsQueue)
{
    Sink sink;
    std::thread::id sampleThread;
    SystemAudioStream stream(
        [&](const AudioSampleBuffer &block) {
            sampleThread = std::this_thread::get_id();
            sink.add(block);
        },
        [&](std::optional<AudioError> error) { sink.end(error ? error->description() : QString()); });
    ASSERT_TRUE(startAndWait(stream).has_value());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink.blockCount(), 0u) << "silence gives no buffers";
    {
        SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 0.5);
        EXPECT_TRUE(player.wait());
    }
    ASSERT_TRUE(sink.waitForBlocks(20));
    // The stop comes before the count, the thread id and the blocks are read: they are written by
    // the delivering thread, and after the stop nothing adds to them.
    stopAndWait(stream);
    const std::size_t count = sink.blockCount();
    EXPECT_NE(sampleThread, std::this_thread::get_id());
    const AudioSampleBuffer first = sink.blocks.front();
    ASSERT_TRUE(first.formatDescription().has_value());
    EXPECT_EQ(first.formatDescription()->sampleRate, 48000);
    EXPECT_EQ(first.formatDescription()->channelsPerFrame, 2u);
    EXPECT_TRUE(first.formatDescription()->isFloat);
    {
        SoundServer::OutsidePlayer after(SoundServer::sine(0.3, 440), 0.2);
        EXPECT_TRUE(after.wait());
    }
    // Sound played after the stop leaves the count as it was. A requested stop is not an ending
    // either, so the list of endings stays empty.
    EXPECT_EQ(sink.blockCount(), count) << "a stopped stream delivers nothing";
    EXPECT_TRUE(sink.endings.empty());

    // The completion must come even though there is nothing to stop; stopAndWait() would block
    // forever without it.
    SystemAudioStream never({}, {});
    stopAndWait(never); // a stream that never started stops at once
}

TEST_F(CaptureAudioTest, SystemAudioLeavesOutTheProgramsOwnAlertSound)
{
    // The whole output, to show the alert really plays there.
    std::mutex mutex;
    // Written on the recorder's thread and read here, hence the mutex around both.
    float loudestPlayed = 0;
    AudioRecorder::Callbacks callbacks;
    callbacks.onBlock = [&](const AudioSampleBuffer &block) {
        std::lock_guard lock(mutex);
        for (const float value : block.floats(0))
            loudestPlayed = std::max(loudestPlayed, std::fabs(value));
    };
    auto whole = AudioRecorder::start({std::nullopt, true, "Ombrix test"}, std::move(callbacks));
    ASSERT_TRUE(whole.has_value());

    Sink sink;
    // Has no lock of its own. It is written during deliveries and read once, after stopAndWait()
    // has returned.
    float loudestHeard = 0;
    SystemAudioStream stream(
        [&](const AudioSampleBuffer &block) {
            for (const float value : block.floats(0))
                loudestHeard = std::max(loudestHeard, std::fabs(value));
            sink.add(block);
        },
        {});
    ASSERT_TRUE(startAndWait(stream).has_value());

    SystemSound sound;
    // Connected before play(), so that even a very short sound cannot finish unseen.
    QSignalSpy finished(&sound, &SystemSound::finished);
    ASSERT_TRUE(sound.play(QStringLiteral("Glass")));
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    ASSERT_TRUE(finished.first().at(1).toBool());
    QTest::qWait(300);
    (*whole)->stop();
    {
        std::lock_guard lock(mutex);
        // The control for the check that follows: without proof that the alert was audible on the
        // output, zero blocks could simply mean that nothing had played.
        EXPECT_GT(loudestPlayed, 0.1f) << "the alert played into the output";
    }
    EXPECT_EQ(sink.blockCount(), 0u) << "but is not in system audio";

    // Another program's sound is, at its level, while the alert plays again.
    ASSERT_TRUE(sound.play(QStringLiteral("Glass")));
    {
        // Chosen well below the alert, which peaks above 0.1. If any of the alert leaked into the
        // stream, the loudest sample would leave the narrow range of 0.045 to 0.055 checked at the
        // end.
        SoundServer::OutsidePlayer player(SoundServer::sine(0.05, 440), 1.0);
        EXPECT_TRUE(player.wait());
    }
    // The monitor lags the output a little.
    (void)QTest::qWaitFor([&] { return sink.blockCount() > 50u; }, Bounds::hangMs);
    stopAndWait(stream);
    EXPECT_GT(sink.blockCount(), 50u);
    EXPECT_NEAR(loudestHeard, 0.05f, 0.005f);
}

TEST_F(CaptureAudioTest, SystemAudioReportsAnAbsentOrLostSoundServer)
{
    {
        SoundServer::ServerOverride nowhere("unix:/nonexistent/ombrix/native");
        SystemAudioStream stream({}, {});
        const auto started = startAndWait(stream);
        ASSERT_FALSE(started.has_value());
        EXPECT_TRUE(started.error().description().startsWith(QStringLiteral("Cannot connect to the sound server: ")));
    }

    // This server gets stopped below, so it must not be the shared one that the other tests use.
    SoundServer::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    Sink sink;
    SystemAudioStream stream([&](const AudioSampleBuffer &block) { sink.add(block); },
        [&](std::optional<AudioError> error) { sink.end(error ? error->description() : QStringLiteral("no error")); });
    {
        // The override is needed just while the stream connects. The connection lives on after the
        // block ends, and the loss further down comes from the server's end alone.
        SoundServer::ServerOverride privateServer(server.address());
        ASSERT_TRUE(startAndWait(stream).has_value());
    }
    server.stop();
    ASSERT_TRUE(sink.waitForEnding());
    EXPECT_EQ(sink.endings, std::vector<QString> {QStringLiteral("The connection to the sound server was lost.")});
}

TEST_F(CaptureAudioTest, MicrophoneInventoryListsInputsByNameWithTheirDefault)
{
    // The whole list, on a server of the test's own: inputs that other
    // tests add to the shared one meanwhile are none of its business.
    SoundServer::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    const SoundServer::ServerOverride privateServer(server.address());
    TestInput ten("test_mic_ten", "Mic10", 1, QStringLiteral("private.monitor"));
    TestInput two("test_mic_two", "Mic2", 2, QStringLiteral("private.monitor"));
    ASSERT_TRUE(ten.isLoaded() && two.isLoaded());
    SoundServer::pactl({QStringLiteral("set-default-source"), QStringLiteral("private.monitor")});
    MicrophoneInventory inventory = MicrophoneCapture::inventory();
    // Mic2 stands before Mic10 although it was loaded second and plain text order would put
    // "Mic10" first. Numbers inside the names are therefore compared as numbers.
    std::vector<MicrophoneDevice> expected {
        {QStringLiteral("test_mic_two"), QStringLiteral("Mic2")}, {QStringLiteral("test_mic_ten"), QStringLiteral("Mic10")}};
    EXPECT_EQ(inventory.devices, expected); // no monitor among them
    EXPECT_FALSE(inventory.defaultID.has_value()); // the default source is a monitor

    SoundServer::pactl({QStringLiteral("set-default-source"), QStringLiteral("test_mic_ten")});
    inventory = MicrophoneCapture::inventory();
    EXPECT_EQ(inventory.defaultID, QStringLiteral("test_mic_ten"));
    // With no choice stored the default input is taken. A stored choice wins over the default, and
    // a stored choice that is not listed resolves to nothing.
    EXPECT_EQ(MicrophoneDeviceSelection::resolve(std::nullopt, inventory), expected[1]);
    EXPECT_EQ(MicrophoneDeviceSelection::resolve(QStringLiteral("test_mic_two"), inventory), expected[0]);
    EXPECT_FALSE(MicrophoneDeviceSelection::resolve(QStringLiteral("gone"), inventory).has_value()); // never the default instead

    // Replaces the private server's address for the rest of the test. An unreachable server gives
    // an empty inventory and not an error.
    SoundServer::ServerOverride nowhere("unix:/nonexistent/ombrix/native");
    EXPECT_TRUE(MicrophoneCapture::inventory().devices.empty());
}

TEST(MicrophoneInventory, AnInputWhosePortIsUnpluggedIsNoMicrophone)
{
    // A laptop's microphone jack with nothing in it is listed by the server
    // with its port unavailable.
    const AudioSource headset {QStringLiteral("alsa_input.pci.analog-stereo"), QStringLiteral("Headset Microphone"), 2, false, true};
    // Of the two flags that end each entry, the first is set for the monitor and the second for
    // the jack with nothing in it. Either one is enough to keep a source off the list.
    const AudioSource usb {QStringLiteral("alsa_input.usb-mic"), QStringLiteral("USB Microphone"), 1, false, false};
    const AudioSource monitor {QStringLiteral("test_sink.monitor"), QStringLiteral("Monitor"), 2, true, false};
    // In the second row the USB input is usable, yet there is no default: an unplugged default is
    // dropped, and no other input takes its place.
    const struct
    {
        AudioSourceList listed;
        std::vector<MicrophoneDevice> devices;
        std::optional<QString> defaultID;
    } cases[] {
        {{{headset, usb, monitor}, usb.name, {}}, {{usb.name, usb.description}}, usb.name},
        // An unplugged default is no default.
        {{{headset, usb}, headset.name, {}}, {{usb.name, usb.description}}, std::nullopt},
        {{{headset}, headset.name, {}}, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        // Works on a given list, so these cases need neither a server nor real hardware.
        const MicrophoneInventory inventory = MicrophoneCapture::inventoryOf(c.listed);
        EXPECT_EQ(inventory.devices, c.devices);
        EXPECT_EQ(inventory.defaultID, c.defaultID);
    }
}

TEST_F(CaptureAudioTest, MicrophoneStartFailsWithTheRightText)
{
    // A monitor as default source counts as no microphone at all, which brings about the first
    // error.
    SoundServer::pactl({QStringLiteral("set-default-source"), QStringLiteral("test_sink.monitor")});
    MicrophoneCapture microphone({}, {});
    const auto noDefault = startAndWait(microphone, std::nullopt);
    ASSERT_FALSE(noDefault.has_value());
    EXPECT_EQ(noDefault.error().errorDescription(), QStringLiteral("No default microphone is available."));

    TestInput input("test_mic_default", "DefaultMic", 1);
    SoundServer::pactl({QStringLiteral("set-default-source"), QStringLiteral("test_mic_default")});
    // A working default exists by now, and the named input still fails: an explicit choice does
    // not fall back to the default.
    const auto unlisted = startAndWait(microphone, QStringLiteral("test_mic_unplugged"));
    ASSERT_FALSE(unlisted.has_value());
    EXPECT_EQ(unlisted.error().errorDescription(),
        QStringLiteral("The selected microphone is disconnected or unavailable. Choose an input in Settings."));

    // The same object starts after a failed start.
    const auto opened = startAndWait(microphone, std::nullopt);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, (MicrophoneDevice {QStringLiteral("test_mic_default"), QStringLiteral("DefaultMic")}));
    // While running, it gives the open device whatever is asked.
    EXPECT_EQ(startAndWait(microphone, QStringLiteral("anything")), opened);
}

TEST_F(CaptureAudioTest, MicrophoneDeliversMonoSamplesAndReportsARemovedInputOnce)
{
    TestInput input("test_mic_removed", "RemovableMic", 1);
    Sink sink;
    MicrophoneCapture microphone(
        [&](const QString &reason) { sink.end(reason); }, [&](const AudioSampleBuffer &block) { sink.add(block); });
    // Opened by name, so the removal below hits exactly the input in use, whatever the server's
    // default is.
    ASSERT_TRUE(startAndWait(microphone, QStringLiteral("test_mic_removed")).has_value());
    ASSERT_TRUE(sink.waitForBlocks(3));
    EXPECT_EQ(*sink.blocks.front().formatDescription(), AudioStreamDescription::float32(48000, 1, false));

    input.remove();
    ASSERT_TRUE(sink.waitForEnding());
    // The first report has already arrived. This pause gives a second one time to come, and the
    // comparison with a single entry would then fail.
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.endings,
        std::vector<QString> {QStringLiteral("The selected input disconnected. Reconnect it and restart buffering when ready.")});
}

TEST_F(CaptureAudioTest, AFailureAfterStopReachesNobody)
{
    TestInput input("test_mic_stopped", "StoppedMic", 2);
    Sink sink;
    MicrophoneCapture microphone(
        [&](const QString &reason) { sink.end(reason); }, [&](const AudioSampleBuffer &block) { sink.add(block); });
    ASSERT_TRUE(startAndWait(microphone, QStringLiteral("test_mic_stopped")).has_value());
    // The order matters: the input goes away after the stop, so a report of the loss would come
    // from a capture that nobody is using any more.
    microphone.stop();
    input.remove();
    // Nothing signals that no report will come, so the test can just allow plenty of time and then
    // look.
    std::this_thread::sleep_for(500ms);
    std::lock_guard lock(sink.mutex);
    EXPECT_TRUE(sink.endings.empty());
}

TEST(MicrophoneStatus, Labels)
{
    EXPECT_EQ(MicrophoneStatus::opened({QStringLiteral("id"), QStringLiteral("USB Mic")}).label(), QStringLiteral("Opened: USB Mic"));
    EXPECT_EQ(MicrophoneStatus::unavailable(QStringLiteral("No default microphone is available.")).label(),
        QStringLiteral("Microphone unavailable: No default microphone is available."));
    EXPECT_EQ(MicrophoneStatus::disabled().label(), QStringLiteral("Microphone off"));
    EXPECT_EQ(MicrophoneStatus::notRunning().label(), QStringLiteral("Microphone is not running"));
    EXPECT_EQ(MicrophoneStatus::starting().label(), QStringLiteral("Opening microphone\u2026"));
    // Two unavailable statuses are equal when their messages are. The engine tests compare whole
    // statuses and rely on the message being part of it.
    EXPECT_EQ(MicrophoneStatus::unavailable(QStringLiteral("a")), MicrophoneStatus::unavailable(QStringLiteral("a")));
    EXPECT_NE(MicrophoneStatus::unavailable(QStringLiteral("a")), MicrophoneStatus::unavailable(QStringLiteral("b")));
    EXPECT_NE(MicrophoneStatus::disabled(), MicrophoneStatus::notRunning());
}

TEST(StreamOutput, PassesCompleteFramesAndTheEnd)
{
    int frames = 0;
    std::optional<ScreenError> stopped;
    StreamOutput output([&](const PixelBuffer &, MediaTime) { ++frames; }, [&](std::optional<ScreenError> error) { stopped = error; });
    const auto buffer = PixelBuffer::allocate(64, 32, PixelFormat::nv12);
    ASSERT_TRUE(buffer.has_value());
    output.streamDidOutputFrame(*buffer, MediaTime(1, 60));
    // A frame without a valid time cannot be placed on the timeline and is dropped, so the count
    // stays at one.
    output.streamDidOutputFrame(*buffer, MediaTime::invalid());
    EXPECT_EQ(frames, 1);
    output.streamDidStop(ScreenError(ScreenError::Code::windowClosed));
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->code, ScreenError::Code::windowClosed);
}
