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
    const bool naming = m_folders->isNaming();
    if (key == Qt::Key_Escape) {
        if (naming)
            m_folders->stopNaming();
        else
            cancel();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !naming) {
        accept(m_folders->chosenFolder());
        return true;
    }
    return false;
}
