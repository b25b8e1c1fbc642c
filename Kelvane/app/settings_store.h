#pragma once

#include "Kelvane/app/capture_profile.h"
#include "Kelvane/base/capture_values.h"
#include "Kelvane/base/hotkey_binding.h"
#include "Kelvane/clips/compression_settings.h"
#include "Kelvane/clips/retention_policy.h"
#include "Kelvane/games/selected_game.h"
#include "theme/appearance_settings.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class OutputFolderAccess;
class UserDefaults;

// Every persistent user setting, read once at start-up and written back at
// once on every assignment. This class is the one place where the settings
// file's keys and forms are defined.
//
// Reading is lenient: a missing key, a value of the wrong kind, an unknown
// raw value or JSON that does not decode gives that setting's default and
// touches no other key. Assigning a value equal to the current one writes
// the key again but tells no observer; a different value is stored, written,
// then announced by the setting's signal. A write the settings file cannot
// take (a full disk) is logged; the program goes on with its in-memory
// values, and writes them again every retryDelay until the file takes them,
// and once more at quit. The log says when they reached the file.
//
// QML reaches every setting as a property of the same name, written through
// the same setter. The forms C++ types have no QML counterpart for: the
// replay length in whole seconds (a number written is clamped to 15...600);
// the microphone and the active profile as text, empty for none (a profile
// identifier that is no UUID counts as none); the selected games and the
// profiles as lists of SelectedGame and CaptureProfile values; the hotkeys
// as a list with one slot per HotkeyAction (index = the action's value),
// each a HotkeyBinding or null when unbound. A list written from QML takes
// only such values (null for an unbound hotkey); one holding anything else
// is refused whole and logged.
//
// Owns the clips-folder access. Main thread only.
class SettingsStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AppearanceSettings appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(int replayDuration READ replayDurationValue WRITE setReplayDurationValue NOTIFY replayDurationChanged FINAL)
    Q_PROPERTY(bool capturesMicrophone READ capturesMicrophone WRITE setCapturesMicrophone NOTIFY capturesMicrophoneChanged FINAL)
    Q_PROPERTY(
        QString microphoneDeviceID READ microphoneDeviceIDValue WRITE setMicrophoneDeviceIDValue NOTIFY microphoneDeviceIDChanged FINAL)
    Q_PROPERTY(CaptureValues::MicrophoneChannelMode microphoneChannelMode READ microphoneChannelMode WRITE setMicrophoneChannelMode NOTIFY
            microphoneChannelModeChanged FINAL)
    Q_PROPERTY(CaptureValues::VideoResolution resolution READ resolution WRITE setResolution NOTIFY resolutionChanged FINAL)
    Q_PROPERTY(CaptureValues::FrameRate frameRate READ frameRate WRITE setFrameRate NOTIFY frameRateChanged FINAL)
    Q_PROPERTY(CaptureValues::VideoCodec codec READ codec WRITE setCodec NOTIFY codecChanged FINAL)
    Q_PROPERTY(bool capturesSystemAudio READ capturesSystemAudio WRITE setCapturesSystemAudio NOTIFY capturesSystemAudioChanged FINAL)
    Q_PROPERTY(CaptureValues::CaptureMode captureMode READ captureMode WRITE setCaptureMode NOTIFY captureModeChanged FINAL)
    Q_PROPERTY(QVariantList selectedGames READ selectedGamesValue WRITE setSelectedGamesValue NOTIFY selectedGamesChanged FINAL)
    Q_PROPERTY(CaptureValues::BufferPolicy bufferPolicy READ bufferPolicy WRITE setBufferPolicy NOTIFY bufferPolicyChanged FINAL)
    Q_PROPERTY(bool showsNotifications READ showsNotifications WRITE setShowsNotifications NOTIFY showsNotificationsChanged FINAL)
    Q_PROPERTY(bool playsSoundOnSave READ playsSoundOnSave WRITE setPlaysSoundOnSave NOTIFY playsSoundOnSaveChanged FINAL)
    Q_PROPERTY(QVariantList hotkeys READ hotkeysValue WRITE setHotkeysValue NOTIFY hotkeysChanged FINAL)
    Q_PROPERTY(CompressionSettings compression READ compression WRITE setCompression NOTIFY compressionChanged FINAL)
    Q_PROPERTY(bool copiesToClipboard READ copiesToClipboard WRITE setCopiesToClipboard NOTIFY copiesToClipboardChanged FINAL)
    Q_PROPERTY(RetentionValues::RetentionPolicy retention READ retention WRITE setRetention NOTIFY retentionChanged FINAL)
    Q_PROPERTY(bool retentionKeepsFavorites READ retentionKeepsFavorites WRITE setRetentionKeepsFavorites NOTIFY
            retentionKeepsFavoritesChanged FINAL)
    Q_PROPERTY(bool retentionKeepsNamed READ retentionKeepsNamed WRITE setRetentionKeepsNamed NOTIFY retentionKeepsNamedChanged FINAL)
    Q_PROPERTY(QVariantList profiles READ profilesValue WRITE setProfilesValue NOTIFY profilesChanged FINAL)
    Q_PROPERTY(QString activeProfileID READ activeProfileIDValue WRITE setActiveProfileIDValue NOTIFY activeProfileIDChanged FINAL)
    Q_PROPERTY(bool matchesActiveProfile READ matchesActiveProfile NOTIFY matchesActiveProfileChanged FINAL)

