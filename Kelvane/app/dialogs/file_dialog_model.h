#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// A dialog that opens one file: Qt's own non-native one, which takes its
// keys itself. It ends once, with the file chosen or none; the
// DialogService shows it and hands its answer on. Main thread.
class FileDialogModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT FINAL)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT FINAL)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT FINAL)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finished FINAL)
    Q_PROPERTY(QUrl selectedUrl READ selectedUrl NOTIFY finished FINAL)

public:
    struct Request
    {
        QString title {};
        QString acceptLabel {}; // empty: Qt's own
        QUrl startFolder {}; // empty: Qt's choice
        QStringList nameFilters {}; // e.g. "MPEG-4 movie (*.mp4)"; empty: every file

        bool operator==(const Request &) const = default;
    };

    explicit FileDialogModel(const Request &request, QObject *parent = nullptr);

    const QString &title() const { return m_request.title; }
    const QString &acceptLabel() const { return m_request.acceptLabel; }
    const QUrl &startFolder() const { return m_request.startFolder; }
    const QStringList &nameFilters() const { return m_request.nameFilters; }

    bool isFinished() const { return m_finished; }
    // The file chosen; empty when cancelled.
    const QUrl &selectedUrl() const { return m_selectedUrl; }

    // Ends the dialog with `url` (an empty URL cancels).
    Q_INVOKABLE void accept(const QUrl &url);
    // Ends the dialog with the first of `urls` that is not empty (none
    // cancels): it opens one file.
    Q_INVOKABLE void acceptAll(const QList<QUrl> &urls);
    Q_INVOKABLE void cancel() { accept({}); }

Q_SIGNALS:
    // Emitted once, when the dialog ends.
    void finished();

private:
    Request m_request;
    bool m_finished = false;
    QUrl m_selectedUrl;
};
