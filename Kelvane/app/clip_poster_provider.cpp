#include "Kelvane/app/clip_poster_provider.h"

#include "Kelvane/clips/clip_store.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

// The responses not finished yet, and all that still exist. Whoever takes
// a waiting one out finishes it, once: the store's answer, the store going,
// or the provider going.
struct ClipPosterProvider::Pending
{
    std::mutex mutex;
    QSet<QQuickImageResponse *> waiting;
    QSet<QQuickImageResponse *> live;

    void add(QQuickImageResponse *response)
    {
        const std::lock_guard lock(mutex);
        waiting.insert(response);
        live.insert(response);
    }
    void gone(QQuickImageResponse *response)
    {
        const std::lock_guard lock(mutex);
        waiting.remove(response);
        live.remove(response);
    }
    bool take(QQuickImageResponse *response)
    {
        const std::lock_guard lock(mutex);
        return waiting.remove(response);
    }
    bool isLive(QQuickImageResponse *response)
    {
        const std::lock_guard lock(mutex);
        return live.contains(response);
    }
    // Main thread: every waiting response finishes without a poster, and
    // those the engine no longer listens to (it went) are deleted.
    void settleAll();
};

namespace {

// Lives on the main thread from its first moment, so the store's answer and
// a late deletion both land there, whatever became of the loading thread.
class PosterResponse final : public QQuickImageResponse
{
public:
    PosterResponse(const QSize &requestedSize, double radius, std::shared_ptr<ClipPosterProvider::Pending> pending)
        : m_requestedSize(requestedSize)
        , m_radius(radius)
        , m_pending(std::move(pending))
        , m_ownReceivers(receivers(SIGNAL(finished())))
    {
        moveToThread(QCoreApplication::instance()->thread());
        m_pending->add(this);
    }

    ~PosterResponse() override { m_pending->gone(this); }

    // The engine listened and no longer does: it went, and will not delete it.
    // (The base class listens to its own signal, so only others count.)
    bool isAbandoned() const { return m_listened && receivers(SIGNAL(finished())) <= m_ownReceivers; }

    // The poster is cut and rounded on the loading thread that asks for it.
    QQuickTextureFactory *textureFactory() const override
    {
        if (m_poster.isNull())
            return nullptr;
        return QQuickTextureFactory::textureFactoryForImage(ClipPosterProvider::fitted(m_poster, m_requestedSize, m_radius));
    }

    // Main thread, once. The engine deletes a response once it has heard
    // it finish; when the engine went meanwhile (it listened, and no longer
    // does), nobody else will, so the response goes at once.
    void finish(const QImage &poster)
    {
        m_poster = poster;
        if (isAbandoned()) {
            delete this;
            return;
        }
        Q_EMIT finished();
    }

protected:
    // The engine listens right after asking, on its loading thread.
    void connectNotify(const QMetaMethod &signal) override
    {
        if (signal == QMetaMethod::fromSignal(&QQuickImageResponse::finished))
            m_listened = true;
    }

    // The engine's loading thread went: a finish it had not heard yet is
    // lost with it, and nobody would delete this response. Checked on the
    // main thread, after whatever the engine posted here before going.
    void disconnectNotify(const QMetaMethod &signal) override
    {
        if (signal != QMetaMethod::fromSignal(&QQuickImageResponse::finished))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isAbandoned())
                    delete this;
            },
            Qt::QueuedConnection);
    }

private:
    const QSize m_requestedSize;
    const double m_radius;
    QImage m_poster;
    std::atomic<bool> m_listened = false;
    const std::shared_ptr<ClipPosterProvider::Pending> m_pending;
    const int m_ownReceivers;
};

} // namespace

void ClipPosterProvider::Pending::settleAll()
{
    QSet<QQuickImageResponse *> unfinished;
    QSet<QQuickImageResponse *> all;
    {
        const std::lock_guard lock(mutex);
        unfinished = std::exchange(waiting, {});
        all = live;
    }
    for (QQuickImageResponse *response : unfinished)
        static_cast<PosterResponse *>(response)->finish({});
    for (QQuickImageResponse *response : all) {
        if (isLive(response) && static_cast<PosterResponse *>(response)->isAbandoned())
            delete response;
    }
}

ClipPosterProvider::ClipPosterProvider(ClipStore &store)
    : m_store(&store)
    , m_pending(std::make_shared<Pending>())
{
    // The store drops the answers it still owes when it goes. (Tied to the
    // store alone: the provider may be gone by then.)
    QObject::connect(&store, &QObject::destroyed, [pending = m_pending] { pending->settleAll(); });
}

// Requests still on their way to the store are dropped with the context.
ClipPosterProvider::~ClipPosterProvider()
{
    m_pending->settleAll();
}

std::optional<ClipPosterProvider::Request> ClipPosterProvider::parse(const QString &id)
{
    // The clip URL is percent-encoded whole, so its own "?" and "#" never
    // reach this split.
    const qsizetype query = id.indexOf(u'?');
    const QString encoded = query < 0 ? id : id.left(query);
    const QUrl clip(QUrl::fromPercentEncoding(encoded.toUtf8()));
    if (!clip.isValid() || !clip.isLocalFile())
        return std::nullopt;
    Request request {clip, 0};
    if (query >= 0) {
        bool ok = false;
        const double radius = QUrlQuery(id.mid(query + 1)).queryItemValue(QStringLiteral("radius")).toDouble(&ok);
        if (ok && std::isfinite(radius) && radius > 0)
            request.radius = std::min(radius, 1000.0);
    }
    return request;
}

QImage ClipPosterProvider::fitted(const QImage &poster, const QSize &size, double radius)
{
    if (poster.isNull() || !size.isValid() || size.isEmpty())
        return poster;
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    painter.setClipPath(shape);
    // Fill the size keeping the aspect ratio; the overflow falls outside.
    const QSizeF scaled = QSizeF(poster.size()).scaled(QSizeF(size), Qt::KeepAspectRatioByExpanding);
    const QRectF target((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled.width(), scaled.height());
    painter.drawImage(target, poster);
    return result;
}

QQuickImageResponse *ClipPosterProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    const std::optional<Request> request = parse(id);
    auto *response = new PosterResponse(requestedSize, request ? request->radius : 0, m_pending);
    const QUrl clip = request ? request->clip : QUrl();
    QMetaObject::invokeMethod(
        &m_context,
        [this, response, clip] {
            ClipStore *store = m_store.data();
            const QList<Clip> clips = store ? store->clips() : QList<Clip> {}; // shared, not copied
            const auto listed = std::ranges::find(clips, clip, &Clip::url);
            if (clip.isEmpty() || listed == clips.end()) {
                if (m_pending->take(response))
                    response->finish({});
                return;
            }
            // The provider may go before the store answers; the set does not.
            store->thumbnail(*listed, [pending = m_pending, response](const QImage &poster) {
                if (pending->take(response))
                    static_cast<PosterResponse *>(response)->finish(poster);
            });
        },
        Qt::QueuedConnection);
    return response;
}
