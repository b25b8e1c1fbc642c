/*
 * Puts a recording program where a test wants it and reads back the files that its starts append
 * beside it. Nothing is cached: every query reads the files anew, so results grow as programs
 * start, and a file not there yet reads as no starts. The last class gives this process a signal
 * state that such a start should not show, and restores it afterwards.
 */
#include "tests/support/started_program.h"

#include "tests/support/build_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <pthread.h>

#include <cstring>
#include <ostream>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void PrintTo(const StartedSignals &started, std::ostream *out)
{
    const auto names = [](quint64 set) {
        std::string text;
        for (int number = 1; number <= 64; ++number) {
            // Signal n is bit n-1, so a set of 0x1000 is signal 13 and prints as PIPE. Numbers
            // without an abbreviation are printed as digits.
            if (!(set & (quint64(1) << (number - 1))))
                continue;
            const char *name = sigabbrev_np(number);
            text += (text.empty() ? "" : ",") + (name ? std::string(name) : std::to_string(number));
        }
        return text.empty() ? std::string("none") : text;
    };
    *out << "{ignored: " << names(started.ignored) << "; blocked: " << names(started.blocked) << "}";
}

StartedProgram::StartedProgram(const QString &path)
    : m_path(path)
{
    // QFile::copy() refuses to overwrite, so an older file at the path has to go first.
    QFile::remove(path);
    m_valid
        = QDir().mkpath(QFileInfo(path).absolutePath()) && QFile::copy(BuildTree::built(QStringLiteral(OMBRIX_STARTED_PROGRAM_PATH)), path);
}

StartedProgram::StartedProgram(const QString &path, bool valid)
    : m_path(path)
    , m_valid(valid)
{ }

StartedProgram StartedProgram::startedAs(const QString &path)
{
    return StartedProgram(path, true);
}

QStringList StartedProgram::arguments() const
{
    return QString::fromUtf8(readAll(m_path + QStringLiteral(".log"))).split(u'\n', Qt::SkipEmptyParts);
}

QList<StartedSignals> StartedProgram::starts() const
{
    QList<StartedSignals> starts;
    for (const QByteArray &line : readAll(m_path + QStringLiteral(".signals")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Skips the empty piece after the last newline. Both fields are hexadecimal without a
        // prefix, hence base 16.
        if (fields.size() == 2)
            starts.append({.ignored = fields[0].toULongLong(nullptr, 16), .blocked = fields[1].toULongLong(nullptr, 16)});
    }
    return starts;
}

bool StartedProgram::waitForStarts(qsizetype count, int timeoutMs) const
{
    // qWaitFor() keeps handling events between its checks, so a start that depends on this
    // thread's event loop can still happen.
    return QTest::qWaitFor([&] { return starts().size() >= count; }, timeoutMs);
}

SignalsNotToPassOn::SignalsNotToPassOn()
{
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGTERM);
    // Saves the previous mask as it adds the two signals, so the destructor can restore it whole
    // and not merely unblock them.
    pthread_sigmask(SIG_BLOCK, &endings, &m_mask);
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, &m_hangUp);
    sigaction(SIGPIPE, &ignore, &m_brokenPipe);
}

SignalsNotToPassOn::~SignalsNotToPassOn()
{
    // Restores the dispositions before the mask, the reverse of the constructor.
    sigaction(SIGPIPE, &m_brokenPipe, nullptr);
    sigaction(SIGHUP, &m_hangUp, nullptr);
    pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
}
