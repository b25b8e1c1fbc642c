// The settings store and the model as the views reach them: through a QML
// engine with the views' module, reading and writing by the registered names.
#include "Kelvane/app/settings_store.h"

#include "Kelvane/clips/output_folder_access.h"
#include "platform/core/user_defaults.h"
#include "tests/app/model_harness.h"

#include <QFile>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The modifier bits come back in the QML checks as carbonModifiers. This binding reads as 0x0900
// there and commandO below as 0x100, so option contributes 0x0800.
const HotkeyBinding optionCommandR {0x0F, HotkeyBinding::option | HotkeyBinding::command};
const HotkeyBinding commandO {0x1F, HotkeyBinding::command};
const SelectedGame exampleGame {QStringLiteral("org.example.Game"), QStringLiteral("Game")};

// One engine with the views' module; every QML warning is kept.
class QmlEngine
{
public:
    // The lambda captures this, so the object has to stay where it was built. Both fixtures hold
    // it as a direct member, which keeps that address fixed.
    QmlEngine()
    {
        // Warnings go into the list instead of standard error, and the tests end by expecting the
        // list to be empty. A typo in a QML snippet therefore fails the test even when the checks
        // before it happened to pass.
        m_engine.setOutputWarningsToStandardError(false);
        QObject::connect(&m_engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
            for (const QQmlError &error : errors)
                warnings << error.toString();
        });
        // Lets the engine find modules embedded in the program's resources, which the import of
        // Ombrix.Views in make() relies on.
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    // A QtObject with `members`, given the properties `settings`,
    // `appModel` and `extra`.
    std::unique_ptr<QObject> make(const QString &members, const QVariantMap &properties)
    {
        // Compiles the text in memory. The caller's members replace %1 before compilation, so a
        // syntax error in them makes the whole object fail. Properties missing from the map keep
        // their defaults: null for the two object types, undefined for extra.
        QQmlComponent component(&m_engine);
        component.setData(QStringLiteral(R"(
            import QtQml
            import Ombrix.Views
            QtObject {
                property SettingsStore settings
                property AppModel appModel
                property var extra
                %1
            }
        )")
                              .arg(members)
                              .toUtf8(),
            QUrl());
        // Initial properties are set before bindings are first evaluated, so a binding on settings
        // in the members never sees a null store. The caller owns the result and must destroy it
        // before the engine.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        // A compile error is held by the component and does not arrive through the engine's
        // warnings signal. Copying it here lets one list cover both kinds of failure.
        if (!object)
            warnings << component.errorString();
        return object;
    }

    // Runs `body` as a function's body and gives what it returns.
    QVariant run(const QString &body, const QVariantMap &properties)
    {
        // Wraps the body in a method of a throwaway object, so each call starts with no script
        // state from the one before. If the object cannot be made, the result stays an invalid
        // QVariant and the reason is in warnings.
        const auto object = make(QStringLiteral("function run() { %1 }").arg(body), properties);
        QVariant result;
        // A QML function without type annotations is exposed as returning QVariant, so the return
        // argument has to be declared with that type for the call to match.
        if (object)
            QMetaObject::invokeMethod(object.get(), "run", Q_RETURN_ARG(QVariant, result));
        return result;
    }

    // Declared before the engine so that it is destroyed after it: a warning raised while the
    // engine shuts down still has a list to go to.
    QStringList warnings;

private:
    QQmlEngine m_engine;
};

// Holds a real store over a settings file in a temporary folder. GoogleTest builds a new fixture
// for each test, so tests share no file, while rows within a test do unless they call
// startAfresh().
class SettingsQmlTest : public ::testing::Test
{
protected:
    SettingsQmlTest() { startAfresh(); }

    // The file sits in a subfolder of the temporary directory, which goes away with the fixture.
    QString path() const { return dir.filePath(QStringLiteral("Kelvane/Kelvane.conf")); }

    // A store over an empty settings file.
    void startAfresh()
    {
        // The old store is gone before its file is deleted. On the first call, from the
        // constructor, there is no store and no file; the reset does nothing and the failed
        // removal is ignored.
        store.reset();
        QFile::remove(path());
        start();
        // Written once, so a restart keeps the built-in profiles' identifiers.
        store->setProfiles(store->profiles());
    }

