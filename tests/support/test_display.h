#pragma once

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;

// An X server of one test's own (Xvfb on a free display), so tests that
// grab keys and type through XTEST never meet another test's keyboard.
class TestDisplay final
{
public:
    // A screen of `size` pixels; `arguments` go to Xvfb after the test's own
    // (e.g. "-extension", "DAMAGE").
    explicit TestDisplay(QSize size = {640, 480}, const QStringList &arguments = {});
    explicit TestDisplay(const QStringList &arguments)
        : TestDisplay(QSize(640, 480), arguments)
    { }
    ~TestDisplay();

    TestDisplay(const TestDisplay &) = delete;
    TestDisplay &operator=(const TestDisplay &) = delete;

    // Empty when the server runs, else why it does not.
    const QString &failure() const { return m_failure; }
    // ":N"
    const QString &name() const { return m_name; }

    // Kills the server at once (SIGKILL), as a crash or the end of a
    // session would, and waits until it is gone.
    void kill();

    // Stops the server (SIGSTOP), as a server stalled by a driver or a
    // debugger would be: its clients wait for every answer. resume()
    // (SIGCONT) lets it go on; the destructor resumes it too.
    void pause();
    void resume();

    // $DISPLAY names this server while the object lives, so everything
    // that opens "the" display (the screen layer, test windows) opens it.
    class Current final
    {
    public:
        explicit Current(const TestDisplay &display);
        ~Current();

        Current(const Current &) = delete;
        Current &operator=(const Current &) = delete;

    private:
        QByteArray m_saved;
        bool m_wasSet = false;
    };

    // ":N", a display no X server answers on now, for tests of a program
    // that finds none: a number above any TCP display port (6000 + N >
    // 65535) and far above those servers pick, tried by connecting, so a
    // server another desktop runs there never changes a result.
    static QString unansweredName();

private:
    QProcess m_server;
    QString m_name;
    QString m_failure;
    bool m_paused = false;
};

// Another client of a display: types through XTEST, as a user would, and
// grabs keys, as another application would.
class XClient final
{
public:
    explicit XClient(const QString &display);
    ~XClient();

    bool isConnected() const;

    // Focus follows the pointer: with the focus on None (no window manager,
    // a focused window gone), passive grabs never fire.
    void focusPointerRoot();

    // Presses the modifier keys, taps the key, releases the modifiers, and
    // waits until the server has seen it all. Keys by keysym.
    void tap(std::uint32_t keysym, std::initializer_list<std::uint32_t> modifiers = {});

    // Presses or releases one key (by keysym) and waits until the server
    // has seen it: a key held for as long as a test needs.
    void press(std::uint32_t keysym);
    void release(std::uint32_t keysym);

    // Moves the pointer to `at` (root coordinates) and clicks the first
    // button there, as a person does; waits until the server has seen it.
    void click(QPoint at);

    // Moves the pointer to `at` (root coordinates), as a hand on the mouse
    // does; waits until the server has seen it.
    void movePointer(QPoint at);
    // Gives `window` the keyboard focus, as a window manager does when it
    // is clicked.
    void focus(std::uint32_t window);

    // Grabs the key producing `keysym` with the X modifier mask on the root
    // window; false when the server refused.
    bool grab(std::uint32_t keysym, std::uint16_t modifierMask);

    // Maps a window of this client that takes key events and gives it the
    // focus, as an application the user types into; waits until the server
    // has done it.
    void focusWindowOfItsOwn();

    // Takes the whole keyboard, as a game in play does (an active grab, as
    // SDL 1.2 takes in fullscreen): the server sends every key to this
    // client alone and activates no passive grab. False when refused.
    bool grabKeyboard();
    // The keys (keysyms) this client was sent presses of since the last
    // call, auto-repeats included, up to everything the server had done
    // when called.
    std::vector<std::uint32_t> keysPressed();

    // Makes `keycode` produce `keysym` alone (0: nothing), as a keyboard
    // layout change would, and tells every client.
    void remap(std::uint8_t keycode, std::uint32_t keysym);
    std::uint8_t keycode(std::uint32_t keysym) const;

private:
    void sync();

    xcb_connection_t *m_connection = nullptr;
    _XCBKeySymbols *m_symbols = nullptr;
    std::uint32_t m_root = 0;
};

// A test with an X server of its own and a user typing on it, the focus set
// so that passive grabs fire. Derived fixtures call SetUp() first and stop
// when it skipped or failed.
class DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override;

    TestDisplay display;
    std::unique_ptr<XClient> user;
};
