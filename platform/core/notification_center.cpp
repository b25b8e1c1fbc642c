/*
 * Relays posts as a Qt signal; the default centre belongs to the thread that first asks for it.
 */
#include "platform/core/notification_center.h"

NotificationCenter::NotificationCenter(QObject *parent)
    : QObject(parent)
{ }

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const QString &name, const QObject *sender)
{
    Q_EMIT posted(name, sender);
}