    // A fresh backend and store over the same file, as at the next launch.
    void start()
    {
        // The store was built on *defaults, so it has to go before that backend is replaced below.
        // Reading through new objects means a value seen afterwards came from the file and not
        // from memory.
        store.reset();
        defaults = std::make_unique<UserDefaults>(path());
        // The folder access object passes into the store's ownership. Its folder lies in the
        // temporary directory too, which keeps the test away from the user's own videos.
        store = std::make_unique<SettingsStore>(
            *defaults, std::make_unique<OutputFolderAccess>(*defaults, dir.filePath(QStringLiteral("Videos/Ombrix"))));
    }

    // `body` run against the store; its result.
    QVariant run(const QString &body, const QVariant &extra = {})
    {
        // The pointer is wrapped with its exact type so that it fits the typed settings property.
        // appModel stays null here, and extra is undefined in QML when no value is given.
        return qml.run(body, {{QStringLiteral("settings"), QVariant::fromValue(store.get())}, {QStringLiteral("extra"), extra}});
    }
    // Whether `expression` holds for the store.
    bool holds(const QString &expression, const QVariant &extra = {})
    {
        // The text follows return on the same line, so it must be a single expression that starts
        // without a line break. JavaScript would end the statement at a bare return and give
        // undefined.
        const QVariant result = run(QStringLiteral("return %1;").arg(expression), extra);
        // The result must be a real boolean. A bare settings.replayDuration giving 45 would
        // convert to true, but here it counts as a failure, as does undefined from a misspelt name
        // at the end of an && chain.
        return result.metaType() == QMetaType::fromType<bool>() && result.toBool();
    }

    // Counts the signal that announces `property`.
    std::unique_ptr<QSignalSpy> notifications(const char *property) const
    {
        const QMetaObject &meta = SettingsStore::staticMetaObject;
        // Finds the signal through the property's own NOTIFY entry, the one QML bindings listen
        // to. The spy watches the store that exists now, so it must be made after startAfresh()
        // and counts nothing more once start() replaces the store.
        return std::make_unique<QSignalSpy>(store.get(), meta.property(meta.indexOfProperty(property)).notifySignal());
    }

    // Members are destroyed in reverse order: the engine first, then the store, then the backend
    // it was built on, and the folder with the file last. Reordering them would break that chain.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SettingsStore> store;
    QmlEngine qml;
};

} // namespace

