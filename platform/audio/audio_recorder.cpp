#include "platform/audio/audio_recorder.h"

#include "platform/audio/block_clock.h"
#include "platform/audio/pulse_context.h"
#include "platform/audio/stream_mix.h"
#include "platform/media/host_clock.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

namespace {

constexpr int sampleRate = AudioSampleBuffer::normalizedSampleRate;
constexpr int fragmentMilliseconds = 10;
constexpr int reconnectLimit = 3; // failed reconnections in a row before giving up
// How long the mix of single streams waits for each stretch before handing
// it on: a stream's blocks arrive up to a few fragments after their time.
constexpr std::int64_t mixHold = sampleRate * 60 / 1000;

std::int64_t nowTicks()
{
    return std::int64_t(std::llround(double(HostClock::nowNanoseconds()) / 1e9 * sampleRate));
}

// The block a recording hands on: interleaved floats stamped at `ticks`.
std::optional<AudioSampleBuffer> blockOf(std::span<const float> values, int channels, std::int64_t ticks)
{
    const auto frames = std::int64_t(values.size() / std::size_t(channels));
    const AudioSampleBuffer::Buffer buffer {uint32_t(channels), std::as_bytes(values)};
    return AudioSampleBuffer::make(AudioStreamDescription::float32(sampleRate, uint32_t(channels), false), std::span(&buffer, 1), frames,
        MediaTime(ticks, sampleRate), MediaTime(frames, sampleRate));
}

bool isSilent(std::span<const float> values)
{
    return std::ranges::all_of(values, [](float value) { return value == 0.0f; });
}

pa_stream *newRecordStream(pa_context *context, const char *name, int channels)
{
    const pa_sample_spec spec {PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), uint8_t(channels)};
    pa_channel_map map;
    if (channels == 1)
        pa_channel_map_init_mono(&map);
    else
        pa_channel_map_init_stereo(&map);
    return pa_stream_new(context, name, &spec, &map);
}

int connectRecordStream(pa_stream *stream, const QString &sourceName)
{
    pa_buffer_attr attributes {};
    attributes.maxlength = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(fragmentMilliseconds * PA_USEC_PER_MSEC, pa_stream_get_sample_spec(stream)));
    // The stream stays on its device: a device that goes away ends it
    // (or, for the default output, leads to the next default).
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    const QByteArray name = sourceName.toUtf8();
    return pa_stream_connect_record(stream, name.constData(), &attributes, flags);
}

// When the first sample of the block at the head of a stream was captured,
// in ticks: now, less the time the data waited for us (this block and what
// came after it) and, for a device, its own latency. An output's monitor
// captures the sound as the output renders it, which for the short
// latencies games ask for is when it is heard. (The output latency the
// server reports is refreshed only every second or so, and mostly stale
// right when a sound starts, so it is not added.)
std::int64_t capturedTicks(pa_stream *stream, std::size_t frameBytes, bool addsSourceLatency)
{
    double delay = double(pa_stream_readable_size(stream)) / double(frameBytes * sampleRate);
    if (const pa_timing_info *timing = pa_stream_get_timing_info(stream); timing && addsSourceLatency)
        delay += double(timing->source_usec) / 1e6;
    const double capturedSeconds = double(HostClock::nowNanoseconds()) / 1e9 - delay;
    return std::int64_t(std::llround(capturedSeconds * sampleRate));
}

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

    BlockClock clock;

    bool follows() const { return !options.sourceName.has_value(); }

    bool connect(const QString &sourceName)
    {
        disconnect();
        source = sourceName;
        clock.restart();
        stream = newRecordStream(pulse->context(), options.streamName.c_str(), channels);
        if (!stream)
            return false;
        pa_stream_set_read_callback(stream, &Stream::readable, this);
        pa_stream_set_state_callback(stream, &Stream::stateChanged, this);
        pa_stream_set_suspended_callback(stream, &Stream::suspendedChanged, this);
        return connectRecordStream(stream, sourceName) == 0;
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
            clock.skip(frames);
            return;
        }
        const std::int64_t ticks = clock.place(capturedTicks(stream, frameBytes, !isMonitor), frames);
        const std::span<const float> values(static_cast<const float *>(data), std::size_t(frames) * std::size_t(channels));
        if (options.skipsSilence && isSilent(values))
            return; // still counted: the next sound keeps its place on the timeline
        auto block = blockOf(values, channels, ticks);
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

