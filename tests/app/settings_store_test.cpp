/*
 * Exercises the settings store through its public setters, getters and signals, and checks what
 * ends up in the file behind it. In most tests the fixture puts values into a file in a temporary
 * folder, calls start() to build a backend and a store over it, and then reads either the store or
 * a newly opened backend. Calling start() again plays the part of a program restart, so it shows
 * what was really saved. The later tests add failing writes, damaged values and copies of damaged
 * files, and look at the captured log as well.
 */
#include "Kelvane/app/settings_store.h"

#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_session_options.h"
#include "platform/core/user_defaults.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/read_only_path.h"
#include "tests/support/small_volume.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A fresh profile ends up with optionCommandR for saving a replay and optionShiftV for the
// overlay, the latter given out by the migration. Tests that need a binding which cannot have come
// from those defaults use commandO.
const HotkeyBinding optionCommandR {0x0F, HotkeyBinding::option | HotkeyBinding::command};
const HotkeyBinding optionShiftV {0x09, HotkeyBinding::option | HotkeyBinding::shift};
const HotkeyBinding commandO {0x1F, HotkeyBinding::command};

// Member order matters here: members are destroyed in reverse, so the store goes first, then the
// backend it refers to, and the temporary folder last. The ASSERT in stored() returns only from
// that helper, so a failed write marks the test as failed but does not stop it.
struct SettingsStoreTest : ::testing::Test
{
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SettingsStore> store;

    // The file sits in a subfolder that does not exist in a new temporary folder, so the first
    // write also has to create the folder.
    QString path() const { return dir.filePath(QStringLiteral("Kelvane/Kelvane.conf")); }

    // Writes keys as another program (or an older version) would have.
    void stored(const QString &key, const QVariant &value) { ASSERT_TRUE(UserDefaults(path()).set(key, value)); }

    // Starts the program: a fresh backend and store over the same file.
    SettingsStore &start()
    {
        // The old store must go before the next line replaces the backend it was built on.
        // References returned by an earlier start() dangle from here on, which is why tests take a
        // new one or go through the store member after a restart.
        store.reset();
        defaults = std::make_unique<UserDefaults>(path());
        // The output folder is placed under the temporary folder as well, so a test never depends
        // on the real videos folder of the user. The store takes ownership of this object.
        auto access = std::make_unique<OutputFolderAccess>(*defaults, dir.filePath(QStringLiteral("Videos/Ombrix")));
        store = std::make_unique<SettingsStore>(*defaults, std::move(access));
        return *store;
    }

    // Opens a new backend on each call, so an expectation on it sees what has reached the disk and
    // not what the running store holds in memory.
    UserDefaults file() const { return UserDefaults(path()); }
};

} // namespace

TEST_F(SettingsStoreTest, AFreshProfileHoldsEveryDefault)
{
    const SettingsStore &s = start();
    EXPECT_EQ(s.appearance(), AppearanceSettings {});
    EXPECT_EQ(s.replayDuration(), ReplayDuration {60});
    EXPECT_FALSE(s.capturesMicrophone());
    EXPECT_EQ(s.microphoneDeviceID(), std::nullopt);
    EXPECT_EQ(s.microphoneChannelMode(), MicrophoneChannelMode::mono);
    EXPECT_EQ(s.resolution(), VideoResolution::p1080);
    EXPECT_EQ(s.frameRate(), FrameRate::fps60);
    EXPECT_EQ(s.codec(), VideoCodec::hevc);
    EXPECT_TRUE(s.capturesSystemAudio());
    EXPECT_EQ(s.captureMode(), CaptureMode::gameWindow);
    EXPECT_TRUE(s.selectedGames().empty());
    EXPECT_EQ(s.bufferPolicy(), BufferPolicy::whilePlaying);
    EXPECT_TRUE(s.showsNotifications());
    EXPECT_TRUE(s.playsSoundOnSave());
    EXPECT_EQ(s.compression(), CompressionSettings {});
    EXPECT_FALSE(s.copiesToClipboard());
    EXPECT_EQ(s.retention(), RetentionPolicy::never);
    EXPECT_TRUE(s.retentionKeepsFavorites());
    EXPECT_TRUE(s.retentionKeepsNamed());
    EXPECT_EQ(s.activeProfileID(), std::nullopt);
    EXPECT_FALSE(s.matchesActiveProfile());
    EXPECT_EQ(s.captureSnapshot(), CaptureSettings {});

    ASSERT_EQ(s.profiles().size(), 2u);
    CaptureProfile competitive = s.profiles()[0];
    CaptureProfile highQuality = s.profiles()[1];
    // The expected profile borrows the identifier from the profile under test, so this compares
    // everything but the identifier; the check that the two identifiers differ follows below.
    EXPECT_EQ(competitive,
        (CaptureProfile {competitive.id, QStringLiteral("Competitive"), 60, VideoResolution::p1080, FrameRate::fps60, VideoCodec::hevc,
            true, false, CaptureMode::gameWindow, {.mode = CompressionMode::targetSize}}));
    EXPECT_EQ(highQuality,
        (CaptureProfile {highQuality.id, QStringLiteral("High Quality"), 120, VideoResolution::native, FrameRate::fps60, VideoCodec::hevc,
            true, false, CaptureMode::entireDisplay, {}}));
    EXPECT_NE(competitive.id, highQuality.id);

    // The migration adds the overlay shortcut and records that it ran.
    const HotkeyBindings expected {{HotkeyAction::saveReplay, optionCommandR}, {HotkeyAction::toggleGameOverlay, optionShiftV}};
    EXPECT_EQ(s.hotkeys(), expected);
    const UserDefaults after = file();
    // A binding is stored as one integer with the key code at the bottom and the modifiers from
    // bit 16 up. For optionCommandR that is 15 + 0x09000000 = 150994959, and for optionShiftV 9 +
    // 0x0A000000 = 167772169.
    EXPECT_EQ(after.json(QStringLiteral("hotkeys"))->object(),
        (QJsonObject {{QStringLiteral("saveReplay"), 15 + (0x0900 << 16)}, {QStringLiteral("toggleGameOverlay"), 9 + (0x0A00 << 16)}}));
    EXPECT_EQ(after.boolean(QStringLiteral("overlayShortcutMigrated.v1")), true);
    EXPECT_FALSE(after.contains(QStringLiteral("activeProfileID")));
    EXPECT_FALSE(after.contains(QStringLiteral("profiles"))) << "built-ins are not written until the list is assigned";
}

