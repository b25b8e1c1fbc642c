/*
 * Accepts loopback connections, gathers each request until its blank line, and answers from the
 * route table by path. Everything runs from socket signals, so the owning thread needs a running
 * event loop. A route has to be in the table before its request is complete, because it is looked
 * up at that moment.
 */
#include "tests/support/loopback_http_server.h"

#include <QTcpSocket>

LoopbackHttpServer::LoopbackHttpServer()
{
    // No port is given, so the system picks a free one, which url() reads back.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, hence the loop.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (socket->property("answered").toBool())
                    return;
                // A request may arrive in pieces, so what came so far is kept on the socket until
                // the header end shows up.
                QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                socket->setProperty("request", request);
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->setProperty("answered", true);
                // "GET /a HTTP/1.1" splits into three parts and "/a" is the path; a line without a
                // space gives an empty path.
                const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
                answer(socket, line.size() >= 2 ? QString::fromLatin1(line[1]) : QString());
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LoopbackHttpServer::redirect(const QString &path, const QUrl &target)
{
    serve(path, Route {.status = 302, .headers = {{"Location", target.toEncoded()}}});
}

void LoopbackHttpServer::answer(QTcpSocket *socket, const QString &path)
{
    m_requests.append(path);
    const auto found = m_routes.constFind(path);
    const Route route = found != m_routes.cend() ? *found : Route {.status = 404, .body = "not found"};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + (route.status == 200 ? " OK" : " Other") + "\r\n";
    // A route can announce a length that differs from the body it sends.
    head += "Content-Length: " + QByteArray::number(route.contentLength.value_or(route.body.size())) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto &[name, value] : route.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket->write(head);
    switch (route.behaviour) {
    case Behaviour::answer:
        socket->write(route.body);
        socket->disconnectFromHost();
        break;
    case Behaviour::stall:
        // Integer division: of a 5-byte body, 2 bytes are sent.
        socket->write(route.body.left(route.body.size() / 2));
        socket->flush();
        break;
    case Behaviour::drop:
        socket->write(route.body.left(route.body.size() / 2));
        socket->flush();
        // abort() discards unsent data, so the flush before it hands over the half body first.
        socket->abort();
        break;
    }
}
