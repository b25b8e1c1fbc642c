/*
 * Turns one clip into the texts, badge and menu of a library card. The clip, the app model and the
 * favourite state live in the wrapped ClipRowModel; this class stores the badge text and forwards
 * the row's signals. The other texts are built anew on each read, so bindings depend on the
 * matching change signal to refresh. Actions go back to the row through perform().
 */
#include "Kelvane/ui/workspace/mac_clip_card_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"

#include <QVariantMap>

namespace {

QVariantMap entry(const QString &title, const QString &action, bool destructive = false)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("action"), action}, {QStringLiteral("destructive"), destructive}};
}

} // namespace

MacClipCardModel::MacClipCardModel(QObject *parent)
    : QObject(parent)
{
    // isFavorite() reads the row directly, so this forwarded signal is what tells bindings that
    // the favourite title, symbol and menu wording have changed.
    connect(&m_row, &ClipRowModel::isFavoriteChanged, this, &MacClipCardModel::isFavoriteChanged);
    connect(&m_row, &ClipRowModel::fileNotice, this, &MacClipCardModel::fileNotice);
    // With no app model yet this yields "Recording", so the badge has text from the start.
    updateGameBadge();
}

MacClipCardModel::~MacClipCardModel() = default;

void MacClipCardModel::setAppModel(AppModel *model)
{
    if (model == m_row.appModel())
        return;
    // Without this, the previous store's changes would go on triggering badge updates. On the
    // first call the handle is empty and nothing is disconnected.
    disconnect(m_observation);
    m_row.setAppModel(model);
    if (model)
        m_observation = connect(&model->metadata(), &ClipMetadataStore::entriesChanged, this, &MacClipCardModel::updateGameBadge);
    Q_EMIT appModelChanged();
    // The connection reports later changes alone, while the new store may already hold an entry
    // for this clip. A null model puts the badge back to "Recording".
    updateGameBadge();
}

void MacClipCardModel::setClip(const Clip &clip)
{
    if (clip == m_row.clip())
        return;
    m_row.setClip(clip);
    Q_EMIT clipChanged();
    // The badge is looked up by the clip's file name, so another clip can mean another badge even
    // when the store has not changed.
    updateGameBadge();
}

void MacClipCardModel::updateGameBadge()
{
    const AppModel *model = m_row.appModel();
    const ClipMetadata *entry = model ? model->metadata().entry(clip().fileName()) : nullptr;
    // A missing model, a missing entry, an unset game name and an empty one all end in
    // "Recording".
    const QString badge
        = entry && entry->gameName && !entry->gameName->isEmpty() ? ClipRowModel::oneLine(*entry->gameName) : QStringLiteral("Recording");
    if (badge != m_gameBadge) {
        m_gameBadge = badge;
        Q_EMIT gameBadgeChanged();
    }
}

QString MacClipCardModel::durationText() const
{
    return Formatters::duration(clip().duration);
}

QString MacClipCardModel::infoText() const
{
    return Formatters::abbreviatedDateTime(clip().createdAt) + QStringLiteral(" \u00B7 ") + Formatters::fileSize(clip().fileSize);
}

QString MacClipCardModel::favoriteTitle() const
{
    return isFavorite() ? QStringLiteral("Favorited") : QStringLiteral("Favorite");
}

QString MacClipCardModel::favoriteSymbol() const
{
    return isFavorite() ? QStringLiteral("star.fill") : QStringLiteral("star");
}

QString MacClipCardModel::thumbnailHelp() const
{
    return QStringLiteral("Open ") + Formatters::isolated(stem()) + QStringLiteral(" in Quick Editor");
}

QString MacClipCardModel::trashAccessibleName() const
{
    return QStringLiteral("Move ") + Formatters::isolated(stem()) + QStringLiteral(" to Trash");
}

QString MacClipCardModel::trashHelp()
{
    return QStringLiteral("Move to Trash");
}

QString MacClipCardModel::showFileTitle()
{
    return QStringLiteral("Show file");
}

QString MacClipCardModel::renamePlaceholder()
{
    return QStringLiteral("Clip name");
}

// The favourite entry's wording is fixed when the list is built, which is why the property is
// notified by isFavoriteChanged.
QVariantList MacClipCardModel::menuEntries() const
{
    const QVariantMap divider = entry(QString(), QString());
    return {
        entry(QStringLiteral("Open in Quick Editor"), QStringLiteral("editor")),
        entry(QStringLiteral("Open in Default Player"), QStringLiteral("open")),
        entry(QStringLiteral("Rename…"), QStringLiteral("rename")),
        entry(isFavorite() ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites"), QStringLiteral("favorite")),
        divider,
        entry(ClipRowModel::revealHelp(), QStringLiteral("reveal")),
        entry(QStringLiteral("Copy Clip"), QStringLiteral("copyClip")),
        entry(QStringLiteral("Copy Path"), QStringLiteral("copyPath")),
        divider,
        entry(QStringLiteral("Move to Trash"), QStringLiteral("trash"), true),
    };
}

void MacClipCardModel::perform(const QString &action)
{
    m_row.perform(action);
}
