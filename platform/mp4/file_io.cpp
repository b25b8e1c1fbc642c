/*
 * Owns file descriptors and puts libav I/O contexts on top of them. Each context has a
 * heap-allocated Cursor with the descriptor and an offset of its own; the read, write and seek
 * callbacks move that offset and leave the kernel's file position alone. Releasing a context frees
 * its Cursor and buffer but not the descriptor, which stays with its owner.
 */
#include "platform/mp4/file_io.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Mp4FileIo {

Descriptor::~Descriptor()
{
    close();
}

Descriptor::Descriptor(Descriptor &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{ }

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    // Without this check a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// The member becomes -1 before the system call is made, so a second close or the destructor does
// nothing and cannot hit a number the system has reused since.
int Descriptor::close()
{
    if (m_fd < 0)
        return 0;
    // close() is not retried on EINTR on Linux: the descriptor is gone either way.
    return ::close(std::exchange(m_fd, -1));
}

namespace {

constexpr int bufferSize = 256 * 1024;

// The state behind one context: the descriptor and the context's own position.
struct Cursor
{
    int fd = -1;
    std::int64_t position = 0;
};

int readPacket(void *opaque, std::uint8_t *buffer, int size)
{
    auto *cursor = static_cast<Cursor *>(opaque);
    for (;;) {
        const ssize_t count = ::pread(cursor->fd, buffer, std::size_t(size), cursor->position);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return AVERROR(errno);
        // libav expects an error code at the end of the file, not a count of 0.
        if (count == 0)
            return AVERROR_EOF;
        cursor->position += count;
        return int(count);
    }
}

int writePacket(void *opaque, std::uint8_t *buffer, int size)
{
    auto *cursor = static_cast<Cursor *>(opaque);
    int written = 0;
    // pwrite may take less than asked, so the rest is sent from where it stopped: if 100000 of
    // 262144 bytes are taken, the next call offers 162144.
    while (written < size) {
        const ssize_t count = ::pwrite(cursor->fd, buffer + written, std::size_t(size - written), cursor->position);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return AVERROR(errno);
        // No progress and no error would repeat for ever, so it is reported as an I/O error.
        if (count == 0)
            return AVERROR(EIO);
        written += int(count);
        cursor->position += count;
    }
    return written;
}

std::int64_t seek(void *opaque, std::int64_t offset, int whence)
{
    auto *cursor = static_cast<Cursor *>(opaque);
    struct stat info
    {
    };
    // AVSEEK_FORCE is a flag that can be combined with whence, so it is masked out first.
    // AVSEEK_SIZE only asks for the file size and leaves the position as it is.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        if (::fstat(cursor->fd, &info) != 0)
            return AVERROR(errno);
        return info.st_size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += cursor->position;
        break;
    case SEEK_END:
        if (::fstat(cursor->fd, &info) != 0)
            return AVERROR(errno);
        offset += info.st_size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // An offset past the end is accepted: a read there reports the end of the file, and a write
    // extends it.
    if (offset < 0)
        return AVERROR(EINVAL);
    cursor->position = offset;
    return offset;
}

Context makeContext(int fd, bool writing)
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
    if (!buffer)
        return nullptr;
    auto *cursor = new Cursor {fd, 0};
    AVIOContext *context = avio_alloc_context(
        buffer, bufferSize, writing ? 1 : 0, cursor, writing ? nullptr : readPacket, writing ? writePacket : nullptr, seek);
    // Nothing owns the buffer and the cursor until the context exists, so both are freed by hand.
    if (!context) {
        av_free(buffer);
        delete cursor;
        return nullptr;
    }
    return Context(context);
}

} // namespace

void ContextDeleter::operator()(AVIOContext *context) const
{
    // Must come before the context is freed, as the pointer is read from it.
    delete static_cast<Cursor *>(context->opaque);
    // libav may have replaced the buffer it was given; free the current one.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

Context makeReader(int fd)
{
    return makeContext(fd, false);
}

Context makeWriter(int fd)
{
    return makeContext(fd, true);
}

} // namespace Mp4FileIo
