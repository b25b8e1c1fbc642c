#include "Kelvane/clips/retention_policy.h"

#include "Kelvane/base/log.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"

#include <algorithm>

namespace RetentionSweeper {

namespace {

std::optional<QDateTime> cutoff(RetentionPolicy policy, const QDateTime &now)
{
    int days = 0;
    switch (policy) {
    case RetentionPolicy::never:
        return std::nullopt;
    case RetentionPolicy::days30:
        days = 30;
        break;
    case RetentionPolicy::days90:
        days = 90;
        break;
    }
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

bool expires(const Clip &clip, const Rules &rules, const ClipMetadataStore &metadata, const Limit &limit)
{
    const qint64 created = clip.createdAt.toMSecsSinceEpoch();
    // An unknown date is not an old date.
    if (created == limit.unknown || created >= limit.cutoff)
        return false;
    if (rules.keepsFavorites) {
        const ClipMetadata *entry = metadata.entry(clip.fileName());
        if (entry && entry->isFavorite)
            return false;
    }
    return !rules.keepsNamed || Clip::hasTimestampName(clip.displayName());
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