public:
    // `defaults` must outlive the store. Without an `outputFolder` the store
    // makes its own over the same file, with defaultOutputDirectory() as
    // the fallback folder.
    explicit SettingsStore(UserDefaults &defaults, std::unique_ptr<OutputFolderAccess> outputFolder = nullptr, QObject *parent = nullptr);

    // Where the settings live; other stores of the process keep their keys there too.
    UserDefaults &defaults() const { return m_defaults; }
    ~SettingsStore() override;

    // How long after a refused write the store tries again.
    static constexpr std::chrono::milliseconds retryDelay {2000};
    // Some assigned values have not reached the file yet.
    bool hasUnsavedChanges() const { return !m_unsaved.empty(); }

    // The default clips folder: "Kelvane" in the user's videos folder
    // (XDG_VIDEOS_DIR) when that exists, else "Ombrix" there, existing or not.
    static QString defaultOutputDirectory();

    OutputFolderAccess &outputFolder() const { return *m_outputFolder; }

    const AppearanceSettings &appearance() const { return m_appearance; }
    ReplayDuration replayDuration() const { return m_replayDuration; }
    bool capturesMicrophone() const { return m_capturesMicrophone; }
    const std::optional<QString> &microphoneDeviceID() const { return m_microphoneDeviceID; } // none: the default microphone
    MicrophoneChannelMode microphoneChannelMode() const { return m_microphoneChannelMode; }
    VideoResolution resolution() const { return m_resolution; }
    FrameRate frameRate() const { return m_frameRate; }
    VideoCodec codec() const { return m_codec; }
    bool capturesSystemAudio() const { return m_capturesSystemAudio; }
    CaptureMode captureMode() const { return m_captureMode; }
    const std::vector<SelectedGame> &selectedGames() const { return m_selectedGames; }
    BufferPolicy bufferPolicy() const { return m_bufferPolicy; }
    bool showsNotifications() const { return m_showsNotifications; }
    bool playsSoundOnSave() const { return m_playsSoundOnSave; }
    const HotkeyBindings &hotkeys() const { return m_hotkeys; }
    const CompressionSettings &compression() const { return m_compression; }
    bool copiesToClipboard() const { return m_copiesToClipboard; }
    RetentionPolicy retention() const { return m_retention; }
    bool retentionKeepsFavorites() const { return m_retentionKeepsFavorites; }
    bool retentionKeepsNamed() const { return m_retentionKeepsNamed; }
    const std::vector<CaptureProfile> &profiles() const { return m_profiles; }
    const std::optional<QUuid> &activeProfileID() const { return m_activeProfileID; }

    void setAppearance(const AppearanceSettings &value);
    void setReplayDuration(ReplayDuration value);
    void setCapturesMicrophone(bool value);
    void setMicrophoneDeviceID(const std::optional<QString> &value);
    void setMicrophoneChannelMode(MicrophoneChannelMode value);
    void setResolution(VideoResolution value);
    void setFrameRate(FrameRate value);
    void setCodec(VideoCodec value);
    void setCapturesSystemAudio(bool value);
    void setCaptureMode(CaptureMode value);
    void setSelectedGames(const std::vector<SelectedGame> &value);
    void setBufferPolicy(BufferPolicy value);
    void setShowsNotifications(bool value);
    void setPlaysSoundOnSave(bool value);
    void setHotkeys(const HotkeyBindings &value);
    void setCompression(const CompressionSettings &value);
    void setCopiesToClipboard(bool value);
    void setRetention(RetentionPolicy value);
    void setRetentionKeepsFavorites(bool value);
    void setRetentionKeepsNamed(bool value);
    void setProfiles(const std::vector<CaptureProfile> &value);
    void setActiveProfileID(const std::optional<QUuid> &value);

    // What the capture engine runs with, from the nine capture settings.
    CaptureSettings captureSnapshot() const;

    // A new profile of the current settings under `name`, with a fresh
    // identifier; the store is not changed.
    Q_INVOKABLE CaptureProfile makeProfile(const QString &name) const;
    // Copies a profile into the settings (the length clamped to 15...600)
    // and makes it the active one; the profile list is left alone.
    Q_INVOKABLE void apply(const CaptureProfile &profile);
    // Whether the settings still equal the active profile (the first in the
    // list with its identifier). A profile whose length lies outside
    // 15...600 never matches.
    bool matchesActiveProfile() const;

