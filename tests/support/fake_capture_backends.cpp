/*
 * Replaces the capture sources, the encoder and the restart timers with fakes, so that tests can
 * steer a capture engine by hand. The factories from backends() share one State with the fakes
 * they make; sources list themselves there, and the control methods reach them through these lists
 * under the state's mutex. Frames, audio blocks and stop notices are handed over on serial queues,
 * so a control call may return before the consumer sees its effect. ManualTimers stands apart with
 * a clock of its own, which moves only when fireNext() runs the earliest armed timer.
 */
#include "tests/support/fake_capture_backends.h"

#include "platform/core/serial_queue.h"
#include "platform/media/encoded_sample.h"
#include "platform/media/host_clock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

// MARK: - Timers

struct ManualTimers::State
{
    // One armed timer. The order breaks ties, so timers with equal deadlines fire in the order
    // they were started.
    struct Wait
    {
        std::chrono::nanoseconds deadline;
        std::chrono::nanoseconds delay;
        std::uint64_t order = 0;
        std::function<void()> action;
    };

    // Manual time, with no tie to the host clock.
    std::chrono::nanoseconds now {0};
    std::uint64_t nextTimer = 0;
    std::uint64_t nextOrder = 0;
    std::map<std::uint64_t, Wait> armed; // by timer
    // Each delay passed to start(), also of timers that were later cancelled or started again.
    std::vector<std::chrono::nanoseconds> history;

    // The armed timer due first, or none.
    std::optional<std::uint64_t> first() const
    {
        const auto found = std::ranges::min_element(armed, [](const auto &a, const auto &b) {
            return std::pair(a.second.deadline, a.second.order) < std::pair(b.second.deadline, b.second.order);
        });
        return found == armed.end() ? std::nullopt : std::optional(found->first);
    }
};

namespace {

// Keeps just an id and the shared state, where its wait is stored, so it may outlive the
// ManualTimers whose factory made it.
class ManualTimer final : public RestartPolicy::Timer
{
public:
    explicit ManualTimer(std::shared_ptr<ManualTimers::State> state)
        : m_state(std::move(state))
        , m_id(++m_state->nextTimer)
    { }
    // Disarms the timer, so its action cannot fire once the owner has dropped it.
    ~ManualTimer() override { m_state->armed.erase(m_id); }

    void start(std::chrono::nanoseconds delay, std::function<void()> action) override
    {
        // Replaces a wait this timer already has. The deadline counts from manual time: at 3 s, a
        // delay of 2 s is due at 5 s.
        m_state->armed[m_id] = {m_state->now + delay, delay, ++m_state->nextOrder, std::move(action)};
        m_state->history.push_back(delay);
    }
    void cancel() override { m_state->armed.erase(m_id); }
    bool isActive() const override { return m_state->armed.contains(m_id); }

private:
    std::shared_ptr<ManualTimers::State> m_state;
    std::uint64_t m_id;
};

} // namespace

ManualTimers::ManualTimers()
    : m_state(std::make_shared<State>())
{ }

ManualTimers::~ManualTimers() = default;

RestartPolicy::TimerFactory ManualTimers::factory()
{
    // Captures the state and not the object, so the factory stays usable after ManualTimers is
    // gone.
    return [state = m_state] { return std::make_unique<ManualTimer>(state); };
}

// Gives the delays as they were asked for, not the time left, in the order they fall due. A timer
// started at 0 s for 10 s and one started at 5 s for 2 s give 2 s, then 10 s.
std::vector<std::chrono::nanoseconds> ManualTimers::armed() const
{
    std::vector<State::Wait> waits;
    for (const auto &[timer, wait] : m_state->armed)
        waits.push_back(wait);
    std::ranges::sort(waits, [](const auto &a, const auto &b) { return std::pair(a.deadline, a.order) < std::pair(b.deadline, b.order); });
    std::vector<std::chrono::nanoseconds> delays;
    for (const auto &wait : waits)
        delays.push_back(wait.delay);
    return delays;
}

