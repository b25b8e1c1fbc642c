#pragma once

#include "Kelvane/app/dialog_service.h"
#include "tests/support/bounds.h"

#include <QColor>
#include <QList>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QString>
#include <QUrl>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <ostream>

class QQuickItem;

// Readable failures.
void PrintTo(const QUrl &url, std::ostream *out);

namespace DialogTests {

// Generous: a loaded machine may take a while to map a window.
constexpr int windowWait = Bounds::hangMs;

// WM_TRANSIENT_FOR as the server has it; 0 when unset.
xcb_window_t transientFor(const QWindow &window);
// True when the window is a child of the root window: a top-level window of
// its own, not drawn inside another.
bool isTopLevelOnServer(const QWindow &window);

// Every item in the window, popups' included (they sit in its overlay).
QList<QQuickItem *> itemsIn(const QQuickWindow &window);
QQuickItem *itemNamed(const QQuickWindow &window, const QString &name);
// The first visible item in `window` showing exactly `text`.
QQuickItem *itemWithText(const QQuickWindow &window, const QString &text);
// Qt's non-native dialog inside a window.
QObject *popupIn(const QWindow &window);

void click(QQuickWindow &window, const QQuickItem &item);
// Types plain ASCII text into the window's focused item.
void typeText(QQuickView &window, const QString &text);
// Keeps a picture of the window where OMBRIX_SHOTS_DIR names, as the view
// tests keep theirs; nowhere when it is unset.
void saveShot(QQuickWindow &window, const QString &name);

// What a dialog's model lets its caller or its view do. Each kind offers
// only what it is for (a colour dialog takes no file, an alert no
// application), so no call can end a dialog with another kind's answer.
template<typename Model>
concept TakesAButton = requires(Model &m)
{
    m.choose(0);
};
template<typename Model>
concept TakesAFile = requires(Model &m)
{
    m.accept(QUrl());
};
template<typename Model>
concept TakesSeveralFiles = requires(Model &m)
{
    m.acceptAll(QList<QUrl>());
};
template<typename Model>
concept TakesPicks = requires(Model &m)
{
    m.pick(QUrl(), false, false, QList<QUrl>());
};
template<typename Model>
concept TakesAName = requires(Model &m)
{
    m.acceptName(QUrl(), QString());
};
template<typename Model>
concept TakesAColour = requires(Model &m)
{
    m.acceptColor(QColor());
};
template<typename Model>
concept TakesAChoice = requires(Model &m)
{
    m.acceptChoice();
};

// A dialog service on its own engine and a window to show dialogs for, on
// the test session's X server.
class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The only dialog up, once its window is on screen.
    QQuickView &shownDialog();

    QQmlEngine engine;
    DialogService service {engine};
    QQuickWindow parent;
};

} // namespace DialogTests
