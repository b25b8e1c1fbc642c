#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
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

// The folder a clip's entry belongs to, as it was when the entry was made
// there: its path and the identity of the folder at that path. A folder
// that is now another one (an empty mount over it, a folder made anew)
// says nothing about which of its clips are gone.
struct ClipFolderStamp
{
    QString path; // absolute, clean
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const ClipFolderStamp &) const = default;
};

// The file "clips.json": one JSON object from clip file name to entry,
// {"isFavorite": Bool, "gameName"?: String, "bookmarks": [{"id": UUID text,
// "time": Number, "label": String}], "trimRange"?: {"start": Number, "end":
// Number}, "folder"?: {"path": String, "device": decimal String, "inode":
// decimal String}}. Unknown members are ignored; "gameName" and "trimRange"
// may be null or absent. "folder" is the entry's ClipFolderStamp; one that
// cannot be read is dropped alone.
namespace ClipMetadataFile {

using Table = QHash<QString, ClipMetadata>;
using Folders = QHash<QString, ClipFolderStamp>;

struct Contents
{
    Table entries;
    Folders folders; // of the entries that carry a stamp
    // Entries that break the shape above (a missing member, a wrong type, a
    // malformed UUID, a number that is not finite), by name; left out of
    // `entries`.
    QStringList unreadable;
};

// The readable entries; none when the file is no JSON object at all.
std::optional<Contents> decode(const QByteArray &bytes);

// Compact JSON of the table, with each entry's stamp where it has one;
// fails (with a reason) when a number is not finite, which JSON cannot
// carry.
std::expected<QByteArray, QString> encode(const Table &table, const Folders &folders = {});

std::optional<ClipMetadata> entryFromJson(const QJsonObject &json);
std::expected<QJsonObject, QString> entryToJson(const ClipMetadata &entry);

} // namespace ClipMetadataFile
