/*
 * Keeps the user's settings in memory and mirrors them to the settings file. The constructor loads
 * the stored values, then settles the active profile and the overlay shortcut through the ordinary
 * setters. Each setter goes through assign(), which updates the field, writes it and announces a
 * real change, followed by changes in the capture snapshot or the profile match. A write that
 * fails is kept as a closure in m_unsaved and tried again by a timer, by the next write that
 * succeeds, and when the application is about to quit.
 */
#include "Kelvane/app/settings_store.h"

#include "Kelvane/base/log.h"
#include "Kelvane/clips/output_folder_access.h"
#include "platform/core/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The settings file's keys.
namespace Key {
const QString appearance = QStringLiteral("appearance");
const QString replayDuration = QStringLiteral("replayDuration");
const QString capturesMicrophone = QStringLiteral("capturesMicrophone");
const QString microphoneDeviceID = QStringLiteral("microphoneDeviceID");
const QString microphoneChannelMode = QStringLiteral("microphoneChannelMode");
const QString resolution = QStringLiteral("resolution");
const QString frameRate = QStringLiteral("frameRate");
const QString codec = QStringLiteral("codec");
const QString capturesSystemAudio = QStringLiteral("capturesSystemAudio");
const QString captureMode = QStringLiteral("captureMode");
const QString selectedGames = QStringLiteral("selectedGames");
const QString bufferPolicy = QStringLiteral("bufferPolicy");
const QString showsNotifications = QStringLiteral("showsNotifications");
const QString playsSoundOnSave = QStringLiteral("playsSoundOnSave");
const QString hotkeys = QStringLiteral("hotkeys");
const QString saveHotkey = QStringLiteral("saveHotkey"); // older single binding, read only
const QString compression = QStringLiteral("compression");
const QString copiesToClipboard = QStringLiteral("copiesToClipboard");
const QString retention = QStringLiteral("retention");
const QString retentionKeepsFavorites = QStringLiteral("retentionKeepsFavorites");
const QString retentionKeepsNamed = QStringLiteral("retentionKeepsNamed");
const QString profiles = QStringLiteral("profiles");
const QString activeProfileID = QStringLiteral("activeProfileID");
const QString overlayShortcutMigrated = QStringLiteral("overlayShortcutMigrated.v1");
} // namespace Key

// Option-shift-V, given to the game overlay once when nothing else has it.
constexpr HotkeyBinding overlayShortcut = defaultToggleGameOverlayBinding;

// Bounds in seconds for replay lengths read from the file, set from QML or taken from a profile.
// The typed setter does not apply them itself.
constexpr int shortestReplay = 15;
constexpr int longestReplay = 600;

// Clamps while still in 64 bits and narrows to int afterwards, so a huge stored number becomes 600
// instead of wrapping. For example, 5 gives 15 and 90 stays 90.
ReplayDuration clampedDuration(qint64 seconds)
{
    return ReplayDuration {int(std::clamp<qint64>(seconds, shortestReplay, longestReplay))};
}

std::optional<QUuid> parseUuid(const QString &text)
{
    return JsonRecord::fromJson<QUuid>(QJsonValue(text));
}

// A JSON document has an array or an object at its root. A value of another kind would come out as
// an empty object, so records passed here need to encode as one of the two.
QJsonDocument document(const QJsonValue &json)
{
    return json.isArray() ? QJsonDocument(json.toArray()) : QJsonDocument(json.toObject());
}

// A JSON-valued key: its record, or nullopt when missing or undecodable.
template<typename T> std::optional<T> readJson(const UserDefaults &defaults, const QString &key)
{
    // A missing key is ordinary and passes silently. Only a value that is present but does not
    // decode is reported to the defaults as unreadable.
    const auto stored = defaults.json(key);
    if (!stored)
        return std::nullopt;
    auto record = JsonRecord::fromJson<T>(stored->isArray() ? QJsonValue(stored->array()) : QJsonValue(stored->object()));
    if (!record)
        defaults.noteUnreadable(key);
    return record;
}

// A raw-value key: matched exactly against the raw values.
template<typename E> E readEnum(const UserDefaults &defaults, const QString &key, E fallback)
{
    // Missing and unknown texts both end in the fallback, but only the unknown one is noted as
    // unreadable.
    const auto text = defaults.string(key);
    if (!text)
        return fallback;
    const auto value = EnumText::fromString<E>(*text);
    if (!value)
        defaults.noteUnreadable(key);
    return value.value_or(fallback);
}

