#pragma once

#include <QObject>
#include <QUuid>

#include <set>

// Which trimmed exports and post-save compressions are still running. The
// update-safety rule reads isActive and holds updates back while anything is
// registered, so an install never pulls a library out from under a running
// encode. Nothing is persisted: a new process starts idle.
//
// Main thread only.
class EditorExportActivity final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged FINAL)

public:
    explicit EditorExportActivity(QObject *parent = nullptr);

    // The one registry of the process, made on first use.
    static EditorExportActivity &shared();

    // Registers one running job; the token is given back to end() when the
    // job is over, however it ended.
    QUuid begin();
    // Unregisters a job. A token that is not registered (never was, or was
    // ended already) changes nothing.
    void end(const QUuid &token);

    bool isActive() const { return !m_operations.empty(); }

signals:
    void isActiveChanged(bool isActive);

private:
    std::set<QUuid> m_operations;
};
