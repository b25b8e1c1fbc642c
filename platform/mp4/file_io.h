#pragma once

#include <memory>

struct AVIOContext;

// Byte I/O of the MP4 layer on a descriptor we opened ourselves, so libavformat
// never resolves a path or a protocol name on its own.
namespace Mp4FileIo {

// An open descriptor, closed when released.
class Descriptor final
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor();
    Descriptor(Descriptor &&other) noexcept;
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes now; the result is close()'s, so a late write error is seen.
    int close();

private:
    int m_fd = -1;
};

struct ContextDeleter
{
    void operator()(AVIOContext *context) const;
};
using Context = std::unique_ptr<AVIOContext, ContextDeleter>;

// A reading context over `fd` with a position of its own (pread), so several
// contexts can share one descriptor. The descriptor must outlive it.
Context makeReader(int fd);

// A writing context over `fd` (pwrite at its own position, seekable). The
// descriptor must outlive it. Releasing it flushes nothing: flush first.
Context makeWriter(int fd);

} // namespace Mp4FileIo
