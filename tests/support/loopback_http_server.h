#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <optional>

// A small HTTP/1.1 server on 127.0.0.1 for updater tests: each path answers
// as its route says, including the ways a real server misbehaves. One
// request per connection. Main thread.
class LoopbackHttpServer final : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour {
        answer, // status, headers and the whole body
        stall, // headers and half the body, then silence with the connection open
        drop, // headers and half the body, then the connection closes
    };
    struct Route
    {
        int status = 200;
        QByteArray body {};
        Behaviour behaviour = Behaviour::answer;
        QList<QPair<QByteArray, QByteArray>> headers {};
        std::optional<qint64> contentLength {}; // the header's value; none: the body's size
    };

    LoopbackHttpServer();

    QUrl url(const QString &path) const;
    void serve(const QString &path, Route route) { m_routes.insert(path, std::move(route)); }
    void serve(const QString &path, const QByteArray &body) { serve(path, Route {.body = body}); }
    // A 302 to `target`.
    void redirect(const QString &path, const QUrl &target);

    // The paths asked for, in order.
    const QList<QString> &requests() const { return m_requests; }

private:
    void answer(QTcpSocket *socket, const QString &path);

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QList<QString> m_requests;
};
