#pragma once

#include "Kelvane/app/dialogs/folder_browser_model.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// A save dialog of our own: the folder shown, the name typed and the file
// they stand for. (Qt's save dialog makes a typed name a path without a
// scheme, so a "#" in it starts a fragment, and saves nothing on Return.) It
// ends once, with the file or none; the DialogService shows it and hands its
// answer on. Main thread.
class SaveDialogModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT FINAL)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT FINAL)
    Q_PROPERTY(QString proposedName READ proposedName CONSTANT FINAL)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT FINAL)
    Q_PROPERTY(QStringList filterPatterns READ filterPatterns CONSTANT FINAL)
    Q_PROPERTY(FolderBrowserModel *folders READ folders CONSTANT FINAL)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished FINAL)
    Q_PROPERTY(QUrl selectedUrl READ selectedUrl NOTIFY finished FINAL)

public:
    struct Request
    {
        QString title {};
        QString acceptLabel {}; // empty: "Save"
        QUrl startFolder {}; // empty, or not there: its nearest folder, else home
        QString proposedName {}; // the name filled in first; empty: none
        QStringList nameFilters {}; // e.g. "MPEG-4 movie (*.mp4)"; empty: every file

        bool operator==(const Request &) const = default;
    };

    explicit SaveDialogModel(const Request &request, QObject *parent = nullptr);

    const QString &title() const { return m_request.title; }
    const QString &acceptLabel() const { return m_request.acceptLabel; }
    const QUrl &startFolder() const { return m_request.startFolder; }
    const QString &proposedName() const { return m_request.proposedName; }
    const QStringList &nameFilters() const { return m_request.nameFilters; }
    // The patterns of the first filter, which the list and a typed name
    // follow; empty: every file.
    QStringList filterPatterns() const;
    // The folder shown.
    FolderBrowserModel *folders() const { return m_folders; }
    // The name, first the one proposed; it no longer changes once finished.
    const QString &text() const { return m_text; }
    void setText(const QString &text);

    bool isFinished() const { return m_finished; }
    // The file chosen; empty when cancelled.
    const QUrl &selectedUrl() const { return m_selectedUrl; }

    // The file a typed name stands for. The name is taken in `folder` (a
    // path typed is taken as it reads); one that matches none of `patterns`
    // gets the first pattern's extension ("my clip" with "*.mp4" gives "my
    // clip.mp4"). Empty for an empty name or a folder that is no local one.
    static QUrl typedFile(const QUrl &folder, const QString &name, const QStringList &patterns);
    // Ends the dialog with the file `name` stands for in `folder` (see
    // typedFile, with this dialog's filter); false, and nothing happens,
    // when there is none or once finished.
    Q_INVOKABLE bool acceptName(const QUrl &folder, const QString &name);
    // Ends the dialog with `url` (an empty URL cancels).
    Q_INVOKABLE void accept(const QUrl &url);
    Q_INVOKABLE void cancel() { accept({}); }
    // Return saves the name typed in the folder shown; Escape cancels. While
    // a new folder is named, Return is its field's and Escape puts the field
    // away.
    bool handleKey(int key);

Q_SIGNALS:
    // Emitted once, when the dialog ends.
    void finished();
    void textChanged();

private:
    Request m_request;
    FolderBrowserModel *m_folders; // child
    QString m_text;
    bool m_finished = false;
    QUrl m_selectedUrl;
};
