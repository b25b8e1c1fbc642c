#pragma once

#include "Kelvane/capture/capture_error.h"
#include "Kelvane/capture/capture_target.h"
#include "Kelvane/capture/microphone_source.h"
#include "Kelvane/capture/screen_source.h"
#include "Kelvane/capture/shareable_content_provider.h"
#include "Kelvane/capture/system_audio_source.h"
#include "platform/encoder/compression_session.h"
#include "platform/screen/screen_content_filter.h"
#include "platform/screen/screen_stream.h"

#include <expected>
#include <functional>
#include <memory>

// The sources and the encoder session the capture engine runs on, as a
// table of makers, chosen in one place: system() gives the real ones (the
// X server over XCB, the sound server over libpulse, libavcodec); tests
// give the fake of tests/support/fake_capture_backends.h, or replace one
// entry to force a fault. Each entry names the thread the engine calls it on.
struct CaptureBackends
{
    // The screen may be captured; never asks anyone. Control queue.
    std::function<bool()> preflight;
    // The filter and pixel size for a target, from fresh content. Control queue.
    std::function<std::expected<ShareableContentProvider::Filter, CaptureError>(const CaptureTarget &)> makeFilter;
    // A capture of the filter's content in that size and format, not yet
    // started. Main thread.
    std::function<std::shared_ptr<ScreenSource>(const ScreenContentFilter &, const ScreenStreamConfiguration &)> makeScreenSource;
    // The sound the computer plays, not yet started. Main thread.
    std::function<std::unique_ptr<SystemAudioSource>(SystemAudioSource::SampleHandler, SystemAudioSource::StopHandler)> makeSystemAudio;
    // The microphone may be opened without asking. Main thread.
    std::function<bool()> microphoneAuthorized;
    // A microphone, not yet started. Main thread.
    std::function<std::unique_ptr<MicrophoneSource>(MicrophoneSource::UnavailableHandler, MicrophoneSource::SampleHandler)> makeMicrophone;
    // The video encoder's sessions. Control queue.
    CompressionSessionFactory compressionSessionFactory;

    static CaptureBackends system();
};
