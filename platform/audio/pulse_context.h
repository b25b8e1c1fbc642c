#pragma once

#include "platform/audio/audio_devices.h"
#include "platform/audio/audio_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

// One connection to the sound server with its own event thread
// (PulseAudio's threaded main loop). Never spawns a server. Everything
// that touches the context runs with the loop's lock held: either on the
// loop's own thread (inside callbacks, where the lock is already held) or
// inside a Lock scope.
class PulseContext final
{
public:
    static std::expected<std::unique_ptr<PulseContext>, AudioError> connect(const char *clientName);
    ~PulseContext(); // stops the event thread; no callback runs afterwards

    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    pa_threaded_mainloop *mainloop() const { return m_mainloop; }
    pa_context *context() const { return m_context; }

    class Lock
    {
    public:
        explicit Lock(const PulseContext &pulse);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_mainloop;
    };

    // With the lock held, off the loop's thread: waits until `done` is true,
    // the connection fails or the timeout passes. False unless `done`.
    bool wait(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Wakes wait(); from callbacks on the loop's thread.
    void signal();

    bool isConnected() const;

    // Called on the loop's thread when a ready connection fails or the
    // server goes away. Set with the lock held.
    void setOnDisconnected(std::function<void()> handler) { m_onDisconnected = std::move(handler); }

    // Queries, with the lock held, off the loop's thread.
    struct ServerInfo
    {
        QString defaultSinkName;
        QString defaultSourceName;
    };
    std::expected<ServerInfo, AudioError> serverInfo();
    std::expected<std::vector<AudioSource>, AudioError> sources();
    std::expected<AudioSource, AudioError> source(const QString &name);
    // The monitor source of a sink.
    std::expected<QString, AudioError> monitorOfSink(const QString &sinkName);

    struct SinkInfo
    {
        QString name;
        std::uint32_t index = 0;
        QString monitorName;
    };
    std::expected<SinkInfo, AudioError> sink(const QString &name);

    // A stream some client plays into a sink (a sink input).
    struct PlayingStream
    {
        std::uint32_t index = 0;
        std::uint32_t sink = 0;
        std::uint32_t client = 0; // PA_INVALID_INDEX when the server plays it itself
        std::optional<long> processId; // of the client that plays it, when the stream says
    };
    std::expected<std::vector<PlayingStream>, AudioError> playingStreams();
    // Whether the server can record one playing stream on its own (protocol 13).
    bool recordsSingleStreams() const;

    // The same queries from the loop's thread: they call back there, or
    // never when the connection ends first.
    void requestServerInfo(std::function<void(ServerInfo)> done);
    void requestMonitorOfSink(const QString &sinkName, std::function<void(std::optional<QString>)> done);
    void requestSink(const QString &name, std::function<void(std::optional<SinkInfo>)> done);
    void requestPlayingStream(std::uint32_t index, std::function<void(std::optional<PlayingStream>)> done);
    // The process id a client gave the server.
    void requestClientProcess(std::uint32_t client, std::function<void(std::optional<long>)> done);

private:
    // An asynchronous query's callback, kept until it ran or the context
    // is gone (a lost connection never calls back).
    struct Request
    {
        PulseContext *owner = nullptr;
        std::function<void(const void *info, bool end)> handle;
        std::list<Request>::iterator self;
    };
    Request *keep(std::function<void(const void *, bool)> handle);
    void finish(Request *request);
    // One object's info by `call`, converted on the loop thread; none when
    // there is no such object or the query could not be sent.
    template<typename Value, typename Info, auto convert, typename Key>
    void requestFirst(pa_operation *(*call)(pa_context *, Key, void (*)(pa_context *, const Info *, int, void *), void *), Key key,
        std::function<void(std::optional<Value>)> done);

    PulseContext() = default;
    static void stateChanged(pa_context *context, void *self);
    AudioError lastError(AudioError::Code code) const;

    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
    bool m_wasReady = false; // loop thread
    std::function<void()> m_onDisconnected; // loop thread
    std::list<Request> m_requests; // loop thread
};
