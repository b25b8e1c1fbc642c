/*
 * Filters a clip list by a search text, splits it into favourites and the rest, and orders each
 * part into the titled sections that a library view shows. Data passes from Clip to Item, which
 * points back at the caller's clip and holds its display name, and is copied out as clips again at
 * the end, so the items must not outlive the list they came from. User data is looked up in the
 * metadata store by file name. Apart from the fixed titles nothing is kept between calls, and
 * every sort is stable, so ties fall back to the input order.
 */
#include "Kelvane/clips/clip_sort.h"

#include "Kelvane/clips/clip_metadata_store.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Serves as both group key and title, so a clip whose stored game name is "Other" joins the clips
// that have no game.
const QString otherTitle = QStringLiteral("Other");

// Orders texts by the current locale's collation with letter case ignored.
// Keys are made once per text, as comparing keys is far cheaper than
// collating two texts at every comparison. The C locale has no collation;
// there, case-folded code points stand in, as QCollator itself compares.
class NameOrder
{
public:
    NameOrder()
    {
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
        m_collates = m_collator.locale() != QLocale::c();
    }

    // Only one of the two is filled, depending on the locale. Compare keys only when the same
    // NameOrder made them, since a collated key and a folded one have no common order.
    struct Key
    {
        std::optional<QCollatorSortKey> collated;
        QString folded;
    };

    Key key(const QString &text) const
    {
        if (m_collates)
            return {m_collator.sortKey(text), {}};
        return {std::nullopt, text.toCaseFolded()};
    }

    static bool before(const Key &a, const Key &b)
    {
        // Keys made under the C locale carry no collated part and are compared by their folded
        // text.
        if (a.collated && b.collated)
            return a.collated->compare(*b.collated) < 0;
        return a.folded < b.folded;
    }

private:
    QCollator m_collator;
    bool m_collates = false;
};

// One clip with what the orders compare, worked out once per call.
struct Item
{
    const Clip *clip;
    QString stem;
};

// Expects a search text that is not empty, as sections() ensures. The name is tried first because
// it needs no lookup; a clip without stored data can match by its name alone.
bool matches(const Item &item, const QString &search, const ClipMetadataStore &metadata)
{
    if (item.stem.contains(search, Qt::CaseInsensitive))
        return true;
    const ClipMetadata *entry = metadata.entry(item.clip->fileName());
    if (!entry)
        return false;
    if (entry->gameName && entry->gameName->contains(search, Qt::CaseInsensitive))
        return true;
    return std::ranges::any_of(
        entry->bookmarks, [&](const Bookmark &bookmark) { return bookmark.label.contains(search, Qt::CaseInsensitive); });
}

QList<Clip> clipsOf(const std::vector<Item> &items)
{
    QList<Clip> result;
    result.reserve(qsizetype(items.size()));
    for (const Item &item : items)
        result.append(*item.clip);
    return result;
}

void orderByDateNewestFirst(std::vector<Item> &items)
{
    std::ranges::stable_sort(items, [](const Item &a, const Item &b) { return a.clip->createdAt > b.clip->createdAt; });
}

// Sorts in place. The sort `game` gets here only for the favourites, which are not divided by game
// and are listed newest first; the other clips go through gameSections().
void order(std::vector<Item> &items, ClipSort sort)
{
    switch (sort) {
    case ClipSort::newest:
    case ClipSort::game:
        orderByDateNewestFirst(items);
        return;
    case ClipSort::oldest:
        std::ranges::stable_sort(items, [](const Item &a, const Item &b) { return a.clip->createdAt < b.clip->createdAt; });
        return;
    case ClipSort::largest:
        std::ranges::stable_sort(items, [](const Item &a, const Item &b) { return a.clip->fileSize > b.clip->fileSize; });
        return;
    case ClipSort::smallest:
        std::ranges::stable_sort(items, [](const Item &a, const Item &b) { return a.clip->fileSize < b.clip->fileSize; });
        return;
    // Each item travels with its key, so that a name is turned into a key once and not at every
    // comparison. The items are moved out of the vector and back into the same slots, which leaves
    // its size unchanged.
    case ClipSort::name: {
        const NameOrder names;
        std::vector<std::pair<NameOrder::Key, Item>> keyed;
        keyed.reserve(items.size());
        for (Item &item : items)
            keyed.emplace_back(names.key(item.stem), std::move(item));
        std::ranges::stable_sort(keyed, [](const auto &a, const auto &b) { return NameOrder::before(a.first, b.first); });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            items[i] = std::move(keyed[i].second);
        return;
    }
    }
}

