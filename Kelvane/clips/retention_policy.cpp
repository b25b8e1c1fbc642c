#include "Kelvane/clips/retention_policy.h"

#include "Kelvane/base/log.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"

#include <algorithm>

namespace RetentionSweeper {

namespace {

int daysKept(RetentionPolicy policy)
{
    switch (policy) {
    case RetentionPolicy::never:
        return 0;
    case RetentionPolicy::days30:
        return 30;
    case RetentionPolicy::days90:
        return 90;
    }
    return 0;
}

std::optional<QDateTime> cutoff(RetentionPolicy policy, const QDateTime &now)
{
    const int days = daysKept(policy);
    if (days == 0)
        return std::nullopt;
    // Calendar days in local time: across a daylight-saving change the
    // cutoff keeps the time of day rather than counting 24-hour days.
    const QDateTime date = now.toLocalTime().addDays(-days);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// The cutoff as an instant, and the unknown date's: compared as numbers,
// dates need no time-zone work per clip, which a 10,000-clip library notices.
struct Limit
{
    qint64 cutoff = 0;
    qint64 unknown = Clip::distantPast().toMSecsSinceEpoch();
};

// Whether the rules spare the clip whatever its age.
bool isSpared(const Clip &clip, const Rules &rules, const ClipMetadataStore &metadata)
{
    if (rules.keepsFavorites) {
        const ClipMetadata *entry = metadata.entry(clip.fileName());
        if (entry && entry->isFavorite)
            return true;
    }
    return rules.keepsNamed && !Clip::hasTimestampName(clip.displayName());
}

bool expires(const Clip &clip, const Rules &rules, const ClipMetadataStore &metadata, const Limit &limit)
{
    const qint64 created = clip.createdAt.toMSecsSinceEpoch();
    // An unknown date is not an old date.
    if (created == limit.unknown || created >= limit.cutoff)
        return false;
    return !isSpared(clip, rules, metadata);
}

} // namespace

QList<Clip> expiredClips(const QList<Clip> &clips, const Rules &rules, const ClipMetadataStore &metadata, const QDateTime &now)
{
    const auto limit = cutoff(rules.policy, now);
    if (!limit)
        return {};
    const Limit bounds {.cutoff = limit->toMSecsSinceEpoch()};
    QList<Clip> expired;
    for (const Clip &clip : clips) {
        if (expires(clip, rules, metadata, bounds))
            expired.append(clip);
    }
    return expired;
}

qsizetype expiringCount(const QList<Clip> &clips, const Rules &rules, const ClipMetadataStore &metadata, const QDateTime &now)
{
    const auto limit = cutoff(rules.policy, now);
    if (!limit)
        return 0;
    const Limit bounds {.cutoff = limit->toMSecsSinceEpoch()};
    return std::ranges::count_if(clips, [&](const Clip &clip) { return expires(clip, rules, metadata, bounds); });
}

std::optional<QDateTime> nextExpiry(const QList<Clip> &clips, const Rules &rules, const ClipMetadataStore &metadata, const QDateTime &now)
{
    const auto limit = cutoff(rules.policy, now);
    if (!limit)
        return std::nullopt;
    const qint64 unknown = Clip::distantPast().toMSecsSinceEpoch();
    const qint64 line = limit->toMSecsSinceEpoch();
    // The oldest clip still inside the line goes first.
    std::optional<qint64> oldest;
    for (const Clip &clip : clips) {
        const qint64 created = clip.createdAt.toMSecsSinceEpoch();
        if (created == unknown || created < line || (oldest && created >= *oldest) || isSpared(clip, rules, metadata))
            continue;
        oldest = created;
    }
    if (!oldest)
        return std::nullopt;
    // Expired once the cutoff passes it: strictly before, so a moment later.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*oldest).toLocalTime().addDays(daysKept(rules.policy)).addMSecs(1);
    return at.isValid() ? std::optional(at) : std::nullopt;
}

int sweep(const QList<Clip> &clips, const Rules &rules, const ClipMetadataStore &metadata, ClipStore &store)
{
    const QList<Clip> expired = expiredClips(clips, rules, metadata, QDateTime::currentDateTime());
    if (expired.isEmpty())
        return 0;
    qCInfo(Log::storage).noquote() << QStringLiteral("Retention: moving %1 clip(s) to the Trash").arg(expired.size());
    int moved = 0;
    for (const Clip &clip : expired) {
        if (store.deleteClip(clip))
            ++moved;
    }
    return moved;
}

} // namespace RetentionSweeper
