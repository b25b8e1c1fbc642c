/*
 * Keeps the display state of one clip for a menu row and carries out the row's file actions. A new
 * app model, a new clip or a change in the metadata store leads to update(), which recomputes the
 * derived values and signals those that differ. The menu is built on request from the style and
 * the cached favourite flag, and its action strings come back through perform(). The file actions
 * first resolve the clip through listed(), so they work on the store's current record instead of
 * the row's copy.
 */
#include "Kelvane/ui/menubar/clip_row_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/clip_listing.h"
#include "platform/core/utility_work.h"
#include "platform/desktop/file_manager.h"

#include <QVariantMap>

#include <algorithm>

namespace {

QVariantMap entry(const QString &title, const QString &action, bool destructive = false)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("action"), action}, {QStringLiteral("destructive"), destructive}};
}

// The empty action matches no branch in perform(), so a divider that is triggered does nothing.
QVariantMap divider()
{
    return entry(QString(), QString());
}

} // namespace

QString ClipRowModel::oneLine(QString text)
{
    return Formatters::oneLine(std::move(text));
}

ClipRowModel::ClipRowModel(QObject *parent)
    : QObject(parent)
{ }

ClipRowModel::~ClipRowModel() = default;

void ClipRowModel::setAppModel(AppModel *model)
{
    if (model == m_model)
        return;
    // Only the handle of the previous model's connection is dropped. Without this, a replaced
    // model that still lives would go on triggering update() here. On the first call the handle is
    // empty and disconnecting it has no effect.
    disconnect(m_observation);
    m_model = model;
    if (m_model)
        m_observation = connect(&m_model->metadata(), &ClipMetadataStore::entriesChanged, this, &ClipRowModel::update);
    Q_EMIT appModelChanged();
    update();
}

void ClipRowModel::setClip(const Clip &clip)
{
    if (clip == m_clip)
        return;
    m_clip = clip;
    // Handlers of this signal already read the new display name, which comes straight from m_clip,
    // but still the old subtitle and label; update() replaces those and sends their own signals.
    Q_EMIT clipChanged();
    update();
}

void ClipRowModel::setRowStyle(Style style)
{
    if (style == m_style)
        return;
    m_style = style;
    Q_EMIT rowStyleChanged();
    // Play and Rename depend on the style, so the menu changes with it. Nothing that update()
    // computes does, so it need not run.
    Q_EMIT menuEntriesChanged();
}

QString ClipRowModel::shownName() const
{
    return oneLine(m_clip.displayName());
}

QString ClipRowModel::favoriteHelp() const
{
    return m_isFavorite ? QStringLiteral("Remove from favorites") : QStringLiteral("Add to favorites");
}

QString ClipRowModel::revealHelp()
{
    return PlatformTexts::showInFinder.shown();
}

QVariantList ClipRowModel::menuEntries() const
{
    // Full gives ten entries and Compact eight, both counts including the two dividers.
    QVariantList entries;
    if (m_style == Full) {
        entries << entry(QStringLiteral("Play"), QStringLiteral("play"));
        entries << entry(QStringLiteral("Rename…"), QStringLiteral("rename"));
    }
    entries << entry(QStringLiteral("Open in Default Player"), QStringLiteral("open"));
    entries << entry(
        m_isFavorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites"), QStringLiteral("favorite"));
    entries << divider();
    entries << entry(revealHelp(), QStringLiteral("reveal"));
    entries << entry(QStringLiteral("Copy Path"), QStringLiteral("copyPath"));
    entries << entry(QStringLiteral("Copy Clip"), QStringLiteral("copyClip"));
    entries << divider();
    entries << entry(QStringLiteral("Move to Trash"), QStringLiteral("trash"), true);
    return entries;
}

QString ClipRowModel::subtitleFor(const Clip &clip, const std::optional<QString> &gameName, const QDateTime &now)
{
    QStringList parts {
        Formatters::duration(clip.duration), Formatters::fileSize(clip.fileSize), Formatters::clipTimestamp(clip.createdAt, now)};
    // With a game name the line has four parts, the name first; with none stored, or an empty one,
    // it has three.
    if (gameName && !gameName->isEmpty())
        parts.prepend(oneLine(*gameName));
    return parts.join(QStringLiteral(" \u00B7 "));
}

void ClipRowModel::update()
{
    // The entry is read only before the first signal below, and its values are kept in locals. A
    // handler that changes the metadata store therefore cannot leave this method reading a stale
    // pointer.
    const ClipMetadata *entry = m_model ? m_model->metadata().entry(m_clip.fileName()) : nullptr;
    const bool favorite = entry && entry->isFavorite;
    const int bookmarks = entry ? int(entry->bookmarks.size()) : 0;
    const QString subtitle = subtitleFor(m_clip, entry ? entry->gameName : std::nullopt, QDateTime::currentDateTime());
    QString label = m_clip.displayName() + QStringLiteral(", ") + subtitle;
    if (favorite)
        label += QStringLiteral(", favorite");

    // Each member is stored before its signal, so handlers read the new value. The menu is
    // announced too because the title of its favourite entry flips with the flag.
    if (favorite != m_isFavorite) {
        m_isFavorite = favorite;
        Q_EMIT isFavoriteChanged();
        Q_EMIT menuEntriesChanged();
    }
    if (bookmarks != m_bookmarkCount) {
        m_bookmarkCount = bookmarks;
        Q_EMIT bookmarkCountChanged();
    }
    if (subtitle != m_subtitle) {
        m_subtitle = subtitle;
        Q_EMIT subtitleChanged();
    }
    if (label != m_accessibleLabel) {
        m_accessibleLabel = label;
        Q_EMIT accessibleLabelChanged();
    }
}

// A result implies that m_model is set, which is why callers use it without a check of their own.
// The clip is returned as a copy, so it stays valid if the store's list changes during the action.
std::optional<Clip> ClipRowModel::listed() const
{
    if (!m_model || m_clip.url.isEmpty())
        return std::nullopt;
    const QList<Clip> &clips = m_model->clips().clips();
    const auto it = std::ranges::find(clips, m_clip.url, &Clip::url);
    if (it == clips.end())
        return std::nullopt;
    return *it;
}

void ClipRowModel::perform(const QString &action)
{
    if (action == QLatin1String("open"))
        openFile();
    else if (action == QLatin1String("favorite"))
        toggleFavorite();
    else if (action == QLatin1String("reveal"))
        reveal();
    else if (action == QLatin1String("copyPath") || action == QLatin1String("copyClip"))
        copy();
    else if (action == QLatin1String("trash"))
        moveToTrash();
}

void ClipRowModel::toggleFavorite()
{
    if (const auto clip = listed())
        m_model->metadata().toggleFavorite(clip->url);
}

void ClipRowModel::openFile()
{
    if (const auto clip = listed())
        FileManager::open(clip->url);
}

void ClipRowModel::reveal()
{
    const auto clip = listed();
    if (!clip)
        return;
    // The URL is captured by value because the local clip is gone once this method returns.
    // Success also emits, with an empty text, so that the host can clear an earlier notice.
    UtilityWork::whenFinished(FileManager::reveal(clip->url), this, [this, url = clip->url](const FileManager::Outcome &shown) {
        Q_EMIT fileNotice(shown ? QString() : ClipListing::revealFailure(shown.error(), url));
    });
}

void ClipRowModel::copy()
{
    if (const auto clip = listed())
        m_model->clips().copy(clip->url);
}

void ClipRowModel::moveToTrash()
{
    if (const auto clip = listed())
        m_model->clips().deleteClip(*clip);
}
