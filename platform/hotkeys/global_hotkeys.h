#pragma once

#include <QObject>
#include <QString>

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>

// Key combinations grabbed for the whole desktop, so they are reported while
// another application (a game) has the keyboard focus, or holds the whole
// keyboard where the display server tells us its keys anyway. One backend
// per session kind; today X11 (passive key grabs on the root window, presses
// read from X Input's raw key events where the server has them).
// Main thread only: grabs are made there, and presses are reported there,
// at once, as they are read from the display server.
class GlobalHotkeys : public QObject
{
    Q_OBJECT

public:
    // Modifier keys by role.
    enum Modifier : std::uint32_t {
        ctrl = 1u << 0,
        alt = 1u << 1,
        shift = 1u << 2,
        super = 1u << 3,
    };

    // A key, by the keysym it produces on the current keyboard map, and the
    // modifiers held with it (Modifier bits). Caps Lock and Num Lock never
    // matter: a grab holds whatever their state.
    struct Combination
    {
        std::uint32_t keysym = 0;
        std::uint32_t modifiers = 0;
        auto operator<=>(const Combination &) const = default;
    };

    // The backend for this session: X11 on `display` (empty: $DISPLAY). The
    // error says why there is none (no X server: a Wayland session without
    // X11, for example).
    static std::expected<std::unique_ptr<GlobalHotkeys>, QString> forDisplay(const QString &display = {});

    ~GlobalHotkeys() override = default;

    // Grabs the combination under the caller's `id`. Refused (with the
    // reason) when another client holds it, this program holds it under
    // another id, or no key produces the keysym. `id` must not be grabbed.
    virtual std::expected<void, QString> grab(std::uint32_t id, Combination combination) = 0;
    // Releases the id's grab; nothing when it has none.
    virtual void ungrab(std::uint32_t id) = 0;

    // Lets go of every combination at once, so its keys reach the focused
    // window (a hotkey being recorded), and takes them all back at once.
    // While suspended, grab() and ungrab() only change what resume() takes;
    // a combination that cannot be taken back is reported as lost.
    virtual void suspend() = 0;
    virtual void resume() = 0;

Q_SIGNALS:
    // The combination grabbed under `id` was pressed: once per press, with
    // the modifiers exactly as grabbed. Where the server has no raw key
    // events, only while no other client holds the keyboard, and again on
    // each auto-repeat.
    void pressed(std::uint32_t id);
    // A grab was lost: the keyboard map changed and the combination could
    // not be grabbed again. The id has no grab any more.
    void lost(std::uint32_t id);

protected:
    explicit GlobalHotkeys(QObject *parent = nullptr)
        : QObject(parent)
    { }
};