std::vector<std::chrono::nanoseconds> ManualTimers::history() const
{
    return m_state->history;
}

bool ManualTimers::fireNext()
{
    const auto timer = m_state->first();
    if (!timer)
        return false;
    // Taken out before the action runs, so that the action can start the same timer again without
    // losing the new wait.
    auto node = m_state->armed.extract(*timer);
    auto wait = std::move(node.mapped());
    // Time jumps to the deadline first, so a timer started by the action counts from there.
    m_state->now = wait.deadline;
    wait.action();
    return true;
}

// MARK: - Sources

namespace {

class FakeScreen;
class FakeSession;
class FakeSystemAudio;
class FakeMicrophone;

constexpr std::int64_t audioBlockSamples = 480; // 10 ms

AudioSampleBuffer audioBlock(std::int64_t startNanoseconds)
{
    const std::vector<float> channel(std::size_t(audioBlockSamples), 0.1f);
    return *AudioSampleBuffer::makeNormalized(channel, channel, HostClock::fromNanoseconds(startNanoseconds));
}

std::int64_t audioBlockNanoseconds()
{
    // Multiplies before dividing to keep the integer result exact: at 48000 samples a second, 480
    // samples give 10'000'000 ns.
    return audioBlockSamples * 1'000'000'000 / AudioSampleBuffer::normalizedSampleRate;
}

} // namespace

// Held through shared_ptr by the factories and the fakes, so a source that outlives
// FakeCaptureBackends can still lock the mutex and leave its list.
struct FakeCaptureBackends::State
{
    mutable std::mutex mutex;

    // Screen; guarded by the mutex.
    bool permission = true;
    QSize contentSize {640, 360};
    std::optional<CaptureError> filterError;
    std::optional<ScreenError> screenStartError;
    bool stallsScreenStart = false;
    // Starts that are waiting at this moment, not a total.
    int stalledStarts = 0;
    // Goes up with each releaseScreenStart(), so a waiting start can tell a new release from an
    // earlier one.
    std::uint64_t releases = 0;
    std::condition_variable released;
    int preflights = 0;
    std::vector<CaptureTarget> filterTargets;
    int screensStarted = 0;
    std::optional<ScreenStreamConfiguration> lastConfiguration;
    // Not owned. A screen adds itself in its constructor and leaves in its destructor, both under
    // the mutex, so a pointer found here under the lock is valid.
    std::vector<FakeScreen *> screens;

    // Encoder.
    std::atomic<bool> failsEncoding = false;
    // Weak, so the state does not keep a session alive after its user has dropped it.
    std::weak_ptr<FakeSession> lastSession; // guarded by the mutex

    // System audio; guarded by the mutex.
    std::optional<AudioError> systemAudioStartError;
    bool stallsSystemAudioStart = false;
    bool stallsSystemAudioStop = false;
    int systemAudioStarts = 0;
    std::vector<FakeSystemAudio *> systemAudio;

    // Microphone; guarded by the mutex.
    bool microphoneAuthorized = true;
    std::optional<MicrophoneSource::MicrophoneError> microphoneError;
    // One entry for each start, with nullopt where no device was named.
    std::vector<std::optional<QString>> microphoneRequests;
    std::vector<FakeMicrophone *> microphones;
};

namespace {

using State = FakeCaptureBackends::State;

template<typename T> void forget(std::vector<T *> &list, T *item)
{
    std::erase(list, item);
}

// Screen source that makes frames only on demand. addStreamOutput() has to come before frames are
// delivered or the stream is ended, because both go through the queue it sets.
class FakeScreen final : public ScreenSource
{
public:
    FakeScreen(std::shared_ptr<State> state, ScreenStreamConfiguration configuration)
        : m_state(std::move(state))
        , m_configuration(configuration)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->screens.push_back(this);
        m_state->lastConfiguration = configuration;
    }

    ~FakeScreen() override
    {
        // Clears the flow first, so blocks still waiting on the queue deliver nothing after the
        // screen is gone.
        stopCapture();
        std::lock_guard lock(m_state->mutex);
        forget(m_state->screens, this);
    }

