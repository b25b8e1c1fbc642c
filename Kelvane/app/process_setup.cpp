#include "Kelvane/app/process_setup.h"

#include "Kelvane/base/log.h"
#include "platform/core/main_thread.h"
#include "platform/core/process_memory.h"
#include "platform/core/user_environment.h"
#include "platform/desktop/x11_window.h"
#include "platform/media/libav_log.h"
#include "platform/screen/x11_display_check.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QLoggingCategory>
#include <QPluginLoader>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <thread>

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

std::mutex displayLossMutex;
std::function<void()> displayLossWork; // guarded by displayLossMutex
std::atomic<bool> endingForDisplayLoss {false};
std::atomic<bool> displayLossPosted {false};
constexpr auto displayLossWait = std::chrono::seconds(30); // beyond the work's own bound
constexpr auto mainThreadTakeOver = std::chrono::seconds(3);

void logDisplayLoss(QtMessageHandler output)
{
    const QMessageLogContext context(nullptr, 0, nullptr, Log::app().categoryName());
    output(QtCriticalMsg, context, QStringLiteral("The X display went away; Ombrix quits"));
}

// Main thread, inside the message handler: Qt prints what is logged here
// (the clip's lines) bare, without its category.
[[noreturn]] void endForDisplayLoss(QtMessageHandler output)
{
    if (endingForDisplayLoss.exchange(true)) {
        // Another thread is ending the process; Qt must not go on to exit().
        std::this_thread::sleep_for(displayLossWait);
        _exit(1);
    }
    logDisplayLoss(output);
    std::function<void()> work;
    {
        std::lock_guard guard(displayLossMutex);
        work = displayLossWork;
    }
    if (work)
        work();
    std::fflush(nullptr);
    _exit(1);
}

// Qt logs a warning right before it calls exit(1) for a broken connection
// to the X server: its xcb code on the main thread, its Xlib error handler
// on whichever thread met the error (Qt Quick's render thread swapping a
// frame). Neither may return, or exit() runs the process's exit handlers
// under live objects and threads.
void onDisplayLoss(QtMessageHandler output)
{
    if (MainThread::isCurrent())
        endForDisplayLoss(output);
    if (QCoreApplication *app = QCoreApplication::instance(); app && !displayLossPosted.exchange(true))
        QMetaObject::invokeMethod(
            app, [output] { endForDisplayLoss(output); }, Qt::QueuedConnection);
    // The main thread ends the process once it has taken it up. It may be
    // waiting for this very thread (Qt Quick's sync with its render thread):
    // then the end comes from here.
    const auto start = std::chrono::steady_clock::now();
    while (!endingForDisplayLoss.load() && std::chrono::steady_clock::now() - start < mainThreadTakeOver)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (endingForDisplayLoss.exchange(true))
        std::this_thread::sleep_for(displayLossWait);
    else
        logDisplayLoss(output);
    std::fflush(nullptr);
    _exit(1);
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
    if (app.isDebugEnabled()) {
        const QMessageLogContext routed(context.file, context.line, context.function, app.categoryName());
        const QString origin = context.category ? QString::fromLatin1(context.category) : QStringLiteral("default");
        previous(QtDebugMsg, routed, origin + QStringLiteral(": ") + message);
    }
    if (type == QtWarningMsg && X11Window::connectionBroken())
        onDisplayLoss(previous);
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

// The platforms Qt tries, in order, as Qt 6 chooses them: -platform over
// QT_QPA_PLATFORM over the default, xcb, which a Wayland session turns
// into wayland, then xcb. `source` tells where the choice came from.
struct PlatformChoice
{
    QByteArrayList names;
    QString source;
};

PlatformChoice chosenPlatforms(std::span<char *const> arguments)
{
    QByteArray chosen;
    QString source;
    if (const char *option = optionValue(arguments, "platform")) {
        chosen = option;
        source = QStringLiteral("-platform ") + QString::fromLocal8Bit(chosen);
    } else if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        chosen = qgetenv("QT_QPA_PLATFORM");
        source = QStringLiteral("QT_QPA_PLATFORM=") + QString::fromLocal8Bit(chosen);
    } else if (qgetenv("XDG_SESSION_TYPE") == "wayland") {
        chosen = "wayland;xcb";
        source = QStringLiteral("XDG_SESSION_TYPE=wayland");
    } else {
        chosen = "xcb";
        source = QStringLiteral("the default");
    }
    PlatformChoice choice {{}, source};
    for (const QByteArray &entry : chosen.split(';')) {
        const QByteArray name = entry.split(':').first().trimmed().toLower();
        if (!name.isEmpty())
            choice.names << name;
    }
    return choice;
}

// The platform names of the installed platform plugins, read from the
// plugins' metadata without loading them.
QByteArrayList installedPlatforms(std::span<char *const> arguments)
{
    QStringList folders;
    if (const char *option = optionValue(arguments, "platformpluginpath"))
        folders << QString::fromLocal8Bit(option);
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders << qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    for (const QString &path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    QByteArrayList names;
    for (const QString &folder : std::as_const(folders)) {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
        for (const QFileInfo &file : files) {
            if (!QLibrary::isLibrary(file.fileName()))
                continue;
            const QJsonObject metaData = QPluginLoader(file.filePath()).metaData();
            if (!metaData.value(QStringLiteral("IID"))
                     .toString()
                     .startsWith(QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
                continue;
            const QJsonArray keys = metaData.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
            for (const QJsonValue &key : keys)
                names << key.toString().toLower().toUtf8();
        }
    }
    return names;
}

// Why the xcb platform cannot start; none when its X display opens.
std::optional<QString> x11Problem(std::span<char *const> arguments)
{
    // Qt's xcb platform takes -display over $DISPLAY.
    const char *displayOption = optionValue(arguments, "display");
    const QByteArray display = displayOption ? QByteArray(displayOption) : qgetenv("DISPLAY");
    if (x11DisplayAccepts(display.constData()))
        return std::nullopt;
    const QString where = displayOption ? QStringLiteral("-display ") + QString::fromLocal8Bit(display)
        : display.isEmpty()             ? QStringLiteral("DISPLAY is not set")
                                        : QStringLiteral("DISPLAY=") + QString::fromLocal8Bit(display);
    return QStringLiteral("no X display could be opened (%1)").arg(where);
}

} // namespace

void prepare()
{
    // Programs started for the user get the environment without these.
    UserEnvironment::remember();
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

void setDisplayLossWork(std::function<void()> lastWork)
{
    std::lock_guard guard(displayLossMutex);
    displayLossWork = std::move(lastWork);
}

std::optional<QString> displayProblem(int argc, char **argv)
{
    const std::span<char *const> arguments(argv, std::size_t(argc));
    const PlatformChoice choice = chosenPlatforms(arguments);
    std::optional<QByteArrayList> installed;
    QStringList problems;
    for (const QByteArray &name : choice.names) {
        if (!installed)
            installed = installedPlatforms(arguments);
        if (!installed->contains(name)) {
            problems << QStringLiteral("Qt has no \"%1\" platform plugin (%2)").arg(QString::fromLocal8Bit(name), choice.source);
            continue;
        }
        if (name != "xcb")
            return std::nullopt; // offscreen, a Wayland compositor...: Qt's own to start
        const std::optional<QString> problem = x11Problem(arguments);
        if (!problem)
            return std::nullopt;
        problems << *problem;
    }
    if (problems.isEmpty())
        problems << QStringLiteral("no Qt platform is chosen (%1)").arg(choice.source);
    return QStringLiteral("Ombrix needs a graphical session: ") + problems.join(QStringLiteral("; "));
}

} // namespace ProcessSetup
