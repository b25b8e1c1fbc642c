/*
 * Keeps a short list of the store's first clips for the capture page. Each clipsChanged signal
 * runs update(), which builds the rows afresh and hands them to the child PanelListModel;
 * emptiness is read from that list's count.
 */
#include "Kelvane/ui/workspace/recent_clips_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/workspace/capture_card_texts.h"

#include <algorithm>
#include <utility>

RecentClipsModel::RecentClipsModel(QObject *parent)
    : QObject(parent)
    , m_clips(new PanelListModel({"clip", "url", "name", "durationText"}, this))
{ }

RecentClipsModel::~RecentClipsModel() = default;

void RecentClipsModel::setAppModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    connect(&model->clips(), &ClipStore::clipsChanged, this, &RecentClipsModel::update);
    Q_EMIT appModelChanged();
    // Picks up clips the store already holds, since the connection reports later changes alone.
    update();
}

void RecentClipsModel::update()
{
    // Must be read before assign(), because isEmpty() counts the rows held at that moment.
    const bool wasEmpty = isEmpty();
    QList<QVariantMap> rows;
    if (m_model) {
        const QList<Clip> &clips = m_model->clips().clips();
        // Five clips give three rows, two clips give two.
        for (qsizetype i = 0; i < std::min<qsizetype>(clips.size(), recentClipCount); ++i) {
            const Clip &clip = clips[i];
            rows.append({
                {QStringLiteral("clip"), QVariant::fromValue(clip)},
                {QStringLiteral("url"), clip.url},
                {QStringLiteral("name"), CaptureCardTexts::oneLine(clip.displayName())},
                {QStringLiteral("durationText"), Formatters::duration(clip.duration)},
            });
        }
    }
    m_clips->assign(std::move(rows));
    if (wasEmpty != isEmpty())
        Q_EMIT isEmptyChanged();
}
