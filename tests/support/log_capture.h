#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// Collects the log lines written while it lives (from any thread), with all
// levels of the program's categories enabled, so tests can assert on the
// exact texts and levels.
class LogCapture final
{
public:
    struct Line
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Lines of one category ("app.kelvane.Kelvane.ReplayBuffer"), oldest first.
    std::vector<Line> lines(const char *category) const;
    std::vector<QString> texts(const char *category) const;
};
