#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class ClipStore;

// Clip posters for Image items: "image://poster/<clip URL, percent-encoded>"
// with an optional "?radius=<pixels>" (other query items, which views add
// so that a changed file is asked for again, are ignored) gives the store's poster of the listed
// clip with that URL (ClipStore::thumbnail, which caches it). With a
// requested size the poster is scaled to fill it, the overflow cut off and
// the corners rounded, so a software-drawn window shows it as it is.
//
// A clip that is not listed (renamed or deleted meanwhile) or whose poster
// cannot be made loads as an empty picture: the Image is Ready with no
// size, and its host shows its placeholder, without a warning in the log.
//
// Requests arrive on Qt Quick's loading thread; the store is asked on the
// main thread, and each response lives there.
class ClipPosterProvider final : public QQuickAsyncImageProvider
{
public:
    static constexpr const char *name = "poster";

    // `store` may go before the provider: later requests give no picture.
    explicit ClipPosterProvider(ClipStore &store);
    ~ClipPosterProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // What an id asks for: the clip's URL and the corner radius.
    struct Request
    {
        QUrl clip;
        double radius = 0;
    };
    static std::optional<Request> parse(const QString &id);

    // The poster made to fill `size` (when valid) with rounded corners.
    static QImage fitted(const QImage &poster, const QSize &size, double radius);

    // The responses it made that still exist (defined in its source).
    struct Pending;

private:
    // Main-thread context for the store's calls; outlives nothing it posts to.
    QObject m_context;
    QPointer<ClipStore> m_store;
    std::shared_ptr<Pending> m_pending;
};
