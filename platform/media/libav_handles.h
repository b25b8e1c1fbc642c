/*
 * Ties each libav handle type to the function that releases it, by way of unique_ptr aliases with
 * stateless deleters. An alias calls its deleter when it is destroyed or reset while holding a
 * handle, and skips it when empty. Ownership moves with the alias; release() hands the duty to
 * free back to the caller.
 */
#pragma once

#include <memory>

// Declarations are enough here because the deleters' bodies live in the .cpp file, so code that
// includes this header does not pull in libav's own.
struct AVAudioFifo;
struct AVBufferRef;
struct AVCodecParameters;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

// One owner per libav handle type of the platform layer, so nothing is freed
// by hand on any path.
namespace LibavHandles {

// Input and output contexts share one libav type but end differently. Separate deleters make Input
// and Output distinct types, so one cannot be moved into the other.
struct InputDeleter
{
    void operator()(AVFormatContext *context) const; // avformat_close_input
};
struct OutputDeleter
{
    void operator()(AVFormatContext *context) const; // avformat_free_context
};
struct CodecDeleter
{
    void operator()(AVCodecContext *context) const;
};
struct FrameDeleter
{
    void operator()(AVFrame *frame) const;
};
struct PacketDeleter
{
    void operator()(AVPacket *packet) const;
};
struct ScalerDeleter
{
    void operator()(SwsContext *context) const;
};
struct ResamplerDeleter
{
    void operator()(SwrContext *context) const;
};
struct AudioFifoDeleter
{
    void operator()(AVAudioFifo *fifo) const;
};
struct BufferDeleter
{
    void operator()(AVBufferRef *buffer) const; // av_buffer_unref
};
struct DictionaryDeleter
{
    void operator()(AVDictionary *dictionary) const;
};
struct ParametersDeleter
{
    void operator()(AVCodecParameters *parameters) const;
};

using Input = std::unique_ptr<AVFormatContext, InputDeleter>;
using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Scaler = std::unique_ptr<SwsContext, ScalerDeleter>;
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using Buffer = std::unique_ptr<AVBufferRef, BufferDeleter>;
using Dictionary = std::unique_ptr<AVDictionary, DictionaryDeleter>;
using Parameters = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

} // namespace LibavHandles