// A list QML wrote: its values when every element is a T, else nullopt.
template<typename T> std::optional<std::vector<T>> valuesOf(const QVariantList &list)
{
    // The type must match exactly, with no conversion, and one foreign element rejects the whole
    // list. An empty list is valid and gives an empty vector, so callers can tell clearing from
    // refusal.
    std::vector<T> values;
    values.reserve(std::size_t(list.size()));
    for (const QVariant &element : list) {
        if (element.metaType() != QMetaType::fromType<T>())
            return std::nullopt;
        values.push_back(element.value<T>());
    }
    return values;
}

template<typename T> QVariantList variantList(const std::vector<T> &values)
{
    QVariantList list;
    list.reserve(qsizetype(values.size()));
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}

// QML's null (or undefined) in a list.
bool isNone(const QVariant &value)
{
    return !value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

void refuse(const char *setting)
{
    qCWarning(Log::app).noquote() << "Ignored a" << setting << "list with an element of another kind";
}

// Prefers the full set of bindings. If that is missing, not an object or cannot be unpacked, the
// older single binding supplies the save shortcut. A legacy number below 1 is not used, and the
// default save binding takes its place. On this path the result binds no other action.
HotkeyBindings readHotkeys(const UserDefaults &defaults)
{
    if (const auto stored = defaults.json(Key::hotkeys); stored && stored->isObject()) {
        if (auto bindings = unpackHotkeys(stored->object()))
            return *bindings;
    }
    const auto legacy = defaults.integer(Key::saveHotkey);
    return {{HotkeyAction::saveReplay, legacy && *legacy >= 1 ? HotkeyBinding::unpacked(*legacy) : defaultSaveReplayBinding}};
}

} // namespace

SettingsStore::SettingsStore(UserDefaults &defaults, std::unique_ptr<OutputFolderAccess> outputFolder, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_outputFolder(outputFolder ? std::move(outputFolder) : std::make_unique<OutputFolderAccess>(defaults, defaultOutputDirectory()))
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryDelay);
    connect(&m_retryTimer, &QTimer::timeout, this, &SettingsStore::retryUnsaved);
    // Last chance to write what is still waiting, since the retry timer needs a running event
    // loop. Without an application object there is no such signal to connect to.
    if (auto *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            if (!m_unsaved.empty())
                retryUnsaved();
        });
    load();
    // Through the ordinary assignment: a valid identifier is written back
    // unchanged, an unparsable one is removed.
    const auto storedID = m_defaults.string(Key::activeProfileID);
    setActiveProfileID(storedID ? parseUuid(*storedID) : std::nullopt);
    migrateOverlayShortcut();
    // Taken after loading and migration so that later setters compare against the settled state.
    // Otherwise the first change to an unrelated setting could announce a snapshot change that did
    // not happen.
    m_announcedSnapshot = captureSnapshot();
    m_announcedMatch = matchesActiveProfile();
}

SettingsStore::~SettingsStore() = default;

