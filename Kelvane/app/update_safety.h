#pragma once

#include <QObject>

// What the update-safety rule reports: whether anything is going on that a
// relaunch for an update would destroy. An update may install only while
// all three are false.
struct UpdateSafety
{
    Q_GADGET
    Q_PROPERTY(bool captureActive MEMBER captureActive)
    Q_PROPERTY(bool savingReplay MEMBER savingReplay)
    Q_PROPERTY(bool exportingClip MEMBER exportingClip)

public:
    bool captureActive = false; // capture is starting, running or recovering
    bool savingReplay = false; // a replay is being saved
    bool exportingClip = false; // a trimmed export or a post-save compression runs

    bool operator==(const UpdateSafety &) const = default;
};
