/*
 * Checks how the shortcut pane's model turns the stored hotkey map into rows, and how edits to
 * those rows reach the settings store and the hotkey manager. The fixture starts an application
 * model on a private X display and then attaches the pane model to it. An edit changes the store
 * and the conflict marks at once, while the marks for refused keys change only after the manager
 * has registered the new map, so those checks have to wait. Two tests also use a recorder model on
 * its own, for the edits a user types and for the text a binding is shown as.
 */
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/ui/settings/hotkey_recorder_model.h"
#include "Kelvane/ui/settings/shortcut_pane_model.h"
#include "tests/support/bounds.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/view_harness.h"

#include <QKeyEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

// The texts expected below show command as Ctrl, option as Alt and control as Super. That is why
// ctrlAltR combines option with command and leaves control out.
constexpr std::uint32_t command = HotkeyBinding::command;
constexpr std::uint32_t option = HotkeyBinding::option;
constexpr std::uint32_t shift = HotkeyBinding::shift;
constexpr std::uint32_t control = HotkeyBinding::control;
constexpr std::uint32_t keyR = 0x0F, keyK = 0x28, keyS = 0x01, keyO = 0x1F;
const HotkeyBinding ctrlAltR {keyR, option | command};
const HotkeyBinding ctrlAltK {keyK, option | command};

// Must keep the order of the pane's rows, because rowOf uses a position in this list as the row
// number.
constexpr std::array allActions {HotkeyAction::saveReplay, HotkeyAction::saveLast15, HotkeyAction::saveLast30, HotkeyAction::pauseResume,
    HotkeyAction::openClips, HotkeyAction::toggleMicrophone, HotkeyAction::toggleGameOverlay};

// saveReplay gives 0 and openClips gives 4. An action missing from the list would give 7, one past
// the last row.
int rowOf(HotkeyAction action)
{
    return int(std::ranges::find(allActions, action) - allActions.begin());
}

// The pane's model over a real application model whose hotkeys are grabbed
// on an X server of the test's own, where another client may hold keys.
class ShortcutPaneTest : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        // A skip raised in the base SetUp returns from that function only, so it has to be checked
        // for again here.
        if (IsSkipped())
            return;
        OMBRIX_REQUIRE(missingX11);
        ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
        views = std::make_unique<ViewHarness>(connection,
            ModelHarness::Options {.makesClipsFolder = true, .hotkeys = [this] { return GlobalHotkeys::forDisplay(display.name()); }});
        // Shared with the callback, so that a start finishing after the wait has timed out still
        // writes to live memory.
        const auto started = std::make_shared<bool>(false);
        views->model().start([started] { *started = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return *started; }, Bounds::hangMs)) << "the model registers its hotkeys when it starts";
        pane = std::make_unique<ShortcutPaneModel>();
        pane->setAppModel(&views->model());
    }

    void TearDown() override
    {
        // The pane was given a pointer to the model that views owns, so it has to go first.
        pane.reset();
        views.reset();
    }

    QVariant value(HotkeyAction action, ShortcutPaneModel::Role role) const { return pane->data(pane->index(rowOf(action)), role); }
    bool conflicting(HotkeyAction action) const { return value(action, ShortcutPaneModel::isConflictingRole).toBool(); }
    bool failed(HotkeyAction action) const { return value(action, ShortcutPaneModel::isFailedRole).toBool(); }
    bool bound(HotkeyAction action) const { return value(action, ShortcutPaneModel::hasBindingRole).toBool(); }
    // Asks each row on its own, so a test can compare the exact set and notice a row marked by
    // mistake as well as one left out.
    std::set<HotkeyAction> conflictingRows() const
    {
        std::set<HotkeyAction> rows;
        for (const HotkeyAction action : allActions) {
            if (conflicting(action))
                rows.insert(action);
        }
        return rows;
    }
    // Edits through the pane, as a recorder in a row would. The binding travels as a QVariant
    // because the same call also takes the value of an emptied recorder.
    void record(HotkeyAction action, HotkeyBinding binding) { pane->setBinding(rowOf(action), QVariant::fromValue(binding)); }
    // The hotkey manager registers the stored map a moment after each change.
    bool registered()
    {
        // Waits for the set of refused actions to differ from lastFailed, not for a registration
        // as such. A pass that leaves the set as it was would time out, and a test that waits
        // twice must update lastFailed in between.
        return QTest::qWaitFor([&] { return views->model().hotkeys().failedActions() != lastFailed; }, Bounds::hangMs);
    }
    QString storedText() const
    {
        // Opens the settings file itself instead of asking the store, so tests can compare the
        // saved text and not just the map in memory.
        QSettings file(views->modelHarness().root.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat);
        return file.value(QStringLiteral("hotkeys")).toString();
    }

    // Declared before views, so it is destroyed after it; the hotkeys callback given to the
    // harness reads the display's name.
    TestDisplay display;
    std::unique_ptr<ViewHarness> views;
    std::unique_ptr<ShortcutPaneModel> pane;
    // The refused set that registered() compares against. It starts empty, so the first wait ends
    // as soon as some action is refused.
    std::set<HotkeyAction> lastFailed;
};

} // namespace

