/*
 * Shows processor, memory, disk and encoder readings as short texts with warning flags. A resource
 * monitor supplies the samples and the app model the capture state; signals from both lead to
 * update(), which computes all readings anew and signals once if anything differs. Polling runs
 * only while the readout is active. Changing the model or the monitor therefore follows a fixed
 * order: stop the old monitor, switch, observe the new source, then start it if active.
 */
#include "Kelvane/ui/menubar/resource_readout_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/compression_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

const QString noValue = QStringLiteral("\u2014");

} // namespace

// Depends on its arguments alone. The encoder warning needs a running capture without hardware
// encoding; an idle one shows "Idle" and never warns.
ResourceReadoutModel::Readings ResourceReadoutModel::readings(
    const ResourceSample &sample, const CaptureControl::State &state, bool hardwareAccelerated)
{
    Readings readings;
    readings.cpuText = cpuText(sample.cpuPercent);
    // The finite test keeps an infinite value from raising a warning beside a text that shows only
    // a dash.
    readings.cpuWarning = std::isfinite(sample.cpuPercent) && sample.cpuPercent > cpuWarningPercent;
    readings.memoryText = memoryText(sample.memoryBytes);
    readings.memoryWarning = sample.memoryBytes > memoryWarningBytes;
    readings.diskText = diskText(sample.diskBytesPerSecond);
    readings.encoderText = encoderText(state, hardwareAccelerated);
    readings.encoderWarning = state.kind == CaptureControl::State::Kind::running && !hardwareAccelerated;
    return readings;
}

// Gives one decimal: 12.34 becomes "12.3%". Since std::max returns its first argument on a tie, a
// negative zero also comes out as "0.0%".
QString ResourceReadoutModel::cpuText(double percent)
{
    if (!std::isfinite(percent))
        return noValue;
    // The monitor never reports less than nothing; "-0.0%" would say it did.
    return QString::asprintf("%.1f%%", std::max(0.0, percent));
}

QString ResourceReadoutModel::memoryText(std::uint64_t bytes)
{
    // The formatter is given a signed size. A count above the signed maximum would turn negative
    // in the cast, so it is capped there first.
    const auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    return Formatters::fileSize(std::int64_t(std::min(bytes, largest)));
}

QString ResourceReadoutModel::diskText(double bytesPerSecond)
{
    // A rate exactly at the quiet limit still shows the dash; only one above it is written as a
    // size per second.
    if (!std::isfinite(bytesPerSecond) || !(bytesPerSecond > diskQuietBytesPerSecond))
        return noValue;
    return Formatters::fileSize(saturatingTruncation(bytesPerSecond)) + QStringLiteral("/s");
}

QString ResourceReadoutModel::encoderText(const CaptureControl::State &state, bool hardwareAccelerated)
{
    if (state.kind != CaptureControl::State::Kind::running)
        return QStringLiteral("Idle");
    return hardwareAccelerated ? QStringLiteral("Hardware") : QStringLiteral("Software");
}

QString ResourceReadoutModel::accessibleLabel(const QString &title, const QString &value)
{
    return title + QStringLiteral(": ") + value;
}

ResourceReadoutModel::ResourceReadoutModel(QObject *parent)
    : QObject(parent)
{
    update();
}

ResourceReadoutModel::~ResourceReadoutModel()
{
    // A strip that goes while shown leaves no polling behind; its last
    // sample reaches no view on the way out.
    for (const QMetaObject::Connection &observation : std::exchange(m_observations, {}))
        disconnect(observation);
    // Needed because the monitor is not this object's own to destroy: it may belong to the app
    // model and would go on sampling.
    stopPolling();
}

void ResourceReadoutModel::setAppModel(AppModel *model)
{
    if (model == m_model)
        return;
    // Stopped before the switch, as the new model may bring another monitor. If a monitor was set
    // directly, it stays the source and is simply started again.
    stopPolling();
    m_model = model;
    observe();
    if (m_active)
        startPolling();
    Q_EMIT appModelChanged();
}

void ResourceReadoutModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (m_active)
        startPolling();
    else
        stopPolling();
    Q_EMIT activeChanged();
}

// A monitor set directly takes precedence over the model's; without either there is none, and the
// readings come from an empty sample.
ResourceMonitor *ResourceReadoutModel::monitor() const
{
    if (m_ownMonitor)
        return m_ownMonitor;
    return m_model ? &m_model->resources() : nullptr;
}

void ResourceReadoutModel::setMonitor(ResourceMonitor *monitor)
{
    if (monitor == m_ownMonitor)
        return;
    stopPolling();
    m_ownMonitor = monitor;
    // Reconnects to whichever monitor now applies. Passing null to setMonitor() thus returns to
    // the model's own.
    observe();
    if (m_active)
        startPolling();
}

void ResourceReadoutModel::observe()
{
    // All connections are dropped and rebuilt together, so calling this again never doubles an
    // update.
    for (const QMetaObject::Connection &observation : std::exchange(m_observations, {}))
        disconnect(observation);
    if (ResourceMonitor *const sampled = monitor())
        m_observations << connect(sampled, &ResourceMonitor::sampleChanged, this, &ResourceReadoutModel::update);
    if (m_model) {
        // The engine reaches views only through the model's derived values;
        // every change between running and not running moves the status and
        // target texts, and the encoder flag is set before running begins.
        for (auto signal : {&AppModel::statusTextChanged, &AppModel::captureTargetTextChanged, &AppModel::menuBarStateChanged,
                 &AppModel::updateSafetyChanged})
            m_observations << connect(m_model, signal, this, &ResourceReadoutModel::update);
    }
    // Shows the new source's current values at once instead of waiting for its next signal.
    update();
}

void ResourceReadoutModel::update()
{
    const ResourceMonitor *const sampled = monitor();
    const ResourceSample sample = sampled ? sampled->sample() : ResourceSample {};
    const CaptureControl::State state = m_model ? m_model->capture().state() : CaptureControl::State::idle();
    const bool hardware = m_model && m_model->capture().isHardwareAccelerated();
    Readings next = readings(sample, state, hardware);
    // Several of the observed signals can follow one change; equal readings end here, so the views
    // are told once.
    if (next == m_readings)
        return;
    m_readings = std::move(next);
    Q_EMIT readingsChanged();
}

void ResourceReadoutModel::startPolling()
{
    ResourceMonitor *const sampled = monitor();
    // A monitor already started from here is not started again, which keeps one stop for each
    // start.
    if (!sampled || m_polled == sampled)
        return;
    // Does nothing while the monitor already samples.
    sampled->start(pollInterval);
    // Remembers the monitor actually started, since monitor() may name a different one by the time
    // polling stops.
    m_polled = sampled;
}

void ResourceReadoutModel::stopPolling()
{
    // Cleared as it is read, so a second call finds nothing to stop, and a monitor that was not
    // started here is left alone.
    if (ResourceMonitor *const polled = std::exchange(m_polled, nullptr))
        polled->stop();
}