// Sets values from C++ and reads them from QML, so a wrong enum registration or property name
// shows up apart from any fault in writing from QML.
TEST_F(SettingsQmlTest, EverySettingReadsByItsRegisteredNames)
{
    // set runs in C++, then expression must hold in QML. extra carries an expected value that is
    // easier to compute in C++, such as the display string of a hotkey.
    struct Row
    {
        std::function<void(SettingsStore &)> set;
        QString expression;
        QVariant extra {};
    };
    // Strict === is used so that no conversion hides a wrong type: the frame rate must equal both
    // its enum name and the number 120. The last row expects a 36-character identifier, the length
    // of a UUID written without braces.
    const Row rows[] = {
        {[](SettingsStore &s) { s.setResolution(VideoResolution::p720); }, "settings.resolution === CaptureValues.VideoResolution.p720"},
        {[](SettingsStore &s) { s.setFrameRate(FrameRate::fps120); },
            "settings.frameRate === CaptureValues.FrameRate.fps120 && settings.frameRate === 120"},
        {[](SettingsStore &s) { s.setCodec(VideoCodec::h264); }, "settings.codec === CaptureValues.VideoCodec.h264"},
        {[](SettingsStore &s) { s.setBufferPolicy(BufferPolicy::manual); }, "settings.bufferPolicy === CaptureValues.BufferPolicy.manual"},
        {[](SettingsStore &s) { s.setCaptureMode(CaptureMode::entireDisplay); },
            "settings.captureMode === CaptureValues.CaptureMode.entireDisplay"},
        {[](SettingsStore &s) { s.setMicrophoneChannelMode(MicrophoneChannelMode::stereo); },
            "settings.microphoneChannelMode === CaptureValues.MicrophoneChannelMode.stereo"},
        {[](SettingsStore &s) { s.setRetention(RetentionPolicy::days90); },
            "settings.retention === RetentionValues.RetentionPolicy.days90"},
        {[](SettingsStore &s) { s.setReplayDuration(ReplayDuration {45}); }, "settings.replayDuration === 45"},
        {[](SettingsStore &s) { s.setMicrophoneDeviceID(QStringLiteral("usb-mic")); }, "settings.microphoneDeviceID === 'usb-mic'"},
        {[](SettingsStore &) {}, "settings.microphoneDeviceID === '' && settings.activeProfileID === ''"},
        {[](SettingsStore &s) {
             // applyCustom sets both colours and also changes the theme's name, which is why the
             // expression expects 'Custom Theme' though no name is assigned here.
             AppearanceSettings appearance;
             appearance.applyCustom(QStringLiteral("#112233"), QStringLiteral("#445566"));
             appearance.logoTreatment = LogoTreatment::contrastRing;
             appearance.density = WorkspaceDensity::compact;
             s.setAppearance(appearance);
         },
            "settings.appearance.themeName === 'Custom Theme' && settings.appearance.customMain === '#112233'"
            " && settings.appearance.customContrast === '#445566'"
            " && settings.appearance.logoTreatment === AppearanceValues.LogoTreatment.contrastRing"
            " && settings.appearance.density === AppearanceValues.WorkspaceDensity.compact"},
        {[](SettingsStore &s) {
             // The values are positional: mode, target megabytes, quality percent, codec, keeps
             // original. The numbers 25 and 55 differ so that swapped fields would be noticed.
             s.setCompression({CompressionMode::quality, 25, 55, VideoCodec::h264, false});
         },
            "settings.compression.mode === CompressionValues.CompressionMode.quality && settings.compression.targetMegabytes === 25"
            " && settings.compression.qualityPercent === 55 && settings.compression.codec === CaptureValues.VideoCodec.h264"
            " && settings.compression.keepsOriginal === false"},
        {[](SettingsStore &s) {
             // Two bindings go in, but QML sees a list of seven indexed by action, with null where
             // an action has none. toggleGameOverlay is left out here and so must read as null.
             s.setHotkeys({{HotkeyAction::saveReplay, optionCommandR}, {HotkeyAction::openClips, commandO}});
         },
            "settings.hotkeys.length === 7 && settings.hotkeys[HotkeyValues.HotkeyAction.saveReplay].keyCode === 0x0F"
            " && settings.hotkeys[HotkeyValues.HotkeyAction.saveReplay].carbonModifiers === 0x0900"
            " && settings.hotkeys[HotkeyValues.HotkeyAction.saveReplay].displayString === extra"
            " && settings.hotkeys[HotkeyValues.HotkeyAction.saveReplay].isUsable"
            " && settings.hotkeys[HotkeyValues.HotkeyAction.openClips].keyCode === 0x1F"
            " && settings.hotkeys[HotkeyValues.HotkeyAction.toggleGameOverlay] === null",
            optionCommandR.displayString()},
        {[](SettingsStore &s) { s.setSelectedGames({exampleGame}); },
            "settings.selectedGames.length === 1 && settings.selectedGames[0].bundleIdentifier === 'org.example.Game'"
            " && settings.selectedGames[0].name === 'Game'"},
        {[](SettingsStore &s) { s.apply(s.profiles()[1]); },
            "settings.profiles.length === 2 && settings.profiles[0].name === 'Competitive'"
            " && settings.profiles[0].compression.mode === CompressionValues.CompressionMode.targetSize"
            " && settings.profiles[1].replayDurationSeconds === 120 && settings.profiles[1].resolution === "
            "CaptureValues.VideoResolution.native"
            " && settings.profiles[1].captureMode === CaptureValues.CaptureMode.entireDisplay"
            " && settings.activeProfileID === settings.profiles[1].id && settings.activeProfileID.length === 36"
            " && settings.matchesActiveProfile && settings.replayDuration === 120"},
    };
    // Each row starts from an empty file, so no row can pass on a value left by an earlier one.
    // The expression is printed on failure because it identifies the row.
    for (const Row &row : rows) {
        startAfresh();
        row.set(*store);
        EXPECT_TRUE(holds(row.expression, row.extra)) << row.expression.toStdString();
    }
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join('\n').toStdString();
}

