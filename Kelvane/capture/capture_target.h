#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

// What to capture: a whole display, the main window of an application, or
// one particular window. Equal when the case and every value are equal.
struct CaptureTarget
{
    Q_GADGET
    // QML sees the case's values flat; a value the case lacks reads as 0,
    // empty, or nothing (undefined) for the display.
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(bool isWindow READ isWindow)
    Q_PROPERTY(QVariant displayID READ displayID) // nothing: the main display, or no display
    Q_PROPERTY(int pid READ pid)
    Q_PROPERTY(quint32 windowID READ windowID)
    Q_PROPERTY(QString bundleID READ bundleID)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(bool allowsOffscreen READ allowsOffscreen)

public:
    // The cases, in the order of `value`.
    enum class Kind { display, applicationWindow, window };
    Q_ENUM(Kind)

    // A whole display; no id means the main display.
    struct Display
    {
        std::optional<uint32_t> id;
        bool operator==(const Display &) const = default;
    };

    // The largest on-screen window of a process, chosen when the filter is
    // made; `name` is used in the error text.
    struct ApplicationWindow
    {
        pid_t pid = 0;
        QString name;
        bool operator==(const ApplicationWindow &) const = default;
    };

    // One window, which must still belong to the same process and
    // application; `allowsOffscreen` admits an off-screen window of a
    // cloud-gaming client.
    struct Window
    {
        uint32_t id = 0;
        pid_t pid = 0;
        QString bundleID;
        QString name;
        bool allowsOffscreen = false;
        bool operator==(const Window &) const = default;
    };

    std::variant<Display, ApplicationWindow, Window> value;

    static CaptureTarget display(std::optional<uint32_t> id = std::nullopt) { return {Display {id}}; }
    static CaptureTarget applicationWindow(pid_t pid, QString name) { return {ApplicationWindow {pid, std::move(name)}}; }
    static CaptureTarget window(uint32_t id, pid_t pid, QString bundleID, QString name, bool allowsOffscreen)
    {
        return {Window {id, pid, std::move(bundleID), std::move(name), allowsOffscreen}};
    }

    // True for both window cases.
    bool isWindow() const { return !std::holds_alternative<Display>(value); }

    Kind kind() const { return Kind(value.index()); }

    bool operator==(const CaptureTarget &) const = default;

private:
    QVariant displayID() const
    {
        const auto *display = std::get_if<Display>(&value);
        return display && display->id ? QVariant::fromValue(quint32(*display->id)) : QVariant();
    }
    int pid() const
    {
        if (const auto *application = std::get_if<ApplicationWindow>(&value))
            return application->pid;
        const auto *window = std::get_if<Window>(&value);
        return window ? window->pid : 0;
    }
    quint32 windowID() const
    {
        const auto *window = std::get_if<Window>(&value);
        return window ? window->id : 0;
    }
    QString bundleID() const
    {
        const auto *window = std::get_if<Window>(&value);
        return window ? window->bundleID : QString();
    }
    QString name() const
    {
        if (const auto *application = std::get_if<ApplicationWindow>(&value))
            return application->name;
        const auto *window = std::get_if<Window>(&value);
        return window ? window->name : QString();
    }
    bool allowsOffscreen() const
    {
        const auto *window = std::get_if<Window>(&value);
        return window && window->allowsOffscreen;
    }
};

// One entry of a target picker, identified by captureChoiceIdentifier().
struct CaptureTargetChoice
{
    QString id;
    QString name;
    CaptureTarget target;

    bool operator==(const CaptureTargetChoice &) const = default;
};

// The picker's identifier of "no specific source".
inline const QString automaticCaptureChoice = QStringLiteral("automatic");

// The one rule that names a target in a picker, so a choice made anywhere
// finds its entry: "display-" + the display's system identifier,
// "window-" + window id + "-" + pid, "app-" + pid for an application's
// window, and the automatic choice for the main display.
inline QString captureChoiceIdentifier(const CaptureTarget &target)
{
    if (const auto *display = std::get_if<CaptureTarget::Display>(&target.value))
        return display->id ? QStringLiteral("display-%1").arg(*display->id) : automaticCaptureChoice;
    if (const auto *application = std::get_if<CaptureTarget::ApplicationWindow>(&target.value))
        return QStringLiteral("app-%1").arg(application->pid);
    const auto &window = std::get<CaptureTarget::Window>(target.value);
    return QStringLiteral("window-%1-%2").arg(window.id).arg(window.pid);
}
