#pragma once

#include "Kelvane/clips/clip.h"
#include "platform/core/enum_text.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <array>
#include <optional>
#include <string_view>

class ClipMetadataStore;
class ClipStore;

// Which saved clips the retention sweep moves to the Trash: none, or those
// older than 30 or 90 calendar days. (In a namespace for the
// meta-object system, as in capture_values.h.)
namespace RetentionValues {
Q_NAMESPACE
enum class RetentionPolicy { never, days30, days90 };
Q_ENUM_NS(RetentionPolicy)
} // namespace RetentionValues

using RetentionPolicy = RetentionValues::RetentionPolicy;

template<> struct RawValues<RetentionPolicy>
{
    static constexpr std::array cases {
        std::pair {RetentionPolicy::never, std::string_view("never")},
        std::pair {RetentionPolicy::days30, std::string_view("days30")},
        std::pair {RetentionPolicy::days90, std::string_view("days90")},
    };
};

// Decides which clips have expired and retires them through the clip store.
// Main thread.
namespace RetentionSweeper {

struct Rules
{
    RetentionPolicy policy = RetentionPolicy::never;
    bool keepsFavorites = true; // a favourite never expires
    bool keepsNamed = true; // a clip the user named never expires

    bool operator==(const Rules &) const = default;
};

// The clips, in input order, created strictly before the cutoff (`now` in
// local time moved back 30 or 90 calendar days) and not spared by the
// rules. A clip whose creation date is unknown never expires.
QList<Clip> expiredClips(const QList<Clip> &clips, const Rules &rules, const ClipMetadataStore &metadata, const QDateTime &now);

// How many clips expiredClips() would give, without building the list: the
// settings show it for the whole library after every change.
qsizetype expiringCount(const QList<Clip> &clips, const Rules &rules, const ClipMetadataStore &metadata, const QDateTime &now);

// When the next clip that has not expired at `now` will expire (the oldest
// one the rules do not spare, its creation moved on 30 or 90 calendar
// days); none when no clip ever will. A count shown for a while uses it to
// stay true as clips cross the line.
std::optional<QDateTime> nextExpiry(const QList<Clip> &clips, const Rules &rules, const ClipMetadataStore &metadata, const QDateTime &now);

// Moves every clip that has expired now to the Trash through the store and
// returns how many really went; a clip that could not be moved stays in the
// folder, the list and the metadata, and is not counted.
int sweep(const QList<Clip> &clips, const Rules &rules, const ClipMetadataStore &metadata, ClipStore &store);

} // namespace RetentionSweeper