TEST_F(ShortcutPaneTest, ARowPerActionInOrderWithItsTitleDescriptionAndBinding)
{
    const struct
    {
        HotkeyAction action;
        const char *title;
        const char *help;
    } rows[] = {
        {HotkeyAction::saveReplay, "Save replay", "Saves whatever the replay length is set to."},
        {HotkeyAction::saveLast15, "Save last 15 seconds", "Saves a short clip regardless of the replay length."},
        {HotkeyAction::saveLast30, "Save last 30 seconds", "Saves a medium clip regardless of the replay length."},
        {HotkeyAction::pauseResume, "Pause or resume buffering", "Stops capturing without quitting Ombrix."},
        {HotkeyAction::openClips, "Open clips", "Opens the clip library."},
        {HotkeyAction::toggleMicrophone, "Toggle microphone", "Turns microphone capture on or off mid-session."},
        {HotkeyAction::toggleGameOverlay, "Toggle game overlay", "Opens or hides Capture, Library and Quick Editor over your game."},
    };
    // The map is replaced as a whole, so the default bindings disappear too and saveReplay is
    // expected to be unbound below.
    views->settings().setHotkeys({{HotkeyAction::openClips, {keyO, command}}});
    ASSERT_EQ(pane->rowCount(), 7);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(value(row.action, ShortcutPaneModel::actionRole).toString(), EnumText::toString(row.action));
        EXPECT_EQ(value(row.action, ShortcutPaneModel::titleRole).toString(), QString::fromUtf8(row.title));
        EXPECT_EQ(value(row.action, ShortcutPaneModel::helpRole).toString(), QString::fromUtf8(row.help));
        const QVariant binding = value(row.action, ShortcutPaneModel::bindingRole);
        if (row.action == HotkeyAction::openClips) {
            EXPECT_EQ(binding.value<HotkeyBinding>(), (HotkeyBinding {keyO, command}));
            EXPECT_TRUE(bound(row.action));
        } else {
            // An unbound row gives a null value, not a binding with key 0, since 0 could be taken
            // for a real key code.
            EXPECT_EQ(binding.metaType(), QMetaType::fromType<std::nullptr_t>());
            EXPECT_FALSE(bound(row.action)) << "no remove button";
        }
    }
    EXPECT_EQ(pane->header(), QStringLiteral("Shortcuts"));
    EXPECT_EQ(pane->footer(),
        QStringLiteral("Ombrix registers these with the X server directly, so it needs no special access and never sees any other key "
                       "you press. Leave one empty to disable it."));
}

