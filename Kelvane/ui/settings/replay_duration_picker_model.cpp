/*
 * Turns a replay length into a label and a preset index, and turns slider positions and preset
 * indexes back into seconds, without storing the result itself.
 */
#include "replay_duration_picker_model.h"

#include "Kelvane/base/capture_values.h"

#include <algorithm>
#include <cmath>

ReplayDurationPickerModel::ReplayDurationPickerModel(QObject *parent)
    : QObject(parent)
{ }

void ReplayDurationPickerModel::setDuration(int seconds)
{
    if (m_duration == seconds)
        return;
    m_duration = seconds;
    Q_EMIT durationChanged();
}

QString ReplayDurationPickerModel::label() const
{
    return ReplayDuration {m_duration}.label();
}

int ReplayDurationPickerModel::selectedPreset() const
{
    const auto &presets = ReplayDuration::presets;
    const auto found = std::ranges::find(presets, m_duration);
    return found == presets.end() ? -1 : int(found - presets.begin());
}

QStringList ReplayDurationPickerModel::presetTitles()
{
    QStringList titles;
    for (int seconds : ReplayDuration::presets)
        titles << ReplayDuration {seconds}.shortLabel();
    return titles;
}

int ReplayDurationPickerModel::sliderSeconds(double value)
{
    // NaN would pass through the clamp, and converting it to int is undefined. Clamping before the
    // conversion likewise keeps huge values within int: 72.5 gives 73, 1e12 gives 600.
    if (std::isnan(value))
        return minimumSeconds;
    return int(std::clamp(std::round(value), double(minimumSeconds), double(maximumSeconds)));
}

int ReplayDurationPickerModel::presetSeconds(int index) const
{
    const auto &presets = ReplayDuration::presets;
    // An index without a preset, such as the -1 from selectedPreset(), changes nothing.
    if (index < 0 || std::size_t(index) >= presets.size())
        return m_duration;
    return presets[std::size_t(index)];
}
