/*
 * Fills the table of makers with the real sources and adapts the platform's screen stream to the
 * ScreenSource interface. The source makers only construct; capture begins when the caller later
 * starts the object it was given. The screen adapter forwards its calls to the stream and
 * remembers whether the start succeeded, which decides whether a stop reports picture counts.
 */
#include "Kelvane/capture/capture_backends.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/microphone_capture.h"
#include "Kelvane/capture/system_audio_stream.h"
#include "platform/screen/screen_capture_access.h"

#include <utility>

namespace {

// The X server's capture of a display or window.
class X11ScreenSource final : public ScreenSource
{
public:
    X11ScreenSource(const ScreenContentFilter &filter, const ScreenStreamConfiguration &configuration)
        : m_stream(filter, configuration)
    { }

    void addStreamOutput(std::shared_ptr<ScreenStreamOutput> output, SerialQueue &queue) override
    {
        m_stream.addStreamOutput(std::move(output), queue);
    }
    std::expected<void, ScreenError> startCapture() override
    {
        auto started = m_stream.startCapture();
        // Taken from the result, so a failed start leaves the flag false and the later stop logs
        // no statistics.
        m_started = started.has_value();
        return started;
    }
    void stopCapture() override
    {
        m_stream.stopCapture();
        // The stream is told to stop even after a failed start, but the summary appears at most
        // once per successful start: the exchange clears the flag, so a second stop returns here.
        if (!std::exchange(m_started, false))
            return;
        // What the capture cost in pictures: dropped and missed frame times are
        // the ones a clip lacks; unchanged ones were skipped on purpose.
        const ScreenStream::Statistics s = m_stream.statistics();
        // The %llu format needs exactly unsigned long long, whatever integer type the counters
        // have, hence the casts.
        qCInfo(Log::capture,
            "Screen capture stopped: %llu pictures (%llu repeated), %llu unchanged frame times skipped, %llu dropped, %llu missed",
            (unsigned long long)s.delivered, (unsigned long long)s.repeated, (unsigned long long)s.unchanged, (unsigned long long)s.dropped,
            (unsigned long long)s.missed);
    }

private:
    ScreenStream m_stream;
    bool m_started = false; // control queue only
};

} // namespace

CaptureBackends CaptureBackends::system()
{
    CaptureBackends backends;
    // Only success or failure is passed on; the error detail of a refused preflight is dropped
    // here.
    backends.preflight = [] { return ScreenCaptureAccess::preflight().has_value(); };
    backends.makeFilter = [](const CaptureTarget &target) { return ShareableContentProvider::makeFilter(target); };
    backends.makeScreenSource = [](const ScreenContentFilter &filter, const ScreenStreamConfiguration &configuration) {
        return std::make_shared<X11ScreenSource>(filter, configuration);
    };
    backends.makeSystemAudio = [](SystemAudioSource::SampleHandler onSample, SystemAudioSource::StopHandler onStop) {
        return std::make_unique<SystemAudioStream>(std::move(onSample), std::move(onStop));
    };
    // The sound server lets every local client open its inputs.
    backends.microphoneAuthorized = [] { return MicrophoneCapture::requestAccess(); };
    backends.makeMicrophone = [](MicrophoneSource::UnavailableHandler onUnavailable, MicrophoneSource::SampleHandler onSample) {
        return std::make_unique<MicrophoneCapture>(std::move(onUnavailable), std::move(onSample));
    };
    backends.compressionSessionFactory = makeLibavCompressionSession;
    return backends;
}
