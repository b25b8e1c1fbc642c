/*
 * Turns the clip store's list into rows for a list view: a heading for each titled section, then
 * rows of as many cards as fit the width. A change of clips, metadata, search, filter, sort or
 * column count leads to rebuild(), which has ClipListing pick and order the clips, cuts the
 * sections into rows and ends in updateContent(), where the page's overall state is chosen.
 * Renaming is a small state of its own, a clip's URL and a draft name, and reaches the view
 * through one role of the rows concerned.
 */
#include "Kelvane/ui/workspace/library_page_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/clip_listing.h"
#include "platform/core/enum_text.h"
#include "platform/core/utility_work.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

LibraryPageModel::LibraryPageModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Without a model this gives no rows, but it fills the count and size texts and settles the
    // content state, so the page has something to bind to before setAppModel().
    rebuild();
}

LibraryPageModel::~LibraryPageModel() = default;

void LibraryPageModel::setAppModel(AppModel *model)
{
    if (model == m_model)
        return;
    // The old model's connections go first, or its store would go on triggering rebuilds for a
    // model that is no longer shown. Null is accepted and leaves the page without a source.
    for (const QMetaObject::Connection &connection : std::as_const(m_observations))
        disconnect(connection);
    m_observations.clear();
    m_model = model;
    if (m_model) {
        ClipStore &store = m_model->clips();
        m_observations << connect(&store, &ClipStore::clipsChanged, this, &LibraryPageModel::rebuild);
        // Loading affects only which state the page shows, not the rows, so a full rebuild is not
        // needed.
        m_observations << connect(&store, &ClipStore::isLoadingChanged, this, &LibraryPageModel::updateContent);
        m_observations << connect(&store, &ClipStore::storageErrorChanged, this, &LibraryPageModel::storageErrorChanged);
        m_observations << connect(&m_model->metadata(), &ClipMetadataStore::entriesChanged, this, &LibraryPageModel::rebuild);
    }
    Q_EMIT appModelChanged();
    // The error text is read from the store at each call rather than cached, so a change of store
    // has to be announced here.
    Q_EMIT storageErrorChanged();
    rebuild();
}

void LibraryPageModel::setSearch(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    Q_EMIT searchChanged();
    rebuild();
}

void LibraryPageModel::setFavoritesOnly(bool only)
{
    if (only == m_favoritesOnly)
        return;
    m_favoritesOnly = only;
    Q_EMIT favoritesOnlyChanged();
    rebuild();
}

int LibraryPageModel::sortIndex() const
{
    // The leading :: reaches the free function, which the member of the same name would otherwise
    // hide.
    return ::sortIndex(m_sort);
}

void LibraryPageModel::setSortIndex(int index)
{
    const std::optional<ClipSort> sort = sortAt(index);
    if (!sort || *sort == m_sort)
        return;
    m_sort = *sort;
    Q_EMIT sortChanged();
    rebuild();
}

QStringList LibraryPageModel::sortTitles()
{
    return sortLabels();
}

QStringList LibraryPageModel::filterTitles()
{
    return {QStringLiteral("All clips"), QStringLiteral("Favorites")};
}

void LibraryPageModel::setDraftName(const QString &name)
{
    if (name == m_draftName)
        return;
    m_draftName = name;
    Q_EMIT draftNameChanged();
}

void LibraryPageModel::setAvailableWidth(qreal width)
{
    // NaN is unequal even to itself, so the comparison alone would let each such write through,
    // and cardWidthFor() would then return NaN.
    if (width == m_width || std::isnan(width))
        return;
    // The rows depend on the width only through the column count. A resize within the same count
    // moves the cards' width but keeps the rows.
    const int before = columns();
    m_width = width;
    Q_EMIT layoutChanged();
    if (columns() != before)
        rebuild();
}

void LibraryPageModel::setSpacing(int spacing)
{
    if (spacing == m_spacing)
        return;
    const int before = columns();
    m_spacing = spacing;
    Q_EMIT layoutChanged();
    if (columns() != before)
        rebuild();
}

