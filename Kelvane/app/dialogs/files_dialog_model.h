#pragma once

#include "Kelvane/app/dialogs/files_browser_model.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// A dialog that opens several files at once (Qt's non-native one takes a
// single file): the folder it lists, the files picked so far and the ones
// taken. It ends once, with the files taken or none; the DialogService
// shows it and hands its answer on. Main thread.
class FilesDialogModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT FINAL)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT FINAL)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT FINAL)
    Q_PROPERTY(QStringList filterPatterns READ filterPatterns CONSTANT FINAL)
    Q_PROPERTY(FilesBrowserModel *files READ files CONSTANT FINAL)
    Q_PROPERTY(QList<QUrl> pickedUrls READ pickedUrls NOTIFY pickedUrlsChanged FINAL)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished FINAL)
    Q_PROPERTY(QUrl selectedUrl READ selectedUrl NOTIFY finished FINAL)
    Q_PROPERTY(QList<QUrl> selectedUrls READ selectedUrls NOTIFY finished FINAL)

public:
    struct Request
    {
        QString title {};
        QString acceptLabel {}; // empty: "Open"
        QUrl startFolder {}; // empty: the top folder
        QStringList nameFilters {}; // e.g. "Applications (*.desktop)"; empty: every file

        bool operator==(const Request &) const = default;
    };

    explicit FilesDialogModel(const Request &request, QObject *parent = nullptr);

    const QString &title() const { return m_request.title; }
    const QString &acceptLabel() const { return m_request.acceptLabel; }
    const QUrl &startFolder() const { return m_request.startFolder; }
    const QStringList &nameFilters() const { return m_request.nameFilters; }
    // The patterns of the first filter, which the list shows; empty: every
    // file.
    QStringList filterPatterns() const;
    // The folder shown and what it lists: its subfolders and the files the
    // first filter takes, an application by its name and icon.
    FilesBrowserModel *files() const { return m_files; }

    // The files picked so far, in the order picked. A plain pick takes only
    // `url`; `toggle` (Ctrl) adds or removes it; `extend` (Shift) takes the
    // run of `order` from the last plain or toggled pick to `url`. Ignored
    // once finished.
    const QList<QUrl> &pickedUrls() const { return m_picked; }
    Q_INVOKABLE void pick(const QUrl &url, bool toggle, bool extend, const QList<QUrl> &order);
    Q_INVOKABLE bool isPicked(const QUrl &url) const { return m_picked.contains(url); }
    Q_INVOKABLE void clearPicks();

    bool isFinished() const { return m_finished; }
    // Every file taken, in the dialog's order; empty when cancelled.
    const QList<QUrl> &selectedUrls() const { return m_selectedUrls; }
    // The first of them.
    QUrl selectedUrl() const { return m_selectedUrls.value(0); }

    // Ends the dialog with the files picked (none: cancelled).
    Q_INVOKABLE void acceptPicked() { acceptAll(m_picked); }
    // Ends the dialog with `urls`, empty entries left out (none cancels).
    Q_INVOKABLE void acceptAll(const QList<QUrl> &urls);
    // Ends the dialog with `url` alone (an empty URL cancels).
    Q_INVOKABLE void accept(const QUrl &url) { acceptAll({url}); }
    Q_INVOKABLE void cancel() { acceptAll({}); }
    // Escape cancels; the list has no popup to take it. Return is the
    // list's own.
    bool handleKey(int key);

Q_SIGNALS:
    // Emitted once, when the dialog ends.
    void finished();
    void pickedUrlsChanged();

private:
    Request m_request;
    FilesBrowserModel *m_files; // child
    QList<QUrl> m_picked;
    QUrl m_pickAnchor;
    bool m_finished = false;
    QList<QUrl> m_selectedUrls;
};