    void addStreamOutput(std::shared_ptr<ScreenStreamOutput> output, SerialQueue &queue) override
    {
        m_output = std::move(output);
        // Only the address is kept, so the queue must outlive the use of this screen.
        m_queue = &queue;
    }

    std::expected<void, ScreenError> startCapture() override
    {
        std::unique_lock lock(m_state->mutex);
        // Counts attempts, including those that stall or fail below.
        ++m_state->screensStarted;
        if (m_state->stallsScreenStart) {
            ++m_state->stalledStarts;
            // The wait ends once the count differs from the one seen here: a start that enters at
            // 2 goes on when a release makes it 3. The mutex is free during the wait, so the
            // controls still work, and a spurious wakeup just waits again.
            const std::uint64_t releases = m_state->releases;
            m_state->released.wait(lock, [&] { return m_state->releases != releases; });
            --m_state->stalledStarts;
        }
        // Checked after the stall, so an error set while the start was waiting still counts.
        if (m_state->screenStartError)
            return std::unexpected(*m_state->screenStartError);
        // Frame times start at the host's present time and then advance by the frame duration,
        // however late deliver() is called.
        m_nextFrame = HostClock::nowNanoseconds();
        m_flow->running = true;
        return {};
    }

    void stopCapture() override
    {
        // Kept apart from running, because end() clears running too: this flag also silences a
        // stop notice that is already queued.
        m_flow->stopped = true;
        m_flow->running = false;
    }

    bool isRunning() const { return m_flow->running; }

    // Under the state's lock.
    void deliver(int count)
    {
        if (!m_flow->running)
            return;
        // The lower bound of 1 avoids a division by zero; 30 frames a second give 33'333'333 ns.
        const std::int64_t frameNanoseconds = 1'000'000'000 / std::max(m_configuration.framesPerSecond, 1);
        for (int i = 0; i < count; ++i) {
            auto frame = PixelBuffer::allocate(m_configuration.width, m_configuration.height, PixelFormat::nv12);
            // Fills whole rows, padding included, with a uniform grey, so no uninitialized memory
            // reaches the consumer.
            for (int plane = 0; plane < frame->planeCount(); ++plane)
                std::memset(frame->planeData(plane), 0x80, std::size_t(frame->bytesPerRow(plane) * frame->planeHeight(plane)));
            const MediaTime time = HostClock::fromNanoseconds(m_nextFrame);
            m_nextFrame += frameNanoseconds;
            // Holds the flow and the output but not this, since the screen may be destroyed before
            // the block runs. The flow is tested again on the queue, so frames queued before a
            // stop are dropped.
            m_queue->async([flow = m_flow, output = m_output, frame = *frame, time] {
                if (flow->running)
                    output->streamDidOutputFrame(frame, time);
            });
        }
    }

    // Under the state's lock.
    void end(const ScreenError &error)
    {
        // The exchange lets one call through for a running stream, so repeated ends give one
        // notice.
        if (!m_flow->running.exchange(false))
            return;
        // Tests stopped here, as running is already false: the notice is dropped if the consumer
        // has called stopCapture() in the meantime.
        m_queue->async([flow = m_flow, output = m_output, error] {
            if (!flow->stopped)
                output->streamDidStop(error);
        });
    }

private:
    // Separate from the screen so that queued blocks can read the flags after its destruction.
    struct Flow
    {
        std::atomic<bool> running = false;
        std::atomic<bool> stopped = false; // by stopCapture(): nothing is delivered any more
    };

    std::shared_ptr<State> m_state;
    const ScreenStreamConfiguration m_configuration;
    std::shared_ptr<ScreenStreamOutput> m_output;
    SerialQueue *m_queue = nullptr;
    std::shared_ptr<Flow> m_flow = std::make_shared<Flow>();
    std::int64_t m_nextFrame = 0;
};

