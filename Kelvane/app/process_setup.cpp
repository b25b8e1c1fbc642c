#include "Kelvane/app/process_setup.h"

#include "Kelvane/base/log.h"
#include "platform/core/process_memory.h"
#include "platform/media/libav_log.h"
#include "platform/screen/x11_display_check.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QLoggingCategory>

#include <atomic>
#include <mutex>
#include <span>

namespace ProcessSetup {

namespace {

using Category = const QLoggingCategory &(*)();

void logLibav(LibavLog::Severity severity, LibavLog::Origin origin, std::string_view line)
{
    const Category category = origin == LibavLog::Origin::file ? &Log::storage : &Log::encoder;
    const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
    switch (severity) {
    case LibavLog::Severity::debug:
        qCDebug(category).noquote() << text;
        break;
    case LibavLog::Severity::info:
        qCInfo(category).noquote() << text;
        break;
    case LibavLog::Severity::warning:
        qCWarning(category).noquote() << text;
        break;
    }
}

std::atomic<QtMessageHandler> previousHandler {nullptr};

bool isOurs(const char *category)
{
    return category && QByteArrayView(category).startsWith(QByteArrayView(Log::subsystem)) && category[qstrlen(Log::subsystem)] == '.';
}

// Any thread. Our own categories and Qt's critical and fatal messages pass
// as they are; the rest (Qt's and its plugins' remarks, QML warnings) become
// App's debug messages, named by their own category.
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QtMessageHandler previous = previousHandler.load(std::memory_order_acquire);
    if (!previous) // another thread logged while the handler was being installed
        return;
    if (isOurs(context.category) || type == QtCriticalMsg || type == QtFatalMsg)
        return previous(type, context, message);
    const QLoggingCategory &app = Log::app();
    if (!app.isDebugEnabled())
        return;
    const QMessageLogContext routed(context.file, context.line, context.function, app.categoryName());
    const QString origin = context.category ? QString::fromLatin1(context.category) : QStringLiteral("default");
    previous(QtDebugMsg, routed, origin + QStringLiteral(": ") + message);
}

void setUnlessSet(const char *name, const char *value)
{
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}

// The value after "-name" or "--name", as Qt reads its own options.
const char *optionValue(std::span<char *const> arguments, const char *name)
{
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        const char *argument = arguments[i];
        if (argument && argument[0] == '-' && argument[1] == '-')
            ++argument;
        if (argument && argument[0] == '-' && qstrcmp(argument + 1, name) == 0)
            return arguments[i + 1];
    }
    return nullptr;
}

// The platform Qt takes: -platform over QT_QPA_PLATFORM over the default,
// xcb unless a Wayland session may pick Wayland.
QByteArray chosenPlatform(std::span<char *const> arguments)
{
    if (const char *chosen = optionValue(arguments, "platform"))
        return chosen;
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return qgetenv("QT_QPA_PLATFORM");
    if (qgetenv("XDG_SESSION_TYPE") == "wayland")
        return {};
    return QByteArrayLiteral("xcb");
}

// Only a choice that is xcb and nothing else needs an X display; a list
// ("wayland;xcb") lets Qt try something else first.
bool needsX11(const QByteArray &platform)
{
    const QByteArrayList names = platform.split(';');
    for (const QByteArray &entry : names) {
        if (entry.split(':').first().trimmed() != "xcb")
            return false;
    }
    return !platform.isEmpty();
}

} // namespace

void prepare()
{
    setUnlessSet("QT_MEDIA_BACKEND", "ffmpeg");
    // libva (VAAPI probing) prints its driver search on standard error.
    setUnlessSet("LIBVA_MESSAGING_LEVEL", "0");
    ProcessMemory::avoidHugePages();
    static std::once_flag once;
    std::call_once(once, [] {
        LibavLog::routeTo(logLibav);
        previousHandler.store(qInstallMessageHandler(handleMessage), std::memory_order_release);
    });
}

std::optional<QString> displayProblem(int argc, char **argv)
{
    const std::span<char *const> arguments(argv, std::size_t(argc));
    if (!needsX11(chosenPlatform(arguments)))
        return std::nullopt;

    // Qt's xcb platform takes -display over $DISPLAY.
    const char *displayOption = optionValue(arguments, "display");
    const QByteArray display = displayOption ? QByteArray(displayOption) : qgetenv("DISPLAY");
    if (x11DisplayAccepts(display.constData()))
        return std::nullopt;

    const QString where = displayOption ? QStringLiteral("-display ") + QString::fromLocal8Bit(display)
        : display.isEmpty()             ? QStringLiteral("DISPLAY is not set")
                                        : QStringLiteral("DISPLAY=") + QString::fromLocal8Bit(display);
    return QStringLiteral("Ombrix needs a graphical session: no X display could be opened (%1)").arg(where);
}

} // namespace ProcessSetup
