#include "platform/audio/audio_recorder.h"

#include "platform/audio/pulse_context.h"
#include "platform/media/host_clock.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace {

constexpr int sampleRate = AudioSampleBuffer::normalizedSampleRate;
constexpr std::int64_t driftLimit = sampleRate / 50; // 20 ms
constexpr std::int64_t earlyLimit = sampleRate / 1000; // 1 ms
constexpr std::int64_t driftWindow = sampleRate; // 1 s of samples
constexpr int fragmentMilliseconds = 10;
constexpr int reconnectLimit = 3; // failed reconnections in a row before giving up

} // namespace

// The recording's state, confined to the loop's thread (or to callers
// holding the loop's lock).
struct AudioRecorder::Stream
{
    PulseContext *pulse = nullptr;
    Options options;
    Callbacks callbacks;

    pa_stream *stream = nullptr;
    QString source;
    QString followedSink; // when recording the default output's monitor
    bool isMonitor = false;
    int channels = 2;
    uint32_t sourceIndex = PA_INVALID_INDEX;
    bool ended = false;
    int failedReconnects = 0;

    // Timing, in host-clock ticks of 1/48000 s: sample n of the recording
    // was captured at `origin` + n. The reading of a block can only be late
    // (the thread or the socket held it up), never early, so the origin
    // follows the earliest reading: at once when a reading is earlier, and
    // after a second of readings all later by more than 20 ms (the device
    // clock drifted, or data was lost unseen).
    std::int64_t samples = 0;
    bool anchored = false;
    std::int64_t origin = 0;
    std::int64_t windowEarliest = 0;
    std::int64_t windowSamples = 0;

    bool follows() const { return !options.sourceName.has_value(); }

