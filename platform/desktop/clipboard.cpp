#include "platform/desktop/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace Clipboard {

namespace {

// Counts clipboard changes from the first use on. The clipboard has no
// change count of its own, but tells us of every change, ours included.
class ChangeCounter final : public QObject
{
public:
    explicit ChangeCounter(QClipboard *clipboard)
        : QObject(clipboard)
    {
        connect(clipboard, &QClipboard::dataChanged, this, [this] { ++count; });
    }
    int count = 0;
};

ChangeCounter *counter()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return nullptr;
    // Owned by the clipboard, so it goes with the application.
    auto *existing = clipboard->findChild<ChangeCounter *>(QString(), Qt::FindDirectChildrenOnly);
    return existing ? existing : new ChangeCounter(clipboard);
}

} // namespace

bool copyFile(const QString &path)
{
    ChangeCounter *changes = counter();
    if (!changes)
        return false;
    const QUrl url = QUrl::fromLocalFile(path);
    auto *data = new QMimeData;
    data->setUrls({url});
    data->setText(path);
    QGuiApplication::clipboard()->setMimeData(data);
    const QMimeData *now = QGuiApplication::clipboard()->mimeData();
    return now && now->urls() == QList<QUrl> {url};
}

int changeCount()
{
    ChangeCounter *changes = counter();
    return changes ? changes->count : 0;
}

} // namespace Clipboard
