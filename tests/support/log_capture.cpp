/*
 * Swaps in a Qt message handler while an object lives and stores each message in one file-wide
 * vector, which the accessors filter by category. The vector and the saved handler belong to the
 * whole process, so the lives of two captures must not overlap.
 */
#include "tests/support/log_capture.h"

#include <QLoggingCategory>

#include <cstring>
#include <mutex>

namespace {

std::mutex mutex;
std::vector<LogCapture::Line> captured; // guarded by mutex
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    std::lock_guard lock(mutex);
    // The context's category may be null, and QByteArray copies the name, so the stored line does
    // not depend on the caller's pointer.
    captured.push_back({type, QByteArray(context.category ? context.category : ""), text});
}

} // namespace

LogCapture::LogCapture()
{
    {
        std::lock_guard lock(mutex);
        captured.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("app.kelvane.Kelvane.*=true"));
    previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}

std::vector<LogCapture::Line> LogCapture::lines(const char *category) const
{
    std::lock_guard lock(mutex);
    std::vector<Line> result;
    for (const Line &line : captured) {
        if (line.category == category)
            result.push_back(line);
    }
    return result;
}

std::vector<QString> LogCapture::texts(const char *category) const
{
    std::vector<QString> result;
    for (const Line &line : lines(category))
        result.push_back(line.text);
    return result;
}
