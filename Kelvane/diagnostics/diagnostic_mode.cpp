#include "Kelvane/diagnostics/diagnostic_mode.h"

#include "Kelvane/diagnostics/temporary_files.h"

#include <QDir>
#include <QUuid>
#include <QtGlobal>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <semaphore>
#include <thread>
#include <unistd.h>

namespace DiagnosticMode {

namespace {

// How long the clean-up after a signal waits for a clip being written; a
// write stuck on a hung disk must not keep the process alive.
constexpr std::chrono::seconds writePatience(3);

TemporaryFiles &temporaryFiles()
{
    static TemporaryFiles files;
    return files;
}

// The signal's clean-up ends the process; the calling thread waits for that.
[[noreturn]] void awaitSignalEnd()
{
    for (;;)
        ::pause();
}

// SIGINT and SIGTERM, except one the process was started with ignored (a
// background job of a shell keeps ignoring SIGINT).
sigset_t endingSignals()
{
    sigset_t endings;
    sigemptyset(&endings);
    for (const int number : {SIGINT, SIGTERM}) {
        struct sigaction current = {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&endings, number);
    }
    return endings;
}

// On a thread of its own: waits for one of `endings`, removes the mode's
// files on this ordinary thread, then dies by the signal so that the parent
// sees the usual status.
void endOnSignal(sigset_t endings)
{
    int number = 0;
    while (sigwait(&endings, &number) != 0) { }
    temporaryFiles().removeAll(writePatience);

    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(number);
    ::_exit(128 + number);
}

} // namespace

void quietStandardError()
{
    av_log_set_level(AV_LOG_QUIET);
    // libva prints its driver probing unless told not to.
    setenv("LIBVA_MESSAGING_LEVEL", "0", 1);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

void runAndExit(Output output, std::function<int()> body)
{
    if (output == Output::unbuffered)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    quietStandardError();

    // Blocked before any other thread exists, so that every thread of the
    // mode inherits the mask and only endOnSignal() takes these signals.
    const sigset_t endings = endingSignals();
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    std::thread(endOnSignal, endings).detach();

    std::binary_semaphore done(0);
    int status = 1;
    std::thread([&] {
        status = body();
        done.release();
    }).detach();
    done.acquire();
    // A signal's clean-up has begun; it ends the process with that signal.
    if (temporaryFiles().isClosed())
        awaitSignalEnd();

    std::fflush(stdout);
    // Capture and encoder threads a mode started may still be winding down;
    // ending without static destructors keeps them from racing the exit.
    std::_Exit(status);
}

void printLine(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void printLine(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    printLine(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

QString Checks::line(const QString &name, bool passed, const QString &detail)
{
    QString text = (passed ? QStringLiteral("[  ok  ] ") : QStringLiteral("[ FAIL ] ")) + name;
    if (!detail.isEmpty())
        text += QStringLiteral(" \u2014 ") + detail;
    return text;
}

void Checks::check(const QString &name, bool passed, const QString &detail)
{
    printLine(line(name, passed, detail));
    if (!passed)
        ++m_failures;
}

QString temporaryClipPath(std::string_view prefix)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return QDir::tempPath() + u'/' + QString::fromUtf8(prefix.data(), qsizetype(prefix.size())) + uuid + QStringLiteral(".mp4");
}

std::expected<void, ClipWriter::WriterError> writeTemporaryClip(const ReplaySnapshot &snapshot, const QString &path)
{
    std::expected<void, ClipWriter::WriterError> written;
    if (!temporaryFiles().create(path, [&] { written = ClipWriter().write(snapshot, path); }))
        awaitSignalEnd();
    return written;
}

void removeTemporaryClip(const QString &path)
{
    temporaryFiles().remove(path);
}

} // namespace DiagnosticMode
