// A child for the process set-up tests: sets the process up as the
// application does (with "--prepared"), then lets libav or Qt speak, so the
// test reads what reaches standard error. The first argument names the case:
//   libav        libx264 encodes, and scalers made side by side on several
//                threads warn about a deprecated pixel format
//   qt           Qt Core, Qt Gui and QML warn
//   display      the display check, then a QGuiApplication, as the program starts
//   environment  prints QT_MEDIA_BACKEND
//   window-class prints the WM_CLASS Qt gives a window of the program
//   open FILE    after its PATH changed to $OMBRIX_TEST_CHANGED_PATH, opens
//                FILE in the first application of video/mp4, as Share does
#include "Kelvane/app/process_setup.h"
#include "Kelvane/base/command_line.h"
#include "Kelvane/base/log.h"
#include "platform/desktop/mime_applications.h"
#include "platform/encoder/compression_session.h"

#include <QColorSpace>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int width = 320;
constexpr int height = 180;
constexpr int rate = 60;

// A scaler from a full-range JPEG format: libswscale remarks on it every
// time, whatever the encoder's settings, so threads speak side by side.
void makeScalersSideBySide()
{
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int n = 0; n < 8; ++n) {
                SwsContext *scaler = sws_getContext(
                    width, height, AV_PIX_FMT_YUVJ420P, width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                sws_freeContext(scaler);
            }
        });
    }
}

int encodeAndScale()
{
    makeScalersSideBySide();

    CompressionSessionConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    auto &p = configuration.properties;
    p.averageBitRate = 500'000;
    p.expectedFrameRate = rate;
    p.maxKeyFrameInterval = rate * 2;
    p.maxKeyFrameIntervalDuration = 2;
    int samples = 0;
    auto session = makeLibavCompressionSession(configuration, [&](int status, std::optional<EncodedSample> sample) {
        if (status == 0 && sample)
            ++samples;
    });
    if (!session)
        return 2;
    // A desktop-like picture: still, but for a small square moving across
    // it, so libx264 finds no scene cut and keeps to the forced keyframes.
    for (int n = 0; n < rate * 7; ++n) {
        auto picture = *PixelBuffer::allocate(width, height, PixelFormat::nv12);
        for (int plane = 0; plane < 2; ++plane) {
            for (int r = 0; r < picture.planeHeight(plane); ++r) {
                std::uint8_t *row = picture.planeData(plane) + r * picture.bytesPerRow(plane);
                for (int c = 0; c < width; ++c)
                    row[c] = plane ? 128 : std::uint8_t(r < 16 && (c + width - n % width) % width < 16 ? 235 : 16 + (r + c) % 100);
            }
        }
        (*session)->encode(picture, MediaTime(n, rate), MediaTime(1, rate));
    }
    (*session)->invalidate();
    qCWarning(Log::encoder) << "encoded" << samples << "samples";
    return samples > 0 ? 0 : 3;
}

int qtChatter(int &argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Qt's own: a connection to a signal that does not exist.
    QObject::connect(&app, SIGNAL(noSuchSignal()), &app, SLOT(quit()));
    // QML's: a binding to a name nobody defines.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { width: missingName }\n", QUrl(QStringLiteral("file:///chatter.qml")));
    const std::unique_ptr<QObject> item(component.create());
    // Qt Gui's own category: a colour profile that is no profile.
    const QColorSpace profile = QColorSpace::fromIccProfile(QByteArray(200, 'x'));
    QTimer::singleShot(300, &app, &QCoreApplication::quit);
    QGuiApplication::exec();
    qCWarning(Log::app) << "our own warning";
    return item ? 0 : 3;
}

int startLikeTheProgram(int &argc, char **argv)
{
    if (const auto problem = ProcessSetup::displayProblem(argc, argv)) {
        std::fprintf(stderr, "%s\n", qPrintable(*problem));
        return 1;
    }
    QGuiApplication app(argc, argv);
    std::printf("started on %s\n", qPrintable(QGuiApplication::platformName()));
    return 0;
}

int windowClass(int &argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // As the program names itself before it makes a window.
    QGuiApplication::setApplicationName(QStringLiteral("Ombrix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.kelvane.Kelvane"));
    QWindow window;
    window.resize(100, 100);
    window.show();
    auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return 2;
    xcb_connection_t *connection = x11->connection();
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, xcb_window_t(window.winId()), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return 3;
    // Instance and class, each ended by a NUL.
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    std::printf("%s\n", value.split('\0').join(',').constData());
    return 0;
}

int openAsShareDoes(int &argc, char **argv)
{
    if (argc < 3)
        return 64;
    QCoreApplication app(argc, argv);
    // Something in the process changed its PATH since it started.
    qputenv("PATH", qgetenv("OMBRIX_TEST_CHANGED_PATH"));
    const auto places = MimeApplications::Places::fromEnvironment(QDir::homePath());
    const auto applications = MimeApplications::forType(QStringLiteral("video/mp4"), places);
    if (applications.empty())
        return 4;
    return MimeApplications::open(applications.front(), QString::fromLocal8Bit(argv[2]), places.searchPath) ? 0 : 5;
}

} // namespace

int main(int argc, char **argv)
{
    const std::span<char *const> arguments(argv, std::size_t(argc));
    if (CommandLine::hasFlag(arguments, "--prepared"))
        ProcessSetup::prepare();
    const std::string_view which = argc > 1 ? argv[1] : "";
    if (which == "libav")
        return encodeAndScale();
    if (which == "qt")
        return qtChatter(argc, argv);
    if (which == "display")
        return startLikeTheProgram(argc, argv);
    if (which == "environment") {
        std::printf("%s\n", qgetenv("QT_MEDIA_BACKEND").constData());
        return 0;
    }
    if (which == "window-class")
        return windowClass(argc, argv);
    if (which == "open")
        return openAsShareDoes(argc, argv);
    return 64;
}
