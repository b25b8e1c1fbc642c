#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// One download the updater makes: https only (http only to this machine),
// never redirected to anything less, cut off when the server says nothing
// for `stallTimeout` or the whole transfer outlasts `deadline`, and refused
// the moment it grows past its size limit. The body goes to memory or to a
// file. Main thread; deleting the transfer cancels it without an answer.
class UpdateTransfer final : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 maximumBytes = 0; // more is refused
        std::optional<qint64> exactBytes {}; // anything else is refused
        std::chrono::milliseconds stallTimeout {30000};
        std::optional<std::chrono::milliseconds> deadline {};
    };
    // The error text (empty on success) and the body when it went to memory.
    using Done = std::function<void(const QString &error, const QByteArray &body)>;

    // Starts at once; `done` runs once, in a later turn. `sink`, when given,
    // must be open for writing and outlive the transfer.
    UpdateTransfer(QNetworkAccessManager &network, const QUrl &url, Limits limits, QFile *sink, Done done, QObject *parent = nullptr);
    ~UpdateTransfer() override;

private:
    void onReadyRead();
    void onFinished();
    void fail(const QString &error);
    void finish(const QString &error);

    QUrl m_url;
    Limits m_limits;
    QFile *m_sink = nullptr;
    Done m_done;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_deadline = nullptr;
    QByteArray m_body;
    qint64 m_received = 0;
    bool m_finished = false;
};