TEST_F(ShortcutPaneTest, EveryActionSharingACombinationIsMarkedUntilOneOfThemChanges)
{
    const HotkeyBinding shared = ctrlAltK;
    const struct
    {
        const char *name;
        HotkeyBindings bindings;
        std::set<HotkeyAction> marked;
    } cases[] = {
        {"two on one", {{HotkeyAction::saveReplay, shared}, {HotkeyAction::openClips, shared}, {HotkeyAction::saveLast15, ctrlAltR}},
            {HotkeyAction::saveReplay, HotkeyAction::openClips}},
        {"three on one",
            {{HotkeyAction::saveLast15, shared}, {HotkeyAction::saveLast30, shared}, {HotkeyAction::toggleGameOverlay, shared}},
            {HotkeyAction::saveLast15, HotkeyAction::saveLast30, HotkeyAction::toggleGameOverlay}},
        {"same key, other modifiers", {{HotkeyAction::saveReplay, shared}, {HotkeyAction::openClips, {keyK, option | shift}}}, {}},
        {"two pairs",
            {{HotkeyAction::saveReplay, shared}, {HotkeyAction::openClips, shared}, {HotkeyAction::pauseResume, {keyS, control}},
                {HotkeyAction::toggleMicrophone, {keyS, control}}},
            {HotkeyAction::saveReplay, HotkeyAction::openClips, HotkeyAction::pauseResume, HotkeyAction::toggleMicrophone}},
        {"nothing bound", {}, {}},
    };
    // Each case differs from the one before it, and the empty map follows one with two conflicting
    // pairs, so every assignment has something to change and the spy must see a signal.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so signals from an earlier assignment cannot satisfy the check.
        QSignalSpy changed(pane.get(), &QAbstractItemModel::dataChanged);
        views->settings().setHotkeys(c.bindings);
        // Read without running the event loop, which means the conflict marks must be up to date
        // when setHotkeys returns.
        EXPECT_EQ(conflictingRows(), c.marked);
        EXPECT_FALSE(changed.isEmpty()) << "the rows follow the store";
    }

    // Recording a combination another action uses stores it unchanged; removing either clears both.
    views->settings().setHotkeys({{HotkeyAction::saveReplay, ctrlAltR}});
    // The pane does not refuse the duplicate or take it away from saveReplay. Both entries stay in
    // the store and both rows are marked.
    record(HotkeyAction::saveLast30, ctrlAltR);
    EXPECT_EQ(views->settings().hotkeys(), (HotkeyBindings {{HotkeyAction::saveReplay, ctrlAltR}, {HotkeyAction::saveLast30, ctrlAltR}}));
    EXPECT_EQ(conflictingRows(), (std::set {HotkeyAction::saveReplay, HotkeyAction::saveLast30}));
    pane->removeBinding(rowOf(HotkeyAction::saveReplay));
    EXPECT_TRUE(conflictingRows().empty());
}

TEST_F(ShortcutPaneTest, ResetAllToDefaultsStoresExactlyTheTwoDefaultBindings)
{
    HotkeyBindings everything;
    // Binds all seven actions with key codes 1 to 7, so the reset has something to remove or
    // replace in every row.
    for (const HotkeyAction action : allActions)
        everything[action] = {std::uint32_t(rowOf(action)) + 1, command | control};
    // Gives saveReplay another combination than its default, which shows that the reset overwrites
    // a binding and does not just fill empty ones.
    everything[HotkeyAction::saveReplay] = {keyS, shift};
    views->settings().setHotkeys(everything);
    QSignalSpy stores(&views->settings(), &SettingsStore::hotkeysChanged);

    pane->resetAllToDefaults();
    // Removing and setting the actions one at a time would send several signals, and the listeners
    // would see half-reset maps.
    EXPECT_EQ(stores.size(), 1) << "one assignment";
    EXPECT_EQ(views->settings().hotkeys(), ShortcutPaneModel::defaultBindings());
    // Each number holds the modifiers in the upper 16 bits and the key code in the lower ones. For
    // saveReplay, 0x0900 * 65536 + 15 = 150994959; for toggleGameOverlay, 0x0A00 * 65536 + 9 =
    // 167772169.
    EXPECT_EQ(storedText(), QStringLiteral(R"({"saveReplay":150994959,"toggleGameOverlay":167772169})"));
    for (const HotkeyAction action : allActions)
        EXPECT_EQ(bound(action), action == HotkeyAction::saveReplay || action == HotkeyAction::toggleGameOverlay)
            << EnumText::toString(action).toStdString();

    // The same two a fresh installation gets.
    UserDefaults fresh(views->modelHarness().root.filePath(QStringLiteral("fresh.conf")));
    SettingsStore installed(fresh);
    EXPECT_EQ(installed.hotkeys(), ShortcutPaneModel::defaultBindings());
}