    bool connect(const QString &sourceName)
    {
        disconnect();
        source = sourceName;
        anchored = false;
        pa_sample_spec spec {PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), uint8_t(channels)};
        pa_channel_map map;
        if (channels == 1)
            pa_channel_map_init_mono(&map);
        else
            pa_channel_map_init_stereo(&map);
        stream = pa_stream_new(pulse->context(), options.streamName.c_str(), &spec, &map);
        if (!stream)
            return false;
        pa_stream_set_read_callback(stream, &Stream::readable, this);
        pa_stream_set_state_callback(stream, &Stream::stateChanged, this);
        pa_stream_set_suspended_callback(stream, &Stream::suspendedChanged, this);
        pa_buffer_attr attributes {};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = uint32_t(pa_usec_to_bytes(fragmentMilliseconds * PA_USEC_PER_MSEC, &spec));
        // The stream stays on its device: a device that goes away ends it
        // (or, for the default output, leads to the next default).
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
        const QByteArray name = sourceName.toUtf8();
        return pa_stream_connect_record(stream, name.constData(), &attributes, flags) == 0;
    }

    void disconnect()
    {
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    void end(Ending ending)
    {
        if (ended)
            return;
        ended = true;
        disconnect();
        if (callbacks.onEnded)
            callbacks.onEnded(ending);
    }

    // Moves to the monitor of the current default output, if there is one.
    void followDefaultOutput()
    {
        pulse->requestServerInfo([this](PulseContext::ServerInfo info) {
            if (ended)
                return;
            if (info.defaultSinkName.isEmpty()) {
                if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
                    end(Ending::streamFailed);
                return;
            }
            if (info.defaultSinkName == followedSink && stream && pa_stream_get_state(stream) == PA_STREAM_READY)
                return;
            pulse->requestMonitorOfSink(info.defaultSinkName, [this, sink = info.defaultSinkName](std::optional<QString> monitor) {
                if (ended)
                    return;
                if (!monitor || monitor->isEmpty() || !connect(*monitor)) {
                    end(Ending::streamFailed);
                    return;
                }
                followedSink = sink;
            });
        });
    }

    void deliver(const void *data, std::size_t bytes)
    {
        const std::size_t frameBytes = std::size_t(channels) * sizeof(float);
        const auto frames = std::int64_t(bytes / frameBytes);
        if (frames == 0)
            return;
        if (!data) { // a hole: samples the server lost
            samples += frames;
            anchored = false;
            return;
        }

        // When the first sample of this block was captured: now, less the
        // time the data waited for us (this block and what came after it)
        // and the source's own latency. An output's monitor captures the
        // sound as the output renders it, which for the short latencies
        // games ask for is when it is heard. (The output latency the server
        // reports is refreshed only every second or so, and mostly stale
        // right when a sound starts, so it is not added.)
        double delay = double(pa_stream_readable_size(stream)) / double(frameBytes * sampleRate);
        if (const pa_timing_info *timing = pa_stream_get_timing_info(stream); timing && !isMonitor)
            delay += double(timing->source_usec) / 1e6;
        const double capturedSeconds = double(HostClock::nowNanoseconds()) / 1e9 - delay;
        const auto measured = std::int64_t(std::llround(capturedSeconds * sampleRate));
        const std::int64_t reading = measured - samples; // the origin this block suggests
        if (!anchored) {
            anchored = true;
            origin = reading;
            windowEarliest = reading;
            windowSamples = 0;
        } else if (reading < origin - earlyLimit) {
            origin = reading;
        }
        windowEarliest = std::min(windowEarliest, reading);
        windowSamples += frames;
        if (windowSamples >= driftWindow) {
            if (windowEarliest > origin + driftLimit)
                origin = windowEarliest;
            windowEarliest = reading;
            windowSamples = 0;
        }
        const std::int64_t ticks = origin + samples;
        samples += frames;

        const std::span<const float> values(static_cast<const float *>(data), std::size_t(frames) * std::size_t(channels));
        if (options.skipsSilence && std::ranges::all_of(values, [](float value) { return value == 0.0f; }))
            return; // still counted: the next sound keeps its place on the timeline
        const AudioSampleBuffer::Buffer buffer {uint32_t(channels), std::as_bytes(values)};
        auto block = AudioSampleBuffer::make(AudioStreamDescription::float32(sampleRate, uint32_t(channels), false), std::span(&buffer, 1),
            frames, MediaTime(ticks, sampleRate), MediaTime(frames, sampleRate));
        if (block && callbacks.onBlock)
            callbacks.onBlock(*block);
    }

    static void readable(pa_stream *s, std::size_t, void *userdata)
    {
        auto *self = static_cast<Stream *>(userdata);
        while (!self->ended && self->stream == s && pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            self->deliver(data, bytes);
            pa_stream_drop(s);
        }
    }

    static void stateChanged(pa_stream *s, void *userdata)
    {
        auto *self = static_cast<Stream *>(userdata);
        self->pulse->signal();
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            self->failedReconnects = 0;
            self->sourceIndex = pa_stream_get_device_index(s);
            return;
        }
        if (state != PA_STREAM_FAILED || self->ended || !self->sourceIndexKnown())
            return; // a stream that never started is the starter's to report
        if (!self->pulse->isConnected())
            return; // the context's own failure reports this
        if (self->follows()) {
            // The followed output went away; the next default takes over.
            if (++self->failedReconnects > reconnectLimit) {
                self->end(Ending::streamFailed);
                return;
            }
            self->disconnect();
            self->followDefaultOutput();
            return;
        }
        const int error = pa_context_errno(self->pulse->context());
        self->end(error == PA_ERR_KILLED || error == PA_ERR_NOENTITY ? Ending::sourceRemoved : Ending::streamFailed);
    }

    static void suspendedChanged(pa_stream *s, void *userdata)
    {
        auto *self = static_cast<Stream *>(userdata);
        // An idle output's monitor may sleep; a microphone under a running
        // recording is only suspended when something took it away.
        if (!self->follows() && pa_stream_is_suspended(s) == 1)
            self->end(Ending::suspended);
    }

    static void subscription(pa_context *, pa_subscription_event_type_t event, uint32_t index, void *userdata)
    {
        auto *self = static_cast<Stream *>(userdata);
        if (self->ended)
            return;
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE && self->follows())
            self->followDefaultOutput();
        else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_REMOVE && !self->follows()
            && index == self->sourceIndex)
            self->end(Ending::sourceRemoved);
    }

    bool sourceIndexKnown() const { return sourceIndex != PA_INVALID_INDEX; }
};