// Encoder that calls its handler from within encode(), with the same payload for each frame. The
// mutex is held during the handler, so once invalidate() returns no further call is made. For the
// same reason the handler must not call back into the session, which would lock the mutex twice.
class FakeSession final : public CompressionSession
{
public:
    FakeSession(const CompressionSessionConfiguration &configuration, OutputHandler handler, std::shared_ptr<State> state)
        : m_handler(std::move(handler))
        , m_state(std::move(state))
        , m_format(VideoFormatDescription::make(
              configuration.codec == CompressionCodec::hevc ? "hevc" : "h264", configuration.width, configuration.height))
        , m_keyframeInterval(std::max(configuration.properties.maxKeyFrameInterval, 1))
    { }

    bool isHardwareAccelerated() const override { return false; }
    std::string encoderName() const override { return "fake"; }
    std::vector<RejectedProperty> rejectedProperties() const override { return {}; }

    int encode(const PixelBuffer &, MediaTime time, MediaTime duration) override
    {
        // Fails before the count moves, so a failed frame does not shift the keyframe pattern.
        if (m_state->failsEncoding)
            return -EIO;
        static const std::array payload {std::byte {0}, std::byte {0}, std::byte {1}, std::byte {0x65}};
        std::lock_guard lock(m_mutex);
        if (m_invalid)
            return invalidSessionStatus;
        // The first frame is a keyframe, then one at each interval: with 30, counts 0, 30 and 60.
        // The constructor keeps the interval at 1 or more, so the remainder is defined.
        const bool keyframe = m_count++ % m_keyframeInterval == 0;
        m_handler(0, EncodedSample::fromBytes(payload, keyframe, {time, time, duration}, m_format));
        return 0;
    }

    void invalidate() override
    {
        std::lock_guard lock(m_mutex);
        m_invalid = true;
    }

    // Passes a status without a sample, as a failure that arises outside encode(); does nothing
    // once the session is invalid.
    void report(int status)
    {
        std::lock_guard lock(m_mutex);
        if (!m_invalid)
            m_handler(status, std::nullopt);
    }

private:
    const OutputHandler m_handler;
    const std::shared_ptr<State> m_state;
    const std::optional<VideoFormatDescription> m_format;
    const std::int64_t m_keyframeInterval;
    std::mutex m_mutex;
    std::int64_t m_count = 0; // guarded by m_mutex
    bool m_invalid = false; // guarded by m_mutex
};

// Does its work on its own queue, so starts, blocks, ends and stops take effect in the order they
// were queued. Either completion can be withheld in a member until a control releases it.
class FakeSystemAudio final : public SystemAudioSource
{
public:
    FakeSystemAudio(std::shared_ptr<State> state, SampleHandler onSample, StopHandler onStop)
        : m_state(std::move(state))
        , m_onSample(std::move(onSample))
        , m_onStop(std::move(onStop))
    {
        std::lock_guard lock(m_state->mutex);
        m_state->systemAudio.push_back(this);
    }

    ~FakeSystemAudio() override
    {
        {
            // Off the list first, so that no control can queue more work on this source.
            std::lock_guard lock(m_state->mutex);
            forget(m_state->systemAudio, this);
        }
        // Waits for the queued work while the members still exist. The state's lock is already
        // released, because a handler on the queue may need it and waiting with it held would
        // deadlock.
        m_queue.sync([this] {
            m_gone = true;
            m_running = false;
        });
    }

