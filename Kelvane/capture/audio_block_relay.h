#pragma once

#include "platform/core/serial_queue.h"
#include "platform/media/audio_sample_buffer.h"

#include <atomic>
#include <cstdint>
#include <functional>

// The block callback of an audio source's recorder: hands every block on to
// the source's sample queue and returns (the sound server's event thread
// never waits), where `handler` gets it unless the source stopped or started
// anew since (`current` has moved on from `generation`). The references must
// outlive the recorder and the queue's pending work.
inline std::function<void(const AudioSampleBuffer &)> audioBlockRelay(SerialQueue &queue, const std::atomic<std::uint64_t> &current,
    std::uint64_t generation, const std::function<void(const AudioSampleBuffer &)> &handler)
{
    return [&queue, &current, generation, &handler](const AudioSampleBuffer &block) {
        queue.async([&current, generation, &handler, block] {
            if (generation == current && handler)
                handler(block);
        });
    };
}