// With a spacing of 10, a width of 770 gives 780 / 260 = 3 columns, while 769 gives 2.
int LibraryPageModel::columnsFor(qreal width, int spacing)
{
    // k columns need k * 250 + (k - 1) * spacing.
    const double fitting = std::floor((width + spacing) / (minimumCardWidth + spacing));
    // The cap keeps a huge or infinite width within int's range. At least one column is returned
    // even for a zero or negative width, because rebuild() steps by this number and would not
    // advance with zero.
    return fitting >= 1 ? int(std::min(fitting, 1000.0)) : 1;
}

qreal LibraryPageModel::cardWidthFor(qreal width, int spacing)
{
    const int k = columnsFor(width, spacing);
    // At width 800 and spacing 10, three columns share 800 - 20 = 780, so 260 each before the
    // clamp. A page narrower than one card gets a card of its own width, below the usual minimum,
    // and a negative width gives 0.
    const qreal shared = (width - (k - 1) * spacing) / k;
    return std::clamp(shared, 0.0, maximumCardWidth);
}

QString LibraryPageModel::noMatchTitle() const
{
    return m_favoritesOnly ? QStringLiteral("No matching favorites") : QStringLiteral("No matching clips");
}

QString LibraryPageModel::storageError() const
{
    return m_model ? m_model->clips().storageErrorText() : QString();
}

QString LibraryPageModel::title()
{
    return QStringLiteral("Library");
}

QString LibraryPageModel::subtitle()
{
    return QStringLiteral("Your saved recordings, ready to replay and edit.");
}

QString LibraryPageModel::searchPlaceholder()
{
    return QStringLiteral("Search recordings, games and bookmarks");
}

QString LibraryPageModel::searchAccessibleName()
{
    return QStringLiteral("Search recordings");
}

QString LibraryPageModel::clearSearchHelp()
{
    return QStringLiteral("Clear search");
}

QString LibraryPageModel::openFolderTitle()
{
    return QStringLiteral("Open recordings folder");
}

QString LibraryPageModel::loadingText()
{
    return QStringLiteral("Loading recordings…");
}

QString LibraryPageModel::firstReplayTitle()
{
    return QStringLiteral("Your first replay starts here");
}

QString LibraryPageModel::firstReplayMessage()
{
    return QStringLiteral("Start buffering a window, then save a replay. Your recordings appear here.");
}

QString LibraryPageModel::noMatchMessage()
{
    return QStringLiteral("Try another search or switch to All clips.");
}

int LibraryPageModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LibraryPageModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() also rejects a row past the end or an index of another model, so the access to
    // m_rows below stays in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case KindRole:
        return int(row.kind);
    case EyebrowRole:
        return row.eyebrow;
    case ClipsRole: {
        QVariantList clips;
        clips.reserve(row.clips.size());
        for (const Clip &clip : row.clips)
            clips << QVariant::fromValue(clip);
        return clips;
    }
    case RenamingColumnRole:
        // Worked out on request rather than stored in the row, so starting or ending a rename
        // leaves m_rows as it is.
        return renamingColumn(row);
    default:
        return {};
    }
}

QHash<int, QByteArray> LibraryPageModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {EyebrowRole, "eyebrow"},
        {ClipsRole, "clips"},
        {RenamingColumnRole, "renamingColumn"},
    };
}

int LibraryPageModel::renamingColumn(const Row &row) const
{
    // An empty URL stands for no rename and must not be searched for, as it could match a clip
    // whose URL is empty.
    if (m_renaming.isEmpty())
        return -1;
    const auto it = std::ranges::find(row.clips, m_renaming, &Clip::url);
    return it == row.clips.end() ? -1 : int(it - row.clips.begin());
}

