#pragma once

#include "platform/screen/screen_stream.h"

#include <functional>
#include <optional>

// The small output the capture engine registers on its screen stream: it
// passes on complete frames and reports the stream's end.
class StreamOutput final : public ScreenStreamOutput
{
public:
    using VideoHandler = std::function<void(const PixelBuffer &frame, MediaTime presentationTime)>;
    using StopHandler = std::function<void(std::optional<ScreenError> error)>;

    StreamOutput(VideoHandler onVideo, StopHandler onStop);

    // On the queue the output was added with.
    void streamDidOutputFrame(const PixelBuffer &frame, MediaTime presentationTime) override;
    void streamDidStop(const ScreenError &error) override;

    // A frame that holds a whole picture with a valid time.
    static bool isCompleteFrame(const PixelBuffer &frame, MediaTime presentationTime);

private:
    VideoHandler m_onVideo;
    StopHandler m_onStop;
};
