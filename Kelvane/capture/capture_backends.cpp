#include "Kelvane/capture/capture_backends.h"

#include "Kelvane/capture/microphone_capture.h"
#include "Kelvane/capture/system_audio_stream.h"
#include "platform/screen/screen_capture_access.h"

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
    std::expected<void, ScreenError> startCapture() override { return m_stream.startCapture(); }
    void stopCapture() override { m_stream.stopCapture(); }

private:
    ScreenStream m_stream;
};

} // namespace

CaptureBackends CaptureBackends::system()
{
    CaptureBackends backends;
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
