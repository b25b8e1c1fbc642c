/*
 * Turns typed text into bookmark labels, converts between seconds and positions on the marker
 * strip, and serves one clip's bookmarks to views as a list model. The model keeps its own copy of
 * the rows and compares it with the store's answer when the store signals a change or the clip is
 * switched. Adding a bookmark writes to the store and not to a model, so a model learns of it
 * through entriesChanged.
 */
#include "Kelvane/ui/editor/editor_bookmarks.h"

#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"

#include <QUuid>

#include <algorithm>

namespace {

// Spaces of every kind and tabs; line breaks are kept as typed.
bool isTrimmed(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

namespace EditorBookmarks {

QString newLabel(const QString &text)
{
    // The label is the half-open range from begin to end: "  Goal " (7 characters) ends with begin
    // 2 and end 6, so sliced(2, 4) gives "Goal".
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    if (begin == end)
        return defaultLabel.toString();
    return text.sliced(begin, end - begin);
}

void addBookmark(ClipMetadataStore &metadata, const QUrl &clip, const QString &labelText, double currentTime)
{
    metadata.addBookmark(Bookmark {.id = QUuid::createUuid(), .time = currentTime, .label = newLabel(labelText)}, clip);
}

double progressWidth(double currentTime, double duration, double width)
{
    const double played = duration > 0 ? std::min(currentTime / duration, 1.0) : 0.0;
    return width * played;
}

double markerX(double time, double duration, double width)
{
    // Not capped, unlike progressWidth: a time of 130 in a clip of 120 seconds lands at 650 on a
    // strip 600 wide.
    return duration > 0 ? width * time / duration : 0.0;
}

QString markerToolTip(double time, const QString &label)
{
    return Formatters::duration(time) + QStringLiteral(" \u00B7 ") + label;
}

std::optional<double> seekTime(double x, double duration, double width)
{
    // Negated comparisons also refuse NaN, which `duration <= 0` would let through.
    if (!(duration > 0) || !(width > 0))
        return std::nullopt;
    // A drag past either edge is pinned to it: on a width of 200, x = 250 seeks to the full
    // duration and x = -5 to 0.
    return std::clamp(x / width, 0.0, 1.0) * duration;
}

} // namespace EditorBookmarks

BookmarkListModel::BookmarkListModel(ClipMetadataStore &metadata, const QUrl &clip, QObject *parent)
    : QAbstractListModel(parent)
    , m_metadata(&metadata)
    , m_clip(clip)
    , m_rows(metadata.bookmarks(clip))
{
    connect(&metadata, &ClipMetadataStore::entriesChanged, this, &BookmarkListModel::reload);
}

void BookmarkListModel::setClip(const QUrl &clip)
{
    if (clip == m_clip)
        return;
    m_clip = clip;
    reload();
}

void BookmarkListModel::reload()
{
    // The guarded pointer is null once the store is destroyed; a reload after that empties the
    // list.
    QList<Bookmark> rows = m_metadata ? m_metadata->bookmarks(m_clip) : QList<Bookmark> {};
    if (rows == m_rows)
        return;
    const int oldCount = count();
    // equal() also compares lengths, so an added, removed or reordered bookmark fails here and
    // takes the reset below. Passing means both lists have the same size, which the indexing in
    // the loop relies on.
    const bool sameBookmarks = std::ranges::equal(rows, m_rows, [](const Bookmark &a, const Bookmark &b) { return a.id == b.id; });
    if (sameBookmarks) {
        // A rename or a moved time in place: the rows stay, so a view keeps
        // its scroll position and any open field.
        for (int row = 0; row < count(); ++row) {
            if (rows.at(row) == m_rows.at(row))
                continue;
            // Stored before the signal, because a view answers dataChanged by reading data()
            // again.
            m_rows[row] = rows.at(row);
            Q_EMIT dataChanged(index(row), index(row));
        }
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    // Emitted after the reset has finished, so a listener reads the new count; a reorder resets
    // without it.
    if (count() != oldCount)
        Q_EMIT countChanged();
}

int BookmarkListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant BookmarkListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Bookmark &bookmark = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return bookmark.id.toString(QUuid::WithoutBraces);
    case TimeRole:
        return bookmark.time;
    case LabelRole:
    case Qt::DisplayRole:
        return bookmark.label;
    case TimeTextRole:
        return Formatters::duration(bookmark.time);
    case MarkerToolTipRole:
        return EditorBookmarks::markerToolTip(bookmark.time, bookmark.label);
    default:
        return {};
    }
}

QHash<int, QByteArray> BookmarkListModel::roleNames() const
{
    return {
        {IdRole, "bookmarkId"},
        {TimeRole, "time"},
        {LabelRole, "label"},
        {TimeTextRole, "timeText"},
        {MarkerToolTipRole, "markerTooltip"},
    };
}
