// Statistics polls of the replay buffer while the workspace capture page's
// window cannot be seen: the real page on the session's X server (the
// model with the test's capture engine, which counts each read of the
// buffer's statistics), first seen, then minimised (WM_STATE iconic and
// unmapped, as a window manager does it), then shown again while another
// program's window holds the input focus (this program inactive).
// Goal: zero polls while minimised and while inactive. Run it in
// scripts/test-env (X display, no window manager); it brings its own bus.
#include "Kelvane/app/app_model.h"
#include "bench/bench_tools.h"
#include "platform/screen/x11_connection.h"
#include "tests/support/test_bus.h"
#include "tests/support/view_harness.h"

#include <QApplication>
#include <QQuickView>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdio>

namespace {

const QByteArray pageRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        MacCaptureWorkspaceView {
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    })");

constexpr int phaseMilliseconds = 3000;

// The reads of the statistics during one phase.
int pollsDuring(ModelHarness &harness)
{
    const int before = harness.capture->statisticsReads;
    QTest::qWait(phaseMilliseconds);
    return harness.capture->statisticsReads - before;
}

void setWMState(const X11Connection &x, uint32_t window, uint32_t state)
{
    const uint32_t wmState = x.atoms({"WM_STATE"}).front();
    const uint32_t value[2] = {state, XCB_NONE};
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, value);
}

} // namespace

int main(int argc, char **argv)
{
    if (!BenchTools::inTestSession("xcb"))
        return 1;
    TestBus bus;
    if (!BenchTools::busStarted(bus.failure()))
        return 1;
    QApplication app(argc, argv);
    auto x = X11Connection::open();
    if (!x) {
        std::fprintf(stderr, "No X connection\n");
        return 1;
    }
    ViewHarness views(bus.connect(), ModelHarness::Options {.makesClipsFolder = true});
    auto view = views.showQml(QStringLiteral("CapturePage"), pageRoot, {1100, 850});
    if (!view->rootObject()) {
        std::fprintf(stderr, "The page did not load\n");
        return 1;
    }
    view->requestActivate();
    const bool active = QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 5000);
    const int seen = pollsDuring(views.modelHarness());

    // Minimised, as a window manager does it.
    const auto window = uint32_t(view->winId());
    setWMState(*x, window, 3);
    xcb_unmap_window(x->get(), window);
    xcb_flush(x->get());
    const bool minimised = QTest::qWaitFor([&] { return view->windowStates() & Qt::WindowMinimized; }, 5000);
    const int whileMinimised = pollsDuring(views.modelHarness());
    setWMState(*x, window, 1);
    xcb_map_window(x->get(), window);
    xcb_flush(x->get());
    if (!QTest::qWaitFor([&] { return !(view->windowStates() & Qt::WindowMinimized) && view->isExposed(); }, 5000)) {
        std::fprintf(stderr, "The window did not come back\n");
        return 1;
    }

    // Another program's window takes the input focus.
    const uint32_t other = xcb_generate_id(x->get());
    xcb_create_window(
        x->get(), XCB_COPY_FROM_PARENT, other, x->root(), 1200, 0, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, x->rootVisual(), 0, nullptr);
    xcb_map_window(x->get(), other);
    xcb_flush(x->get());
    QTest::qWait(100);
    xcb_set_input_focus(x->get(), XCB_INPUT_FOCUS_POINTER_ROOT, other, XCB_CURRENT_TIME);
    xcb_flush(x->get());
    const bool inactive = QTest::qWaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 5000);
    const int whileInactive = pollsDuring(views.modelHarness());

    std::printf("statistics polls in %d ms: seen %d%s, minimised %d%s, inactive %d%s (goal while unseen: 0)\n", phaseMilliseconds, seen,
        active ? "" : " (the program never turned active)", whileMinimised, minimised ? "" : " (the window never turned minimised)",
        whileInactive, inactive ? "" : " (the program never turned inactive)");
    return whileMinimised == 0 && whileInactive == 0 && seen > 0 ? 0 : 2;
}
