/*
 * Runs a private Xvfb server and drives it through XCB as a separate client. TestDisplay starts
 * the server, reads the display number it prints and controls its process with signals; XClient
 * connects to that display and sends fake input, grabs and focus changes. Most XClient actions end
 * in sync(), so their effect on the server is complete when they return. DisplayTest joins the two
 * for a fixture, and its user must be connected before keys can be sent.
 */
#include "tests/support/test_display.h"
#include "tests/support/bounds.h"
#include "tests/support/test_services.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

TestDisplay::TestDisplay(QSize size, const QStringList &arguments)
{
    // Xvfb picks a free display and writes its number to the descriptor given.
    m_server.start(QStringLiteral("Xvfb"),
        QStringList {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-noreset")}
            + arguments);
    if (!m_server.waitForStarted(Bounds::hangMs)) {
        m_failure = QStringLiteral("Xvfb did not start");
        return;
    }
    // The number may arrive in pieces; go on only with a full line, or when a wait fails.
    while (!m_server.canReadLine() && m_server.waitForReadyRead(Bounds::hangMs)) { }
    const QString number = QString::fromUtf8(m_server.readLine()).trimmed();
    if (number.isEmpty()) {
        m_failure = QStringLiteral("Xvfb gave no display number");
        return;
    }
    // A printed "99" becomes the display name ":99".
    m_name = u':' + number;
}

TestDisplay::~TestDisplay()
{
    // A stopped process does not act on SIGTERM until it is continued; without this the wait below
    // would run to its limit.
    resume();
    m_server.terminate();
    m_server.waitForFinished(Bounds::hangMs);
}

void TestDisplay::kill()
{
    m_server.kill();
    m_server.waitForFinished(Bounds::hangMs);
    // SIGKILL ends a stopped process too, so nothing is left for resume() to continue.
    m_paused = false;
}

void TestDisplay::pause()
{
    // The process id is 0 when no server runs, and kill() with 0 would stop the test's own process
    // group.
    const qint64 pid = m_server.processId();
    if (pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0)
        m_paused = true;
}

void TestDisplay::resume()
{
    const qint64 pid = m_server.processId();
    if (m_paused && pid > 0)
        ::kill(pid_t(pid), SIGCONT);
    m_paused = false;
}

TestDisplay::Current::Current(const TestDisplay &display)
    : m_saved(qgetenv("DISPLAY"))
    , m_wasSet(qEnvironmentVariableIsSet("DISPLAY"))
{
    qputenv("DISPLAY", display.name().toLocal8Bit());
}

TestDisplay::Current::~Current()
{
    // A variable that was set but empty is put back as empty, not removed.
    if (m_wasSet)
        qputenv("DISPLAY", m_saved);
    else
        qunsetenv("DISPLAY");
}

QString TestDisplay::unansweredName()
{
    for (int number = 60000; number < 65000; ++number) {
        const QString name = u':' + QString::number(number);
        // xcb_connect() returns an object even when it fails, so it is checked with
        // xcb_connection_has_error() and disconnected in both cases.
        xcb_connection_t *connection = xcb_connect(name.toLatin1().constData(), nullptr);
        const bool answered = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        if (!answered)
            return name;
    }
    return {};
}

XClient::XClient(const QString &display)
{
    const QByteArray name = display.toLocal8Bit();
    int screenNumber = 0;
    m_connection = xcb_connect(name.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    // After a failed connection the constructor has returned already, leaving m_symbols null and
    // m_root 0; isConnected() and the destructor rely on that.
    m_symbols = xcb_key_symbols_alloc(m_connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The display name chooses the screen: ":5.1" sets screenNumber to 1, so the iterator moves on
    // once from screen 0.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
}

XClient::~XClient()
{
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    // The server drops a closed client's grabs only once it reads the close;
    // let go of them first, so they are free when this returns.
    if (m_connection && !xcb_connection_has_error(m_connection) && m_root) {
        xcb_ungrab_key(m_connection, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY);
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        sync();
    }
    xcb_disconnect(m_connection);
}

bool XClient::isConnected() const
{
    return m_connection && !xcb_connection_has_error(m_connection) && m_symbols;
}

void XClient::sync()
{
    // The server handles one client's requests in order, so the reply to this cheap question
    // proves that everything sent earlier has been handled. The answer itself is not used.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XClient::focusPointerRoot()
{
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    sync();
}

std::uint8_t XClient::keycode(std::uint32_t keysym) const
{
    // Several keys may produce one keysym; the first is taken, and 0 means that no key does. The
    // list belongs to the caller and has to be freed.
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
    const std::uint8_t first = codes ? codes[0] : 0;
    std::free(codes);
    return first;
}

void XClient::tap(std::uint32_t keysym, std::initializer_list<std::uint32_t> modifiers)
{
    auto fake = [this](std::uint8_t type, std::uint8_t code) {
        xcb_test_fake_input(m_connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    // Modifiers go down first so that the key press carries their state, and come up in reverse.
    // For A with {Control, Shift}: Control down, Shift down, A down, A up, Shift up, Control up.
    for (const std::uint32_t modifier : modifiers)
        fake(XCB_KEY_PRESS, keycode(modifier));
    fake(XCB_KEY_PRESS, keycode(keysym));
    fake(XCB_KEY_RELEASE, keycode(keysym));
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        fake(XCB_KEY_RELEASE, keycode(*it));
    sync();
}

void XClient::press(std::uint32_t keysym)
{
    xcb_test_fake_input(m_connection, XCB_KEY_PRESS, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XClient::release(std::uint32_t keysym)
{
    xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XClient::click(QPoint at)
{
    // Button events carry no position and happen where the pointer is, so the move has to come
    // first. The detail 0 makes its coordinates absolute.
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(at.x()), std::int16_t(at.y()), 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XClient::movePointer(QPoint at)
{
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(at.x()), std::int16_t(at.y()), 0);
    sync();
}

void XClient::focus(std::uint32_t window)
{
    // Should the window go away, the focus falls back to the pointer root, where passive grabs
    // still fire.
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

bool XClient::grab(std::uint32_t keysym, std::uint16_t modifierMask)
{
    // The checked form keeps an error for xcb_request_check(), which waits for the server's
    // verdict, instead of putting it among the events. The server refuses when another client
    // already holds the same key and modifiers.
    const xcb_void_cookie_t cookie
        = xcb_grab_key_checked(m_connection, 1, m_root, modifierMask, keycode(keysym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
    std::free(error);
    return error == nullptr;
}

void XClient::focusWindowOfItsOwn()
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // Mapped before it is focused, because X refuses the focus to a window that is not viewable.
    xcb_map_window(m_connection, window);
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

bool XClient::grabKeyboard()
{
    auto *reply = xcb_grab_keyboard_reply(
        m_connection, xcb_grab_keyboard(m_connection, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    // A missing reply, as from a lost connection, counts as refused.
    const bool granted = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return granted;
}

std::vector<std::uint32_t> XClient::keysPressed()
{
    // Reading the reply also brings in the events the server sent before it, so the loop below
    // finds them without waiting.
    sync();
    std::vector<std::uint32_t> keysyms;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit only marks events sent by another client and is masked off. Column 0 is the
        // keysym without Shift, so Shift+A is reported as a small "a".
        if ((event->response_type & ~0x80) == XCB_KEY_PRESS)
            keysyms.push_back(xcb_key_symbols_get_keysym(m_symbols, reinterpret_cast<const xcb_key_press_event_t *>(event)->detail, 0));
        std::free(event);
    }
    return keysyms;
}

void XClient::remap(std::uint8_t keycode, std::uint32_t keysym)
{
    auto *mapping = xcb_get_keyboard_mapping_reply(m_connection, xcb_get_keyboard_mapping(m_connection, keycode, 1), nullptr);
    // The new row is as wide as the server's present ones. With a width of 4 it becomes keysym,
    // keysym, none, none: the first two places are the key without and with Shift.
    const int perKeycode = mapping ? mapping->keysyms_per_keycode : 1;
    std::free(mapping);
    std::vector<xcb_keysym_t> keysyms(std::size_t(perKeycode), XCB_NO_SYMBOL);
    keysyms[0] = keysym;
    if (perKeycode > 1)
        keysyms[1] = keysym;
    xcb_change_keyboard_mapping(m_connection, 1, keycode, std::uint8_t(perKeycode), keysyms.data());
    sync();
    // This client's own table follows the change at once.
    xcb_key_symbols_free(m_symbols);
    // The old table was read before the change, and keycode() would go on answering from it.
    m_symbols = xcb_key_symbols_alloc(m_connection);
}

void DisplayTest::SetUp()
{
    // A skip returns from this SetUp() alone and leaves user null, so a derived fixture must check
    // before using it.
    OMBRIX_REQUIRE(missingX11);
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    user = std::make_unique<XClient>(display.name());
    ASSERT_TRUE(user->isConnected());
    user->focusPointerRoot();
}