// Assigns the fields directly instead of through the setters, so loading neither writes to the
// file nor emits signals. The active profile is left to the constructor.
void SettingsStore::load()
{
    const UserDefaults &d = m_defaults;
    m_appearance = readJson<AppearanceSettings>(d, Key::appearance).value_or(AppearanceSettings {});
    if (const auto seconds = d.integer(Key::replayDuration))
        m_replayDuration = clampedDuration(*seconds);
    m_capturesMicrophone = d.boolean(Key::capturesMicrophone).value_or(false);
    m_microphoneDeviceID = d.string(Key::microphoneDeviceID);
    m_microphoneChannelMode = readEnum(d, Key::microphoneChannelMode, MicrophoneChannelMode::mono);
    m_resolution = readEnum(d, Key::resolution, VideoResolution::p1080);
    // Only 30 and 120 are taken from the file. A missing key or another number leaves the field's
    // initial value, so no unlisted number is cast to the enum.
    if (const auto rate = d.integer(Key::frameRate); rate && (*rate == 30 || *rate == 120))
        m_frameRate = FrameRate(*rate);
    m_codec = readEnum(d, Key::codec, VideoCodec::hevc);
    m_capturesSystemAudio = d.boolean(Key::capturesSystemAudio).value_or(true);
    m_captureMode = readEnum(d, Key::captureMode, CaptureMode::gameWindow);
    m_selectedGames = readJson<std::vector<SelectedGame>>(d, Key::selectedGames).value_or(std::vector<SelectedGame> {});
    m_bufferPolicy = readEnum(d, Key::bufferPolicy, BufferPolicy::whilePlaying);
    m_showsNotifications = d.boolean(Key::showsNotifications).value_or(true);
    m_playsSoundOnSave = d.boolean(Key::playsSoundOnSave).value_or(true);
    m_hotkeys = readHotkeys(d);
    m_compression = readJson<CompressionSettings>(d, Key::compression).value_or(CompressionSettings {});
    m_copiesToClipboard = d.boolean(Key::copiesToClipboard).value_or(false);
    m_retention = readEnum(d, Key::retention, RetentionPolicy::never);
    m_retentionKeepsFavorites = d.boolean(Key::retentionKeepsFavorites).value_or(true);
    m_retentionKeepsNamed = d.boolean(Key::retentionKeepsNamed).value_or(true);
    // A stored empty list stays empty; only a missing or undecodable one gives the built-ins.
    if (auto stored = readJson<std::vector<CaptureProfile>>(d, Key::profiles))
        m_profiles = std::move(*stored);
    else
        m_profiles = CaptureProfile::builtIns();
}

// Runs its work once per settings file and relies on load() having filled m_hotkeys. The marker
// keeps the shortcut from coming back after the user has removed it.
void SettingsStore::migrateOverlayShortcut()
{
    if (m_defaults.boolean(Key::overlayShortcutMigrated) == true)
        return;
    // The user's choices win: the shortcut is not given when the overlay action already has a
    // binding, or when another action uses the same combination.
    const bool taken = m_hotkeys.contains(HotkeyAction::toggleGameOverlay)
        || std::ranges::any_of(m_hotkeys, [](const auto &entry) { return entry.second == overlayShortcut; });
    if (!taken) {
        HotkeyBindings bindings = m_hotkeys;
        bindings[HotkeyAction::toggleGameOverlay] = overlayShortcut;
        setHotkeys(bindings); // writes them
    } else {
        // Nothing changes in memory, but the bindings may have come from the older single key.
        // Writing them stores them under the current key, which readHotkeys() looks at first.
        write(Key::hotkeys, m_hotkeys);
    }
    write(Key::overlayShortcutMigrated, true);
}

// An existing folder under the older name keeps being used, so clips stay in one place. The folder
// is only named here, not created.
QString SettingsStore::defaultOutputDirectory()
{
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty())
        videos = QDir::home().filePath(QStringLiteral("Videos"));
    const QString older = QDir(videos).filePath(QStringLiteral("Kelvane"));
    if (QFileInfo::exists(older))
        return older;
    return QDir(videos).filePath(QStringLiteral("Ombrix"));
}

// Assignment ---------------------------------------------------------------

template<typename T> void SettingsStore::assign(T &field, const T &value, void (SettingsStore::*changed)(), const QString &key)
{
    // Compared before the field is overwritten, since afterwards the two would be equal.
    const bool different = !(field == value);
    field = value;
    // Written even when the value is unchanged. The constructor depends on this: an unparsable
    // profile identifier becomes nullopt, equals the empty field, and still has its key removed.
    write(key, field);
    if (!different)
        return;
    // The field is already set, so a slot that reads the setting sees the new value. The setting's
    // own signal goes out before the derived ones.
    emit(this->*changed)();
    announceDerivedChanges();
}

// Emits a derived signal only when its result differs from the one last announced. The new result
// is stored before the signal, so a slot that changes another setting and comes back here compares
// against current state. Changing the codec alters the snapshot and may end a profile match;
// changing the compression can affect only the match.
void SettingsStore::announceDerivedChanges()
{
    if (const CaptureSettings snapshot = captureSnapshot(); snapshot != m_announcedSnapshot) {
        m_announcedSnapshot = snapshot;
        emit captureSnapshotChanged();
    }
    if (const bool match = matchesActiveProfile(); match != m_announcedMatch) {
        m_announcedMatch = match;
        emit matchesActiveProfileChanged();
    }
}

