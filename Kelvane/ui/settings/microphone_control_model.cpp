/*
 * Combines the stored microphone settings, the latest device scan and the capture status into the
 * rows, indices and texts a microphone picker shows. Choices are written to the settings store and
 * come back through its change signals, so the control shows what is stored. Between appear() and
 * disappear() the watcher triggers scans; each accepted answer replaces m_inventory, from which
 * entries() builds the rows that the titles, the current index and the index setter all share. The
 * view flags change through setViewState(), whose signal the constructor fans out to the controls,
 * status and devices signals.
 */
#include "microphone_control_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/microphone_capture.h"
#include "platform/audio/audio_source_watcher.h"
#include "platform/core/utility_work.h"

#include <algorithm>
#include <array>

namespace {

// The position here is the picker's channel index, so the order must match channelTitles(): index
// 1 stores left and is shown as "Left input". Reordering one list alone would store a mode other
// than the one displayed.
constexpr std::array channelModes {
    MicrophoneChannelMode::mono, MicrophoneChannelMode::left, MicrophoneChannelMode::right, MicrophoneChannelMode::stereo};

// A device name on one line: a name with line breaks would stretch the
// picker's rows.
using Formatters::oneLine;

} // namespace

// The scan and the access request are held as callables, and the rest of the class goes through
// them. The default access request calls its answer before it returns, so the request flag rises
// and falls within one setMicrophoneEnabled() call.
MicrophoneControlModel::MicrophoneControlModel(QObject *parent)
    : QObject(parent)
    , m_scan(&MicrophoneCapture::inventory)
    , m_accessRequest([](std::function<void(bool)> answer) { answer(MicrophoneCapture::requestAccess()); })
    , m_watcher(new AudioSourceWatcher(this))
{
    connect(this, &MicrophoneControlModel::viewStateChanged, this, &MicrophoneControlModel::controlsChanged);
    connect(this, &MicrophoneControlModel::captureChanged, this, &MicrophoneControlModel::controlsChanged);
    connect(this, &MicrophoneControlModel::viewStateChanged, this, &MicrophoneControlModel::statusChanged);
    connect(this, &MicrophoneControlModel::captureChanged, this, &MicrophoneControlModel::statusChanged);
    // The status line depends on whether the microphone is enabled, which is a stored setting.
    connect(this, &MicrophoneControlModel::settingsChanged, this, &MicrophoneControlModel::statusChanged);
    // The unavailable note waits for the scan to end.
    connect(this, &MicrophoneControlModel::viewStateChanged, this, &MicrophoneControlModel::devicesChanged);
}

MicrophoneControlModel::~MicrophoneControlModel() = default;