signals:
    void appearanceChanged();
    void replayDurationChanged();
    void capturesMicrophoneChanged();
    void microphoneDeviceIDChanged();
    void microphoneChannelModeChanged();
    void resolutionChanged();
    void frameRateChanged();
    void codecChanged();
    void capturesSystemAudioChanged();
    void captureModeChanged();
    void selectedGamesChanged();
    void bufferPolicyChanged();
    void showsNotificationsChanged();
    void playsSoundOnSaveChanged();
    void hotkeysChanged();
    void compressionChanged();
    void copiesToClipboardChanged();
    void retentionChanged();
    void retentionKeepsFavoritesChanged();
    void retentionKeepsNamedChanged();
    void profilesChanged();
    void activeProfileIDChanged();
    // After any change of the nine capture settings.
    void captureSnapshotChanged();
    void matchesActiveProfileChanged();

private:
    // The QML forms of the properties (see the class comment).
    int replayDurationValue() const { return m_replayDuration.rawValue; }
    void setReplayDurationValue(int seconds);
    QString microphoneDeviceIDValue() const { return m_microphoneDeviceID.value_or(QString()); }
    void setMicrophoneDeviceIDValue(const QString &value);
    QVariantList selectedGamesValue() const;
    void setSelectedGamesValue(const QVariantList &value);
    QVariantList hotkeysValue() const;
    void setHotkeysValue(const QVariantList &value);
    QVariantList profilesValue() const;
    void setProfilesValue(const QVariantList &value);
    QString activeProfileIDValue() const;
    void setActiveProfileIDValue(const QString &value);

    void load();
    void migrateOverlayShortcut();

    template<typename T> void assign(T &field, const T &value, void (SettingsStore::*changed)(), const QString &key);
    void write(const QString &key, bool value);
    void write(const QString &key, ReplayDuration value);
    void write(const QString &key, FrameRate value);
    void write(const QString &key, const std::optional<QString> &value);
    void write(const QString &key, const std::optional<QUuid> &value);
    void write(const QString &key, const HotkeyBindings &value);
    template<typename E>
    requires std::is_enum_v<E>
    void write(const QString &key, E value);
    template<typename R>
    requires(!std::is_enum_v<R>) void write(const QString &key, const R &record);
    // Runs `write`, which writes the value of `key` and answers whether the
    // file took it; one the file refused is kept and tried again.
    void persist(const QString &key, std::function<bool()> write);
    void retryUnsaved();
    void announceDerivedChanges();

    UserDefaults &m_defaults;
    std::unique_ptr<OutputFolderAccess> m_outputFolder;

    AppearanceSettings m_appearance;
    ReplayDuration m_replayDuration {60};
    bool m_capturesMicrophone = false;
    std::optional<QString> m_microphoneDeviceID;
    MicrophoneChannelMode m_microphoneChannelMode = MicrophoneChannelMode::mono;
    VideoResolution m_resolution = VideoResolution::p1080;
    FrameRate m_frameRate = FrameRate::fps60;
    VideoCodec m_codec = VideoCodec::hevc;
    bool m_capturesSystemAudio = true;
    CaptureMode m_captureMode = CaptureMode::gameWindow;
    std::vector<SelectedGame> m_selectedGames;
    BufferPolicy m_bufferPolicy = BufferPolicy::whilePlaying;
    bool m_showsNotifications = true;
    bool m_playsSoundOnSave = true;
    HotkeyBindings m_hotkeys;
    CompressionSettings m_compression;
    bool m_copiesToClipboard = false;
    RetentionPolicy m_retention = RetentionPolicy::never;
    bool m_retentionKeepsFavorites = true;
    bool m_retentionKeepsNamed = true;
    std::vector<CaptureProfile> m_profiles;
    std::optional<QUuid> m_activeProfileID;

    // Last announced values of the derived properties.
    CaptureSettings m_announcedSnapshot;
    bool m_announcedMatch = false;

    // Writes the file refused, by key, each with the key's latest value.
    std::map<QString, std::function<bool()>> m_unsaved;
    QTimer m_retryTimer;
};