// Recording of the default output without this process's own sound: one
// record stream per stream that another process plays into the output
// (the server hands each on its own, through the output's monitor),
// placed on the host clock like any recording and summed into one. Streams
// are followed as they come, go and move, and the default output as it
// changes. Confined to the loop's thread (or to callers holding its lock).
struct AudioRecorder::Inputs
{
    struct Input
    {
        Inputs *owner = nullptr;
        std::uint32_t index = 0;
        pa_stream *stream = nullptr;
        BlockClock clock;
        StreamMix::Lane lane;
    };

    PulseContext *pulse = nullptr;
    Options options;
    Callbacks callbacks;
    PulseContext::SinkInfo sink;
    std::uint64_t sinkGeneration = 0; // answers about an older output are dropped
    std::map<std::uint32_t, std::unique_ptr<Input>> inputs;
    pa_stream *latencyHold = nullptr;
    StreamMix mix;
    pa_time_event *timer = nullptr;
    bool ended = false;
    long ownProcess = long(::getpid());

    void open(std::uint32_t index)
    {
        if (ended || inputs.contains(index))
            return;
        auto input = std::make_unique<Input>();
        input->owner = this;
        input->index = index;
        input->stream = newRecordStream(pulse->context(), options.streamName.c_str(), 2);
        if (!input->stream)
            return;
        pa_stream_set_monitor_stream(input->stream, index);
        pa_stream_set_read_callback(input->stream, &Inputs::readable, input.get());
        pa_stream_set_state_callback(input->stream, &Inputs::stateChanged, input.get());
        if (connectRecordStream(input->stream, sink.monitorName) != 0) {
            release(*input);
            return;
        }
        inputs.emplace(index, std::move(input));
    }

