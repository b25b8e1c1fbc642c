/*
 * Turns the clip store's list into flat rows, their sections and the summary texts of the library
 * window. Changes of the clips, the metadata, the search or the sort go through rebuild(), which
 * resets the whole model. Selection and rename changes only announce a flag role on the rows
 * concerned. Both are held as URLs instead of row numbers, so a reset that moves rows does not
 * shift them to another clip.
 */
#include "Kelvane/ui/menubar/clip_library_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/clip_listing.h"
#include "platform/core/enum_text.h"
#include "platform/core/utility_work.h"

#include <QVariantMap>

#include <utility>

namespace {

const QString keySeparator = QStringLiteral(":");

} // namespace

ClipLibraryModel::ClipLibraryModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // The hint needs a text before any model is set. The summary texts stay empty until the first
    // rebuild().
    updateEmptyHint();
}

ClipLibraryModel::~ClipLibraryModel() = default;

void ClipLibraryModel::setAppModel(AppModel *model)
{
    if (model == m_model)
        return;
    // The connections belong to the model's stores, so replacing m_model alone would leave the
    // former stores triggering rebuilds here.
    for (const QMetaObject::Connection &connection : std::as_const(m_observations))
        disconnect(connection);
    m_observations.clear();
    m_model = model;
    if (m_model) {
        m_observations << connect(&m_model->clips(), &ClipStore::clipsChanged, this, &ClipLibraryModel::rebuild);
        m_observations << connect(&m_model->metadata(), &ClipMetadataStore::entriesChanged, this, &ClipLibraryModel::rebuild);
        m_observations << connect(&m_model->settings(), &SettingsStore::hotkeysChanged, this, &ClipLibraryModel::updateEmptyHint);
        m_observations << connect(&m_model->settings(), &SettingsStore::replayDurationChanged, this, &ClipLibraryModel::updateEmptyHint);
    }
    Q_EMIT appModelChanged();
    // Both calls also run for a null model: the hint returns to its general text and the rows are
    // cleared.
    updateEmptyHint();
    rebuild();
}

void ClipLibraryModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    rebuild();
}

int ClipLibraryModel::sortIndex() const
{
    return ::sortIndex(m_sort);
}

void ClipLibraryModel::setSortIndex(int index)
{
    // An index that yields no sort is ignored, and the current sort stays without a signal.
    const std::optional<ClipSort> sort = sortAt(index);
    if (!sort || *sort == m_sort)
        return;
    m_sort = *sort;
    Q_EMIT sortChanged();
    rebuild();
}

QStringList ClipLibraryModel::sortTitles()
{
    return sortLabels();
}

QStringList ClipLibraryModel::sortSymbols()
{
    QStringList symbols;
    for (const ClipSort sort : EnumText::allCases<ClipSort>())
        symbols << symbol(sort);
    return symbols;
}

void ClipLibraryModel::setDraftName(const QString &name)
{
    if (name == m_draftName)
        return;
    m_draftName = name;
    Q_EMIT draftNameChanged();
}

QString ClipLibraryModel::countText() const
{
    return m_countText;
}

QString ClipLibraryModel::ofText() const
{
    return m_ofText;
}

QString ClipLibraryModel::sizeText() const
{
    return m_sizeText;
}

QString ClipLibraryModel::noResultsTitle() const
{
    return QStringLiteral("No Results for \u201C%1\u201D").arg(m_searchText);
}

QString ClipLibraryModel::openFolderHelp()
{
    return PlatformTexts::revealClipsFolder.shown();
}

int ClipLibraryModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ClipLibraryModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid and out-of-range indexes, so the unchecked access to m_rows below stays in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case ClipRole:
        return QVariant::fromValue(row.clip);
    case UrlRole:
        return row.clip.url;
    case SectionRole:
        // Section 2 in generation 7 gives "7:2"; sectionIndex() takes the key apart again.
        return QString::number(m_generation) + keySeparator + QString::number(row.section);
    case EndsSectionRole:
        return row.endsSection;
    case IsSelectedRole:
        // An empty URL stands for no selection, so it must not match a clip whose own URL is
        // empty.
        return !m_selection.isEmpty() && row.clip.url == m_selection;
    case IsRenamingRole:
        return !m_renamingClip.isEmpty() && row.clip.url == m_renamingClip;
    default:
        return {};
    }
}

QHash<int, QByteArray> ClipLibraryModel::roleNames() const
{
    return {
        {ClipRole, "clip"},
        {UrlRole, "url"},
        {SectionRole, "sectionKey"},
        {EndsSectionRole, "endsSection"},
        {IsSelectedRole, "isSelected"},
        {IsRenamingRole, "isRenaming"},
    };
}

int ClipLibraryModel::sectionIndex(const QString &key) const
{
    const qsizetype separator = key.indexOf(keySeparator);
    // A key from before the last rebuild is refused even when its index still exists: "6:2" gives
    // -1 once the generation is 7.
    if (separator < 0 || key.left(separator) != QString::number(m_generation))
        return -1;
    bool ok = false;
    const int index = key.mid(separator + 1).toInt(&ok);
    return ok && index >= 0 && index < m_sections.size() ? index : -1;
}

QVariantMap ClipLibraryModel::section(const QString &key) const
{
    const int index = sectionIndex(key);
    if (index < 0)
        return {};
    const ClipSection &section = m_sections[index];
    return {
        {QStringLiteral("title"), section.title},
        {QStringLiteral("symbol"), section.symbol},
        {QStringLiteral("count"), int(section.clips.size())},
        {QStringLiteral("isFavorites"), section.kind == ClipSection::Kind::favorites},
    };
}

