#include "Kelvane/clips/clip_metadata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

std::optional<ClipTrimRange> ClipTrimRange::restored(double duration) const
{
    if (!std::isfinite(duration) || duration <= 0)
        return std::nullopt;
    if (!std::isfinite(start) || !std::isfinite(end))
        return std::nullopt;
    if (start < 0 || !(start < duration) || !(start < end))
        return std::nullopt;
    return ClipTrimRange {start, std::min(end, duration)};
}

bool ClipTrimRange::isValid(double duration) const
{
    return std::isfinite(duration) && duration > 0 && std::isfinite(start) && std::isfinite(end) && start >= 0 && end <= duration
        && start < end;
}

namespace ClipMetadataFile {

namespace {

std::optional<double> finiteNumber(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// The canonical 8-4-4-4-12 form only; braces and other spellings are not UUID text.
std::optional<QUuid> uuid(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

std::optional<Bookmark> bookmarkFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const auto id = uuid(json.value(QLatin1String("id")));
    const auto time = finiteNumber(json.value(QLatin1String("time")));
    const QJsonValue label = json.value(QLatin1String("label"));
    if (!id || !time || !label.isString())
        return std::nullopt;
    return Bookmark {*id, *time, label.toString()};
}

std::optional<ClipTrimRange> trimRangeFromJson(const QJsonObject &json)
{
    const auto start = finiteNumber(json.value(QLatin1String("start")));
    const auto end = finiteNumber(json.value(QLatin1String("end")));
    if (!start || !end)
        return std::nullopt;
    return ClipTrimRange {*start, *end};
}

std::expected<QJsonValue, QString> number(double value, const char *what)
{
    if (!std::isfinite(value))
        return std::unexpected(QStringLiteral("the %1 is not a finite number").arg(QLatin1String(what)));
    return QJsonValue(value);
}

} // namespace

std::optional<ClipMetadata> entryFromJson(const QJsonObject &json)
{
    ClipMetadata entry;
    const QJsonValue favorite = json.value(QLatin1String("isFavorite"));
    if (!favorite.isBool())
        return std::nullopt;
    entry.isFavorite = favorite.toBool();

    const QJsonValue gameName = json.value(QLatin1String("gameName"));
    if (gameName.isString())
        entry.gameName = gameName.toString();
    else if (!gameName.isNull() && !gameName.isUndefined())
        return std::nullopt;

    const QJsonValue bookmarks = json.value(QLatin1String("bookmarks"));
    if (!bookmarks.isArray())
        return std::nullopt;
    const QJsonArray list = bookmarks.toArray();
    entry.bookmarks.reserve(list.size());
    for (const QJsonValue &item : list) {
        auto bookmark = bookmarkFromJson(item);
        if (!bookmark)
            return std::nullopt;
        entry.bookmarks.append(*bookmark);
    }

    const QJsonValue trimRange = json.value(QLatin1String("trimRange"));
    if (trimRange.isObject()) {
        entry.trimRange = trimRangeFromJson(trimRange.toObject());
        if (!entry.trimRange)
            return std::nullopt;
    } else if (!trimRange.isNull() && !trimRange.isUndefined()) {
        return std::nullopt;
    }
    return entry;
}

std::expected<QJsonObject, QString> entryToJson(const ClipMetadata &entry)
{
    QJsonObject json;
    json.insert(QLatin1String("isFavorite"), entry.isFavorite);
    if (entry.gameName)
        json.insert(QLatin1String("gameName"), *entry.gameName);
    QJsonArray bookmarks;
    for (const Bookmark &bookmark : entry.bookmarks) {
        const auto time = number(bookmark.time, "time of a bookmark");
        if (!time)
            return std::unexpected(time.error());
        bookmarks.append(QJsonObject {
            {QLatin1String("id"), bookmark.id.toString(QUuid::WithoutBraces).toUpper()},
            {QLatin1String("time"), *time},
            {QLatin1String("label"), bookmark.label},
        });
    }
    json.insert(QLatin1String("bookmarks"), bookmarks);
    if (entry.trimRange) {
        const auto start = number(entry.trimRange->start, "start of a trim range");
        const auto end = number(entry.trimRange->end, "end of a trim range");
        if (!start)
            return std::unexpected(start.error());
        if (!end)
            return std::unexpected(end.error());
        json.insert(QLatin1String("trimRange"), QJsonObject {{QLatin1String("start"), *start}, {QLatin1String("end"), *end}});
    }
    return json;
}

namespace {

std::optional<ClipFolderStamp> stampFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const QJsonValue path = json.value(QLatin1String("path"));
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = json.value(QLatin1String("device")).toString().toULongLong(&deviceOk);
    const quint64 inode = json.value(QLatin1String("inode")).toString().toULongLong(&inodeOk);
    if (!path.isString() || path.toString().isEmpty() || !deviceOk || !inodeOk)
        return std::nullopt;
    return ClipFolderStamp {path.toString(), device, inode};
}

} // namespace

std::optional<Contents> decode(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Contents contents;
    contents.entries.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        auto entry = it.value().isObject() ? entryFromJson(it.value().toObject()) : std::nullopt;
        if (!entry) {
            contents.unreadable.append(it.key());
            continue;
        }
        contents.entries.insert(it.key(), std::move(*entry));
        if (auto stamp = stampFromJson(it.value().toObject().value(QLatin1String("folder"))))
            contents.folders.insert(it.key(), std::move(*stamp));
    }
    return contents;
}

std::expected<QByteArray, QString> encode(const Table &table, const Folders &folders)
{
    QJsonObject object;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        auto entry = entryToJson(it.value());
        if (!entry)
            return std::unexpected(entry.error());
        if (const auto stamp = folders.constFind(it.key()); stamp != folders.constEnd())
            entry->insert(QLatin1String("folder"),
                QJsonObject {
                    {QLatin1String("path"), stamp->path},
                    {QLatin1String("device"), QString::number(stamp->device)},
                    {QLatin1String("inode"), QString::number(stamp->inode)},
                });
        object.insert(it.key(), *entry);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace ClipMetadataFile