// Each setting is given a value other than its default, so one that is not saved, or not read
// back, falls back to the default and fails the comparison after the restart.
TEST_F(SettingsStoreTest, ChangedValuesSurviveARestart)
{
    SettingsStore &s = start();
    AppearanceSettings appearance;
    appearance.applyCustom(QStringLiteral("#112233"), QStringLiteral("#DDEEFF"));
    appearance.density = WorkspaceDensity::compact;
    const std::vector<SelectedGame> games {{QStringLiteral("steam_app_570"), QStringLiteral("Dota 2")}};
    // Leaves out the overlay action on purpose. If the migration ran again at the next start it
    // would add toggleGameOverlay, and the comparison with these bindings would fail.
    const HotkeyBindings bindings {{HotkeyAction::saveLast30, commandO}};
    const CompressionSettings compression {CompressionMode::quality, 25, 55, VideoCodec::h264, false};
    std::vector<CaptureProfile> profiles = CaptureProfile::builtIns();
    // The name mixes non-ASCII letters with quotes, a semicolon and an equals sign, which have a
    // meaning in JSON or INI text and must come back unchanged after passing through both.
    profiles.push_back(s.makeProfile(QStringLiteral("Mine \u2014 \u00e9t\u00e9, \"quoted\"; a=b")));

    s.setAppearance(appearance);
    s.setReplayDuration(ReplayDuration {300});
    s.setCapturesMicrophone(true);
    s.setMicrophoneDeviceID(QStringLiteral("alsa_input.usb-Blue_Yeti-00.analog-stereo"));
    s.setMicrophoneChannelMode(MicrophoneChannelMode::right);
    s.setResolution(VideoResolution::p1440);
    s.setFrameRate(FrameRate::fps120);
    s.setCodec(VideoCodec::h264);
    s.setCapturesSystemAudio(false);
    s.setCaptureMode(CaptureMode::entireDisplay);
    s.setSelectedGames(games);
    s.setBufferPolicy(BufferPolicy::manual);
    s.setShowsNotifications(false);
    s.setPlaysSoundOnSave(false);
    s.setHotkeys(bindings);
    s.setCompression(compression);
    s.setCopiesToClipboard(true);
    s.setRetention(RetentionPolicy::days90);
    s.setRetentionKeepsFavorites(false);
    s.setRetentionKeepsNamed(false);
    s.setProfiles(profiles);
    s.setActiveProfileID(profiles.back().id);

    // The store behind s is destroyed by this call, so only r may be used below. The expected
    // values are local copies and outlive it.
    const SettingsStore &r = start();
    EXPECT_EQ(r.appearance(), appearance);
    EXPECT_EQ(r.replayDuration(), ReplayDuration {300});
    EXPECT_TRUE(r.capturesMicrophone());
    EXPECT_EQ(r.microphoneDeviceID(), QStringLiteral("alsa_input.usb-Blue_Yeti-00.analog-stereo"));
    EXPECT_EQ(r.microphoneChannelMode(), MicrophoneChannelMode::right);
    EXPECT_EQ(r.resolution(), VideoResolution::p1440);
    EXPECT_EQ(r.frameRate(), FrameRate::fps120);
    EXPECT_EQ(r.codec(), VideoCodec::h264);
    EXPECT_FALSE(r.capturesSystemAudio());
    EXPECT_EQ(r.captureMode(), CaptureMode::entireDisplay);
    EXPECT_EQ(r.selectedGames(), games);
    EXPECT_EQ(r.bufferPolicy(), BufferPolicy::manual);
    EXPECT_FALSE(r.showsNotifications());
    EXPECT_FALSE(r.playsSoundOnSave());
    EXPECT_EQ(r.hotkeys(), bindings) << "the migration ran once and never again";
    EXPECT_EQ(r.compression(), compression);
    EXPECT_TRUE(r.copiesToClipboard());
    EXPECT_EQ(r.retention(), RetentionPolicy::days90);
    EXPECT_FALSE(r.retentionKeepsFavorites());
    EXPECT_FALSE(r.retentionKeepsNamed());
    EXPECT_EQ(r.profiles(), profiles);
    EXPECT_EQ(r.activeProfileID(), profiles.back().id);

    // Removing the microphone choice removes its key.
    store->setMicrophoneDeviceID(std::nullopt);
    EXPECT_FALSE(file().contains(QStringLiteral("microphoneDeviceID")));
}

