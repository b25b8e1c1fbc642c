/*
 * Holds the picks of a dialog for several files, beside the browser model that lists them. Picks
 * change until acceptAll, where every way of ending arrives, copies the files taken into a list of
 * their own and signals once.
 */
#include "Kelvane/app/dialogs/files_dialog_model.h"

#include "Kelvane/app/dialogs/name_filters.h"

#include <algorithm>

// An empty start folder is replaced here, as the browser model would show the home folder for it.
FilesDialogModel::FilesDialogModel(const Request &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_files(new FilesBrowserModel(request.startFolder.isEmpty() ? QUrl::fromLocalFile(QStringLiteral("/")) : request.startFolder,
          NameFilters::firstPatterns(request.nameFilters), this))
{ }

QStringList FilesDialogModel::filterPatterns() const
{
    return NameFilters::firstPatterns(m_request.nameFilters);
}

void FilesDialogModel::pick(const QUrl &url, bool toggle, bool extend, const QList<QUrl> &order)
{
    if (m_finished || url.isEmpty())
        return;
    QList<QUrl> picked;
    const qsizetype from = order.indexOf(m_pickAnchor);
    const qsizetype to = order.indexOf(url);
    // If the anchor or url is not in order, a Shift pick falls through to a toggled or plain one.
    if (extend && from >= 0 && to >= 0) {
        picked = toggle ? m_picked : QList<QUrl>();
        // With order a, b, c, d and anchor b, extending to d picks b, c, d. The anchor stays, so
        // extending to a next picks a, b.
        for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i) {
            if (!picked.contains(order.at(i)))
                picked.append(order.at(i));
        }
    } else if (toggle) {
        picked = m_picked;
        if (!picked.removeOne(url))
            picked.append(url);
        m_pickAnchor = url;
    } else {
        picked = {url};
        m_pickAnchor = url;
    }
    if (picked == m_picked)
        return;
    m_picked = picked;
    Q_EMIT pickedUrlsChanged();
}

void FilesDialogModel::clearPicks()
{
    m_pickAnchor.clear();
    if (m_finished || m_picked.isEmpty())
        return;
    m_picked.clear();
    Q_EMIT pickedUrlsChanged();
}

void FilesDialogModel::acceptAll(const QList<QUrl> &urls)
{
    if (m_finished)
        return;
    m_finished = true;
    std::ranges::copy_if(urls, std::back_inserter(m_selectedUrls), [](const QUrl &url) { return !url.isEmpty(); });
    Q_EMIT finished();
}

bool FilesDialogModel::handleKey(int key)
{
    if (key != Qt::Key_Escape)
        return false;
    cancel();
    return true;
}