    void start(bool, StartCompletion completion) override
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->systemAudioStarts;
        if (m_state->stallsSystemAudioStart) {
            // Nothing is queued here, so the source does not run until release().
            m_withheld = std::move(completion);
            return;
        }
        // The error is copied now, under the lock; later changes do not touch this start.
        complete(std::move(completion), m_state->systemAudioStartError);
    }

    void stop(std::function<void()> completion) override
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stallsSystemAudioStop) {
            // The source keeps running while its stop is withheld, since only completeStop()
            // clears the flag.
            m_withheldStop = std::move(completion);
            return;
        }
        completeStop(std::move(completion));
    }

    // Read from other threads while the queue writes it, hence the atomic.
    bool isRunning() const { return m_running; }

    // Under the state's lock, for the controls below.
    void release()
    {
        // The exchange empties the member, so a second release does not complete the same start
        // again. The error is the one set at the time of release, not of the start.
        if (m_withheld)
            complete(std::exchange(m_withheld, {}), m_state->systemAudioStartError);
    }

    void releaseStop()
    {
        if (m_withheldStop)
            completeStop(std::exchange(m_withheldStop, {}));
    }

    void deliver(int blocks)
    {
        m_queue.async([this, blocks] {
            // The flag is tested on the queue, so blocks asked for after a start see its result,
            // and a source that is not running drops them.
            for (int i = 0; i < blocks && m_running; ++i) {
                m_onSample(audioBlock(m_nextBlock));
                m_nextBlock += audioBlockNanoseconds();
            }
        });
    }

    void end(std::optional<AudioError> error)
    {
        m_queue.async([this, error] {
            // An end that follows a stop or another end stays silent. The flag falls before the
            // handler is called, so the handler already sees the source as stopped.
            if (!m_running)
                return;
            m_running = false;
            if (m_onStop)
                m_onStop(error);
        });
    }

private:
    void completeStop(std::function<void()> completion)
    {
        // Completes also when the source never ran, so the caller gets its answer either way.
        m_queue.async([this, completion = std::move(completion)] {
            m_running = false;
            if (completion)
                completion();
        });
    }

    void complete(StartCompletion completion, std::optional<AudioError> error)
    {
        m_queue.async([this, completion = std::move(completion), error] {
            if (m_gone)
                return;
            if (error)
                return completion(std::unexpected(*error));
            // Each successful start begins a new run of block times at the present.
            m_nextBlock = HostClock::nowNanoseconds();
            m_running = true;
            completion({});
        });
    }

    std::shared_ptr<State> m_state;
    const SampleHandler m_onSample;
    const StopHandler m_onStop;
    StartCompletion m_withheld; // guarded by the state's lock
    std::function<void()> m_withheldStop; // guarded by the state's lock
    // On the queue.
    std::atomic<bool> m_running = false;
    bool m_gone = false;
    std::int64_t m_nextBlock = 0;
    SerialQueue m_queue {"fake.system-audio"}; // last: drained first at destruction
};

// Built like the system audio fake, but its start cannot be stalled, and it answers with the
// device it chose.
class FakeMicrophone final : public MicrophoneSource
{
public:
    FakeMicrophone(std::shared_ptr<State> state, UnavailableHandler onUnavailable, SampleHandler onSample)
        : m_state(std::move(state))
        , m_onUnavailable(std::move(onUnavailable))
        , m_onSample(std::move(onSample))
    {
        std::lock_guard lock(m_state->mutex);
        m_state->microphones.push_back(this);
    }

    ~FakeMicrophone() override
    {
        {
            // Same order as for system audio: off the list, then the queue is drained without the
            // lock.
            std::lock_guard lock(m_state->mutex);
            forget(m_state->microphones, this);
        }
        m_queue.sync([this] {
            m_gone = true;
            m_running = false;
        });
    }

    void start(std::optional<QString> deviceID, StartCompletion completion) override
    {
        std::lock_guard lock(m_state->mutex);
        // Recorded before the outcome is known, so failed requests are listed too.
        m_state->microphoneRequests.push_back(deviceID);
        // Copies the error while the lock is held, because the block runs on the queue without it.
        m_queue.async([this, deviceID, error = m_state->microphoneError, completion = std::move(completion)] {
            if (m_gone)
                return;
            if (error)
                return completion(std::unexpected(*error));
            // A start while running keeps the present device and clock: after "a", a start for "b"
            // is answered with the device of "a" until stop() has taken effect.
            if (!m_running) {
                m_device = FakeCaptureBackends::deviceFor(deviceID);
                m_nextBlock = HostClock::nowNanoseconds();
                m_running = true;
            }
            completion(m_device);
        });
    }

