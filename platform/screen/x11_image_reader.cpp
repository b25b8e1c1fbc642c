/*
 * Fetches pixels from the X server, with read() choosing between two ways on each call. It asks
 * reserve() for a shared segment that is large enough and, when it gets none, takes the pixels
 * from an ordinary reply. Once setting up a segment has failed, m_hasSharedMemory stays false and
 * later reads go straight to the second way.
 */
#include "platform/screen/x11_image_reader.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>

X11ImageReader::X11ImageReader(xcb_connection_t *connection)
    : m_connection(connection)
{
    // The flag stays false unless the server both lists the extension and answers the version
    // query.
    if (const auto *shm = xcb_get_extension_data(connection, &xcb_shm_id); shm && shm->present) {
        X11Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
        m_hasSharedMemory = version != nullptr;
    }
}

X11ImageReader::~X11ImageReader()
{
    release();
}

// The segment only grows: a smaller area reuses it, a larger one releases it first, so the old
// pixels are gone even if the new allocation fails.
bool X11ImageReader::reserve(std::size_t bytes)
{
    if (!m_hasSharedMemory)
        return false;
    if (bytes <= m_sharedMemorySize)
        return true;
    release();
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, 4000000 bytes become 977 pages, or 4001792
    // bytes.
    bytes = (bytes + page - 1) / page * page;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        m_hasSharedMemory = false; // plain GetImage from now on
        return false;
    }
    void *address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        m_hasSharedMemory = false;
        return false;
    }
    const uint32_t segment = xcb_generate_id(m_connection);
    // The checked request waits for the server's answer, so its attach is settled before the id is
    // marked for removal.
    xcb_generic_error_t *error = xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, segment, uint32_t(id), 0));
    // Marked for removal now: the kernel frees it once both sides detach,
    // even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(address);
        m_hasSharedMemory = false; // e.g. a server on another machine
        return false;
    }
    m_segment = segment;
    m_sharedMemory = static_cast<uint8_t *>(address);
    m_sharedMemorySize = bytes;
    return true;
}

void X11ImageReader::release()
{
    if (!m_sharedMemory)
        return;
    xcb_shm_detach(m_connection, m_segment);
    // Without the flush the detach could sit in the output buffer and keep the server's mapping
    // alive.
    xcb_flush(m_connection);
    shmdt(m_sharedMemory);
    m_sharedMemory = nullptr;
    m_sharedMemorySize = 0;
    m_segment = 0;
}

X11ImageReader::Image X11ImageReader::read(uint32_t drawable, const QRect &area)
{
    xcb_connection_t *c = m_connection;
    // Widened before multiplying, so a huge area cannot overflow int; 1920 by 1080 needs 8294400
    // bytes.
    const std::size_t bytes = std::size_t(area.width()) * std::size_t(area.height()) * 4;
    Image image;
    xcb_generic_error_t *error = nullptr;
    if (reserve(bytes)) {
        const xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(c, drawable, int16_t(area.x()), int16_t(area.y()),
            uint16_t(area.width()), uint16_t(area.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0);
        image.sequence = cookie.sequence;
        X11Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &error));
        if (reply)
            image.view = BgraView {m_sharedMemory, area.width() * 4, area.width(), area.height()};
    } else {
        const xcb_get_image_cookie_t cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(area.x()), int16_t(area.y()),
            uint16_t(area.width()), uint16_t(area.height()), ~0u);
        image.sequence = cookie.sequence;
        m_imageReply.reset(xcb_get_image_reply(c, cookie, &error));
        // A reply shorter than four bytes per pixel gives no view, since the rows would run past
        // its end.
        if (m_imageReply && std::size_t(xcb_get_image_data_length(m_imageReply.get())) >= bytes)
            image.view = BgraView {xcb_get_image_data(m_imageReply.get()), area.width() * 4, area.width(), area.height()};
    }
    std::free(error);
    return image;
}