TEST_F(SettingsStoreTest, TheSettingsFileIsReadableText)
{
    SettingsStore &s = start();
    s.setSelectedGames({{QStringLiteral("org.example.Game"), QStringLiteral("Caf\u00e9 \u30b2\u30fc\u30e0")}});
    // Assigning the list to itself is not a no-op: built-in profiles stay out of the file until
    // the list is assigned, and the text checks below need them there.
    s.setProfiles(s.profiles());
    s.setActiveProfileID(s.profiles().front().id);
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString text = QString::fromUtf8(bytes);
    // Decoding replaces an invalid sequence with U+FFFD, which encodes to other bytes, so the
    // round trip gives the same bytes only if the file was valid UTF-8.
    EXPECT_EQ(text.toUtf8(), bytes) << "valid UTF-8";
    for (const QChar c : text)
        EXPECT_TRUE(c.isPrint() || c == u'\n') << "control character " << int(c.unicode());
    EXPECT_TRUE(text.contains(QStringLiteral("Caf\u00e9 \u30b2\u30fc\u30e0"))) << bytes.constData();
    // JSON-valued keys are JSON text, its quotes escaped the INI way.
    EXPECT_TRUE(text.contains(QStringLiteral("\\\"name\\\":\\\"Competitive\\\""))) << bytes.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("activeProfileID=%1").arg(s.profiles().front().id.toString(QUuid::WithoutBraces))));
}

TEST_F(SettingsStoreTest, StoredNumbersAndTextsReadLeniently)
{
    // One stored key and value, with a predicate that says what the store must make of it after a
    // start.
    struct Case
    {
        const char *key;
        QVariant value;
        std::function<bool(const SettingsStore &)> holds;
    };
    // Builds a predicate for an expected length. The inner lambda copies seconds because it
    // outlives the call that made it. Comparing rawValue with a plain integer shows the clamped
    // number itself.
    const auto duration = [](int seconds) { return [seconds](const SettingsStore &s) { return s.replayDuration().rawValue == seconds; }; };
    // Whole numbers are clamped to 15 to 600, so 5 and -30 give 15, and 900 gives 600. Text that
    // is no whole number, or is too long for one, gives the default 60. Named choices must match
    // exactly: "H264" is refused and leaves hevc, while "h264" is taken. In a JSON record a
    // present key with a wrong value discards the whole record, but a missing key just takes a
    // default. An empty profile list is a valid value and stays empty; only unreadable text brings
    // back the two built-ins.
    const Case cases[] = {
        {"replayDuration", 5, duration(15)},
        {"replayDuration", 900, duration(600)},
        {"replayDuration", 45, duration(45)},
        {"replayDuration", -30, duration(15)},
        {"replayDuration", QStringLiteral("sixty"), duration(60)},
        {"replayDuration", QStringLiteral("99999999999999999999999"), duration(60)},
        {"replayDuration", QStringLiteral("4.5"), duration(60)},
        {"replayDuration", QStringLiteral("nan"), duration(60)},
        {"replayDuration", QStringLiteral("9000000000"), duration(600)},
        {"frameRate", 90, [](const SettingsStore &s) { return s.frameRate() == FrameRate::fps60; }},
        {"frameRate", 30, [](const SettingsStore &s) { return s.frameRate() == FrameRate::fps30; }},
        {"frameRate", 120, [](const SettingsStore &s) { return s.frameRate() == FrameRate::fps120; }},
        {"frameRate", QStringLiteral("inf"), [](const SettingsStore &s) { return s.frameRate() == FrameRate::fps60; }},
        {"codec", QStringLiteral("HEVC"), [](const SettingsStore &s) { return s.codec() == VideoCodec::hevc; }},
        {"codec", QStringLiteral("H264"), [](const SettingsStore &s) { return s.codec() == VideoCodec::hevc; }},
        {"codec", QStringLiteral("h264"), [](const SettingsStore &s) { return s.codec() == VideoCodec::h264; }},
        {"resolution", QStringLiteral("1080p"), [](const SettingsStore &s) { return s.resolution() == VideoResolution::p1080; }},
        {"resolution", QStringLiteral("p720"), [](const SettingsStore &s) { return s.resolution() == VideoResolution::p720; }},
        {"captureMode", QStringLiteral("EntireDisplay"), [](const SettingsStore &s) { return s.captureMode() == CaptureMode::gameWindow; }},
        {"bufferPolicy", QStringLiteral("sometimes"),
            [](const SettingsStore &s) { return s.bufferPolicy() == BufferPolicy::whilePlaying; }},
        {"bufferPolicy", QStringLiteral("always"), [](const SettingsStore &s) { return s.bufferPolicy() == BufferPolicy::always; }},
        {"retention", QStringLiteral("days45"), [](const SettingsStore &s) { return s.retention() == RetentionPolicy::never; }},
        {"microphoneChannelMode", QStringLiteral("Stereo"),
            [](const SettingsStore &s) { return s.microphoneChannelMode() == MicrophoneChannelMode::mono; }},
        {"capturesSystemAudio", QStringLiteral("nope"), [](const SettingsStore &s) { return s.capturesSystemAudio(); }},
        {"capturesSystemAudio", false, [](const SettingsStore &s) { return !s.capturesSystemAudio(); }},
        {"showsNotifications", 7, [](const SettingsStore &s) { return s.showsNotifications(); }},
        {"copiesToClipboard", QStringLiteral("{}"), [](const SettingsStore &s) { return !s.copiesToClipboard(); }},
        {"appearance", QStringLiteral("{\"themeName\":\"moss\""),
            [](const SettingsStore &s) { return s.appearance() == AppearanceSettings {}; }},
        {"appearance", QStringLiteral("{\"density\":1}"), [](const SettingsStore &s) { return s.appearance() == AppearanceSettings {}; }},
        {"appearance", QStringLiteral("{\"themeName\":\"moss\"}"),
            [](const SettingsStore &s) { return s.appearance().themeName == u"Moss"; }},
        {"compression", QStringLiteral("{\"mode\":\"Quality\"}"),
            [](const SettingsStore &s) { return s.compression() == CompressionSettings {}; }},
        {"compression", QStringLiteral("[1e999]"), [](const SettingsStore &s) { return s.compression() == CompressionSettings {}; }},
        {"compression", QStringLiteral("{\"targetMegabytes\":1e300}"),
            [](const SettingsStore &s) { return s.compression() == CompressionSettings {}; }},
        // A stored HEVC choice stays HEVC; a record without the codec takes H.264.
        {"compression",
            QStringLiteral("{\"mode\":\"targetSize\",\"targetMegabytes\":10,\"qualityPercent\":70,\"codec\":\"hevc\","
                           "\"keepsOriginal\":true}"),
            [](const SettingsStore &s) {
                return s.compression() == CompressionSettings {CompressionMode::targetSize, 10, 70, VideoCodec::hevc, true};
            }},
        {"compression", QStringLiteral("{\"mode\":\"quality\"}"),
            [](const SettingsStore &s) {
                return s.compression() == CompressionSettings {.mode = CompressionMode::quality, .codec = VideoCodec::h264};
            }},
        {"selectedGames", QStringLiteral("[{\"bundleIdentifier\":\"a\",\"name\":\"A\"},{\"name\":\"B\"}]"),
            [](const SettingsStore &s) { return s.selectedGames().empty(); }},
        {"selectedGames", QStringLiteral("{\"bundleIdentifier\":\"a\",\"name\":\"A\"}"),
            [](const SettingsStore &s) { return s.selectedGames().empty(); }},
        {"profiles", QStringLiteral("[]"), [](const SettingsStore &s) { return s.profiles().empty(); }},
        {"profiles", QStringLiteral("not json"), [](const SettingsStore &s) { return s.profiles().size() == 2; }},
    };
    // Each case begins with no store alive and no file, so nothing from the case before can leak
    // in. The neighbouring key is set to false because its default is true; reading false
    // afterwards proves that a bad value does not throw away the rest of the file.
    for (const Case &c : cases) {
        store.reset();
        QFile::remove(path());
        stored(QStringLiteral("playsSoundOnSave"), false); // a neighbour that must survive
        stored(QString::fromLatin1(c.key), c.value);
        const SettingsStore &s = start();
        EXPECT_TRUE(c.holds(s)) << c.key << " = " << c.value.toString().toStdString();
        EXPECT_FALSE(s.playsSoundOnSave()) << c.key;
        EXPECT_EQ(file().value(QString::fromLatin1(c.key)), c.value) << "garbage is left in place, not rewritten";
    }
}