// Covers the path opposite to the test above: QML writes, the store announces, and a second store
// over the same file reads the value back.
TEST_F(SettingsQmlTest, AWriteFromQmlIsStoredAndAnnouncedOnceAndTheSameWriteAgainAnnouncesNothing)
{
    // before prepares a state from which statement is a real change. Clearing the microphone, for
    // instance, first sets 'usb-mic', since writing '' over '' would announce nothing and the
    // count of 1 would fail.
    struct Row
    {
        const char *property;
        QString before; // run before counting
        QString statement; // run twice
        QString expected; // true afterwards, and after a restart
        QVariant extra {};
    };
    // Some rows expect more than the value written. A duration of 900 is stored as 600, so writing
    // 900 again is no change. Assigning one field of appearance or compression goes through the
    // whole property, and the row checks that a neighbouring field such as themeName 'Pine'
    // survives.
    const Row rows[] = {
        {"resolution", "", "settings.resolution = CaptureValues.VideoResolution.p720",
            "settings.resolution === CaptureValues.VideoResolution.p720"},
        {"frameRate", "", "settings.frameRate = CaptureValues.FrameRate.fps30", "settings.frameRate === CaptureValues.FrameRate.fps30"},
        {"codec", "", "settings.codec = CaptureValues.VideoCodec.h264", "settings.codec === CaptureValues.VideoCodec.h264"},
        {"bufferPolicy", "", "settings.bufferPolicy = CaptureValues.BufferPolicy.always",
            "settings.bufferPolicy === CaptureValues.BufferPolicy.always"},
        {"captureMode", "", "settings.captureMode = CaptureValues.CaptureMode.entireDisplay",
            "settings.captureMode === CaptureValues.CaptureMode.entireDisplay"},
        {"microphoneChannelMode", "", "settings.microphoneChannelMode = CaptureValues.MicrophoneChannelMode.left",
            "settings.microphoneChannelMode === CaptureValues.MicrophoneChannelMode.left"},
        {"retention", "", "settings.retention = RetentionValues.RetentionPolicy.days30",
            "settings.retention === RetentionValues.RetentionPolicy.days30"},
        {"capturesMicrophone", "", "settings.capturesMicrophone = true", "settings.capturesMicrophone === true"},
        {"replayDuration", "", "settings.replayDuration = 900", "settings.replayDuration === 600"},
        {"replayDuration", "", "settings.replayDuration = 45", "settings.replayDuration === 45"},
        {"microphoneDeviceID", "", "settings.microphoneDeviceID = 'usb-mic'", "settings.microphoneDeviceID === 'usb-mic'"},
        {"microphoneDeviceID", "settings.microphoneDeviceID = 'usb-mic'", "settings.microphoneDeviceID = ''",
            "settings.microphoneDeviceID === ''"},
        {"appearance", "", "settings.appearance.themeName = 'Fjord'", "settings.appearance.themeName === 'Fjord'"},
        {"appearance", "", "settings.appearance.density = AppearanceValues.WorkspaceDensity.compact",
            "settings.appearance.density === AppearanceValues.WorkspaceDensity.compact && settings.appearance.themeName === 'Pine'"},
        {"compression", "", "settings.compression.mode = CompressionValues.CompressionMode.targetSize",
            "settings.compression.mode === CompressionValues.CompressionMode.targetSize && settings.compression.qualityPercent === 70"},
        {"hotkeys", "", "const h = settings.hotkeys; h[HotkeyValues.HotkeyAction.openClips] = extra; settings.hotkeys = h",
            "settings.hotkeys[HotkeyValues.HotkeyAction.openClips].keyCode === 0x1F && "
            "settings.hotkeys[HotkeyValues.HotkeyAction.openClips].carbonModifiers === "
            "0x100"
            " && settings.hotkeys[HotkeyValues.HotkeyAction.saveReplay].keyCode === 0x0F",
            QVariant::fromValue(commandO)},
        {"hotkeys", "", "const h = settings.hotkeys; h[HotkeyValues.HotkeyAction.saveReplay] = null; settings.hotkeys = h",
            "settings.hotkeys[HotkeyValues.HotkeyAction.saveReplay] === null && "
            "settings.hotkeys[HotkeyValues.HotkeyAction.toggleGameOverlay].keyCode === 9"},
        {"selectedGames", "", "settings.selectedGames = [extra]",
            "settings.selectedGames.length === 1 && settings.selectedGames[0].bundleIdentifier === 'org.example.Game'",
            QVariant::fromValue(exampleGame)},
        {"selectedGames", "settings.selectedGames = [extra]",
            "settings.selectedGames = settings.selectedGames.filter(game => game.bundleIdentifier !== 'org.example.Game')",
            "settings.selectedGames.length === 0", QVariant::fromValue(exampleGame)},
        {"profiles", "", "settings.profiles = settings.profiles.filter(profile => profile.name === 'High Quality')",
            "settings.profiles.length === 1 && settings.profiles[0].name === 'High Quality'"},
        {"activeProfileID", "", "settings.activeProfileID = settings.profiles[1].id",
            "settings.activeProfileID === settings.profiles[1].id"},
        {"activeProfileID", "settings.activeProfileID = settings.profiles[1].id", "settings.activeProfileID = ''",
            "settings.activeProfileID === ''"},
        // Text that is no identifier names no profile, as in the settings file.
        {"activeProfileID", "settings.activeProfileID = settings.profiles[1].id", "settings.activeProfileID = 'not-an-id'",
            "settings.activeProfileID === ''"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.statement.toStdString());
        startAfresh();
        if (!row.before.isEmpty())
            run(row.before, row.extra);
        // Made after before has run, so that the preparing write is not counted.
        const auto announced = notifications(row.property);
        run(row.statement, row.extra);
        EXPECT_EQ(announced->count(), 1);
        EXPECT_TRUE(holds(row.expected, row.extra));
        // The same statement runs again, including those that build a list from the current one:
        // filtering out a game that is already gone gives an equal list and must stay silent.
        run(row.statement, row.extra);
        EXPECT_EQ(announced->count(), 1) << "an equal value announces nothing";

        // Destroys the store the spy was watching, so the counts are checked before this point.
        // The profile identifier rows depend on startAfresh() having saved the built-in profiles,
        // since they compare against profiles[1].id after the restart.
        start();
        EXPECT_TRUE(holds(row.expected, row.extra)) << "read back from the settings file";
    }
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join('\n').toStdString();
}

