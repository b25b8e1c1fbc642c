/*
 * Connects each observed name to the centre's one signal, filters inside the connected lambda, and
 * keeps the connection handles for the destructor to cut.
 */
#include "platform/core/notification_observers.h"

NotificationObservers::NotificationObservers(NotificationCenter &center)
    : m_center(center)
{ }

NotificationObservers::~NotificationObservers()
{
    for (const auto &token : m_tokens)
        QObject::disconnect(token);
}

void NotificationObservers::observe(const QString &name, const QObject *sender, std::function<void()> action)
{
    // With m_context as receiver, a post from another thread is queued to its thread.
    m_tokens.push_back(QObject::connect(&m_center, &NotificationCenter::posted, &m_context,
        [name, sender, action = std::move(action)](const QString &posted, const QObject *from) {
            if (posted != name || (sender && from != sender))
                return;
            action();
        }));
}