void SettingsStore::setAppearance(const AppearanceSettings &value)
{
    assign(m_appearance, value, &SettingsStore::appearanceChanged, Key::appearance);
}

void SettingsStore::setReplayDuration(ReplayDuration value)
{
    assign(m_replayDuration, value, &SettingsStore::replayDurationChanged, Key::replayDuration);
}

void SettingsStore::setCapturesMicrophone(bool value)
{
    assign(m_capturesMicrophone, value, &SettingsStore::capturesMicrophoneChanged, Key::capturesMicrophone);
}

void SettingsStore::setMicrophoneDeviceID(const std::optional<QString> &value)
{
    assign(m_microphoneDeviceID, value, &SettingsStore::microphoneDeviceIDChanged, Key::microphoneDeviceID);
}

void SettingsStore::setMicrophoneChannelMode(MicrophoneChannelMode value)
{
    assign(m_microphoneChannelMode, value, &SettingsStore::microphoneChannelModeChanged, Key::microphoneChannelMode);
}

void SettingsStore::setResolution(VideoResolution value)
{
    assign(m_resolution, value, &SettingsStore::resolutionChanged, Key::resolution);
}

void SettingsStore::setFrameRate(FrameRate value)
{
    assign(m_frameRate, value, &SettingsStore::frameRateChanged, Key::frameRate);
}

void SettingsStore::setCodec(VideoCodec value)
{
    assign(m_codec, value, &SettingsStore::codecChanged, Key::codec);
}

void SettingsStore::setCapturesSystemAudio(bool value)
{
    assign(m_capturesSystemAudio, value, &SettingsStore::capturesSystemAudioChanged, Key::capturesSystemAudio);
}

void SettingsStore::setCaptureMode(CaptureMode value)
{
    assign(m_captureMode, value, &SettingsStore::captureModeChanged, Key::captureMode);
}

void SettingsStore::setSelectedGames(const std::vector<SelectedGame> &value)
{
    assign(m_selectedGames, value, &SettingsStore::selectedGamesChanged, Key::selectedGames);
}

void SettingsStore::setBufferPolicy(BufferPolicy value)
{
    assign(m_bufferPolicy, value, &SettingsStore::bufferPolicyChanged, Key::bufferPolicy);
}

void SettingsStore::setShowsNotifications(bool value)
{
    assign(m_showsNotifications, value, &SettingsStore::showsNotificationsChanged, Key::showsNotifications);
}

void SettingsStore::setPlaysSoundOnSave(bool value)
{
    assign(m_playsSoundOnSave, value, &SettingsStore::playsSoundOnSaveChanged, Key::playsSoundOnSave);
}

void SettingsStore::setHotkeys(const HotkeyBindings &value)
{
    assign(m_hotkeys, value, &SettingsStore::hotkeysChanged, Key::hotkeys);
}

void SettingsStore::setCompression(const CompressionSettings &value)
{
    assign(m_compression, value, &SettingsStore::compressionChanged, Key::compression);
}

void SettingsStore::setCopiesToClipboard(bool value)
{
    assign(m_copiesToClipboard, value, &SettingsStore::copiesToClipboardChanged, Key::copiesToClipboard);
}

void SettingsStore::setRetention(RetentionPolicy value)
{
    assign(m_retention, value, &SettingsStore::retentionChanged, Key::retention);
}

void SettingsStore::setRetentionKeepsFavorites(bool value)
{
    assign(m_retentionKeepsFavorites, value, &SettingsStore::retentionKeepsFavoritesChanged, Key::retentionKeepsFavorites);
}

void SettingsStore::setRetentionKeepsNamed(bool value)
{
    assign(m_retentionKeepsNamed, value, &SettingsStore::retentionKeepsNamedChanged, Key::retentionKeepsNamed);
}

// Editing or removing the active profile here can change whether it matches, though the active
// identifier stays as it is.
void SettingsStore::setProfiles(const std::vector<CaptureProfile> &value)
{
    assign(m_profiles, value, &SettingsStore::profilesChanged, Key::profiles);
}

void SettingsStore::setActiveProfileID(const std::optional<QUuid> &value)
{
    assign(m_activeProfileID, value, &SettingsStore::activeProfileIDChanged, Key::activeProfileID);
}

