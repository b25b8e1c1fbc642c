#pragma once

#include "platform/core/notification_center.h"

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class X11Connection;

// Posts "didChangeScreenParameters" on a centre when the X server announces
// a change of its monitors or screen size (RandR events, or the root
// window's own resize for monitors set by clients), once for the events
// read together. Without an X server nothing is posted.
// Main thread only.
class DisplayConfigurationMonitor final : public QObject
{
    Q_OBJECT

public:
    static inline const QString didChangeScreenParameters = QStringLiteral("didChangeScreenParameters");

    explicit DisplayConfigurationMonitor(NotificationCenter &center = NotificationCenter::defaultCenter(), QObject *parent = nullptr);
    ~DisplayConfigurationMonitor() override;

    // The process's monitor, posting on the default centre; made on first use.
    static DisplayConfigurationMonitor &shared();

    // An X connection is open and watched.
    bool isWatching() const { return m_connection != nullptr; }

private:
    void readEvents();

    NotificationCenter &m_center;
    std::unique_ptr<X11Connection> m_connection;
    int m_randrEventBase = -1;
    QSocketNotifier *m_notifier = nullptr;
};