// A refused list must leave the old value, send no signal and raise no QML warning. Taking over
// just the valid elements would lose the user's other entries.
TEST_F(SettingsQmlTest, AListWithAnElementOfAnotherKindIsRefusedWhole)
{
    struct Row
    {
        const char *property;
        QString statement;
    };
    // A plain object with the right field names is still not a SelectedGame. A null hotkey is a
    // valid entry elsewhere, so the push(null) row is refused for its length of eight. The
    // profiles row begins with a valid element, which must not be taken either.
    const Row rows[] = {
        {"selectedGames", "settings.selectedGames = ['org.example.Game']"},
        {"selectedGames", "settings.selectedGames = [{bundleIdentifier: 'org.example.Game', name: 'Game'}]"},
        {"hotkeys", "const h = settings.hotkeys; h[HotkeyValues.HotkeyAction.openClips] = 0x1F; settings.hotkeys = h"},
        {"hotkeys", "const h = settings.hotkeys; h.push(null); settings.hotkeys = h"},
        {"profiles", "settings.profiles = [settings.profiles[0], 'Competitive']"},
    };
    // No fresh start between rows: a refusal changes nothing, so each row finds the same settings
    // as the first.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.statement.toStdString());
        // Read through the meta-object, so that one loop can compare properties of different
        // types.
        const QVariant before = store->property(row.property);
        const auto announced = notifications(row.property);
        run(row.statement);
        EXPECT_EQ(announced->count(), 0);
        EXPECT_EQ(store->property(row.property), before);
    }
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join('\n').toStdString();
}

