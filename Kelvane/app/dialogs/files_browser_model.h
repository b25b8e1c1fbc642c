#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

// What an open-files dialog lists: the folder shown, its subfolders, and
// the files its filter takes. A file that is an application (a desktop
// entry or a Steam app manifest) is listed by the application's name with
// its icon, as the Games pane names applications, never by the name of its
// file; any other file by its name. Folders come first, then files, each in
// the order file browsers use. The folder is read on a utility thread; a
// listing of a folder no longer shown is dropped. Main thread.
class FilesBrowserModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QUrl folder READ folder NOTIFY folderChanged FINAL)
    // Empty at the top.
    Q_PROPERTY(QUrl parentFolder READ parentFolder NOTIFY folderChanged FINAL)
    // The folder is being read; the rows are still the last folder's.
    Q_PROPERTY(bool isListing READ isListing NOTIFY isListingChanged FINAL)

public:
    struct Entry
    {
        QUrl url {};
        QString name {}; // what the row shows: an application's name, else the file's
        QString fileName {};
        bool isFolder = false;
        QUrl icon {}; // an application's icon (an image URL, GameIconProvider::namedIcon); empty for other entries

        bool operator==(const Entry &) const = default;
    };

    enum Role { urlRole = Qt::UserRole + 1, nameRole, fileNameRole, isFolderRole, iconRole };

    // Shows `startFolder`, or its nearest folder that exists, or the home
    // folder. `patterns` ("*.desktop") choose the files; none: every file.
    FilesBrowserModel(const QUrl &startFolder, const QStringList &patterns, QObject *parent = nullptr);
    ~FilesBrowserModel() override;

    // The entries of `folder` as the dialog lists them: visible subfolders
    // and the visible files one of `patterns` takes (without regard to
    // case), links followed. Reads each file that may be an application.
    // Any thread.
    static QList<Entry> list(const QString &folder, const QStringList &patterns);

    const QUrl &folder() const { return m_folder; }
    QUrl parentFolder() const;
    bool isListing() const { return m_listing != 0; }
    const QList<Entry> &entries() const { return m_entries; }

    // Shows a folder; one that is no folder is ignored.
    Q_INVOKABLE void enter(const QUrl &folder);
    Q_INVOKABLE void goUp();
    // The files listed, in the list's order, without the folders: the run
    // a Shift-click picks from.
    Q_INVOKABLE QList<QUrl> files() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void folderChanged();
    void isListingChanged();
    // The rows now show the folder shown.
    void listed();

private:
    void startListing();

    QUrl m_folder;
    QStringList m_patterns;
    QList<Entry> m_entries;
    // The listing under way (0: none); a later one supersedes it.
    std::uint64_t m_listing = 0;
    std::uint64_t m_lastListing = 0;
};
