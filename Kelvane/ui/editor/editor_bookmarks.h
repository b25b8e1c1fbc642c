#pragma once

#include "Kelvane/clips/clip_metadata.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

class ClipMetadataStore;

// The quick editor's bookmarks: naming and adding one at the playhead, the
// marker strip's geometry (seconds and points), and the list of a clip's
// bookmarks. Main thread.
namespace EditorBookmarks {

inline constexpr QStringView title = u"Bookmarks";
inline constexpr QStringView emptyTitle = u"No bookmarks yet";
inline constexpr QStringView emptyHint = u"Pause at a moment worth remembering and give it a name.";
inline constexpr QStringView labelPlaceholder = u"Label";
inline constexpr QStringView newLabelPlaceholder = u"Mark this moment\u2026";
inline constexpr QStringView addHelp = u"Add a bookmark at the current time";
inline constexpr QStringView removeHelp = u"Remove bookmark";
inline constexpr QStringView jumpHereTitle = u"Jump Here";
inline constexpr QStringView renameTitle = u"Rename";
inline constexpr QStringView removeTitle = u"Remove";
// What a bookmark added without a name is called.
inline constexpr QStringView defaultLabel = u"Bookmark";

// The label a new bookmark gets from the typed text: spaces and tabs trimmed
// at both ends (line breaks stay), "Bookmark" when nothing is left.
QString newLabel(const QString &text);

// Adds a bookmark with a new identity at exactly `currentTime`.
void addBookmark(ClipMetadataStore &metadata, const QUrl &clip, const QString &labelText, double currentTime);

// The strip's played part, up to the whole width.
double progressWidth(double currentTime, double duration, double width);
// A marker's centre.
double markerX(double time, double duration, double width);
// "1:05 · Label".
QString markerToolTip(double time, const QString &label);
// The time a click or drag on the strip seeks to; none on a strip without
// width or a clip without a positive duration.
std::optional<double> seekTime(double x, double duration, double width);

} // namespace EditorBookmarks

// The bookmarks of one clip by time (equal times in the order they were
// added), following every change of the store.
class BookmarkListModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // The header's count: the plain number.
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged FINAL)

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // "bookmarkId" (QML keeps "id" for itself): the id's text, without braces
        TimeRole,
        LabelRole,
        TimeTextRole,
        MarkerToolTipRole,
    };

    explicit BookmarkListModel(ClipMetadataStore &metadata, const QUrl &clip = {}, QObject *parent = nullptr);

    const QUrl &clip() const { return m_clip; }
    void setClip(const QUrl &clip);

    int count() const { return int(m_rows.size()); }
    QString countText() const { return QString::number(count()); }
    const QList<Bookmark> &bookmarks() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    void reload();

    QPointer<ClipMetadataStore> m_metadata;
    QUrl m_clip;
    QList<Bookmark> m_rows;
};
