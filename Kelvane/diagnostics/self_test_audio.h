#pragma once

#include "Kelvane/capture/buffered_audio_frame.h"
#include "Kelvane/capture/buffered_video_frame.h"
#include "Kelvane/diagnostics/diagnostic_mode.h"
#include "platform/media/audio_sample_buffer.h"

#include <vector>

// The self-test's two audio sections: the mixer on synthetic streams, and a
// clip written with a tone, read back, then written again from the same
// audio without timing. Every verification is a line of `checks` (which
// counts the failures); each section leaves no temporary file behind.
namespace SelfTestAudio {

// The test PCM format: 48 kHz, two planar 32-bit float channels.
AudioStreamDescription pcmFormat();

// A constant level for `seconds` (truncated to whole samples), in blocks of
// at most 4800 frames stamped from zero; blocks that cannot be made are skipped.
std::vector<BufferedAudioFrame> makeTone(float level, double seconds, const AudioStreamDescription &format);

void runAudioMixerChecks(DiagnosticMode::Checks &checks);
void runAudioTrackChecks(const std::vector<BufferedVideoFrame> &videoFrames, DiagnosticMode::Checks &checks);

} // namespace SelfTestAudio