// The migration flag is stored first, so that no start in this test adds the overlay shortcut to
// the maps being compared.
TEST_F(SettingsStoreTest, HotkeysReadTheirDictionaryOrTheOlderSingleBinding)
{
    stored(QStringLiteral("overlayShortcutMigrated.v1"), true);
    stored(QStringLiteral("saveHotkey"), optionCommandR.packed());

    // Writes the text, restarts and returns the bindings by value, since the store they come from
    // is replaced on the next call.
    const auto dictionary = [&](const QString &json) {
        stored(QStringLiteral("hotkeys"), json);
        return start().hotkeys();
    };
    // Entries are dropped one by one when the number is 0 or the action is unknown, so only
    // openClips is left. The map as a whole still counts as readable, and that keeps saveHotkey
    // out of play.
    EXPECT_EQ(dictionary(QStringLiteral("{\"saveReplay\":0,\"openClips\":%1,\"launchRocket\":12}").arg(commandO.packed())),
        (HotkeyBindings {{HotkeyAction::openClips, commandO}}))
        << "the older binding is not consulted";
    EXPECT_EQ(dictionary(QStringLiteral("{}")), HotkeyBindings {}) << "a stored empty map stays empty";

    const HotkeyBindings fromOlder {{HotkeyAction::saveReplay, optionCommandR}};
    // A value of the wrong type spoils the whole map, unlike a 0 or an unknown action: the number
    // given as text here also costs the sound openClips entry, and the result comes from
    // saveHotkey instead. A fraction, an array and cut-off JSON end the same way.
    EXPECT_EQ(dictionary(QStringLiteral("{\"saveReplay\":\"983055\",\"openClips\":%1}").arg(commandO.packed())), fromOlder);
    EXPECT_EQ(dictionary(QStringLiteral("{\"saveReplay\":1.5}")), fromOlder);
    EXPECT_EQ(dictionary(QStringLiteral("[1,2,3]")), fromOlder);
    EXPECT_EQ(dictionary(QStringLiteral("{\"saveReplay\":")), fromOlder);

    // With both the map and the older key unreadable, the default binding is used. It equals the
    // one stored in saveHotkey before, but that entry now holds text, so it cannot be the source.
    stored(QStringLiteral("saveHotkey"), QStringLiteral("garbage"));
    EXPECT_EQ(dictionary(QStringLiteral("nonsense")), (HotkeyBindings {{HotkeyAction::saveReplay, optionCommandR}}));
    // The cast to 64 bits comes before the OR so that bit 40 gets into the stored number. Reading
    // back commandO shows that the bits above the low 32 are ignored.
    stored(QStringLiteral("saveHotkey"), (qint64(commandO.packed()) | (1LL << 40)));
    EXPECT_EQ(dictionary(QStringLiteral("nonsense")), (HotkeyBindings {{HotkeyAction::saveReplay, commandO}})) << "low 32 bits";
}

