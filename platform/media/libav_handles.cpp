/*
 * Gives each libav handle back through the libav call that matches its kind. Calls that take the
 * address of a pointer also clear it, but here that is just the by-value parameter. The owning
 * unique_ptr drops its own pointer itself.
 */
#include "platform/media/libav_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace LibavHandles {

void InputDeleter::operator()(AVFormatContext *context) const
{
    avformat_close_input(&context);
}

void OutputDeleter::operator()(AVFormatContext *context) const
{
    // Frees the context and its streams but does not close its I/O, so an output file's `pb` must
    // be closed before the owner goes.
    avformat_free_context(context);
}

void CodecDeleter::operator()(AVCodecContext *context) const
{
    avcodec_free_context(&context);
}

void FrameDeleter::operator()(AVFrame *frame) const
{
    av_frame_free(&frame);
}

void PacketDeleter::operator()(AVPacket *packet) const
{
    av_packet_free(&packet);
}

void ScalerDeleter::operator()(SwsContext *context) const
{
    sws_freeContext(context);
}

void ResamplerDeleter::operator()(SwrContext *context) const
{
    swr_free(&context);
}

void AudioFifoDeleter::operator()(AVAudioFifo *fifo) const
{
    av_audio_fifo_free(fifo);
}

void BufferDeleter::operator()(AVBufferRef *buffer) const
{
    // Drops one reference; the memory stays until the last reference is gone.
    av_buffer_unref(&buffer);
}

void DictionaryDeleter::operator()(AVDictionary *dictionary) const
{
    av_dict_free(&dictionary);
}

void ParametersDeleter::operator()(AVCodecParameters *parameters) const
{
    avcodec_parameters_free(&parameters);
}

} // namespace LibavHandles
