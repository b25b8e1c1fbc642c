/*
 * Turns a typed name into a local file URL and ends the dialog once, with that or with an empty
 * URL. Return sends the current text and the shown folder through acceptName, typedFile and
 * accept; a name that gives no file leaves the dialog open.
 */
#include "Kelvane/app/dialogs/save_dialog_model.h"

#include "Kelvane/app/dialogs/name_filters.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

SaveDialogModel::SaveDialogModel(const Request &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_folders(new FolderBrowserModel(request.startFolder, this))
    , m_text(request.proposedName)
{ }

QStringList SaveDialogModel::filterPatterns() const
{
    return NameFilters::firstPatterns(m_request.nameFilters);
}

void SaveDialogModel::setText(const QString &text)
{
    if (m_finished || text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

QUrl SaveDialogModel::typedFile(const QUrl &folder, const QString &name, const QStringList &patterns)
{
    if (name.trimmed().isEmpty() || !folder.isLocalFile())
        return {};
    // An absolute name replaces the folder here. Cleaning comes before the pattern test, so the
    // test sees the final file name.
    QString path = QDir::cleanPath(QDir(folder.toLocalFile()).filePath(name));
    const QString fileName = QFileInfo(path).fileName();
    const bool matches = std::ranges::any_of(patterns, [&](const QString &pattern) {
        return QDir::match(pattern, fileName); // without regard to case
    });
    // Only a first pattern starting with "*." can lend its extension; mid(1) drops the star, so
    // "*.mp4" adds ".mp4".
    if (!matches && !patterns.isEmpty() && patterns.constFirst().startsWith(QStringLiteral("*.")))
        path += patterns.constFirst().mid(1);
    return QUrl::fromLocalFile(path);
}

bool SaveDialogModel::acceptName(const QUrl &folder, const QString &name)
{
    if (m_finished)
        return false;
    const QUrl file = typedFile(folder, name, filterPatterns());
    if (file.isEmpty())
        return false;
    accept(file);
    return true;
}

void SaveDialogModel::accept(const QUrl &url)
{
    if (m_finished)
        return;
    // Set before the signal, so a slot that accepts again changes nothing.
    m_finished = true;
    m_selectedUrl = url;
    Q_EMIT finished();
}

bool SaveDialogModel::handleKey(int key)
{
    if (key == Qt::Key_Escape) {
        if (!m_folders->escapeNaming())
            cancel();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !m_folders->isNaming()) {
        acceptName(m_folders->folder(), m_text);
        return true;
    }
    return false;
}
