/*
 * Moves the stopping and destruction of capture objects onto queues where waiting does no harm. An
 * audio source is parked in a map under a token while its asynchronous call runs, then taken out
 * on the main thread and handed to the release queue. Screen sources are stopped on the control
 * queue and otherwise tracked by weak references, which never prolong their lives.
 */
#include "Kelvane/capture/held_sources.h"

#include "Kelvane/capture/video_encoder.h"
#include "platform/core/main_thread.h"
#include "platform/core/serial_queue.h"

HeldSources::HeldSources(QObject *context, SerialQueue &controlQueue, SerialQueue &releaseQueue)
    : m_context(context)
    , m_controlQueue(controlQueue)
    , m_releaseQueue(releaseQueue)
{ }

HeldSources::~HeldSources() = default;

void HeldSources::remember(const std::shared_ptr<ScreenSource> &screen)
{
    // Pruning at each addition keeps the list from growing with every screen source ever made.
    std::erase_if(m_screens, [](const auto &weak) { return weak.expired(); });
    m_screens.push_back(screen);
}

void HeldSources::stopScreen(std::shared_ptr<ScreenSource> screen, Done then)
{
    // The job owns this reference and drops it before posting the completion, so `then` never runs
    // while the job still holds the source.
    m_controlQueue.async([this, screen = std::move(screen), then = std::move(then)]() mutable {
        screen->stopCapture();
        screen.reset();
        if (then)
            post(std::move(then));
    });
}

void HeldSources::stopRememberedScreens()
{
    for (const auto &weak : m_screens) {
        if (const auto screen = weak.lock())
            screen->stopCapture();
    }
}

HeldSources::Token HeldSources::hold(std::unique_ptr<SystemAudioSource> source)
{
    // Both overloads draw from one counter, so a token is unique across the two maps; the first is
    // 1.
    const Token token = ++m_nextToken;
    m_systemAudio.emplace(token, std::move(source));
    return token;
}

HeldSources::Token HeldSources::hold(std::unique_ptr<MicrophoneSource> source)
{
    const Token token = ++m_nextToken;
    m_microphones.emplace(token, std::move(source));
    return token;
}

std::unique_ptr<SystemAudioSource> HeldSources::takeSystemAudio(Token token)
{
    // An unknown or already taken token yields null: the lookup inserts an empty entry, which the
    // next line erases.
    auto source = std::move(m_systemAudio[token]);
    m_systemAudio.erase(token);
    return source;
}

std::unique_ptr<MicrophoneSource> HeldSources::takeMicrophone(Token token)
{
    auto source = std::move(m_microphones[token]);
    m_microphones.erase(token);
    return source;
}

void HeldSources::stopSystemAudio(std::unique_ptr<SystemAudioSource> source, Done then)
{
    stopHeldSystemAudio(hold(std::move(source)), std::move(then));
}

void HeldSources::stopHeldSystemAudio(Token token, Done then)
{
    m_systemAudio.at(token)->stop([this, context = m_context, token, then = std::move(then)]() mutable {
        MainThread::post([this, context, token, then = std::move(then)] {
            // Checked before `this` is touched, since the posted call may run after the context is
            // gone.
            if (!context)
                return;
            // Taken out before `then` runs, so the completion already finds the token free.
            release(takeSystemAudio(token));
            if (then)
                then();
        });
    });
}

void HeldSources::stopMicrophone(std::shared_ptr<MicrophoneSource> microphone)
{
    if (!microphone)
        return;
    microphone->stop();
    release(std::move(microphone));
}

void HeldSources::invalidate(std::shared_ptr<VideoEncoder> encoder)
{
    if (encoder)
        m_releaseQueue.async([encoder = std::move(encoder)] { encoder->invalidate(); });
}

void HeldSources::post(Done action) const
{
    MainThread::post([context = m_context, action = std::move(action)] {
        if (context)
            action();
    });
}

void HeldSources::releaseOnQueue(std::shared_ptr<void> object)
{
    // The empty body is enough: the closure carries the reference, and `shared_ptr<void>` still
    // calls the original type's deleter.
    m_releaseQueue.async([object = std::move(object)] {});
}