    // A corked record stream on the output's monitor that asks for the
    // same short latency as the streams we record. Without it an output
    // that only plays programs with big buffers renders seconds ahead, and
    // a stream recorded from a program's start gets its sound that much
    // before it is heard (and misses its first moments). Corked, it is
    // handed no data.
    void holdLatency()
    {
        releaseLatency();
        latencyHold = newRecordStream(pulse->context(), options.streamName.c_str(), 2);
        if (!latencyHold)
            return;
        pa_buffer_attr attributes {};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = uint32_t(pa_usec_to_bytes(fragmentMilliseconds * PA_USEC_PER_MSEC, pa_stream_get_sample_spec(latencyHold)));
        const QByteArray name = sink.monitorName.toUtf8();
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(latencyHold, name.constData(), &attributes, flags) != 0)
            releaseLatency();
    }

    void releaseLatency()
    {
        if (!latencyHold)
            return;
        pa_stream_disconnect(latencyHold);
        pa_stream_unref(latencyHold);
        latencyHold = nullptr;
    }

    static void release(Input &input)
    {
        if (!input.stream)
            return;
        pa_stream_set_read_callback(input.stream, nullptr, nullptr);
        pa_stream_set_state_callback(input.stream, nullptr, nullptr);
        pa_stream_disconnect(input.stream);
        pa_stream_unref(input.stream);
        input.stream = nullptr;
    }

    void close(std::uint32_t index)
    {
        const auto found = inputs.find(index);
        if (found == inputs.end())
            return;
        release(*found->second);
        inputs.erase(found);
    }

    void closeAll()
    {
        for (auto &[index, input] : inputs)
            release(*input);
        inputs.clear();
    }

    // Records a playing stream when it plays into the followed output and
    // another process plays it; stops recording one that left the output.
    void consider(const PulseContext::PlayingStream &playing)
    {
        if (ended)
            return;
        if (playing.sink != sink.index) {
            close(playing.index);
            return;
        }
        if (inputs.contains(playing.index))
            return;
        if (playing.processId) {
            if (*playing.processId != ownProcess)
                open(playing.index);
            return;
        }
        if (playing.client == PA_INVALID_INDEX) {
            open(playing.index); // the server's own (a sample it plays for someone)
            return;
        }
        pulse->requestClientProcess(
            playing.client, [this, index = playing.index, generation = sinkGeneration](std::optional<long> process) {
                if (generation == sinkGeneration && (!process || *process != ownProcess))
                    open(index);
            });
    }

    void follow(const PulseContext::SinkInfo &next)
    {
        closeAll();
        sink = next;
        ++sinkGeneration;
        holdLatency();
        if (pa_operation *operation = pa_context_get_sink_input_info_list(
                pulse->context(),
                [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
                    auto *self = static_cast<Inputs *>(userdata);
                    if (!eol && info)
                        self->considerIndex(info->index);
                },
                this))
            pa_operation_unref(operation);
    }

    void considerIndex(std::uint32_t index)
    {
        pulse->requestPlayingStream(index, [this, generation = sinkGeneration](std::optional<PulseContext::PlayingStream> playing) {
            if (playing && generation == sinkGeneration)
                consider(*playing);
        });
    }

    void followDefaultOutput()
    {
        pulse->requestServerInfo([this](PulseContext::ServerInfo info) {
            if (ended)
                return;
            if (info.defaultSinkName.isEmpty()) {
                end(Ending::streamFailed);
                return;
            }
            if (info.defaultSinkName == sink.name)
                return;
            pulse->requestSink(info.defaultSinkName, [this](std::optional<PulseContext::SinkInfo> next) {
                if (ended || !next || next->monitorName.isEmpty() || next->name == sink.name)
                    return; // a default that went away again: its successor's event follows
                follow(*next);
            });
        });
    }

    void end(Ending ending)
    {
        if (ended)
            return;
        ended = true;
        closeAll();
        releaseLatency();
        if (callbacks.onEnded)
            callbacks.onEnded(ending);
    }

    void stop()
    {
        ended = true;
        closeAll();
        releaseLatency();
        if (timer) {
            pa_threaded_mainloop_get_api(pulse->mainloop())->time_free(timer);
            timer = nullptr;
        }
    }

    void hand(std::int64_t ticks, std::span<const float> values)
    {
        if (options.skipsSilence && isSilent(values))
            return;
        auto block = blockOf(values, 2, ticks);
        if (block && callbacks.onBlock)
            callbacks.onBlock(*block);
    }

    static void readable(pa_stream *s, std::size_t, void *userdata)
    {
        auto *input = static_cast<Input *>(userdata);
        Inputs *self = input->owner;
        constexpr std::size_t frameBytes = 2 * sizeof(float);
        while (!self->ended && input->stream == s && pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            const auto frames = std::int64_t(bytes / frameBytes);
            if (!data) {
                input->clock.skip(frames);
            } else if (frames > 0) {
                const std::int64_t ticks = input->clock.place(capturedTicks(s, frameBytes, false), frames);
                self->mix.add(input->lane, ticks, std::span<const float>(static_cast<const float *>(data), std::size_t(frames) * 2));
            }
            pa_stream_drop(s);
        }
    }

    static void stateChanged(pa_stream *s, void *userdata)
    {
        auto *input = static_cast<Input *>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(s);
        // The played stream ended or moved away: so does its recording.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            input->owner->close(input->index);
    }

    static void tick(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata)
    {
        auto *self = static_cast<Inputs *>(userdata);
        if (self->ended)
            return;
        self->mix.flush(nowTicks() - mixHold, [self](std::int64_t ticks, std::span<const float> values) { self->hand(ticks, values); });
        timeval next {};
        pa_timeval_add(pa_gettimeofday(&next), pa_usec_t(fragmentMilliseconds) * PA_USEC_PER_MSEC);
        api->time_restart(event, &next);
    }

    static void subscription(pa_context *, pa_subscription_event_type_t event, uint32_t index, void *userdata)
    {
        auto *self = static_cast<Inputs *>(userdata);
        if (self->ended)
            return;
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE)
            self->followDefaultOutput();
        else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && type == PA_SUBSCRIPTION_EVENT_REMOVE)
            self->close(index);
        else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
            self->considerIndex(index);
        else if (facility == PA_SUBSCRIPTION_EVENT_SINK && type == PA_SUBSCRIPTION_EVENT_REMOVE && index == self->sink.index)
            self->followDefaultOutput();
    }

    // Sets up on the starting thread with the lock held; an error means the
    // server cannot record single streams and the output's monitor is
    // recorded instead.
    std::optional<QString> begin()
    {
        if (!pulse->recordsSingleStreams())
            return QStringLiteral("the sound server cannot record single streams");
        auto server = pulse->serverInfo();
        if (!server)
            return server.error().description();
        if (server->defaultSinkName.isEmpty())
            return QStringLiteral("no default output");
        auto found = pulse->sink(server->defaultSinkName);
        if (!found)
            return found.error().description();
        auto playing = pulse->playingStreams();
        if (!playing)
            return playing.error().description();
        sink = *found;
        holdLatency();
        pa_context_set_subscribe_callback(pulse->context(), &Inputs::subscription, this);
        if (pa_operation *operation = pa_context_subscribe(pulse->context(),
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT), nullptr,
                nullptr))
            pa_operation_unref(operation);
        for (const auto &stream : *playing)
            consider(stream);
        timeval first {};
        pa_timeval_add(pa_gettimeofday(&first), pa_usec_t(fragmentMilliseconds) * PA_USEC_PER_MSEC);
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(pulse->mainloop());
        timer = api->time_new(api, &first, &Inputs::tick, this);
        return std::nullopt;
    }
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
    if (stream.options.leavesOutOwnSound && !stream.options.sourceName) {
        recorder->m_inputs = std::make_unique<Inputs>();
        Inputs &inputs = *recorder->m_inputs;
        inputs.pulse = &context;
        inputs.options = stream.options;
        inputs.callbacks = stream.callbacks;
        const std::optional<QString> refused = inputs.begin();
        if (!refused) {
            stream.source = inputs.sink.monitorName;
            context.setOnDisconnected([&inputs] { inputs.end(Ending::connectionLost); });
            return recorder;
        }
        inputs.stop();
        pa_context_set_subscribe_callback(context.context(), nullptr, nullptr);
        recorder->m_inputs.reset();
        if (!context.isConnected())
            return std::unexpected(AudioError(AudioError::Code::connectionLost));
        recorder->m_ownSoundIncludedBecause = *refused;
    }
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
        if (m_inputs)
            m_inputs->stop();
        m_pulse->setOnDisconnected(nullptr);
        pa_context_set_subscribe_callback(m_pulse->context(), nullptr, nullptr);
    }
    m_pulse.reset();
}

QString AudioRecorder::sourceName() const
{
    const auto current = [this] { return m_inputs ? m_inputs->sink.monitorName : m_stream ? m_stream->source : QString(); };
    if (!m_pulse)
        return current();
    PulseContext::Lock lock(*m_pulse);
    return current();
}

bool AudioRecorder::leavesOutOwnSound() const
{
    return m_inputs != nullptr;
}

QString AudioRecorder::ownSoundIncludedBecause() const
{
    return m_ownSoundIncludedBecause;
}

int AudioRecorder::channelCount() const
{
    return m_stream ? m_stream->channels : 0;
}
