#pragma once

#include "platform/screen/frame_converter.h"
#include "platform/screen/x11_connection.h"

#include <QRect>

#include <cstddef>
#include <cstdint>

struct xcb_connection_t;
struct xcb_get_image_reply_t;

// Reads a rectangle of a drawable into memory: by MIT-SHM GetImage into a
// segment shared with the server where it can, else by plain GetImage (the
// picture then lives in the last reply). One reader per connection user;
// used by one thread at a time.
class X11ImageReader final
{
public:
    explicit X11ImageReader(xcb_connection_t *connection);
    ~X11ImageReader();

    X11ImageReader(const X11ImageReader &) = delete;
    X11ImageReader &operator=(const X11ImageReader &) = delete;

    struct Image
    {
        BgraView view; // no data when the server refused: the drawable is gone or the area reaches outside it
        uint32_t sequence = 0; // of the GetImage request: events numbered below it came before the picture
    };

    // The pixels of `area` (4 bytes each), valid until the next read.
    Image read(uint32_t drawable, const QRect &area);

private:
    bool reserve(std::size_t bytes);
    void release();

    xcb_connection_t *m_connection = nullptr;
    // The server writes into this segment; without MIT-SHM (a server on
    // another machine) the picture is read in place from the last reply.
    bool m_hasSharedMemory = false;
    uint32_t m_segment = 0;
    uint8_t *m_sharedMemory = nullptr;
    std::size_t m_sharedMemorySize = 0;
    X11Reply<xcb_get_image_reply_t> m_imageReply;
};
