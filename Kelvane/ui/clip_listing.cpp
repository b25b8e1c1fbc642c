/*
 * Turns the clip store's contents into what a clip list shows, and puts folder problems into
 * words. Filtering by favourite happens here, while search, sorting and sectioning are left to
 * ClipOrganizer. Both folder texts go through shownFolder(), so a path reads the same whichever
 * action failed.
 */
#include "Kelvane/ui/clip_listing.h"

#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "platform/desktop/file_manager.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ClipListing {

Listed list(const QList<Clip> &clips, const ClipMetadataStore &metadata, ClipSort sort, const QString &search, bool favoritesOnly)
{
    Listed result;
    if (favoritesOnly) {
        QList<Clip> favorites;
        for (const Clip &clip : clips) {
            // A clip without a stored entry gives null here and so counts as not a favourite.
            const ClipMetadata *entry = metadata.entry(clip.fileName());
            if (entry && entry->isFavorite)
                favorites << clip;
        }
        result.sections = ClipOrganizer::sections(favorites, sort, metadata, search);
    } else {
        result.sections = ClipOrganizer::sections(clips, sort, metadata, search);
    }
    for (const ClipSection &section : std::as_const(result.sections))
        result.shown += int(section.clips.size());
    return result;
}

QString countText(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" clip") : QStringLiteral(" clips"));
}

std::optional<Clip> listedClip(const ClipStore &store, const QUrl &url)
{
    const QList<Clip> &clips = store.clips();
    const auto it = std::ranges::find(clips, url, &Clip::url);
    if (it == clips.end())
        return std::nullopt;
    return *it;
}

QFuture<QString> openFolder(ClipStore &store)
{
    // The ready, empty answer is the same as the one for success, so a caller has to look at the
    // store's error to tell them apart.
    if (!store.ensureDirectoryExists())
        return QtFuture::makeReadyFuture(QString());
    const QString folder = store.directory().toLocalFile();
    // The display text is worked out now and captured by value, so the continuation needs neither
    // the store nor this call's locals.
    return FileManager::openFolder(folder).then([shown = shownFolder(folder, QDir::homePath())](const FileManager::Outcome &opened) {
        return opened ? QString() : opened.error().text(shown);
    });
}

QString revealFailure(const FileManager::Failure &failure, const QUrl &file)
{
    // The text names the folder holding the file, not the file itself.
    return failure.text(shownFolder(QFileInfo(file.toLocalFile()).absolutePath(), QDir::homePath()));
}

// With home "/home/u", "/home/u/Clips/" is cleaned to "/home/u/Clips" and its first seven
// characters give way to "~", which leaves "~/Clips". An empty or root home shortens nothing,
// since otherwise an empty base would match every absolute path.
QString shownFolder(const QString &folder, const QString &home)
{
    const QString clean = QDir::cleanPath(folder);
    const QString base = QDir::cleanPath(home);
    QString shown = clean;
    // The separator is part of the test: "/home/u1" is not inside "/home/u".
    if (!home.isEmpty() && base != u"/") {
        if (clean == base)
            shown = QStringLiteral("~");
        else if (clean.startsWith(base + u'/'))
            shown = u'~' + clean.mid(base.size());
    }
    return Formatters::oneLine(shown);
}

} // namespace ClipListing
