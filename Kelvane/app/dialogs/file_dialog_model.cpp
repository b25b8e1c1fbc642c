/*
 * Ends a file dialog once, storing the URL before the signal so that slots can read it.
 */
#include "Kelvane/app/dialogs/file_dialog_model.h"

#include <algorithm>

FileDialogModel::FileDialogModel(const Request &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
{ }

void FileDialogModel::accept(const QUrl &url)
{
    if (m_finished)
        return;
    m_finished = true;
    m_selectedUrl = url;
    Q_EMIT finished();
}

void FileDialogModel::acceptAll(const QList<QUrl> &urls)
{
    // An empty URL followed by a and b gives a.
    const auto first = std::ranges::find_if(urls, [](const QUrl &url) { return !url.isEmpty(); });
    accept(first == urls.end() ? QUrl() : *first);
}