TEST_F(SettingsQmlTest, SavingAndApplyingAProfileFromQml)
{
    // The profile menu's road: save the current settings under a name, make
    // it the active profile, and later switch back to a stored one.
    store->setResolution(VideoResolution::p1440);
    // An arrow function called at once turns several statements into the one expression holds()
    // needs. The new profile is appended after the two built-in ones, so it lands at index 2 with
    // the 1440p resolution set above, and it matches the current settings once active.
    EXPECT_TRUE(holds(R"((() => {
        const profile = settings.makeProfile("Mine");
        settings.profiles = settings.profiles.concat([profile]);
        settings.activeProfileID = profile.id;
        return settings.profiles.length === 3 && settings.profiles[2].name === "Mine"
            && settings.profiles[2].resolution === CaptureValues.VideoResolution.p1440 && settings.matchesActiveProfile;
    })())"));
    // Stops the test here if the profile was not added, because the next line indexes element 2.
    ASSERT_EQ(store->profiles().size(), 3u);
    EXPECT_EQ(store->activeProfileID(), store->profiles()[2].id);

    // Unlike the assignment of activeProfileID above, apply() also copies the profile's values
    // into the settings. The resolution therefore moves from 1440p to native along with the active
    // identifier.
    EXPECT_TRUE(holds("(() => { settings.apply(settings.profiles[1]); return settings.matchesActiveProfile; })()"));
    EXPECT_EQ(store->activeProfileID(), store->profiles()[1].id);
    EXPECT_EQ(store->resolution(), VideoResolution::native);
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join('\n').toStdString();
}

// The other tests read values afresh on each call. This one keeps a single object alive across
// changes, so its values can move only if the store's change signals reach the bindings.
TEST_F(SettingsQmlTest, BindingsFollowTheStore)
{
    // The bindings are evaluated while the object is created, giving false and 'Pine' from the
    // untouched store. The object is local to the test and so is destroyed before the fixture's
    // engine.
    const auto object = qml.make(QStringLiteral("property bool small: settings.resolution === CaptureValues.VideoResolution.p720\n"
                                                "property string theme: settings.appearance.themeName\n"
                                                "property int games: settings.selectedGames.length"),
        {{QStringLiteral("settings"), QVariant::fromValue(store.get())}});
    ASSERT_NE(object, nullptr) << qml.warnings.join('\n').toStdString();
    EXPECT_FALSE(object->property("small").toBool());
    EXPECT_EQ(object->property("theme").toString(), QStringLiteral("Pine"));

    // Bindings are re-evaluated during the signal itself, so the values can be checked straight
    // after the setters without running an event loop.
    store->setResolution(VideoResolution::p720);
    AppearanceSettings appearance;
    appearance.themeName = QStringLiteral("Moss");
    store->setAppearance(appearance);
    store->setSelectedGames({exampleGame});
    EXPECT_TRUE(object->property("small").toBool());
    EXPECT_EQ(object->property("theme").toString(), QStringLiteral("Moss"));
    EXPECT_EQ(object->property("games").toInt(), 1);
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join('\n').toStdString();
}

// The model ------------------------------------------------------------------

class ModelQmlTest : public BusTest
{
protected:
    // The harness is passed in because it belongs to the test, not the fixture. As with the
    // store's version, a result that is not a real boolean counts as false.
    bool holds(ModelHarness &harness, const QString &expression)
    {
        const QVariant result = qml.run(
            QStringLiteral("return %1;").arg(expression), {{QStringLiteral("appModel"), QVariant::fromValue(harness.model.get())}});
        return result.metaType() == QMetaType::fromType<bool>() && result.toBool();
    }

    QmlEngine qml;
};

