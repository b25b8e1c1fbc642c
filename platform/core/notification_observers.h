#pragma once

#include "platform/core/notification_center.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// Holds notification registrations and removes them all when it goes away.
// Actions run on the main thread: at once when the notification is posted
// there, in the next turn of the main loop when it is posted elsewhere.
// Created, used and destroyed on the main thread.
class NotificationObservers final
{
public:
    explicit NotificationObservers(NotificationCenter &center = NotificationCenter::defaultCenter());
    ~NotificationObservers();

    NotificationObservers(const NotificationObservers &) = delete;
    NotificationObservers &operator=(const NotificationObservers &) = delete;

    // Runs `action` for every notification named `name`; from `sender` only
    // when one is given.
    void observe(const QString &name, const QObject *sender, std::function<void()> action);
    void observe(const QString &name, std::function<void()> action) { observe(name, nullptr, std::move(action)); }

    std::size_t count() const { return m_tokens.size(); }

private:
    NotificationCenter &m_center;
    QObject m_context; // lives on the main thread; actions are delivered to it
    std::vector<QMetaObject::Connection> m_tokens;
};