    void stop() override
    {
        // Queued behind earlier work, so blocks asked for before the stop are still delivered and
        // isRunning() may stay true for a moment.
        m_queue.async([this] { m_running = false; });
    }

    bool isRunning() const { return m_running; }

    // Under the state's lock, for the controls below.
    void deliver(int blocks)
    {
        m_queue.async([this, blocks] {
            for (int i = 0; i < blocks && m_running; ++i) {
                m_onSample(audioBlock(m_nextBlock));
                m_nextBlock += audioBlockNanoseconds();
            }
        });
    }

    void drop(const QString &reason)
    {
        m_queue.async([this, reason] {
            if (!m_running)
                return;
            // Cleared before the handler is called, so a second drop finds nothing to report.
            m_running = false;
            if (m_onUnavailable)
                m_onUnavailable(reason);
        });
    }

private:
    std::shared_ptr<State> m_state;
    const UnavailableHandler m_onUnavailable;
    const SampleHandler m_onSample;
    // On the queue.
    std::atomic<bool> m_running = false;
    bool m_gone = false;
    MicrophoneDevice m_device;
    std::int64_t m_nextBlock = 0;
    SerialQueue m_queue {"fake.microphone"}; // last: drained first at destruction
};

} // namespace

// MARK: - The table

FakeCaptureBackends::FakeCaptureBackends()
    : m_state(std::make_shared<State>())
{ }

FakeCaptureBackends::~FakeCaptureBackends()
{
    // Wakes starts that are still stalled, which would otherwise block their threads with no
    // control left to release them.
    releaseScreenStart();
}

// The lambdas hold the shared state and not this, so the table and the sources made from it may
// outlive the object.
CaptureBackends FakeCaptureBackends::backends()
{
    CaptureBackends backends;
    backends.preflight = [state = m_state] {
        std::lock_guard lock(state->mutex);
        ++state->preflights;
        return state->permission;
    };
    backends.makeFilter = [state = m_state](const CaptureTarget &target) -> std::expected<ShareableContentProvider::Filter, CaptureError> {
        std::lock_guard lock(state->mutex);
        // Recorded before the error is checked, so refused targets are listed as well.
        state->filterTargets.push_back(target);
        if (state->filterError)
            return std::unexpected(*state->filterError);
        // The target decides the kind of filter but not its size, which is the one set by
        // setContentSize().
        const QRect content(QPoint(0, 0), state->contentSize);
        const auto kind = target.isWindow() ? ScreenContentFilter::Kind::window : ScreenContentFilter::Kind::display;
        return ShareableContentProvider::Filter {ScreenContentFilter {kind, 1, target.isWindow() ? 77u : 0u, content, 1.0}, content.size()};
    };
    backends.makeScreenSource = [state = m_state](const ScreenContentFilter &, const ScreenStreamConfiguration &configuration) {
        return std::make_shared<FakeScreen>(state, configuration);
    };
    backends.makeSystemAudio = [state = m_state](SystemAudioSource::SampleHandler onSample, SystemAudioSource::StopHandler onStop) {
        return std::make_unique<FakeSystemAudio>(state, std::move(onSample), std::move(onStop));
    };
    backends.microphoneAuthorized = [state = m_state] {
        std::lock_guard lock(state->mutex);
        return state->microphoneAuthorized;
    };
    backends.makeMicrophone
        = [state = m_state](MicrophoneSource::UnavailableHandler onUnavailable, MicrophoneSource::SampleHandler onSample) {
              return std::make_unique<FakeMicrophone>(state, std::move(onUnavailable), std::move(onSample));
          };
    backends.compressionSessionFactory
        = [state = m_state](const CompressionSessionConfiguration &configuration,
              CompressionSession::OutputHandler handler) -> std::expected<std::shared_ptr<CompressionSession>, int> {
        auto session = std::make_shared<FakeSession>(configuration, std::move(handler), state);
        std::lock_guard lock(state->mutex);
        // Replaces the earlier session, so a reported failure reaches the one made last.
        state->lastSession = session;
        return session;
    };
    return backends;
}

