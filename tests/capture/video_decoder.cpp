/*
 * Runs encoded frames through a libavcodec decoder and reduces each decoded picture to its size
 * and mean plane values. decodeAll opens one decoder from the first frame's parameters, sends the
 * packets in the given order and drains the decoder after each one. pictureOf turns every frame
 * that comes out into a Picture, using meanOf on its centre.
 */
#include "tests/capture/video_decoder.h"

#include "platform/media/libav_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace TestDecoder {

namespace {

// The plane must reach at least 8 samples each way from the centre.
double meanOf(const AVFrame &frame, int plane, int centreX, int centreY)
{
    double sum = 0;
    for (int y = centreY - 8; y < centreY + 8; ++y)
        for (int x = centreX - 8; x < centreX + 8; ++x)
            sum += frame.data[plane][y * frame.linesize[plane] + x];
    return sum / 256;
}

Picture pictureOf(const AVFrame &frame)
{
    Picture picture {frame.width, frame.height};
    picture.meanY = meanOf(frame, 0, frame.width / 2, frame.height / 2);
    // Chroma is half size each way here, so a 640 by 360 picture has its chroma centre at 160, 90.
    // Other formats leave both chroma means at 0.
    if (frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P) {
        picture.meanU = meanOf(frame, 1, frame.width / 4, frame.height / 4);
        picture.meanV = meanOf(frame, 2, frame.width / 4, frame.height / 4);
    }
    return picture;
}

} // namespace

std::optional<std::vector<Picture>> decodeAll(const std::vector<BufferedVideoFrame> &frames)
{
    if (frames.empty() || !frames.front().sampleBuffer.formatDescription())
        return std::nullopt;
    const AVCodecParameters *parameters = frames.front().sampleBuffer.formatDescription()->codecParameters();
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    LibavHandles::Codec context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0 || avcodec_open2(context.get(), codec, nullptr) < 0)
        return std::nullopt;
    LibavHandles::Frame frame(av_frame_alloc());
    LibavHandles::Packet packet(av_packet_alloc());
    std::vector<Picture> pictures;
    const auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            pictures.push_back(pictureOf(*frame));
            av_frame_unref(frame.get());
        }
    };
    for (const BufferedVideoFrame &buffered : frames) {
        if (buffered.sampleBuffer.referencePacket(packet.get()) < 0)
            return std::nullopt;
        const int status = avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        if (status < 0)
            return std::nullopt;
        drain();
    }
    // A null packet tells the decoder that the stream has ended, so the last drain also gets the
    // pictures it was holding back.
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return pictures;
}

} // namespace TestDecoder