void MicrophoneControlModel::setAppModel(AppModel *model)
{
    if (m_model == model)
        return;
    // The settings store is a sender of its own, so both it and the model are disconnected.
    // Otherwise changes in the former model would keep refreshing this control.
    if (m_model) {
        disconnect(&m_model->settings(), nullptr, this, nullptr);
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (m_model) {
        SettingsStore *settings = &m_model->settings();
        connect(settings, &SettingsStore::capturesMicrophoneChanged, this, &MicrophoneControlModel::settingsChanged);
        connect(settings, &SettingsStore::microphoneChannelModeChanged, this, &MicrophoneControlModel::settingsChanged);
        connect(settings, &SettingsStore::microphoneDeviceIDChanged, this, &MicrophoneControlModel::devicesChanged);
        connect(m_model, &AppModel::captureChanged, this, &MicrophoneControlModel::captureChanged);
    }
    // Every value derived from the model may differ now, also when it became null, so all four
    // groups are announced.
    Q_EMIT appModelChanged();
    Q_EMIT settingsChanged();
    Q_EMIT devicesChanged();
    Q_EMIT captureChanged();
}

// MARK: - Access

bool MicrophoneControlModel::microphoneEnabled() const
{
    return m_model && m_model->settings().capturesMicrophone();
}

void MicrophoneControlModel::setMicrophoneEnabled(bool on)
{
    if (!m_model)
        return;
    // Switching off needs no permission and also clears an earlier refusal, which hides the status
    // line.
    if (!on) {
        m_model->settings().setCapturesMicrophone(false);
        setViewState(m_isDenied, false);
        return;
    }
    if (m_isRequestingAccess)
        return;
    // The toggle shows the stored setting, so it stays off until the answer.
    setViewState(m_isRequestingAccess, true);
    // The answer is stored even when the control has gone meanwhile.
    m_accessRequest([self = QPointer(this), model = QPointer(m_model.data())](bool granted) {
        // The model and the control are guarded separately, since either may be destroyed before
        // the answer comes. A refusal stores false.
        if (model)
            model->settings().setCapturesMicrophone(granted);
        if (!self)
            return;
        // The refusal is set before the request flag falls, so whoever reacts to the end of the
        // request already finds its result.
        self->setViewState(self->m_isDenied, !granted);
        self->setViewState(self->m_isRequestingAccess, false);
    });
}

// MARK: - Scans

void MicrophoneControlModel::appear()
{
    if (m_isShown)
        return;
    m_isShown = true;
    // Connected before the first scan, so a device change during that scan is noticed and queues
    // another one.
    connect(m_watcher, &AudioSourceWatcher::changed, this, &MicrophoneControlModel::refreshDevices, Qt::UniqueConnection);
    refreshDevices();
}

void MicrophoneControlModel::disappear()
{
    if (!m_isShown)
        return;
    m_isShown = false;
    // Nobody listens, so the watcher lets the sound server go.
    disconnect(m_watcher, &AudioSourceWatcher::changed, this, &MicrophoneControlModel::refreshDevices);
    // Makes the answer of a running scan stale. If that scan holds token 3, this makes it 4 and
    // the next appear() starts scan 5; the late answer with 3 is dropped. Clearing the refreshing
    // flag below lets that next scan start at once.
    ++m_scanToken;
    m_scansAgain = false;
    setRefreshing(false);
}

void MicrophoneControlModel::refreshDevices()
{
    // However many requests arrive during a scan, they lead to a single further scan once it ends.
    if (m_isRefreshing) {
        m_scansAgain = true;
        return;
    }
    startScan();
}

void MicrophoneControlModel::startScan()
{
    const std::uint64_t token = ++m_scanToken;
    setRefreshing(true);
    UtilityWork::whenFinished(UtilityWork::run(m_scan), this, [this, token](MicrophoneInventory inventory) {
        if (token != m_scanToken)
            return; // hidden meanwhile
        // Compared before the move below empties the new inventory. The first answer counts as a
        // change even when it lists no devices, because "not scanned yet" and "nothing found" are
        // shown differently.
        const bool changed = inventory != m_inventory || !m_hasInventory;
        m_inventory = std::move(inventory);
        setViewState(m_hasInventory, true);
        if (changed)
            Q_EMIT devicesChanged();
        // Calls startScan() directly: the refreshing flag is still set, so refreshDevices() would
        // only queue again. The flag stays up between the two scans, and the title does not
        // flicker.
        if (std::exchange(m_scansAgain, false))
            startScan();
        else
            setRefreshing(false);
        Q_EMIT scanFinished();
    });
}

void MicrophoneControlModel::setRefreshing(bool value)
{
    setViewState(m_isRefreshing, value);
}

// Takes the flag itself by reference and writes it before the signal, so listeners read the new
// value. An unchanged value emits nothing.
void MicrophoneControlModel::setViewState(bool &field, bool value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT viewStateChanged();
}

// MARK: - Devices and channels

bool MicrophoneControlModel::isBuffering() const
{
    return m_model && m_model->capture().state().isActive();
}

// False when no device is stored, which means the system default, and before the first scan, when
// absence proves nothing.
bool MicrophoneControlModel::isStoredDeviceMissing() const
{
    if (!m_model || !m_hasInventory)
        return false;
    const std::optional<QString> &stored = m_model->settings().microphoneDeviceID();
    return stored && std::ranges::find(m_inventory.devices, *stored, &MicrophoneDevice::id) == m_inventory.devices.end();
}

// Row 0 is the system default with an empty tag, then the devices in scan order, then a stored
// device that was not found. With two devices and a missing one there are four rows, the missing
// one at index 3.
std::vector<MicrophoneControlModel::Entry> MicrophoneControlModel::entries() const
{
    std::vector<Entry> result;
    const std::optional<MicrophoneDevice> systemDefault = MicrophoneDeviceSelection::resolve(std::nullopt, m_inventory);
    result.push_back(
        {systemDefault ? QStringLiteral("System Default · ") + oneLine(systemDefault->name) : QStringLiteral("System Default"), QString()});
    for (const MicrophoneDevice &device : m_inventory.devices)
        result.push_back({oneLine(device.name), device.id});
    // Keeps the stored id as its tag, so deviceIndex() still finds a row for the selection.
    if (isStoredDeviceMissing())
        result.push_back({QStringLiteral("Selected microphone unavailable"), *m_model->settings().microphoneDeviceID()});
    return result;
}

QStringList MicrophoneControlModel::deviceTitles() const
{
    QStringList titles;
    for (const Entry &entry : entries())
        titles << entry.title;
    return titles;
}

// Returns -1 when no row can be selected. With devices "a" and "b" and "b" stored, the tags are
// "", "a", "b" and the result is 2; nothing stored matches the empty tag at 0.
int MicrophoneControlModel::deviceIndex() const
{
    if (!m_model)
        return -1;
    const QString stored = m_model->settings().microphoneDeviceID().value_or(QString());
    // A stored input cannot be found or missed before the first answer.
    if (!stored.isEmpty() && !m_hasInventory)
        return -1;
    const std::vector<Entry> all = entries();
    const auto found = std::ranges::find(all, stored, &Entry::tag);
    return found == all.end() ? -1 : int(found - all.begin());
}

void MicrophoneControlModel::setDeviceIndex(int index)
{
    const std::vector<Entry> all = entries();
    if (!m_model || index < 0 || std::size_t(index) >= all.size())
        return;
    // The empty tag of the default row is turned back into no stored id.
    const QString &tag = all[std::size_t(index)].tag;
    m_model->settings().setMicrophoneDeviceID(tag.isEmpty() ? std::nullopt : std::optional(tag));
}

int MicrophoneControlModel::channelIndex() const
{
    if (!m_model)
        return 0;
    const auto found = std::ranges::find(channelModes, m_model->settings().microphoneChannelMode());
    return int(found - channelModes.begin());
}

void MicrophoneControlModel::setChannelIndex(int index)
{
    if (m_model && index >= 0 && std::size_t(index) < channelModes.size())
        m_model->settings().setMicrophoneChannelMode(channelModes[std::size_t(index)]);
}

// Hidden during a scan, whose answer may bring the device back; the row in entries() stays
// meanwhile.
bool MicrophoneControlModel::showsUnavailableNote() const
{
    return !m_isRefreshing && isStoredDeviceMissing();
}

// MARK: - Status

QString MicrophoneControlModel::refreshTitle() const
{
    return m_isRefreshing ? QStringLiteral("Refreshing…") : QStringLiteral("Refresh microphones");
}

// A refusal leaves the setting off, so it has to show the status by itself.
bool MicrophoneControlModel::showsStatus() const
{
    return m_isDenied || microphoneEnabled();
}

QString MicrophoneControlModel::statusText() const
{
    if (m_isDenied)
        return deniedText();
    // True only with a model, so the model needs no check of its own here.
    if (microphoneEnabled())
        return m_model->capture().microphoneStatus().label();
    return {};
}

bool MicrophoneControlModel::statusIsWarning() const
{
    if (m_isDenied)
        return true;
    return microphoneEnabled() && m_model->capture().microphoneStatus().kind == MicrophoneStatus::Kind::unavailable;
}

QString MicrophoneControlModel::statusSymbol() const
{
    if (!showsStatus())
        return {};
    return statusIsWarning() ? QStringLiteral("mic.slash") : QStringLiteral("mic");
}

// MARK: - Texts

QStringList MicrophoneControlModel::channelTitles()
{
    return {QStringLiteral("Mono · both ears"), QStringLiteral("Left input · both ears"), QStringLiteral("Right input · both ears"),
        QStringLiteral("Stereo · original channels")};
}

QString MicrophoneControlModel::channelHelp()
{
    return QStringLiteral("For a Scarlett, use Left input for input 1 or Right input for input 2 to hear one mic in both ears at its "
                          "original level. Mono blends both inputs; Stereo keeps their left/right positions.");
}

QString MicrophoneControlModel::unavailableNote()
{
    return QStringLiteral("The saved input is unavailable. It will not be replaced by another microphone.");
}

QString MicrophoneControlModel::deniedText()
{
    return PlatformTexts::microphoneRefused.shown();
}

QString MicrophoneControlModel::detailsText()
{
    return PlatformTexts::microphoneDetails.shown();
}