TEST_F(SettingsStoreTest, TheOverlayMigrationRunsOnceAndGivesWayToATakenShortcut)
{
    // The shortcut the migration wants to give to the overlay is already in use for saving. The
    // user's binding must win, with no second action on the same keys, and the flag must still be
    // recorded.
    stored(QStringLiteral("hotkeys"), QStringLiteral("{\"saveReplay\":%1}").arg(optionShiftV.packed()));
    {
        SettingsStore &s = start();
        EXPECT_EQ(s.hotkeys(), (HotkeyBindings {{HotkeyAction::saveReplay, optionShiftV}}));
        EXPECT_EQ(file().boolean(QStringLiteral("overlayShortcutMigrated.v1")), true);
        EXPECT_TRUE(file().contains(QStringLiteral("hotkeys")));
        // Clearing the bindings frees the shortcut that blocked the overlay. The next start could
        // now add it, so an empty map there proves that the recorded flag alone stops the
        // migration.
        s.setHotkeys({});
    }
    EXPECT_EQ(start().hotkeys(), HotkeyBindings {}) << "never migrated again";
}

// This key is tidied at start, unlike other bad values, which are left in the file: text that is
// no UUID is removed, and a valid one in capitals is rewritten in lower case. The identifier used
// here belongs to no profile and is kept all the same.
TEST_F(SettingsStoreTest, ActiveProfileIdentifierIsCheckedAtStart)
{
    stored(QStringLiteral("activeProfileID"), QStringLiteral("not-a-uuid"));
    EXPECT_EQ(start().activeProfileID(), std::nullopt);
    EXPECT_FALSE(file().contains(QStringLiteral("activeProfileID")));

    const QString id = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    stored(QStringLiteral("activeProfileID"), id);
    EXPECT_EQ(start().activeProfileID(), QUuid::fromString(id));
    EXPECT_EQ(file().string(QStringLiteral("activeProfileID")), id.toLower());
}

TEST_F(SettingsStoreTest, OnlyRealChangesAreAnnouncedButEveryAssignmentIsWritten)
{
    SettingsStore &s = start();
    QSignalSpy durationChanged(&s, &SettingsStore::replayDurationChanged);
    QSignalSpy snapshotChanged(&s, &SettingsStore::captureSnapshotChanged);
    QSignalSpy notificationsChanged(&s, &SettingsStore::showsNotificationsChanged);

    // The file now says 90 while the store still holds 60. Assigning 60 changes nothing in memory,
    // so no signal is due, yet the file must go back to 60. Skipping the write for an equal value
    // would leave 90 there.
    stored(QStringLiteral("replayDuration"), 90); // changed behind the store's back
    s.setReplayDuration(ReplayDuration {60});
    EXPECT_EQ(durationChanged.count(), 0);
    EXPECT_EQ(snapshotChanged.count(), 0);
    EXPECT_EQ(file().integer(QStringLiteral("replayDuration")), 60) << "written again";

    s.setReplayDuration(ReplayDuration {120});
    EXPECT_EQ(durationChanged.count(), 1);
    EXPECT_EQ(snapshotChanged.count(), 1);

    s.setShowsNotifications(false);
    EXPECT_EQ(notificationsChanged.count(), 1);
    EXPECT_EQ(snapshotChanged.count(), 1) << "not a capture setting";
    // The device goes from unset to a value. It is part of the capture snapshot, so the count
    // rises to 2, whereas the notification setting above left it at 1.
    s.setMicrophoneDeviceID(QStringLiteral("default"));
    EXPECT_EQ(snapshotChanged.count(), 2);
}

TEST_F(SettingsStoreTest, AnUnwritableSettingsFileLeavesTheProgramOnItsInMemoryValues)
{
    // The store has to start while the path is still writable, so that the file exists before it
    // is made read-only.
    start();
    QSignalSpy changed(store.get(), &SettingsStore::codecChanged);
    {
        // Both paths are locked because a file can also be replaced by renaming another over it,
        // which needs write permission on the folder and not on the file.
        const ReadOnlyPath folder(QFileInfo(path()).path());
        const ReadOnlyPath settingsFile(path());
        if (!folder.isReadOnly() || !settingsFile.isReadOnly())
            GTEST_SKIP() << "this file system cannot make a file read-only";
        store->setCodec(VideoCodec::h264);
        store->setReplayDuration(ReplayDuration {30});
        EXPECT_EQ(store->codec(), VideoCodec::h264);
        EXPECT_EQ(store->replayDuration(), ReplayDuration {30});
        EXPECT_EQ(changed.count(), 1);
    }
    // The guards have left their scope by now, and start() destroys the store that still held
    // h264. Reading hevc therefore also means that dropping a store writes nothing late.
    EXPECT_EQ(start().codec(), VideoCodec::hevc) << "nothing reached the file";
}

