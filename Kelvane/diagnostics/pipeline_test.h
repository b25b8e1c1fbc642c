#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>

// "--pipeline-test" diagnostic mode: the real screen stream, video encoder
// and system audio feeding one replay buffer for 25 seconds, a row of what
// the buffer holds each second, a summary and a verdict on whether the
// buffer keeps system audio.
namespace PipelineTest {

inline constexpr int runSeconds = 25;
inline constexpr std::int64_t passThreshold = 1000;

// `arguments`: the whole command line ("--single-stream" may follow the mode).
[[noreturn]] void runAndExit(std::span<char *const> arguments);

// "--single-stream" anywhere among the arguments.
bool isSingleStream(const QStringList &arguments);

struct Verdict
{
    bool passed = false;
    QString text;
};

// The closing verdict from the buffer's video and audio frame counts, the
// number of audio frames trimmed away, and whether a sound stream ran
// without the sound server delivering a single buffer (it delivers none for
// silence). A run with no video in the buffer tested only audio: it fails.
Verdict verdict(std::int64_t videoFrameCount, std::int64_t audioFrameCount, std::int64_t audioDroppedCount, bool nothingDelivered);

} // namespace PipelineTest
