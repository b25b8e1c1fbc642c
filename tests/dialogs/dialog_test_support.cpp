/*
 * Shared helpers for the dialog tests: queries to the X server, searches in a window's item tree,
 * simulated input, screenshots, and the fixture that shows a parent window and finds the open
 * dialog. The item searches build on itemsIn, and the server queries on the connection Qt already
 * uses.
 */
#include "tests/dialogs/dialog_test_support.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <cstdlib>
#include <memory>

// GoogleTest finds this by argument lookup, so it must stay in QUrl's namespace, the global one.
void PrintTo(const QUrl &url, std::ostream *out)
{
    *out << '"' << url.toString().toStdString() << '"';
}

namespace DialogTests {

namespace {

// Replies from xcb are allocated with malloc and belong to the caller, so free has to release
// them.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t *x11()
{
    auto *native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

} // namespace

xcb_window_t transientFor(const QWindow &window)
{
    xcb_connection_t *c = x11();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, false, xcb_window_t(window.winId()), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // Returns 0, no window, unless the property holds at least one 32-bit value.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

bool isTopLevelOnServer(const QWindow &window)
{
    xcb_connection_t *c = x11();
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(window.winId())), nullptr));
    // False once a window manager has put the window inside a frame of its own.
    return tree && tree->parent == tree->root;
}

QList<QQuickItem *> itemsIn(const QQuickWindow &window)
{
    QList<QQuickItem *> items {window.contentItem()};
    // Breadth first, by index, because the list grows while it is walked.
    for (qsizetype i = 0; i < items.size(); ++i)
        items.append(items[i]->childItems());
    return items;
}

QQuickItem *itemNamed(const QQuickWindow &window, const QString &name)
{
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

QQuickItem *itemWithText(const QQuickWindow &window, const QString &text)
{
    for (QQuickItem *item : itemsIn(window)) {
        // Hidden items are passed over, so a control that is not shown cannot be found by its
        // text.
        if (item->isVisible() && item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

QObject *popupIn(const QWindow &window)
{
    // Looks at direct children only.
    for (QObject *child : window.children()) {
        if (child->inherits("QQuickPopup"))
            return child;
    }
    return nullptr;
}

void click(QQuickWindow &window, const QQuickItem &item)
{
    const QPointF centre = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

void typeText(QQuickView &window, const QString &text)
{
    // One click per Latin-1 character; text outside that set cannot be typed this way.
    for (const char key : text.toLatin1())
        QTest::keyClick(&window, key);
}

void saveShot(QQuickWindow &window, const QString &name)
{
    // Without the variable no picture is taken.
    const QString shots = qEnvironmentVariable("OMBRIX_SHOTS_DIR");
    if (shots.isEmpty())
        return;
    QDir().mkpath(shots);
    window.grabWindow().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void DialogTest::SetUp()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (run inside scripts/test-env)";
    parent.setTitle(QStringLiteral("Parent"));
    parent.resize(320, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, windowWait));
}

void DialogTest::TearDown()
{
    // Finished dialogs' windows go in a later turn; let them go here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QQuickView &DialogTest::shownDialog()
{
    EXPECT_EQ(service.openDialogs().size(), 1);
    QQuickView *window = service.openDialogs().value(0) ? service.openDialogs().value(0)->window() : nullptr;
    if (!window) {
        ADD_FAILURE() << "no dialog window";
        // The function must return a reference even after a failure. The window is static so that
        // the reference stays valid.
        static QQuickView none;
        return none;
    }
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, windowWait));
    return *window;
}

} // namespace DialogTests
