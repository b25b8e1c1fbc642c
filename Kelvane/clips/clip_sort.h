#pragma once

#include "Kelvane/clips/clip.h"
#include "platform/core/enum_text.h"

#include <QList>
#include <QString>

#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

class ClipMetadataStore;

// How the library orders its clips; persisted and listed by raw value.
enum class ClipSort { newest, oldest, largest, smallest, game, name };

template<> struct RawValues<ClipSort>
{
    static constexpr std::array cases {
        std::pair {ClipSort::newest, std::string_view("newest")},
        std::pair {ClipSort::oldest, std::string_view("oldest")},
        std::pair {ClipSort::largest, std::string_view("largest")},
        std::pair {ClipSort::smallest, std::string_view("smallest")},
        std::pair {ClipSort::game, std::string_view("game")},
        std::pair {ClipSort::name, std::string_view("name")},
    };
};

// "Newest first", "Oldest first", "Largest first", "Smallest first", "Game", "Name".
QString label(ClipSort sort);
// The symbol shown beside the label: "clock", "internaldrive", "gamecontroller", "textformat".
QString symbol(ClipSort sort);
// The sorts as the views' pickers list them: a sort's place in that list,
// the sort at a place (none out of range) and every label in order.
int sortIndex(ClipSort sort);
std::optional<ClipSort> sortAt(int index);
QStringList sortLabels();

// One titled group of clips as a library view lists it.
struct ClipSection
{
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString symbol MEMBER symbol)
    Q_PROPERTY(QList<Clip> clips MEMBER clips)

public:
    // What gathered the clips: the favourites, the rest in one group, or one
    // game. A game may be called "Favorites", so views tell the favourites
    // apart by kind, never by title.
    enum class Kind { favorites, all, game };
    Q_ENUM(Kind)

    Kind kind = Kind::all;
    QString title; // with the kind, its identity
    QString symbol; // "star.fill", "film" or "gamecontroller.fill"
    QList<Clip> clips; // in display order

    bool operator==(const ClipSection &) const = default;
};

// Turns the clip list and the user's data into the sections a library view
// shows. Stateless; computed afresh on every call. Main thread (it reads
// the metadata store).
namespace ClipOrganizer {

// The clips matching `searchText` (trimmed of spaces and tabs; matched
// case-insensitively against the name, the stored game name and the
// bookmark labels), as: "Favorites" first when any clip is a favourite; then
// for the sort `game` one section per game ("Other" last), else one section
// of the rest titled "All Clips" after favourites and "" without. All sorts
// are stable: equal clips keep their input order.
QList<ClipSection> sections(const QList<Clip> &clips, ClipSort sort, const ClipMetadataStore &metadata, const QString &searchText);

// The group a clip belongs to when sorted by game: its stored game name,
// else the name before the automatic timestamp, else "Other" ("Ombrix" and
// "Kelvane" count as "Other").
QString gameKey(const Clip &clip, const ClipMetadataStore &metadata);

} // namespace ClipOrganizer
