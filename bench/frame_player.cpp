// Shows pre-rendered pictures on the X display's root window at a fixed
// rate, so a capture benchmark sees the same content on every run. The
// pictures are raw BGRA frames of the root window's size, one after the
// other in one file; they loop. Each is handed to the server from shared
// memory (the file itself, attached by descriptor), so the player costs
// little beside the capture it feeds.
// On SIGTERM or SIGINT it prints, as one JSON line, how many pictures it
// showed and how many distinct pictures per second that made.
//   frame_player FILE RATE
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

volatile std::sig_atomic_t stopping = 0;

void stop(int)
{
    stopping = 1;
}

double seconds(const timespec &t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: frame_player FILE RATE\n");
        return 2;
    }
    const int rate = std::atoi(argv[2]);
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat status
    {
    };
    if (rate <= 0 || fd < 0 || fstat(fd, &status) != 0) {
        std::fprintf(stderr, "frame_player: cannot read %s\n", argv[1]);
        return 1;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "frame_player: no X display\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    const off_t frameBytes = off_t(width) * height * 4;
    const long frames = long(status.st_size / frameBytes);
    if (frames < 1) {
        std::fprintf(stderr, "frame_player: %s holds no %dx%d BGRA frame\n", argv[1], width, height);
        return 1;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // The server maps the descriptor itself (MIT-SHM 1.2).
    if (xcb_generic_error_t *error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 1))) {
        std::fprintf(stderr, "frame_player: MIT-SHM attach failed (%d)\n", error->error_code);
        return 1;
    }
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);

    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long shown = 0, late = 0;
    for (long tick = 0; !stopping; ++tick) {
        const double due = seconds(start) + double(tick) / rate;
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A picture whose time has passed by a whole period is skipped, so
        // the content keeps its timeline.
        if (seconds(now) > due + 1.0 / rate) {
            ++late;
            continue;
        }
        timespec wake {start.tv_sec + time_t(tick / rate), start.tv_nsec + long((tick % rate) * (1'000'000'000L / rate))};
        if (wake.tv_nsec >= 1'000'000'000L)
            wake.tv_sec += 1, wake.tv_nsec -= 1'000'000'000L;
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0)
            continue; // a signal: the loop condition decides
        const uint32_t offset = std::uint32_t((tick % frames) * frameBytes);
        xcb_shm_put_image(c, screen->root, gc, width, height, 0, 0, width, height, 0, 0, screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
            segment, offset);
        // Wait until the server has drawn it, so pictures never pile up.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c))
            return 1;
        ++shown;
    }
    timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double elapsed = seconds(end) - seconds(start);
    std::printf("{\"shown\": %ld, \"late\": %ld, \"seconds\": %.3f, \"distinctPerSecond\": %.2f, \"loop\": %ld}\n", shown, late, elapsed,
        elapsed > 0 ? double(shown) / elapsed : 0.0, frames);
    std::fflush(stdout);
    xcb_disconnect(c);
    return 0;
}