void LibraryPageModel::rebuild()
{
    ClipListing::Listed listed;
    if (m_model)
        listed = ClipListing::list(m_model->clips().clips(), m_model->metadata(), m_sort, m_search, m_favoritesOnly);

    const int k = columns();
    std::vector<Row> rows;
    for (const ClipSection &section : std::as_const(listed.sections)) {
        // A section without a title adds no heading, only its cards.
        if (!section.title.isEmpty())
            rows.push_back(Row {EyebrowRow, section.title + QStringLiteral(" \u00B7 ") + QString::number(section.clips.size()), {}});
        // Seven clips in three columns make rows of 3, 3 and 1, since mid() stops at the end of
        // the list. Each section starts on a new row.
        for (qsizetype i = 0; i < section.clips.size(); i += k)
            rows.push_back(Row {CardsRow, {}, section.clips.mid(i, k)});
    }

    // updateContent() reads m_sections to tell an empty result from a full one, so it has to be
    // replaced before that call.
    m_sections = std::move(listed.sections);
    // A reset makes a view drop its delegates and start over, so it is spared when the rows came
    // out the same.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    const int shown = listed.shown;
    const QString count = ClipListing::countText(shown);
    // The count comes from the listing but the size from the whole store, so a search can change
    // the first without the second.
    const QString size = Formatters::fileSize(m_model ? m_model->clips().totalSize() : 0);
    if (shown != m_shownCount || count != m_countText || size != m_sizeText) {
        m_shownCount = shown;
        m_countText = count;
        m_sizeText = size;
        Q_EMIT summaryChanged();
    }
    // Needed even when the rows did not change: if the last clip goes while a search already
    // matches nothing, the state still turns from NoMatch to FirstReplay.
    updateContent();
}

void LibraryPageModel::updateContent()
{
    // This asks about the store, not the filtered result. Loading is therefore shown only while
    // there are no clips at all; a reload with clips present keeps them on screen.
    const bool empty = !m_model || m_model->clips().clips().isEmpty();
    Content content = Clips;
    if (empty && m_model && m_model->clips().isLoading())
        content = Loading;
    else if (empty)
        content = FirstReplay;
    else if (m_sections.isEmpty())
        content = NoMatch;
    if (content != m_content) {
        m_content = content;
        Q_EMIT contentChanged();
    }
}

void LibraryPageModel::setRenaming(const QUrl &clip)
{
    if (clip == m_renaming)
        return;
    // The new value must be in place before dataChanged goes out, because the view answers by
    // asking renamingColumn() again.
    const QUrl previous = std::exchange(m_renaming, clip);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const QList<Clip> &clips = m_rows[i].clips;
        // Both the row that loses the rename field and the one that gains it need the signal; they
        // may be the same row.
        const bool touched = std::ranges::any_of(
            clips, [&](const Clip &c) { return (!previous.isEmpty() && c.url == previous) || (!clip.isEmpty() && c.url == clip); });
        if (touched) {
            const QModelIndex at = index(int(i));
            Q_EMIT dataChanged(at, at, {RenamingColumnRole});
        }
    }
    Q_EMIT renamingChanged();
}

void LibraryPageModel::refresh()
{
    if (m_model)
        m_model->clips().refresh();
}

void LibraryPageModel::clearSearch()
{
    setSearch(QString());
}

// A file called match.01.mp4 gives the draft "match.01", as completeBaseName() drops only the last
// suffix.
void LibraryPageModel::beginRename(const QUrl &clip)
{
    if (clip.isEmpty())
        return;
    // The draft first, so the field that appears starts with it.
    setDraftName(QFileInfo(clip.fileName()).completeBaseName());
    setRenaming(clip);
}

void LibraryPageModel::commitRename()
{
    const QUrl target = m_renaming;
    if (m_model && !target.isEmpty()) {
        // The clip is looked up again by its URL, since it may have left the store while the name
        // was being typed. In that case nothing is renamed, but the edit still ends below.
        if (const std::optional<Clip> clip = ClipListing::listedClip(m_model->clips(), target))
            m_model->clips().rename(*clip, m_draftName);
    }
    setRenaming({});
}

// The draft keeps its text; the next beginRename() overwrites it.
void LibraryPageModel::cancelRename()
{
    setRenaming({});
}

void LibraryPageModel::openRecordingsFolder()
{
    // The notice arrives through a callback rather than as a return value, and showFileNotice()
    // passes it on to the page.
    if (m_model)
        UtilityWork::whenFinished(
            ClipListing::openFolder(m_model->clips()), this, [this](const QString &notice) { showFileNotice(notice); });
}

void LibraryPageModel::showFileNotice(const QString &text)
{
    if (text == m_fileNotice)
        return;
    m_fileNotice = text;
    Q_EMIT fileNoticeChanged();
}