// Settings changed while the disk is full reach the file once it has room
// again, with no further change: the store tries again on its own. The log
// names each setting once and says when they were saved.
TEST_F(SettingsStoreTest, SettingsRefusedByAFullDiskAreWrittenOnceItHasRoom)
{
    // The fixture's start() is not used here, because the settings file must be on the small
    // volume; only the output folder stays in the temporary one.
    SmallVolume volume(256 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a small volume";
    const QString file = volume.filePath(QStringLiteral("config/Kelvane.conf"));
    // Reads the raw bytes without going through a backend, so the checks see just what is on the
    // disk. A file that cannot be opened reads as empty.
    const auto onDisk = [&] {
        QFile settings(file);
        return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    };
    // Must be declared before the store, which refers to it and so has to be destroyed first.
    UserDefaults backend(file);
    SettingsStore settings(backend, std::make_unique<OutputFolderAccess>(backend, dir.filePath(QStringLiteral("Videos/Ombrix"))));
    ASSERT_FALSE(onDisk().isEmpty()) << "the start writes the file";
    const SelectedGame shooter {QStringLiteral("chromium-bsu"), QStringLiteral("Chromium B.S.U.")};

    // Capturing starts after the store does, so the exact line count below covers only the refused
    // writes and the recovery.
    LogCapture log;
    ASSERT_TRUE(volume.fill(QStringLiteral("filler")));
    // Taken after the disk is full and before the first change. The later comparison proves that a
    // refused write neither cuts the file short nor empties it.
    const QByteArray before = onDisk();
    settings.setCodec(VideoCodec::h264);
    settings.setReplayDuration(ReplayDuration {30});
    settings.setCodec(VideoCodec::h264); // the same setting again: named once
    settings.setSelectedGames({shooter});
    EXPECT_EQ(settings.codec(), VideoCodec::h264) << "in memory";
    EXPECT_TRUE(settings.hasUnsavedChanges());
    EXPECT_EQ(onDisk(), before) << "the file as it was";

    ASSERT_TRUE(QFile::remove(volume.filePath(QStringLiteral("filler"))));
    const auto written = [&] {
        const QByteArray text = onDisk();
        return text.contains("codec=h264") && text.contains("replayDuration=30") && text.contains("chromium-bsu");
    };
    // The wait runs the event loop, which gives the store the chance to try again; no setter is
    // called in between. All three changes must be present, so a retry that saved only the latest
    // one would time out.
    ASSERT_TRUE(QTest::qWaitFor(written, Bounds::hangMs)) << "nothing written once the disk had room: " << onDisk().constData();
    EXPECT_FALSE(settings.hasUnsavedChanges());

    const auto lines = log.lines("app.kelvane.Kelvane.App");
    // Four assignments were refused but only three different settings were involved, so three
    // warnings come first, in the order of the changes, and one message about the recovery ends
    // the list.
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[std::size_t(i)].type, QtWarningMsg);
        EXPECT_TRUE(lines[std::size_t(i)].text.startsWith("Could not save the setting ")) << lines[std::size_t(i)].text.toStdString();
    }
    EXPECT_TRUE(lines[0].text.contains("codec"));
    EXPECT_TRUE(lines[1].text.contains("replayDuration"));
    EXPECT_TRUE(lines[2].text.contains("selectedGames"));
    EXPECT_EQ(lines[3].type, QtInfoMsg);
    EXPECT_TRUE(lines[3].text.startsWith("Settings saved again to ")) << lines[3].text.toStdString();

    UserDefaults again(file);
    const SettingsStore restarted(again, std::make_unique<OutputFolderAccess>(again, dir.filePath(QStringLiteral("Videos/Ombrix"))));
    EXPECT_EQ(restarted.codec(), VideoCodec::h264);
    EXPECT_EQ(restarted.replayDuration(), ReplayDuration {30});
    EXPECT_EQ(restarted.selectedGames(), std::vector<SelectedGame> {shooter});
}

TEST_F(SettingsStoreTest, ApplyingAProfileAndMatchingIt)
{
    SettingsStore &s = start();
    QSignalSpy matchChanged(&s, &SettingsStore::matchesActiveProfileChanged);
    // A copy, because the profile is applied again and again below and must not depend on what the
    // store does with its list.
    const CaptureProfile competitive = s.profiles().front();
    s.apply(competitive);
    EXPECT_EQ(s.captureSnapshot(),
        (CaptureSettings {ReplayDuration {60}, VideoResolution::p1080, FrameRate::fps60, VideoCodec::hevc, true, false,
            CaptureMode::gameWindow, std::nullopt, MicrophoneChannelMode::mono}));
    // The profile itself only sets the mode. The size 10, the quality 70, the H.264 codec and
    // keeping the source recording are the defaults for the rest.
    EXPECT_EQ(s.compression(), (CompressionSettings {CompressionMode::targetSize, 10, 70, VideoCodec::h264, true}));
    EXPECT_EQ(s.activeProfileID(), competitive.id);
    EXPECT_TRUE(s.matchesActiveProfile());
    // Applying a profile touches many settings, but the match is announced once, when it goes from
    // false to true.
    EXPECT_EQ(matchChanged.count(), 1);

    // Settings outside the profile do not break the match.
    s.setMicrophoneDeviceID(QStringLiteral("usb-mic"));
    s.setMicrophoneChannelMode(MicrophoneChannelMode::stereo);
    s.setBufferPolicy(BufferPolicy::always);
    EXPECT_TRUE(s.matchesActiveProfile());

    // One change for each setting that a profile covers, each just enough to differ from the
    // applied profile, such as 61 seconds against 60. A setting newly covered by profiles needs an
    // entry here.
    const std::vector<std::function<void()>> changes {
        [&] { s.setReplayDuration(ReplayDuration {61}); },
        [&] { s.setResolution(VideoResolution::p720); },
        [&] { s.setFrameRate(FrameRate::fps30); },
        [&] { s.setCodec(VideoCodec::h264); },
        [&] { s.setCapturesSystemAudio(false); },
        [&] { s.setCapturesMicrophone(true); },
        [&] { s.setCaptureMode(CaptureMode::entireDisplay); },
        [&] {
            s.setCompression({CompressionMode::targetSize, 10, 70, VideoCodec::hevc, false});
        },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Restores the match first, so that each change is tested alone and not on top of the one
        // before.
        s.apply(competitive);
        changes[i]();
        EXPECT_FALSE(s.matchesActiveProfile()) << "change " << i;
    }
    // The first apply gives 1, the eight changes each break the match, and seven of the applies in
    // the loop restore it, the first finding it intact: 1 + 8 + 7 = 16, which is 2 * 8. A lower
    // count means that a flip went unannounced.
    EXPECT_GE(matchChanged.count(), 2 * int(changes.size()));
}