TEST_F(ShortcutPaneTest, TheRemoveButtonAndAClearedRecorderLeaveTheSameState)
{
    const HotkeyBindings start {{HotkeyAction::saveReplay, ctrlAltR}, {HotkeyAction::openClips, ctrlAltK}};
    views->settings().setHotkeys(start);
    pane->removeBinding(rowOf(HotkeyAction::openClips));
    // Kept as a copy, because the store is set back to the starting map before the second way is
    // tried.
    const HotkeyBindings removed = views->settings().hotkeys();
    const QString removedText = storedText();

    views->settings().setHotkeys(start);
    HotkeyRecorderModel recorder;
    recorder.setAppModel(&views->model());
    recorder.setBindingValue(value(HotkeyAction::openClips, ShortcutPaneModel::bindingRole));
    // Connects the recorder to the row by hand, so that an edit takes the path recorder, pane,
    // store.
    QObject::connect(&recorder, &HotkeyRecorderModel::bindingEdited, pane.get(),
        [&](const QVariant &binding) { pane->setBinding(rowOf(HotkeyAction::openClips), binding); });
    // Arms the recorder; the Backspace below is meant to clear the binding, which only an armed
    // recorder does.
    recorder.click();
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, 0, XKB_KEY_BackSpace, 0);
    // A plain object with no tie to the recorder. The key can only arrive if an armed recorder
    // watches the events of the whole application.
    QObject target;
    QCoreApplication::sendEvent(&target, &backspace);

    EXPECT_EQ(views->settings().hotkeys(), removed);
    EXPECT_EQ(removed, (HotkeyBindings {{HotkeyAction::saveReplay, ctrlAltR}}));
    // Equal text shows that clearing drops the entry from the file and leaves no null or zero
    // value behind.
    EXPECT_EQ(storedText(), removedText);
    EXPECT_FALSE(bound(HotkeyAction::openClips));
    EXPECT_FALSE(recorder.isRecording());
}

TEST_F(ShortcutPaneTest, ACombinationAnotherAppOwnsIsMarkedAfterRegistrationUntilItChanges)
{
    XClient other(display.name());
    // Grabbed before the binding is recorded, so the X server already has an owner for the
    // combination when the manager asks for it. The mask is 4 | 8 = 12.
    ASSERT_TRUE(other.grab(XKB_KEY_k, (1u << 2) | (1u << 3))); // Control + Alt
    record(HotkeyAction::saveLast15, ctrlAltK);
    // No event loop has run since the edit, so the manager's later pass cannot have happened yet.
    EXPECT_FALSE(failed(HotkeyAction::saveLast15)) << "not before the manager registers the map";
    ASSERT_TRUE(registered());
    // Moves the baseline to the refused set, so that the next registered() waits for saveLast15 to
    // leave it.
    lastFailed = views->model().hotkeys().failedActions();
    EXPECT_EQ(lastFailed, std::set {HotkeyAction::saveLast15});
    EXPECT_TRUE(failed(HotkeyAction::saveLast15));
    EXPECT_FALSE(failed(HotkeyAction::saveReplay));
    // A refusal by the server is kept apart from a conflict, which needs two actions of this
    // application on one combination.
    EXPECT_FALSE(conflicting(HotkeyAction::saveLast15));

    record(HotkeyAction::saveLast15, {keyK, command | shift});
    ASSERT_TRUE(registered());
    EXPECT_FALSE(failed(HotkeyAction::saveLast15));
}

TEST_F(ShortcutPaneTest, StoredBindingsTheManagerCannotUseAreShownButNeitherRegisteredNorInConflict)
{
    // Key code 127 is in no key table; key K without a modifier is skipped.
    views->settings().setHotkeys(
        {{HotkeyAction::saveLast30, {keyK, 0}}, {HotkeyAction::openClips, {127, command}}, {HotkeyAction::pauseResume, {keyK, 0x0400}}});
    // Nothing is expected to change for the rows checked below, so there is no condition to wait
    // for and a fixed pause has to do.
    QTest::qWait(200); // the manager's pass
    EXPECT_FALSE(failed(HotkeyAction::saveLast30));
    EXPECT_FALSE(failed(HotkeyAction::pauseResume));
    EXPECT_TRUE(bound(HotkeyAction::saveLast30));
    // saveLast30 and pauseResume both hold key K and are both shown as "K", yet neither counts as
    // a conflict because neither can be registered.
    EXPECT_TRUE(conflictingRows().empty());

    // Works without an application model, since the text depends on the binding alone.
    HotkeyRecorderModel recorder;
    const struct
    {
        HotkeyBinding binding;
        const char *shown;
    } cases[] = {
        {{keyK, 0}, "K"},
        {{127, command}, "Ctrl+Key 127"},
        {{keyK, 0x0400}, "K"},
        {{keyR, option | command}, "Ctrl+Alt+R"},
        {{keyR, command | option | shift | control}, "Ctrl+Alt+Shift+Super+R"},
    };
    // Modifier bits outside the four known ones leave no trace in the text, so 0x0400 with K gives
    // "K". A code without a name is written as its number, and the modifiers keep one fixed order.
    for (const auto &c : cases) {
        recorder.setBinding(c.binding);
        EXPECT_EQ(recorder.text(), QString::fromUtf8(c.shown));
        EXPECT_FALSE(recorder.isDimmed());
    }
}