// QML forms -----------------------------------------------------------------

void SettingsStore::setReplayDurationValue(int seconds)
{
    setReplayDuration(clampedDuration(seconds));
}

// QML passes an empty string for no chosen device. It becomes nullopt, which removes the stored
// key.
void SettingsStore::setMicrophoneDeviceIDValue(const QString &value)
{
    setMicrophoneDeviceID(value.isEmpty() ? std::nullopt : std::optional(value));
}

QVariantList SettingsStore::selectedGamesValue() const
{
    return variantList(m_selectedGames);
}

void SettingsStore::setSelectedGamesValue(const QVariantList &value)
{
    if (const auto games = valuesOf<SelectedGame>(value))
        setSelectedGames(*games);
    else
        refuse("selected-games");
}

// The slot of an action is its value: the actions are numbered from 0 in
// declaration order.
QVariantList SettingsStore::hotkeysValue() const
{
    // Starts with null in each slot, so an action without a binding shows up as null in QML
    // instead of shifting the ones after it.
    QVariantList bindings(qsizetype(EnumText::allCases<HotkeyAction>().size()), QVariant::fromValue(nullptr));
    for (const auto &[action, binding] : m_hotkeys)
        bindings[qsizetype(action)] = QVariant::fromValue(binding);
    return bindings;
}

// Reads a binding by its position, with null or undefined meaning unbound. The list [binding,
// null] binds action 0 and leaves the rest without one. A longer list than there are actions, or
// an element of another type, is refused as a whole; the bindings are gathered in a local map, so
// the current ones stay untouched.
void SettingsStore::setHotkeysValue(const QVariantList &value)
{
    HotkeyBindings bindings;
    bool usable = value.size() <= qsizetype(EnumText::allCases<HotkeyAction>().size());
    for (qsizetype index = 0; usable && index < value.size(); ++index) {
        if (value[index].metaType() == QMetaType::fromType<HotkeyBinding>())
            bindings[HotkeyAction(index)] = value[index].value<HotkeyBinding>();
        else
            usable = isNone(value[index]);
    }
    if (usable)
        setHotkeys(bindings);
    else
        refuse("hotkeys");
}

QVariantList SettingsStore::profilesValue() const
{
    return variantList(m_profiles);
}

void SettingsStore::setProfilesValue(const QVariantList &value)
{
    if (const auto profiles = valuesOf<CaptureProfile>(value))
        setProfiles(*profiles);
    else
        refuse("profiles");
}

QString SettingsStore::activeProfileIDValue() const
{
    return m_activeProfileID ? m_activeProfileID->toString(QUuid::WithoutBraces) : QString();
}

void SettingsStore::setActiveProfileIDValue(const QString &value)
{
    // Text that does not parse as an identifier clears the active profile.
    setActiveProfileID(parseUuid(value));
}

// Persistence --------------------------------------------------------------

void SettingsStore::write(const QString &key, bool value)
{
    // The closure holds its own copy of the key and value because it may run much later, from
    // retryUnsaved(). The other write() forms do the same.
    persist(key, [this, key, value] { return m_defaults.set(key, value); });
}

void SettingsStore::write(const QString &key, ReplayDuration value)
{
    persist(key, [this, key, value] { return m_defaults.set(key, value.rawValue); });
}

void SettingsStore::write(const QString &key, FrameRate value)
{
    persist(key, [this, key, value] { return m_defaults.set(key, framesPerSecond(value)); });
}

void SettingsStore::write(const QString &key, const std::optional<QString> &value)
{
    // No value is stored as an absent key, which load() reads back as nullopt.
    persist(key, [this, key, value] { return value ? m_defaults.set(key, *value) : m_defaults.remove(key); });
}

void SettingsStore::write(const QString &key, const std::optional<QUuid> &value)
{
    persist(
        key, [this, key, value] { return value ? m_defaults.set(key, value->toString(QUuid::WithoutBraces)) : m_defaults.remove(key); });
}

void SettingsStore::write(const QString &key, const HotkeyBindings &value)
{
    persist(key, [this, key, document = QJsonDocument(packHotkeys(value))] { return m_defaults.setJson(key, document); });
}