TEST_F(SettingsStoreTest, ProfileEdgeCases)
{
    SettingsStore &s = start();
    CaptureProfile tooShort = s.profiles().front();
    // The profile keeps the raw 5 while the store clamps its own length to 15. The match compares
    // 15 with 5 and fails, even directly after applying the profile.
    tooShort.replayDurationSeconds = 5;
    s.setProfiles({tooShort});
    s.apply(tooShort);
    EXPECT_EQ(s.replayDuration(), ReplayDuration {15});
    EXPECT_FALSE(s.matchesActiveProfile()) << "an unclamped length never matches";

    // Two profiles with one identifier: the first in the list counts.
    CaptureProfile first = s.makeProfile(QStringLiteral("First"));
    CaptureProfile second = first;
    second.name = QStringLiteral("Second");
    second.codec = VideoCodec::h264;
    // The copy with h264 comes first and the store is on hevc, so there is no match. Swapping the
    // order is then enough to get one, which shows that assigning the list works out the match
    // again.
    s.setProfiles({second, first});
    s.setActiveProfileID(first.id);
    EXPECT_FALSE(s.matchesActiveProfile());
    s.setProfiles({first, second});
    EXPECT_TRUE(s.matchesActiveProfile());

    EXPECT_NE(s.makeProfile(QStringLiteral("Same")).id, s.makeProfile(QStringLiteral("Same")).id);

    // An identifier naming no profile matches nothing.
    s.setActiveProfileID(QUuid::createUuid());
    EXPECT_FALSE(s.matchesActiveProfile());
}

