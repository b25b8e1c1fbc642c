#pragma once

#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/window_router.h"
#include "tests/app/model_harness.h"
#include "tests/support/fake_window_manager.h"

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QQuickItem;
class QWindow;

// What a window's WM_NORMAL_HINTS ask of the window manager.
struct SizeHints
{
    std::optional<QSize> minimum;
    std::optional<QSize> maximum;
};

// Read back from the X server on a connection of the test's own.
namespace ServerSide {
QRect geometry(std::uint32_t window);
SizeHints sizeHints(std::uint32_t window);
QByteArray title(std::uint32_t window); // _NET_WM_NAME
} // namespace ServerSide

// True when a visible item under `root` (or the root) shows `text`.
bool showsText(const QQuickItem *root, const QString &text);

// Keeps a PNG of the window for a person to look at, when
// OMBRIX_SHOTS_DIR names a folder.
void keepShot(QWindow &window, const QString &name);

// A real model on a bus of its own, real X windows on the session's
// display (xcb) under a window manager of the test's own.
class ShellTest : public BusTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The harness's model, handed over to whoever holds the shell.
    std::unique_ptr<AppModel> takeModel() { return std::move(harness->model); }

    // The shell over the harness's model, and a router when asked (in
    // workspace mode or not); torn down before the model.
    void makeShell(std::optional<bool> routerInWorkspaceMode = std::nullopt);

    std::unique_ptr<ModelHarness> harness;
    std::unique_ptr<FakeWindowManager> windowManager;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ShellContext> shell;
    std::unique_ptr<WindowRouter> router;
};
