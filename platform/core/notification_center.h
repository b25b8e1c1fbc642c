#pragma once

#include <QObject>
#include <QString>

// An in-process notification centre: named notifications with an optional
// sender, posted from any thread and delivered to observers on the thread of
// the observer's context object (the main thread for everything observable).
// There is one default centre; other centres (the desktop's application
// launch and quit events, for example) are further instances.
class NotificationCenter final : public QObject
{
    Q_OBJECT

public:
    explicit NotificationCenter(QObject *parent = nullptr);

    // The process's default centre; lives on the main thread.
    static NotificationCenter &defaultCenter();

    void post(const QString &name, const QObject *sender = nullptr);

Q_SIGNALS:
    void posted(const QString &name, const QObject *sender);
};