TEST_F(SettingsStoreTest, OneBadProfileGivesTheBuiltIns)
{
    SettingsStore &s = start();
    const CaptureProfile mine = s.makeProfile(QStringLiteral("Mine"));
    // This local hides the fixture's helper of the same name, hence the this-> in the calls below.
    QJsonArray stored {JsonRecord::toJson(mine), JsonRecord::toJson(mine)};
    QJsonObject bad = stored[1].toObject();
    // A lone frameRate of 90 merely falls back to its default, but inside a profile it makes the
    // whole list unreadable, including the good entry before it.
    bad.insert(QStringLiteral("frameRate"), 90);
    stored[1] = bad;
    this->stored(QStringLiteral("profiles"), QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    const auto names = [](const SettingsStore &store) {
        QStringList list;
        for (const CaptureProfile &profile : store.profiles())
            list.append(profile.name);
        return list.join(u',').toStdString();
    };
    EXPECT_EQ(names(start()), "Competitive,High Quality");

    bad = stored[0].toObject();
    // The compression key itself is required in a profile, so leaving it out rejects the list. The
    // last case keeps the key and only leaves out fields inside it, which is accepted.
    bad.remove(QStringLiteral("compression"));
    stored = {bad};
    this->stored(QStringLiteral("profiles"), QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    EXPECT_EQ(names(start()), "Competitive,High Quality");

    // A profile whose compression lacks keys of its own still reads.
    QJsonObject partial = JsonRecord::toJson(mine).toObject();
    partial.insert(QStringLiteral("compression"), QJsonObject {{QStringLiteral("mode"), QStringLiteral("quality")}});
    // The JSON is written in its indented form here, so the stored value also contains line breaks
    // that have to survive the file.
    this->stored(QStringLiteral("profiles"), QString::fromUtf8(QJsonDocument(QJsonArray {partial}).toJson()));
    ASSERT_EQ(start().profiles().size(), 1u);
    EXPECT_EQ(store->profiles().front().compression, CompressionSettings {.mode = CompressionMode::quality});
}

TEST(SettingsStoreDefaults, ClipsFolderDefaultsToOmbrixInTheVideosFolder)
{
    QTemporaryDir config;
    QTemporaryDir videos;
    // Qt looks up the videos folder in user-dirs.dirs under this configuration folder, so the test
    // controls the answer whatever the desktop of the user is set to.
    const ScopedEnvironment environment {{"XDG_CONFIG_HOME", QFile::encodeName(config.path())}};
    ASSERT_TRUE(
        writeTestFile(config.filePath(QStringLiteral("user-dirs.dirs")), "XDG_VIDEOS_DIR=\"" + QFile::encodeName(videos.path()) + "\"\n"));

    EXPECT_EQ(SettingsStore::defaultOutputDirectory(), videos.filePath(QStringLiteral("Ombrix")));
    // A folder with this name that already exists takes precedence over the default name. The
    // second call gives the new answer, so the result is worked out on each call and not
    // remembered.
    QDir(videos.path()).mkdir(QStringLiteral("Kelvane"));
    EXPECT_EQ(SettingsStore::defaultOutputDirectory(), videos.filePath(QStringLiteral("Kelvane")));
}

// Several damaged values: the line that reports the copy names every one,
// and a value read later, by a part that starts after the first write, is
// named on a line of its own without a second copy.
TEST_F(SettingsStoreTest, EveryDamagedValueIsNamedAndTheFileIsKeptOnce)
{
    // Written as raw text to get damage of several kinds: cut-off JSON, an unknown codec and a
    // length that is no number. The last key is not read by the store but by GameSessionOptions,
    // so its damage comes to light later.
    ASSERT_TRUE(writeTestFile(path(),
        "[General]\nappearance={broken\ncodec=banana\nplaysSoundOnSave=false\nreplayDuration=soon\n"
        "gameSessionDetection.v1={broken\n"));
    LogCapture log;
    SettingsStore &s = start();
    EXPECT_EQ(s.codec(), VideoCodec::hevc);
    EXPECT_FALSE(s.playsSoundOnSave()) << "a sound value beside damaged ones is still read";
    s.setShowsNotifications(false);
    // Loaded twice on purpose: both calls meet the same damaged value, but only the first may log
    // it.
    EXPECT_EQ(GameSessionOptions::load(*defaults), GameSessionOptions {});
    EXPECT_EQ(GameSessionOptions::load(*defaults), GameSessionOptions {});

    const QStringList copies = QDir(dir.filePath("Kelvane")).entryList({"Kelvane (unreadable *).conf"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    std::vector<QString> damaged;
    std::ranges::copy_if(
        log.texts("app.kelvane.Kelvane.App"), std::back_inserter(damaged), [](const QString &text) { return text.contains("is damaged"); });
    // One line comes from the store's own values and one from the later load. The filter keeps
    // other messages in the same category from upsetting the count.
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_TRUE(damaged[0].contains(copies.front())) << damaged[0].toStdString();
    // The names follow a fixed order that differs from the file, where codec stands before
    // replayDuration. Changing the order in which the values are read can change this text.
    EXPECT_TRUE(damaged[0].contains(
        QStringLiteral("the values of \u201cappearance\u201d, \u201creplayDuration\u201d and \u201ccodec\u201d cannot be read")))
        << damaged[0].toStdString();
    EXPECT_FALSE(damaged[0].contains(QStringLiteral("playsSoundOnSave")));
    EXPECT_TRUE(damaged[1].contains(QStringLiteral("the value of \u201cgameSessionDetection.v1\u201d cannot be read")))
        << damaged[1].toStdString();
    EXPECT_FALSE(damaged[1].contains(QStringLiteral("codec"))) << "each damaged value is named once";

    // The next start finds the same damage already kept: no copy, no line.
    LogCapture again;
    // The damaged values are still in the file, so this start meets them again. The assignment
    // forces a write, which is the moment a second copy could appear.
    start().setShowsNotifications(true);
    EXPECT_EQ(QDir(dir.filePath("Kelvane")).entryList({"Kelvane (unreadable *).conf"}, QDir::Files).size(), 1);
    EXPECT_TRUE(
        std::ranges::none_of(again.texts("app.kelvane.Kelvane.App"), [](const QString &text) { return text.contains("is damaged"); }));
}

// A settings file that cannot be read gives the defaults, and is kept as it
// was before the first change rewrites it.
TEST_F(SettingsStoreTest, ADamagedSettingsFileIsKeptBeforeItIsRewritten)
{
    // Random bytes stand for a file that is no settings text at all, while the other case is well
    // formed with a single bad value.
    QByteArray random;
    {
        QFile source(QStringLiteral("/dev/urandom"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        random = source.read(4096);
        ASSERT_EQ(random.size(), 4096);
    }
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"random bytes", random},
        {"a value no setting takes", "[General]\ncodec=banana\nplaysSoundOnSave=false\n"},
    };
    for (const auto &c : cases) {
        store.reset();
        defaults.reset();
        // Removes copies left by the previous case along with the settings file, so that exactly
        // one copy is expected each time. Store and backend are dropped beforehand, the store
        // first.
        QDir(dir.filePath("Kelvane")).removeRecursively();
        ASSERT_TRUE(writeTestFile(path(), c.bytes));
        LogCapture log;
        SettingsStore &s = start();
        EXPECT_EQ(s.codec(), VideoCodec::hevc) << c.what;
        s.setReplayDuration(ReplayDuration {90});
        const QStringList copies = QDir(dir.filePath("Kelvane")).entryList({"Kelvane (unreadable *).conf"}, QDir::Files);
        ASSERT_EQ(copies.size(), 1) << c.what;
        QFile copy(dir.filePath("Kelvane/" + copies.front()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        // Comparing every byte proves that the copy was taken before the new length was written,
        // and that it was not rebuilt from the parsed values.
        EXPECT_EQ(copy.readAll(), c.bytes) << c.what;
        EXPECT_EQ(defaults->keptCopy(), copy.fileName());
        const auto texts = log.texts("app.kelvane.Kelvane.App");
        EXPECT_EQ(
            std::ranges::count_if(texts, [&](const QString &text) { return text.contains("is damaged") && text.contains(copies.front()); }),
            1)
            << c.what;
        EXPECT_EQ(file().integer(QStringLiteral("replayDuration")), 90) << c.what << ": the change is written";

        // A value that stays unreadable is not kept again at every start.
        start().setReplayDuration(ReplayDuration {120});
        // Counted only for the case with the bad codec: that value stays in the file after the
        // rewrite, so the second start meets damage it has already kept.
        if (c.bytes != random) {
            EXPECT_EQ(QDir(dir.filePath("Kelvane")).entryList({"Kelvane (unreadable *).conf"}, QDir::Files).size(), 1) << c.what;
        }
    }

    // A sound file is never copied.
    store.reset();
    defaults.reset();
    QDir(dir.filePath("Kelvane")).removeRecursively();
    // This file holds only a value the store accepts, so rewriting it must leave no copy behind.
    stored(QStringLiteral("codec"), QStringLiteral("h264"));
    start().setReplayDuration(ReplayDuration {90});
    EXPECT_TRUE(QDir(dir.filePath("Kelvane")).entryList({"Kelvane (unreadable *).conf"}, QDir::Files).isEmpty());
}