template<typename E>
requires std::is_enum_v<E>
void SettingsStore::write(const QString &key, E value)
{
    // Enums are stored as the text that readEnum() matches when loading.
    persist(key, [this, key, text = EnumText::toString(value)] { return m_defaults.set(key, text); });
}

template<typename R>
requires(!std::is_enum_v<R>) void SettingsStore::write(const QString &key, const R &record)
{
    persist(key, [this, key, json = document(JsonRecord::toJson(record))] { return m_defaults.setJson(key, json); });
}

// Tries the write at once and keeps the closure only if it fails. The setting in memory is valid
// either way, so callers get no error. A success while others wait also starts them off again.
void SettingsStore::persist(const QString &key, std::function<bool()> write)
{
    // Read before the map changes, so that repeated failures of one key log a single warning.
    const bool wasUnsaved = m_unsaved.contains(key);
    if (write()) {
        if (m_unsaved.empty())
            return;
        // An older failed value of this key must go before the retry, or it would overwrite the
        // newer one just saved.
        m_unsaved.erase(key);
        // The file takes writes again: the others need not wait.
        retryUnsaved();
        return;
    }
    // A later value of the key replaces the one waiting; each key is logged once.
    m_unsaved.insert_or_assign(key, std::move(write));
    if (!wasUnsaved)
        qCWarning(Log::app).noquote() << "Could not save the setting" << key << "to" << m_defaults.filePath()
                                      << "- it is kept and saved as soon as the file can be written";
    // Nothing else may come to write it before the program is killed.
    m_retryTimer.start();
}

// Writes the waiting values one by one and stops at the first failure. An entry is erased only
// after its write succeeds, so a failure loses nothing and rearms the single-shot timer for
// another round.
void SettingsStore::retryUnsaved()
{
    while (!m_unsaved.empty()) {
        const auto first = m_unsaved.begin();
        if (!first->second()) {
            m_retryTimer.start();
            return; // the file still refuses: the others would fail alike
        }
        m_unsaved.erase(first);
    }
    m_retryTimer.stop();
    qCInfo(Log::app).noquote() << "Settings saved again to" << m_defaults.filePath();
}

// Capture snapshot and profiles -------------------------------------------

CaptureSettings SettingsStore::captureSnapshot() const
{
    // The values are matched by position. The two audio flags stand side by side with the same
    // type, so swapping them would compile and silently exchange system audio and microphone.
    return CaptureSettings {m_replayDuration, m_resolution, m_frameRate, m_codec, m_capturesSystemAudio, m_capturesMicrophone,
        m_captureMode, m_microphoneDeviceID, m_microphoneChannelMode};
}

// Each call creates a new identifier. The microphone device and channel mode are not part of a
// profile, so applying one leaves them alone.
CaptureProfile SettingsStore::makeProfile(const QString &name) const
{
    return CaptureProfile {QUuid::createUuid(), name, m_replayDuration.rawValue, m_resolution, m_frameRate, m_codec, m_capturesSystemAudio,
        m_capturesMicrophone, m_captureMode, m_compression};
}

// Each setter saves and announces on its own, so listeners can see mixtures of old and new
// settings along the way. The identifier comes last, when the profile's values are already in
// place.
void SettingsStore::apply(const CaptureProfile &profile)
{
    setReplayDuration(clampedDuration(profile.replayDurationSeconds));
    setResolution(profile.resolution);
    setFrameRate(profile.frameRate);
    setCodec(profile.codec);
    setCapturesSystemAudio(profile.capturesSystemAudio);
    setCapturesMicrophone(profile.capturesMicrophone);
    setCaptureMode(profile.captureMode);
    setCompression(profile.compression);
    setActiveProfileID(profile.id);
}

bool SettingsStore::matchesActiveProfile() const
{
    if (!m_activeProfileID)
        return false;
    // The active identifier may name a profile that is no longer in the list; that counts as no
    // match.
    const auto active = std::ranges::find(m_profiles, *m_activeProfileID, &CaptureProfile::id);
    if (active == m_profiles.end())
        return false;
    // The name and identifier are taken from the stored profile so that the comparison rests on
    // the settings alone. With the new identifier from makeProfile() the two would not be equal.
    CaptureProfile current = makeProfile(active->name);
    current.id = active->id;
    return current == *active;
}
