/*
 * Fetches one URL into memory, or into a file when a sink is given, and reports through the done
 * callback. The constructor starts the request, onReadyRead counts and stores the bytes as they
 * come, and onFinished decides whether the result is acceptable. Problems go through fail, which
 * stops the reply, and both outcomes end in finish, which answers in a later turn of the event
 * loop. m_finished makes late signals harmless, and deleting the transfer before the answer drops
 * it.
 */
#include "platform/updates/update_transfer.h"

#include "platform/updates/update_feed.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

constexpr int redirectLimit = 5;

// Leaves out user name, password and query, which can carry credentials, because the text ends up
// in error messages.
QString describe(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

} // namespace

UpdateTransfer::UpdateTransfer(QNetworkAccessManager &network, const QUrl &url, Limits limits, QFile *sink, Done done, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_limits(limits)
    , m_sink(sink)
    , m_done(std::move(done))
{
    if (!UpdateFeed::isFetchable(url)) {
        // Put off so that the constructor returns before the failure is handled; the timer is
        // bound to this object and dies with it.
        QTimer::singleShot(0, this, [this] { finish(QStringLiteral("%1 is not an https address.").arg(describe(m_url))); });
        return;
    }
    QNetworkRequest request(url);
    // Every redirect is looked at below; none may lead to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(redirectLimit);
    // This timeout starts again whenever data moves, so it catches a stalled connection but not a
    // slow one. The optional deadline below bounds the whole transfer, redirects included.
    request.setTransferTimeout(int(limits.stallTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    m_reply = network.get(request);
    m_reply->setParent(this);
    // Under this policy Qt follows a redirect only after redirectAllowed is emitted; a refused
    // target aborts the reply instead.
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
        if (UpdateFeed::isFetchable(target))
            Q_EMIT m_reply->redirectAllowed();
        else
            fail(QStringLiteral("%1 redirects to %2, which is not an https address.").arg(describe(m_url), describe(target)));
    });
    // Refuses an oversized body as soon as its length is announced. The header may be missing, so
    // onReadyRead counts the real bytes as well.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > m_limits.maximumBytes)
            fail(QStringLiteral("%1 is larger than expected.").arg(describe(m_url)));
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateTransfer::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateTransfer::onFinished);
    if (limits.deadline) {
        m_deadline = new QTimer(this);
        m_deadline->setSingleShot(true);
        connect(m_deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("%1 took too long to download.").arg(describe(m_url))); });
        m_deadline->start(*limits.deadline);
    }
}

UpdateTransfer::~UpdateTransfer()
{
    // Set before the abort, which can emit finished at once; onFinished then returns without
    // touching a transfer that is being destroyed.
    m_finished = true;
    if (m_reply)
        m_reply->abort();
}

void UpdateTransfer::onReadyRead()
{
    if (m_finished || !m_reply)
        return;
    const QByteArray chunk = m_reply->readAll();
    // Counted before storing: with a limit of 100 and 60 bytes received, a chunk of 50 makes 110
    // and fails, and none of that chunk is kept.
    m_received += chunk.size();
    if (m_received > m_limits.maximumBytes) {
        fail(QStringLiteral("%1 is larger than expected.").arg(describe(m_url)));
        return;
    }
    if (m_sink) {
        if (m_sink->write(chunk) != chunk.size())
            fail(QStringLiteral("The download could not be stored: ") + m_sink->errorString());
    } else {
        m_body += chunk;
    }
}

void UpdateTransfer::onFinished()
{
    if (m_finished || !m_reply)
        return;
    // Takes what is still unread in the reply. This can fail the transfer itself, hence the second
    // look at the flag.
    onReadyRead();
    if (m_finished)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Looked at before the reply's error, since Qt reports a 404 as an error too and the status
    // says more. Other success codes, such as 206 for partial content, are refused as well.
    if (status.isValid() && status.toInt() != 200) {
        fail(QStringLiteral("%1 could not be downloaded (HTTP status %2).").arg(describe(m_url)).arg(status.toInt()));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        // The transfer's own aborts run with m_finished set and do not get this far, so a
        // cancelled reply here means the stall timeout.
        const QString reason = m_reply->error() == QNetworkReply::OperationCanceledError ? QStringLiteral("the server stopped answering")
                                                                                         : m_reply->errorString();
        fail(QStringLiteral("%1 could not be downloaded: %2.").arg(describe(m_url), reason));
        return;
    }
    if (!status.isValid()) {
        fail(QStringLiteral("%1 could not be downloaded: no HTTP answer.").arg(describe(m_url)));
        return;
    }
    // The maximum catches a body that is too long; this also catches one that ended early.
    if (m_limits.exactBytes && m_received != *m_limits.exactBytes) {
        fail(QStringLiteral("%1 is %2 bytes long instead of %3.").arg(describe(m_url)).arg(m_received).arg(*m_limits.exactBytes));
        return;
    }
    // QFile buffers writes, so a full disk may show only here; success must not be reported
    // before.
    if (m_sink && !m_sink->flush()) {
        fail(QStringLiteral("The download could not be stored: ") + m_sink->errorString());
        return;
    }
    finish({});
}

void UpdateTransfer::fail(const QString &error)
{
    if (m_finished)
        return;
    if (m_reply) {
        // Aborting emits finished at once; the flag keeps it from answering twice.
        m_finished = true;
        m_reply->abort();
        // Cleared again because finish does nothing while the flag is set, and the error would be
        // lost.
        m_finished = false;
    }
    finish(error);
}

void UpdateTransfer::finish(const QString &error)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_deadline)
        m_deadline->stop();
    // Answer in a later turn: the receiver may delete this transfer.
    QTimer::singleShot(0, this, [this, error] {
        // The callback is moved out before the call, so it cannot run twice and outlives this
        // object if the receiver deletes it. The body is empty after an error or when a sink took
        // the data.
        if (m_done)
            std::exchange(m_done, {})(error, error.isEmpty() ? m_body : QByteArray());
    });
}
