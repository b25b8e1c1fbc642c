/*
 * Opens a path as a regular file and lets libavformat parse it through a read context on that
 * descriptor. The descriptor, the I/O context and the format context are built in this order
 * inside one Mp4Input, so an early return releases whatever exists by then. Trouble before parsing
 * is reported as cannotOpen; a failed parse or a file without streams as notMp4.
 */
#include "platform/mp4/mp4_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Nested opens (external data references, playlists) are refused outright:
// a clip is one self-contained file.
int refuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

} // namespace

std::expected<Mp4Input, Mp4Reader::Error> Mp4Input::open(const QString &path)
{
    using Error = Mp4Reader::Error;
    Mp4Input input;
    const QByteArray encodedPath = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO named like a clip must not hang the caller.
    input.file = Mp4FileIo::Descriptor(::open(encodedPath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!input.file.isValid())
        return std::unexpected(Error::cannotOpen);
    struct stat info
    {
    };
    // Asks the open descriptor, not the path, so the file tested is the file read. Directories are
    // turned away here too, since they can be opened read-only.
    if (::fstat(input.file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(Error::cannotOpen);

    input.io = Mp4FileIo::makeReader(input.file.get());
    if (!input.io)
        return std::unexpected(Error::cannotOpen);

    AVFormatContext *context = avformat_alloc_context();
    if (!context)
        return std::unexpected(Error::cannotOpen);
    context->pb = input.io.get();
    // Tells libavformat that pb belongs to the caller, so closing the format context leaves it to
    // input.io.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseNestedOpen;

    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const AVInputFormat *mp4 = av_find_input_format("mp4");
    // On failure avformat_open_input frees the context itself.
    const int opened = avformat_open_input(&context, encodedPath.constData(), mp4, &options);
    av_dict_free(&options);
    if (opened < 0)
        return std::unexpected(Error::notMp4);
    // The handle takes the context only after success; owning it earlier would free it twice when
    // opening fails.
    input.format.reset(context);
    if (context->nb_streams == 0)
        return std::unexpected(Error::notMp4);
    return input;
}

double Mp4Input::nominalFrameRate(const AVStream *stream)
{
    // An average of 0/0 counts as unknown and falls back to r_frame_rate. A rate of 30000/1001
    // gives about 29.97.
    const AVRational rate
        = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
}
