/*
 * Screens frames before they reach the video handler and forwards the stream's end; a handler left
 * empty turns its event into nothing.
 */
#include "Kelvane/capture/stream_output.h"

StreamOutput::StreamOutput(VideoHandler onVideo, StopHandler onStop)
    : m_onVideo(std::move(onVideo))
    , m_onStop(std::move(onStop))
{ }

bool StreamOutput::isCompleteFrame(const PixelBuffer &frame, MediaTime presentationTime)
{
    // Dimensions alone do not suffice: the first plane must have data and the time must be
    // numeric.
    return frame.width() > 0 && frame.height() > 0 && frame.planeData(0) && presentationTime.isNumeric();
}

void StreamOutput::streamDidOutputFrame(const PixelBuffer &frame, MediaTime presentationTime)
{
    if (m_onVideo && isCompleteFrame(frame, presentationTime))
        m_onVideo(frame, presentationTime);
}

void StreamOutput::streamDidStop(const ScreenError &error)
{
    if (m_onStop)
        m_onStop(error);
}