TEST_F(ModelQmlTest, TheModelsValuesReadFromQml)
{
    // One harness serves the whole test, so state carries over from row to row.
    ModelHarness harness(connection, {});
    harness.settings().setResolution(VideoResolution::p1440);
    // Each field gets a different number, so that two fields exchanged on the way to QML would
    // fail the check.
    harness.capture->setStatistics({.bufferedSeconds = 12.5,
        .frameCount = 750,
        .byteCount = 9000,
        .audioFrameCount = 600,
        .audioSeconds = 12.25,
        .audioDroppedCount = 3});
    // Ending follows at once, so beginning has to take a reading immediately for the rows to find
    // 12.5 seconds and 750 frames. Both calls name the same user of the updates, which leaves none
    // running.
    harness.model->beginStatisticsUpdates(QStringLiteral("test"));
    harness.model->endStatisticsUpdates(QStringLiteral("test"));

    // step changes the model and expression is checked right after it. An empty step just reads
    // the state the earlier rows left.
    struct Row
    {
        std::function<void()> step;
        QString expression;
    };
    // Lives outside the rows because one step fills it in by reference and the call after the loop
    // needs it to end the export.
    QUuid job;
    // The order matters. The check that no export is running comes before the step that begins
    // one, and the target is undefined before the first selection and again after nullopt. A
    // display without a number is different from no target: the target exists and its displayID is
    // undefined, while display(3) gives 3.
    const Row rows[] = {
        {[] {}, "appModel.settings.resolution === CaptureValues.VideoResolution.p1440 && appModel.settings.replayDuration === 60"},
        {[] {},
            "appModel.bufferStatistics.bufferedSeconds === 12.5 && appModel.bufferStatistics.frameCount === 750"
            " && appModel.bufferStatistics.byteCount === 9000 && appModel.bufferStatistics.audioFrameCount === 600"
            " && appModel.bufferStatistics.audioSeconds === 12.25 && appModel.bufferStatistics.audioDroppedCount === 3"},
        {[] {}, "!appModel.updateSafety.captureActive && !appModel.updateSafety.savingReplay && !appModel.updateSafety.exportingClip"},
        {[&] { job = harness.exports.begin(); }, "appModel.updateSafety.exportingClip && !appModel.updateSafety.captureActive"},
        {[] {}, "appModel.selectedCaptureTarget === undefined"},
        {[&] { harness.model->selectCaptureTarget(CaptureTarget::window(42, 7, QStringLiteral("org.example.Editor"), "Editor", true)); },
            "appModel.selectedCaptureTarget.kind === CaptureTarget.Kind.window && appModel.selectedCaptureTarget.isWindow"
            " && appModel.selectedCaptureTarget.windowID === 42 && appModel.selectedCaptureTarget.pid === 7"
            " && appModel.selectedCaptureTarget.bundleID === 'org.example.Editor'"
            " && appModel.selectedCaptureTarget.name === 'Editor' && appModel.selectedCaptureTarget.allowsOffscreen"},
        {[&] { harness.model->selectCaptureTarget(CaptureTarget::applicationWindow(9, "Game")); },
            "appModel.selectedCaptureTarget.kind === CaptureTarget.Kind.applicationWindow && appModel.selectedCaptureTarget.pid === 9"
            " && appModel.selectedCaptureTarget.name === 'Game' && appModel.selectedCaptureTarget.windowID === 0"},
        {[&] { harness.model->selectCaptureTarget(CaptureTarget::display(3)); },
            "appModel.selectedCaptureTarget.kind === CaptureTarget.Kind.display && !appModel.selectedCaptureTarget.isWindow"
            " && appModel.selectedCaptureTarget.displayID === 3 && appModel.selectedCaptureTarget.name === ''"},
        {[&] { harness.model->selectCaptureTarget(CaptureTarget::display()); },
            "appModel.selectedCaptureTarget.kind === CaptureTarget.Kind.display && appModel.selectedCaptureTarget.displayID === undefined"},
        {[&] { harness.model->selectCaptureTarget(std::nullopt); }, "appModel.selectedCaptureTarget === undefined"},
        {[&] { harness.model->togglePause(); }, "appModel.lastMessage.kind === StatusMessage.Kind.success"},
    };
    // Each expression is evaluated on a new QML object after its step, so it reads the model's
    // current values and does not depend on change signals.
    for (const Row &row : rows) {
        row.step();
        EXPECT_TRUE(holds(harness, row.expression)) << row.expression.toStdString();
    }
    // Closes the export begun in the rows, so the harness is not torn down with a job still open.
    harness.exports.end(job);
    EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join('\n').toStdString();
}
