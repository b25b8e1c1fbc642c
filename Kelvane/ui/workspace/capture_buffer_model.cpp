/*
 * Turns the buffer's statistics and the settings into ready-made texts for the card. The watched
 * signals all lead to one update, which rebuilds the texts from scratch and signals only if one of
 * them differs. The fill takes a separate way: it is set from outside and never passes through
 * update.
 */
#include "Kelvane/ui/workspace/capture_buffer_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"

#include <algorithm>
#include <cmath>
#include <utility>

CaptureBufferModel::CaptureBufferModel(QObject *parent)
    : QObject(parent)
{
    // Without a model this stores the fallback texts, so the getters have something to show from
    // the start.
    update();
}

CaptureBufferModel::~CaptureBufferModel() = default;

void CaptureBufferModel::setAppModel(AppModel *model)
{
    // A second model is ignored, so the connections below are made once and never need undoing.
    if (m_model || !model)
        return;
    m_model = model;
    const auto changed = [this] { update(); };
    connect(model, &AppModel::bufferStatisticsChanged, this, changed);
    for (auto signal : {&SettingsStore::replayDurationChanged, &SettingsStore::hotkeysChanged})
        connect(&model->settings(), signal, this, changed);
    Q_EMIT appModelChanged();
    update();
}

void CaptureBufferModel::setFill(double value)
{
    // NaN compares unequal to itself: compare the bits that matter.
    if (m_fill == value || (std::isnan(m_fill) && std::isnan(value)))
        return;
    m_fill = value;
    Q_EMIT fillChanged();
}

double CaptureBufferModel::progress(double fill)
{
    // Clamp would return NaN unchanged, hence the test before it; a fill of 1.3 gives 1.
    return std::isnan(fill) ? 0 : std::clamp(fill, 0.0, 1.0);
}

void CaptureBufferModel::update()
{
    // Starts from the texts that hold without a model; the length then stays empty.
    Texts texts;
    texts.buffered = Formatters::duration(0) + QStringLiteral(" buffered");
    texts.hint = QStringLiteral("Set a save shortcut in Settings.");
    if (m_model) {
        const SettingsStore &settings = m_model->settings();
        texts.buffered = Formatters::duration(m_model->shownBufferedSeconds()) + QStringLiteral(" buffered");
        texts.length = settings.replayDuration().shortLabel();
        // Only the whole-buffer save; the short saves' bindings are not shown.
        const HotkeyBindings &hotkeys = settings.hotkeys();
        if (const auto binding = hotkeys.find(HotkeyAction::saveReplay); binding != hotkeys.end())
            texts.hint = QStringLiteral("Press ") + binding->second.displayString() + QStringLiteral(" to save a replay.");
    }
    // The new texts are in place before the signal, so a slot that reads the getters gets the new
    // values.
    if (std::exchange(m_texts, texts) != texts)
        Q_EMIT textsChanged();
}
