#pragma once

#include <QRect>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

// The windows of a game that plays fullscreen as SDL 1.2 does, on one
// connection of their own (one X client): a managed window, a window it
// draws into inside it, and an override-redirect window covering the
// screen, mapped over everything while fullscreen, which the drawing
// window moves into, centred. The managed window stays mapped behind it,
// black. No window manager is needed.
class FullscreenGameWindows final
{
public:
    explicit FullscreenGameWindows(QRect frame);
    ~FullscreenGameWindows();

    FullscreenGameWindows(const FullscreenGameWindows &) = delete;
    FullscreenGameWindows &operator=(const FullscreenGameWindows &) = delete;

    uint32_t managed() const { return m_managed; }
    uint32_t fullscreen() const { return m_fullscreen; }
    uint32_t drawing() const { return m_drawing; }
    // Where the drawing window lies inside the fullscreen one.
    QRect centred() const;

    void enterFullscreen();
    // Its two steps: the fullscreen window shown, black, then the drawing
    // window moved into it.
    void showFullscreenWindow();
    void moveDrawingIntoFullscreen();
    void leaveFullscreen();
    // A frame of the game: the drawing window filled with one colour (0xRRGGBB).
    void draw(uint32_t colour);
    // Grabs the server: until released, only these windows' requests are
    // handled, so a request of another client waits for what they do meanwhile.
    void holdServer();
    void releaseServer();

private:
    void sync();

    xcb_connection_t *m_connection = nullptr;
    QRect m_frame;
    QRect m_screen;
    uint32_t m_managed = 0;
    uint32_t m_fullscreen = 0;
    uint32_t m_drawing = 0;
    uint32_t m_gc = 0;
};
