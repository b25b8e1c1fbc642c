#pragma once

#include "Kelvane/capture/microphone_source.h"
#include "Kelvane/capture/screen_source.h"
#include "Kelvane/capture/system_audio_source.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class SerialQueue;
class VideoEncoder;

// The capture engine's keeper of sources on their way in or out. An audio
// source whose start or stop is under way on its own queue is held here,
// so it is never destroyed on that queue; finished sources and encoders are
// destroyed on the release queue, so waiting for their threads never blocks
// the main thread; screen sources are stopped on the control queue, and
// every one made is remembered so the engine can stop those still
// delivering before its video queue goes.
//
// Main thread only. Completions (`then`) run on the main thread, and never
// once the context object is gone.
class HeldSources final
{
public:
    using Done = std::function<void()>;
    using Token = std::uint64_t;

    HeldSources(QObject *context, SerialQueue &controlQueue, SerialQueue &releaseQueue);
    ~HeldSources();

    HeldSources(const HeldSources &) = delete;
    HeldSources &operator=(const HeldSources &) = delete;

    // Screen sources.
    void remember(const std::shared_ptr<ScreenSource> &screen);
    // Stops it on the control queue and drops it there; then `then`.
    void stopScreen(std::shared_ptr<ScreenSource> screen, Done then);
    // Stops every remembered source still alive; with the control queue idle.
    void stopRememberedScreens();

    // Audio sources between a call and its completion.
    Token hold(std::unique_ptr<SystemAudioSource> source);
    Token hold(std::unique_ptr<MicrophoneSource> source);
    SystemAudioSource &heldSystemAudio(Token token) const { return *m_systemAudio.at(token); }
    MicrophoneSource &heldMicrophone(Token token) const { return *m_microphones.at(token); }
    std::unique_ptr<SystemAudioSource> takeSystemAudio(Token token);
    std::unique_ptr<MicrophoneSource> takeMicrophone(Token token);

    // Stops a system-audio source and releases it once stopped; then `then`.
    void stopSystemAudio(std::unique_ptr<SystemAudioSource> source, Done then);
    void stopHeldSystemAudio(Token token, Done then);
    // Stops a microphone (its stop returns at once) and releases it.
    void stopMicrophone(std::shared_ptr<MicrophoneSource> microphone);

    // Destroys it on the release queue; nothing for none.
    template<typename T> void release(std::shared_ptr<T> object);
    template<typename T> void release(std::unique_ptr<T> object) { release(std::shared_ptr<T>(std::move(object))); }
    // Finishes its pending frames and ends it on the release queue.
    void invalidate(std::shared_ptr<VideoEncoder> encoder);

private:
    void post(Done action) const;
    void releaseOnQueue(std::shared_ptr<void> object);

    QPointer<QObject> m_context;
    SerialQueue &m_controlQueue;
    SerialQueue &m_releaseQueue;
    Token m_nextToken = 0;
    std::map<Token, std::unique_ptr<SystemAudioSource>> m_systemAudio;
    std::map<Token, std::unique_ptr<MicrophoneSource>> m_microphones;
    std::vector<std::weak_ptr<ScreenSource>> m_screens;
};

template<typename T> void HeldSources::release(std::shared_ptr<T> object)
{
    if (object)
        releaseOnQueue(std::move(object));
}
