#include "Kelvane/diagnostics/diagnostic_mode.h"

#include <QDir>
#include <QUuid>
#include <QtGlobal>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <thread>

namespace DiagnosticMode {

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

    std::binary_semaphore done(0);
    int status = 1;
    std::thread([&] {
        status = body();
        done.release();
    }).detach();
    done.acquire();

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

} // namespace DiagnosticMode
