#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// The folders a folder or save dialog browses: the folder shown, the
// subfolder picked in it, and a new folder made there. A folder dialog
// chooses the picked subfolder, else the folder shown. Main thread.
class FolderBrowserModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl folder READ folder NOTIFY folderChanged FINAL)
    // The folder's path as the user reads it.
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY folderChanged FINAL)
    // Empty at the top.
    Q_PROPERTY(QUrl parentFolder READ parentFolder NOTIFY folderChanged FINAL)
    // Empty: none; the folder shown is chosen.
    Q_PROPERTY(QUrl selectedFolder READ selectedFolder NOTIFY selectedFolderChanged FINAL)
    Q_PROPERTY(QUrl chosenFolder READ chosenFolder NOTIFY selectedFolderChanged FINAL)
    // The name field for a new folder is up.
    Q_PROPERTY(bool isNaming READ isNaming NOTIFY isNamingChanged FINAL)
    // Why the last name was refused; empty when it was not.
    Q_PROPERTY(QString newFolderError READ newFolderError NOTIFY newFolderErrorChanged FINAL)
    Q_PROPERTY(QString newFolderTitle READ newFolderTitle CONSTANT FINAL)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder CONSTANT FINAL)
    Q_PROPERTY(QString createTitle READ createTitle CONSTANT FINAL)

public:
    // Shows `startFolder`, or its nearest folder that exists, or the home
    // folder.
    explicit FolderBrowserModel(const QUrl &startFolder, QObject *parent = nullptr);

    const QUrl &folder() const { return m_folder; }
    QString folderPath() const { return m_folder.toLocalFile(); }
    QUrl parentFolder() const;
    const QUrl &selectedFolder() const { return m_selected; }
    const QUrl &chosenFolder() const { return m_selected.isEmpty() ? m_folder : m_selected; }
    bool isNaming() const { return m_naming; }
    const QString &newFolderError() const { return m_error; }
    static QString newFolderTitle() { return QStringLiteral("New Folder"); }
    static QString namePlaceholder() { return QStringLiteral("Folder name"); }
    static QString createTitle() { return QStringLiteral("Create"); }

    // Shows a folder, nothing picked; one that is no folder is ignored.
    Q_INVOKABLE void enter(const QUrl &folder);
    Q_INVOKABLE void goUp();
    // Picks a folder in the one shown; empty, or one elsewhere, picks none.
    Q_INVOKABLE void select(const QUrl &folder);

    // The name field comes up, empty of refusals; or goes.
    Q_INVOKABLE void startNaming();
    Q_INVOKABLE void stopNaming();
    // Escape in a dialog over this browser: ends the naming first; false
    // when nothing was being named, so the dialog itself goes.
    bool escapeNaming();
    // Makes the folder `name` in the folder shown and picks it. Refused,
    // with the reason in newFolderError: a name holding "/", "." and "..",
    // and one taken by anything there (never replaced). An empty name does
    // nothing.
    Q_INVOKABLE bool makeFolder(const QString &name);

Q_SIGNALS:
    void folderChanged();
    void selectedFolderChanged();
    void isNamingChanged();
    void newFolderErrorChanged();

private:
    void setError(const QString &error);

    QUrl m_folder;
    QUrl m_selected;
    bool m_naming = false;
    QString m_error;
};
