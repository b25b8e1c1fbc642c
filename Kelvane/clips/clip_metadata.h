#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>

// What the user adds to a clip, kept outside the clip file in "clips.json",
// keyed by the clip's file name.

// A trim selection, in seconds from the clip's start.
struct ClipTrimRange
{
    double start = 0;
    double end = 0;

    // The selection checked against a clip's real length: none when the
    // length or a bound is not a finite number, the length is not positive,
    // or start is below 0, not before the length or not before end;
    // otherwise end is lowered to the length when it lies beyond it.
    std::optional<ClipTrimRange> restored(double duration) const;

    // True exactly when the duration is finite and above 0, both bounds are
    // finite and 0 <= start < end <= duration: no empty, inverted,
    // negative, past-the-end or non-finite selection is exported.
    bool isValid(double duration) const;

    bool operator==(const ClipTrimRange &) const = default;
};

// One marked moment of a clip.
struct Bookmark
{
    QUuid id; // its identity for renaming and removal
    double time = 0; // seconds from the clip's start
    QString label;

    bool operator==(const Bookmark &) const = default;
};

// The user data of one clip. All fields at their defaults make the default
// entry, which the store never keeps.
struct ClipMetadata
{
    bool isFavorite = false;
    std::optional<QString> gameName; // an empty text is a game name too
    QList<Bookmark> bookmarks; // in the order they were added
    std::optional<ClipTrimRange> trimRange;

    bool isDefault() const { return !isFavorite && !gameName && bookmarks.isEmpty() && !trimRange; }

    bool operator==(const ClipMetadata &) const = default;
};

// The file "clips.json": one JSON object from clip file name to entry,
// {"isFavorite": Bool, "gameName"?: String, "bookmarks": [{"id": UUID text,
// "time": Number, "label": String}], "trimRange"?: {"start": Number, "end":
// Number}}. Unknown members are ignored; "gameName" and "trimRange" may be
// null or absent.
namespace ClipMetadataFile {

using Table = QHash<QString, ClipMetadata>;

// The whole table, or none when any part breaks the shape above (a missing
// member, a wrong type, a malformed UUID, a number that is not finite):
// then nothing of the file is used.
std::optional<Table> decode(const QByteArray &bytes);

// Compact JSON of the table; fails (with a reason) when a number is not
// finite, which JSON cannot carry.
std::expected<QByteArray, QString> encode(const Table &table);

std::optional<ClipMetadata> entryFromJson(const QJsonObject &json);
std::expected<QJsonObject, QString> entryToJson(const ClipMetadata &entry);

} // namespace ClipMetadataFile
