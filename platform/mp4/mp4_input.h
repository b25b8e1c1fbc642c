#pragma once

#include "platform/media/libav_handles.h"
#include "platform/mp4/file_io.h"
#include "platform/mp4/mp4_reader.h"

#include <QString>

#include <expected>

struct AVStream;

// An MP4 file opened for demuxing, the one way the MP4 layer opens files
// from outside: a regular file only (a FIFO named like a clip cannot hang
// the caller), parsed only by the MP4 demuxer, over our own descriptor, with
// nested opens refused so a file cannot make libav read another file or a
// URL. Internal to the MP4 layer.
struct Mp4Input
{
    // Released in reverse order: the demuxer before its I/O, the I/O before the descriptor.
    Mp4FileIo::Descriptor file;
    Mp4FileIo::Context io;
    LibavHandles::Input format;

    static std::expected<Mp4Input, Mp4Reader::Error> open(const QString &path);

    // A video stream's nominal frames per second (its average, else its
    // base rate); 0 when the file does not say.
    static double nominalFrameRate(const AVStream *stream);
};
