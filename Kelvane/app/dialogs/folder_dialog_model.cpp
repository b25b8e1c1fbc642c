/*
 * Ends a folder choice once: the first accept or cancel stores its answer before signalling, and
 * later ones are ignored. Escape and Return are first checked against the browser's naming state,
 * and only then end the dialog.
 */
#include "Kelvane/app/dialogs/folder_dialog_model.h"

FolderDialogModel::FolderDialogModel(const Request &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_folders(new FolderBrowserModel(request.startFolder, this))
{ }

void FolderDialogModel::accept(const QUrl &url)
{
    if (m_finished)
        return;
    m_finished = true;
    m_selectedUrl = url;
    Q_EMIT finished();
}

bool FolderDialogModel::handleKey(int key)
{
    if (key == Qt::Key_Escape) {
        if (!m_folders->escapeNaming())
            cancel();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !m_folders->isNaming()) {
        accept(m_folders->chosenFolder());
        return true;
    }
    return false;
}