// Groups the items by gameKey(), then orders the groups: "Other" last, larger groups before
// smaller ones, and equal sizes by name. With Zed 3, Alpha 3 and Other 10 the result is Alpha,
// Zed, Other, since the place of "Other" is decided before any size is compared.
QList<ClipSection> gameSections(const std::vector<Item> &items, const ClipMetadataStore &metadata)
{
    QHash<QString, std::vector<Item>> groups;
    QStringList titles; // first-seen order, for a reproducible result
    for (const Item &item : items) {
        const QString key = ClipOrganizer::gameKey(*item.clip, metadata);
        auto it = groups.find(key);
        if (it == groups.end()) {
            it = groups.insert(key, {});
            titles.append(key);
        }
        it->push_back(item);
    }

    const NameOrder names;
    struct Group
    {
        QString title;
        NameOrder::Key key;
        std::vector<Item> *items;
    };
    std::vector<Group> ordered;
    ordered.reserve(titles.size());
    // The pointers into the hash hold because every title is already a key there and nothing is
    // inserted from here on.
    for (const QString &title : titles)
        ordered.push_back(Group {title, names.key(title), &groups[title]});
    std::ranges::stable_sort(ordered, [](const Group &a, const Group &b) {
        const bool aIsOther = a.title == otherTitle;
        const bool bIsOther = b.title == otherTitle;
        // When just one of the two is "Other", a goes first exactly if b is that one.
        if (aIsOther != bIsOther)
            return bIsOther;
        if (a.items->size() != b.items->size())
            return a.items->size() > b.items->size();
        return NameOrder::before(a.key, b.key);
    });

    QList<ClipSection> sections;
    sections.reserve(qsizetype(ordered.size()));
    for (const Group &group : ordered) {
        orderByDateNewestFirst(*group.items);
        const QString symbol = group.title == otherTitle ? QStringLiteral("film") : QStringLiteral("gamecontroller.fill");
        sections.append(ClipSection {ClipSection::Kind::game, group.title, symbol, clipsOf(*group.items)});
    }
    return sections;
}

} // namespace

QString label(ClipSort sort)
{
    // There is no default case, so a compiler can warn when a new sort has no label. A value
    // outside the enum gives an empty string.
    switch (sort) {
    case ClipSort::newest:
        return QStringLiteral("Newest first");
    case ClipSort::oldest:
        return QStringLiteral("Oldest first");
    case ClipSort::largest:
        return QStringLiteral("Largest first");
    case ClipSort::smallest:
        return QStringLiteral("Smallest first");
    case ClipSort::game:
        return QStringLiteral("Game");
    case ClipSort::name:
        return QStringLiteral("Name");
    }
    return {};
}

// Gives the position in allCases(), the same list that sortAt() and sortLabels() walk, so a
// picker's index converts both ways. A value missing from that list would give its size, which
// sortAt() turns into none.
int sortIndex(ClipSort sort)
{
    const auto cases = EnumText::allCases<ClipSort>();
    return int(std::ranges::find(cases, sort) - cases.begin());
}

std::optional<ClipSort> sortAt(int index)
{
    const auto cases = EnumText::allCases<ClipSort>();
    if (index < 0 || index >= int(cases.size()))
        return std::nullopt;
    return cases[std::size_t(index)];
}

QStringList sortLabels()
{
    QStringList labels;
    for (const ClipSort sort : EnumText::allCases<ClipSort>())
        labels << label(sort);
    return labels;
}

QString symbol(ClipSort sort)
{
    switch (sort) {
    case ClipSort::newest:
    case ClipSort::oldest:
        return QStringLiteral("clock");
    case ClipSort::largest:
    case ClipSort::smallest:
        return QStringLiteral("internaldrive");
    case ClipSort::game:
        return QStringLiteral("gamecontroller");
    case ClipSort::name:
        return QStringLiteral("textformat");
    }
    return {};
}

namespace ClipOrganizer {

// A stored game name wins and is used as it stands, even if it is one of the names that count as
// "Other" below. Otherwise the file name decides, and only when it has the automatic timestamp
// form, so a clip the user named freely is not taken for a game.
QString gameKey(const Clip &clip, const ClipMetadataStore &metadata)
{
    if (const ClipMetadata *entry = metadata.entry(clip.fileName()); entry && entry->gameName)
        return *entry->gameName;
    const QString stem = clip.displayName();
    if (!Clip::hasTimestampName(stem))
        return otherTitle;
    const auto name = Clip::textBeforeTimestamp(stem);
    if (!name || *name == QLatin1String("Kelvane") || *name == QLatin1String("Ombrix"))
        return otherTitle;
    return *name;
}

QList<ClipSection> sections(const QList<Clip> &clips, ClipSort sort, const ClipMetadataStore &metadata, const QString &searchText)
{
    const QString search = trimmedSpaces(searchText);
    std::vector<Item> favorites;
    std::vector<Item> rest;
    for (const Clip &clip : clips) {
        Item item {&clip, clip.displayName()};
        // An empty search keeps every clip and skips the matching.
        if (!search.isEmpty() && !matches(item, search, metadata))
            continue;
        // A clip goes into exactly one of the two lists, so a favourite does not show up again
        // under its game or in "All Clips".
        const ClipMetadata *entry = metadata.entry(clip.fileName());
        (entry && entry->isFavorite ? favorites : rest).push_back(std::move(item));
    }

    QList<ClipSection> result;
    if (!favorites.empty()) {
        order(favorites, sort);
        result.append(
            ClipSection {ClipSection::Kind::favorites, QStringLiteral("Favorites"), QStringLiteral("star.fill"), clipsOf(favorites)});
    }
    if (sort == ClipSort::game) {
        result.append(gameSections(rest, metadata));
        return result;
    }
    if (!rest.empty()) {
        order(rest, sort);
        // The lone section needs no heading; one is given only to tell it from the favourites
        // above it.
        const QString title = favorites.empty() ? QString() : QStringLiteral("All Clips");
        result.append(ClipSection {ClipSection::Kind::all, title, QStringLiteral("film"), clipsOf(rest)});
    }
    return result;
}

} // namespace ClipOrganizer