CaptureEngine::Platform FakeCaptureBackends::platform()
{
    CaptureEngine::Platform platform;
    // Fills just the base part of the platform; the fields the engine adds to it are set below.
    static_cast<CaptureBackends &>(platform) = backends();
    // Both centers are passed by address, so this object must outlive whatever uses the platform.
    platform.sleepCenter = &sleepCenter;
    platform.watchesSleep = true;
    platform.screenCenter = &screenCenter;
    platform.makeTimer = timers.factory();
    return platform;
}

// MARK: - Screen controls

void FakeCaptureBackends::setPermission(bool allowed)
{
    std::lock_guard lock(m_state->mutex);
    m_state->permission = allowed;
}

void FakeCaptureBackends::setContentSize(QSize size)
{
    std::lock_guard lock(m_state->mutex);
    m_state->contentSize = size;
}

void FakeCaptureBackends::failFilter(std::optional<CaptureError> error)
{
    std::lock_guard lock(m_state->mutex);
    m_state->filterError = std::move(error);
}

void FakeCaptureBackends::failScreenStart(std::optional<ScreenError> error)
{
    std::lock_guard lock(m_state->mutex);
    m_state->screenStartError = std::move(error);
}

// Applies to starts made from now on. Turning it off does not wake those already waiting; that
// takes releaseScreenStart().
void FakeCaptureBackends::stallScreenStart(bool stalls)
{
    std::lock_guard lock(m_state->mutex);
    m_state->stallsScreenStart = stalls;
}

// Lets a test make sure that a start is really blocked before it goes on.
bool FakeCaptureBackends::isScreenStartStalled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->stalledStarts > 0;
}

void FakeCaptureBackends::releaseScreenStart()
{
    std::lock_guard lock(m_state->mutex);
    // Clears the stall under the same lock as the count, so waiting starts wake and later ones do
    // not wait.
    m_state->stallsScreenStart = false;
    ++m_state->releases;
    m_state->released.notify_all();
}

void FakeCaptureBackends::deliverFrames(int count)
{
    // Holding the lock keeps the listed screens alive during the loop, as a destructor needs it to
    // leave the list. Screens that are not running ignore the call.
    std::lock_guard lock(m_state->mutex);
    for (FakeScreen *screen : m_state->screens)
        screen->deliver(count);
}

void FakeCaptureBackends::endScreen(const ScreenError &error)
{
    std::lock_guard lock(m_state->mutex);
    for (FakeScreen *screen : m_state->screens)
        screen->end(error);
}

int FakeCaptureBackends::preflightCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->preflights;
}

std::vector<CaptureTarget> FakeCaptureBackends::filterTargets() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->filterTargets;
}

int FakeCaptureBackends::screensStarted() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->screensStarted;
}

// Running at this moment, while screensStarted() is a total that never falls.
int FakeCaptureBackends::screensRunning() const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::ranges::count_if(m_state->screens, [](const FakeScreen *screen) { return screen->isRunning(); }));
}

std::optional<ScreenStreamConfiguration> FakeCaptureBackends::lastScreenConfiguration() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastConfiguration;
}

// MARK: - Encoder controls

void FakeCaptureBackends::failEncoding(bool fails)
{
    // Needs no lock, as the flag is atomic and encode() reads it without the mutex.
    m_state->failsEncoding = fails;
}

void FakeCaptureBackends::reportEncoderFailure(int status)
{
    std::shared_ptr<FakeSession> session;
    {
        std::lock_guard lock(m_state->mutex);
        // Takes a strong reference under the lock but reports after releasing it, since the
        // handler runs within report() and may need the state's mutex. Without a live session the
        // call does nothing.
        session = m_state->lastSession.lock();
    }
    if (session)
        session->report(status);
}

// MARK: - System-audio controls