std::expected<std::unique_ptr<AudioRecorder>, AudioError> AudioRecorder::start(Options options, Callbacks callbacks)
{
    auto pulse = PulseContext::connect(options.streamName.c_str());
    if (!pulse)
        return std::unexpected(pulse.error());

    std::unique_ptr<AudioRecorder> recorder(new AudioRecorder);
    recorder->m_pulse = std::move(*pulse);
    recorder->m_stream = std::make_unique<Stream>();
    Stream &stream = *recorder->m_stream;
    stream.pulse = recorder->m_pulse.get();
    stream.options = std::move(options);
    stream.callbacks = std::move(callbacks);

    PulseContext &context = *recorder->m_pulse;
    PulseContext::Lock lock(context);
    QString sourceName;
    if (stream.options.sourceName) {
        auto source = context.source(*stream.options.sourceName);
        if (!source)
            return std::unexpected(source.error());
        sourceName = source->name;
        stream.channels = source->channels == 1 ? 1 : 2;
        stream.isMonitor = source->isMonitor;
    } else {
        auto server = context.serverInfo();
        if (!server)
            return std::unexpected(server.error());
        if (server->defaultSinkName.isEmpty())
            return std::unexpected(AudioError(AudioError::Code::noSuchSource, QStringLiteral("default output")));
        auto monitor = context.monitorOfSink(server->defaultSinkName);
        if (!monitor)
            return std::unexpected(monitor.error());
        sourceName = *monitor;
        stream.followedSink = server->defaultSinkName;
        stream.isMonitor = true;
    }

    if (!stream.connect(sourceName))
        return std::unexpected(
            AudioError(AudioError::Code::streamFailed, QString::fromUtf8(pa_strerror(pa_context_errno(context.context())))));
    pa_stream *s = stream.stream;
    const bool ready = context.wait([s] {
        const pa_stream_state_t state = pa_stream_get_state(s);
        return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    });
    if (!ready || pa_stream_get_state(s) != PA_STREAM_READY) {
        const AudioError error = !context.isConnected() ? AudioError(AudioError::Code::connectionLost)
            : ready ? AudioError(AudioError::Code::streamFailed, QString::fromUtf8(pa_strerror(pa_context_errno(context.context()))))
                    : AudioError(AudioError::Code::timedOut);
        stream.disconnect();
        return std::unexpected(error);
    }

    pa_context_set_subscribe_callback(context.context(), &Stream::subscription, &stream);
    if (pa_operation *operation = pa_context_subscribe(
            context.context(), pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr))
        pa_operation_unref(operation);
    context.setOnDisconnected([&stream] { stream.end(Ending::connectionLost); });
    return recorder;
}

AudioRecorder::~AudioRecorder()
{
    stop();
}

void AudioRecorder::stop()
{
    if (!m_pulse)
        return;
    {
        PulseContext::Lock lock(*m_pulse);
        m_stream->ended = true;
        m_stream->disconnect();
        m_pulse->setOnDisconnected(nullptr);
        pa_context_set_subscribe_callback(m_pulse->context(), nullptr, nullptr);
    }
    m_pulse.reset();
}

QString AudioRecorder::sourceName() const
{
    if (!m_pulse)
        return m_stream ? m_stream->source : QString();
    PulseContext::Lock lock(*m_pulse);
    return m_stream->source;
}

int AudioRecorder::channelCount() const
{
    return m_stream ? m_stream->channels : 0;
}
