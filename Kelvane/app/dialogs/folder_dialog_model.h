#pragma once

#include "Kelvane/app/dialogs/folder_browser_model.h"

#include <QObject>
#include <QString>
#include <QUrl>

// A folder dialog of our own: its title and message, the folders it browses
// and the folder chosen (the one picked, else the one shown). It ends once,
// with a folder or none; the DialogService shows it and hands its answer on.
// Main thread.
class FolderDialogModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString message READ message CONSTANT FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT FINAL)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT FINAL)
    Q_PROPERTY(FolderBrowserModel *folders READ folders CONSTANT FINAL)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished FINAL)
    Q_PROPERTY(QUrl selectedUrl READ selectedUrl NOTIFY finished FINAL)

public:
    struct Request
    {
        QString title {};
        QString message {}; // a line below the title; empty: none
        QString acceptLabel {}; // empty: "Choose"
        QUrl startFolder {}; // empty, or not there: its nearest folder, else home

        bool operator==(const Request &) const = default;
    };

    explicit FolderDialogModel(const Request &request, QObject *parent = nullptr);

    const QString &title() const { return m_request.title; }
    const QString &message() const { return m_request.message; }
    const QString &acceptLabel() const { return m_request.acceptLabel; }
    const QUrl &startFolder() const { return m_request.startFolder; }
    // The folder shown, the one picked and a new folder.
    FolderBrowserModel *folders() const { return m_folders; }

    bool isFinished() const { return m_finished; }
    // The folder chosen; empty when cancelled.
    const QUrl &selectedUrl() const { return m_selectedUrl; }

    // Ends the dialog with `url` (an empty URL cancels).
    Q_INVOKABLE void accept(const QUrl &url);
    Q_INVOKABLE void cancel() { accept({}); }
    // Return chooses (unless a new folder is being named: its field takes
    // it); Escape puts the name field away, else cancels.
    bool handleKey(int key);

Q_SIGNALS:
    // Emitted once, when the dialog ends.
    void finished();

private:
    Request m_request;
    FolderBrowserModel *m_folders; // child
    bool m_finished = false;
    QUrl m_selectedUrl;
};
