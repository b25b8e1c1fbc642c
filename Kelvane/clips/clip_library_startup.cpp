#include "Kelvane/clips/clip_library_startup.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"

#include <QPointer>

namespace ClipLibraryStartup {

void run(ClipStore &store, ClipMetadataStore &metadata, const RetentionSweeper::Rules &rules, std::function<void(int moved)> done)
{
    store.beginWatching();
    store.removeUnfinishedFiles();
    QPointer<ClipStore> clips(&store);
    QPointer<ClipMetadataStore> data(&metadata);
    store.refresh([clips, data, rules, done](ClipStore::RefreshOutcome outcome) {
        if (!clips || !data || outcome != ClipStore::RefreshOutcome::listed || clips->storageError()) {
            done(0);
            return;
        }
        // A folder made just now holds nothing yet, whatever the data knows.
        if (!clips->createdDirectory()) {
            QList<QUrl> listed;
            listed.reserve(clips->clips().size());
            for (const Clip &clip : clips->clips())
                listed.append(clip.url);
            data->prune(clips->directory().toLocalFile(), listed);
        }

        retire(*clips, *data, rules, done);
    });
}

void retire(ClipStore &store, ClipMetadataStore &metadata, const RetentionSweeper::Rules &rules, std::function<void(int moved)> done)
{
    if (rules.policy == RetentionPolicy::never) {
        done(0);
        return;
    }
    QPointer<ClipStore> clips(&store);
    QPointer<ClipMetadataStore> data(&metadata);
    store.refresh([clips, data, rules, done](ClipStore::RefreshOutcome outcome) {
        if (!clips || !data || outcome != ClipStore::RefreshOutcome::listed) {
            done(0);
            return;
        }
        done(RetentionSweeper::sweep(clips->clips(), rules, *data, *clips));
    });
}

} // namespace ClipLibraryStartup
