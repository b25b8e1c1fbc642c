/*
 * Turns the feed's JSON into an UpdateFeed and holds the rules for ordering versions and for which
 * URLs may be fetched. parse checks the types of the fields first and their values after that, and
 * stops at the first problem with a sentence for the user. UpdateTransfer applies isFetchable
 * again to the address it is given and to redirects.
 */
#include "platform/updates/update_feed.h"

#include "platform/core/install_layout.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace {

// Archives are well below this; a bigger length is a broken feed.
constexpr double largestLength = 16.0 * 1024 * 1024 * 1024;

// A missing key yields an undefined value, so absent and wrongly typed fields both come back as
// none.
std::optional<QString> stringField(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

std::expected<UpdateFeed, QString> UpdateFeed::parse(const QByteArray &json, const QUrl &feedUrl)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("The update feed is not JSON: ") + error.errorString() + u'.');
    if (!document.isObject())
        return std::unexpected(QStringLiteral("The update feed is not a JSON object."));
    const QJsonObject object = document.object();

    const auto version = stringField(object, "version");
    const auto url = stringField(object, "url");
    const auto signature = stringField(object, "signature");
    const QJsonValue notes = object.value(QLatin1String("notes"));
    const QJsonValue length = object.value(QLatin1String("length"));
    // Only notes may be absent, which leaves them empty; an explicit null is refused.
    if (!version || !url || !signature || !(notes.isString() || notes.isUndefined()) || !length.isDouble())
        return std::unexpected(QStringLiteral("The update feed lacks a field or has one of the wrong type."));
    if (!InstallLayout::isVersion(*version))
        return std::unexpected(QStringLiteral("The update feed's version is not a version."));
    const double bytes = length.toDouble();
    // 0 fails the range and 1.5 the comparison with its floor. What passes is at most 2^34, which
    // a double holds exactly, so the cast below loses nothing.
    if (!(bytes >= 1 && bytes <= largestLength) || std::floor(bytes) != bytes)
        return std::unexpected(QStringLiteral("The update feed's length is not a positive whole number."));

    // With the feed at /updates/feed.json, "app.tar.gz" becomes /updates/app.tar.gz. The check
    // follows the resolving because an absolute url replaces the feed's scheme and host.
    const QUrl archive = feedUrl.resolved(QUrl(*url, QUrl::StrictMode));
    if (!archive.isValid() || !isFetchable(archive))
        return std::unexpected(QStringLiteral("The update feed names an archive that may not be fetched (https only)."));

    return UpdateFeed {
        .version = *version,
        .url = archive,
        .length = qint64(bytes),
        .signature = signature->toLatin1(),
        .notes = notes.toString(),
    };
}

std::optional<int> UpdateFeed::compareVersions(const QString &a, const QString &b)
{
    if (!InstallLayout::isVersion(a) || !InstallLayout::isVersion(b))
        return std::nullopt;
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    // Compares part by part as numbers, a missing part counting as 0: "1.10" against "1.9"
    // compares 10 with 9 and gives 1, where text order would say the opposite. "1.0" and "1.0.0"
    // run through three equal parts and give 0.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 l = i < left.size() ? left[i].toLongLong() : 0;
        const qint64 r = i < right.size() ? right[i].toLongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool UpdateFeed::isFetchable(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return !url.host().isEmpty();
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}