void ClipLibraryModel::rebuild()
{
    // A named empty list gives the reference below something to bind to when there is no model.
    const QList<Clip> noClips;
    const QList<Clip> &clips = m_model ? m_model->clips().clips() : noClips;

    beginResetModel();
    // Raised inside the reset, so views that read the rows afterwards get keys that match the new
    // m_sections.
    ++m_generation;
    m_sections = m_model ? ClipListing::list(clips, m_model->metadata(), m_sort, m_searchText).sections : QList<ClipSection> {};
    m_rows.clear();
    for (int s = 0; s < m_sections.size(); ++s) {
        const QList<Clip> &members = m_sections[s].clips;
        // The flag marks a boundary between sections, so the very last row never has it. With
        // sections of 3 and 2 clips, only row 2 is flagged.
        for (qsizetype i = 0; i < members.size(); ++i)
            m_rows.push_back(Row {members[i], s, i + 1 == members.size() && s + 1 < m_sections.size()});
    }
    endResetModel();

    // Emptiness is judged by the store's whole list and tested first, so a search in an empty
    // library shows Empty and not NoResults.
    const Content content = clips.isEmpty() ? Empty : m_rows.empty() ? NoResults : List;
    if (content != m_content) {
        m_content = content;
        Q_EMIT contentChanged();
    }

    const int visible = int(m_rows.size());
    const QString count = ClipListing::countText(visible);
    // With 3 of 10 clips shown this is "of 10"; when all are shown it is empty.
    const QString of = visible != clips.size() ? QStringLiteral("of ") + QString::number(clips.size()) : QString();
    const QString size = Formatters::fileSize(m_model ? m_model->clips().totalSize() : 0);
    if (count != m_countText || of != m_ofText || size != m_sizeText) {
        m_countText = count;
        m_ofText = of;
        m_sizeText = size;
        Q_EMIT summaryChanged();
    }
}

void ClipLibraryModel::updateEmptyHint()
{
    QString hint = QStringLiteral("Set a save shortcut in Settings, then press it while the buffer is running.");
    if (m_model) {
        const SettingsStore &settings = m_model->settings();
        // Without a binding for saving a replay, the general text above stays.
        if (const auto binding = settings.hotkeys().find(HotkeyAction::saveReplay); binding != settings.hotkeys().end())
            hint = QStringLiteral("Press %1 while the buffer is running to save the last %2.")
                       .arg(binding->second.displayString(), settings.replayDuration().label());
    }
    if (hint != m_emptyHint) {
        m_emptyHint = hint;
        Q_EMIT emptyHintChanged();
    }
}

void ClipLibraryModel::flagChanged(const QUrl &a, const QUrl &b, int role)
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const QUrl &url = m_rows[i].clip.url;
        // On a first selection or a clearing, one of the two URLs is empty; the check keeps it
        // from matching rows without a URL.
        if (!url.isEmpty() && (url == a || url == b)) {
            const QModelIndex at = index(int(i));
            Q_EMIT dataChanged(at, at, {role});
        }
    }
}

void ClipLibraryModel::setSelection(const QUrl &clip)
{
    if (clip == m_selection)
        return;
    // The field takes its new value before the rows are announced, because views answer
    // dataChanged by reading data() again.
    const QUrl previous = std::exchange(m_selection, clip);
    flagChanged(previous, clip, IsSelectedRole);
    Q_EMIT selectionChanged();
}

void ClipLibraryModel::setRenamingClip(const QUrl &clip)
{
    if (clip == m_renamingClip)
        return;
    const QUrl previous = std::exchange(m_renamingClip, clip);
    flagChanged(previous, clip, IsRenamingRole);
    Q_EMIT renamingClipChanged();
}

void ClipLibraryModel::refresh()
{
    if (m_model)
        m_model->clips().refresh();
}

void ClipLibraryModel::select(const QUrl &clip)
{
    setSelection(clip);
}

void ClipLibraryModel::beginRename(const QUrl &clip)
{
    if (!m_model)
        return;
    const std::optional<Clip> listed = ClipListing::listedClip(m_model->clips(), clip);
    if (!listed)
        return;
    // The draft is filled before rename mode starts, so whoever reacts to renamingClipChanged
    // already finds the clip's name in it.
    setDraftName(listed->displayName());
    setRenamingClip(clip);
}

void ClipLibraryModel::commitRename()
{
    // Copied first, because the next line clears m_renamingClip. Clearing it before the checks
    // ends rename mode on every path below.
    const QUrl target = m_renamingClip;
    setRenamingClip({});
    if (!m_model || target.isEmpty())
        return;
    // Looked up again, since the clip may have left the list after beginRename().
    const std::optional<Clip> clip = ClipListing::listedClip(m_model->clips(), target);
    if (!clip)
        return;
    // When the store returns no clip, the selection stays as it was.
    if (const std::optional<Clip> renamed = m_model->clips().rename(*clip, m_draftName))
        setSelection(renamed->url);
}

void ClipLibraryModel::cancelRename()
{
    // The draft keeps its text; the next beginRename() that finds its clip replaces it.
    setRenamingClip({});
}

void ClipLibraryModel::openClipsFolder()
{
    if (m_model)
        UtilityWork::whenFinished(
            ClipListing::openFolder(m_model->clips()), this, [this](const QString &notice) { showFileNotice(notice); });
}

void ClipLibraryModel::showFileNotice(const QString &text)
{
    // The same failure twice in a row signals only once, unless the notice was dismissed in
    // between. An empty text clears an earlier notice.
    if (text == m_fileNotice)
        return;
    m_fileNotice = text;
    Q_EMIT fileNoticeChanged();
}
