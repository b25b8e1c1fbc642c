/*
 * Tracks running jobs by unique token, so overlapping jobs can end in any order and a signal goes
 * out only when the set stops or starts being empty.
 */
#include "Kelvane/clips/editor_export_activity.h"

EditorExportActivity::EditorExportActivity(QObject *parent)
    : QObject(parent)
{ }

EditorExportActivity &EditorExportActivity::shared()
{
    // Never destroyed: jobs may still end while the process winds down.
    static auto *instance = new EditorExportActivity;
    return *instance;
}

QUuid EditorExportActivity::begin()
{
    const bool wasActive = isActive();
    const QUuid token = QUuid::createUuid();
    m_operations.insert(token);
    if (!wasActive)
        emit isActiveChanged(true);
    return token;
}

void EditorExportActivity::end(const QUuid &token)
{
    // The erase count keeps an unknown token from announcing idle.
    if (m_operations.erase(token) > 0 && !isActive())
        emit isActiveChanged(false);
}