void FakeCaptureBackends::failSystemAudioStart(std::optional<AudioError> error)
{
    std::lock_guard lock(m_state->mutex);
    // Also reaches a start that is being withheld, which reads the error when it is released.
    m_state->systemAudioStartError = std::move(error);
}

void FakeCaptureBackends::stallSystemAudioStart(bool stalls)
{
    std::lock_guard lock(m_state->mutex);
    m_state->stallsSystemAudioStart = stalls;
}

void FakeCaptureBackends::releaseSystemAudioStart()
{
    std::lock_guard lock(m_state->mutex);
    // Cleared before the loop, so later starts complete by themselves; sources with nothing
    // withheld are left as they are.
    m_state->stallsSystemAudioStart = false;
    for (FakeSystemAudio *source : m_state->systemAudio)
        source->release();
}

// Turning this off leaves stops that are already withheld waiting for releaseSystemAudioStop().
void FakeCaptureBackends::stallSystemAudioStop(bool stalls)
{
    std::lock_guard lock(m_state->mutex);
    m_state->stallsSystemAudioStop = stalls;
}

void FakeCaptureBackends::releaseSystemAudioStop()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stallsSystemAudioStop = false;
    for (FakeSystemAudio *source : m_state->systemAudio)
        source->releaseStop();
}

void FakeCaptureBackends::deliverSystemAudio(int blocks)
{
    std::lock_guard lock(m_state->mutex);
    for (FakeSystemAudio *source : m_state->systemAudio)
        source->deliver(blocks);
}

// The error goes to the stop handler as given, so nullopt is an end without an error.
void FakeCaptureBackends::endSystemAudio(std::optional<AudioError> error)
{
    std::lock_guard lock(m_state->mutex);
    for (FakeSystemAudio *source : m_state->systemAudio)
        source->end(error);
}

// Counts calls of start() over all sources, including those that stalled or failed.
int FakeCaptureBackends::systemAudioStarts() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->systemAudioStarts;
}

int FakeCaptureBackends::systemAudioRunning() const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::ranges::count_if(m_state->systemAudio, [](const FakeSystemAudio *source) { return source->isRunning(); }));
}

// MARK: - Microphone controls

void FakeCaptureBackends::setMicrophoneAuthorized(bool authorized)
{
    std::lock_guard lock(m_state->mutex);
    m_state->microphoneAuthorized = authorized;
}

void FakeCaptureBackends::failMicrophoneStart(std::optional<MicrophoneSource::MicrophoneError> error)
{
    std::lock_guard lock(m_state->mutex);
    // A start copies the error when it is called, so a change here affects later starts only.
    m_state->microphoneError = std::move(error);
}

void FakeCaptureBackends::deliverMicrophone(int blocks)
{
    std::lock_guard lock(m_state->mutex);
    for (FakeMicrophone *microphone : m_state->microphones)
        microphone->deliver(blocks);
}

void FakeCaptureBackends::dropMicrophone(const QString &reason)
{
    std::lock_guard lock(m_state->mutex);
    for (FakeMicrophone *microphone : m_state->microphones)
        microphone->drop(reason);
}

std::vector<std::optional<QString>> FakeCaptureBackends::microphoneRequests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->microphoneRequests;
}

int FakeCaptureBackends::microphonesRunning() const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::ranges::count_if(m_state->microphones, [](const FakeMicrophone *microphone) { return microphone->isRunning(); }));
}

// Counts sources that exist, running or not, so 0 shows that the engine has let go of them all.
// Encoder sessions are not included.
int FakeCaptureBackends::liveSources() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->screens.size() + m_state->systemAudio.size() + m_state->microphones.size());
}

// Depends on the id alone, so a test can work out which device to expect: "usb" gives the name
// "Fake input usb", and nullopt gives the default device.
MicrophoneDevice FakeCaptureBackends::deviceFor(const std::optional<QString> &id)
{
    const QString identifier = id.value_or(QStringLiteral("fake-default-input"));
    return MicrophoneDevice {identifier, QStringLiteral("Fake input ") + identifier};
}
