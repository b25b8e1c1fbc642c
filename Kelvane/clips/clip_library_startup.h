#pragma once

#include "Kelvane/clips/retention_policy.h"

#include <functional>

class ClipMetadataStore;
class ClipStore;

// The clip library's share of the application's start-up: follow and list
// the clips folder, drop the data of clips that are gone, then retire
// expired clips to the Trash.
//
// Metadata is pruned only after a listing that read the whole folder
// without a storage error, and not when the folder had to be created: a
// folder that is unreadable or gone (an unmounted disk) would otherwise look
// empty and take every favourite, bookmark and trim with it. Even then only
// the data of this very folder's clips can go (ClipMetadataStore::prune).
// Retention likewise runs only on a folder that listed, and never with an
// access problem. Before the listing, what saves cut short left behind is
// removed.
namespace ClipLibraryStartup {

// Main thread. `done` gets the number of clips really moved to the Trash
// (0 when none expired or a step was skipped); the stores must outlive it
// or it reports 0.
void run(ClipStore &store, ClipMetadataStore &metadata, const RetentionSweeper::Rules &rules, std::function<void(int moved)> done);

// The retention step of run() alone: lists the folder again, so the sweep
// sees it as it is, and retires what expired. Main thread; `done` as run()'s.
void retire(ClipStore &store, ClipMetadataStore &metadata, const RetentionSweeper::Rules &rules, std::function<void(int moved)> done);

} // namespace ClipLibraryStartup
