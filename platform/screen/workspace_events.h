#pragma once

#include "platform/core/notification_center.h"

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// The desktop's application events, the stand-in for the workspace's
// launch, quit and activation notifications, posted on a centre of their
// own. They come from X property changes on the root window: the window
// manager's client list (a process that gains its first window was
// launched, one that loses its last quit) and its active window (activation
// when the active window belongs to another process). Without an X server,
// or without a window manager that keeps these lists, nothing is posted;
// the game detector's poll catches what these events miss.
// Main thread only.
class WorkspaceEvents final : public QObject
{
    Q_OBJECT

public:
    static inline const QString didLaunchApplication = QStringLiteral("didLaunchApplication");
    static inline const QString didTerminateApplication = QStringLiteral("didTerminateApplication");
    static inline const QString didActivateApplication = QStringLiteral("didActivateApplication");

    explicit WorkspaceEvents(QObject *parent = nullptr);
    ~WorkspaceEvents() override;

    NotificationCenter &center() { return m_center; }

    // An X connection is open and watched.
    bool isWatching() const;

private:
    struct Watch;

    void readEvents();
    void handleChanges(bool clientsChanged);

    NotificationCenter m_center;
    std::unique_ptr<Watch> m_watch;
    QSocketNotifier *m_notifier = nullptr;
};
