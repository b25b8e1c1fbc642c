#pragma once

#include "Kelvane/clips/clip.h"
#include "Kelvane/clips/clip_sort.h"
#include "platform/desktop/file_manager.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class ClipMetadataStore;
class ClipStore;

// What the clips window and the workspace's library page list, worked out
// in one place so the two views never drift apart: the organizer's sections
// for a view's choices, the count their summaries show, the listed clip a
// rename works on and the open-folder action. Main thread.
namespace ClipListing {

struct Listed
{
    QList<ClipSection> sections;
    // The clips over all sections; each listed clip is in exactly one.
    int shown = 0;
};

// The organizer's sections of `clips` for `search` and `sort`. With
// `favoritesOnly`, only the clips whose stored entry is a favourite go to
// the organizer, in their order.
Listed list(const QList<Clip> &clips, const ClipMetadataStore &metadata, ClipSort sort, const QString &search, bool favoritesOnly = false);

// "1 clip", else "<count> clips".
QString countText(int count);

// A copy of the store's clip at `url` (renaming replaces the store's list
// under a reference); none when the store does not list it.
std::optional<Clip> listedClip(const ClipStore &store, const QUrl &url);

// Creates the clips folder when missing and opens it in the file manager.
// When it cannot be made nothing opens and the store's error says why
// (empty answer); when no file manager opens it, the answer says what to do.
// The answer comes later (FileManager::openFolder).
QFuture<QString> openFolder(ClipStore &store);

// What the user reads when revealing `file` found no file manager.
QString revealFailure(const FileManager::Failure &failure, const QUrl &file);

// A folder as those texts name it: `home` and what lies in it from "~", so
// the text fits the tray panel's two lines; on one line.
QString shownFolder(const QString &folder, const QString &home);

} // namespace ClipListing
