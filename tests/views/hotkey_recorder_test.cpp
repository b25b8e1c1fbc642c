/*
 * Drives the hotkey field's model with synthetic key events and checks three things together: what
 * the field shows, what it hands to its owner, and whether it still holds the keyboard. A click
 * arms the model, which then takes key events ahead of their target and keeps the application's
 * hotkeys suspended; a finished press, a second click, hiding or destruction gives both back. The
 * fixture's press() sends events to a plain object that records whatever reaches it, so a press
 * counts as taken when that record has not grown. The model reports edits by signal and leaves its
 * own binding as it was.
 */
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/ui/settings/hotkey_recorder_model.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/view_harness.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

// These names do not match the labels on the keys: the cases below pair command with Ctrl, option
// with Alt and control with Super, so option | command reads as Ctrl+Alt.
constexpr std::uint32_t command = HotkeyBinding::command;
constexpr std::uint32_t option = HotkeyBinding::option;
constexpr std::uint32_t shift = HotkeyBinding::shift;
constexpr std::uint32_t control = HotkeyBinding::control;
constexpr std::uint32_t keyR = 0x0F, keyK = 0x28;
const HotkeyBinding ctrlAltK {keyK, option | command};
const QString pressKeys = QStringLiteral("Press keys\u2026");

// Where key events go when no recorder takes them.
class KeyTarget final : public QObject
{
public:
    QList<int> keys;

protected:
    bool event(QEvent *event) override
    {
        // A key that nobody takes is noted twice, once for the override and once for the press, so
        // callers compare sizes rather than count keys.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
            keys << static_cast<QKeyEvent *>(event)->key();
        return QObject::event(event);
    }
};

// A press as the window system hands it over, without a native scan code
// (so no keyboard map is consulted), its keysym as the native virtual key.
struct Press
{
    int key;
    Qt::KeyboardModifiers modifiers;
    std::uint32_t keysym;
};

class HotkeyRecorderTest : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        // A skip raised in the base set-up only leaves that function, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        OMBRIX_REQUIRE(missingX11);
        ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
        // The harness is handed a maker that ties the hotkeys to this fixture's own display, so
        // display has to outlive views.
        views = std::make_unique<ViewHarness>(connection,
            ModelHarness::Options {.makesClipsFolder = true, .hotkeys = [this] { return GlobalHotkeys::forDisplay(display.name()); }});
        recorder = std::make_unique<HotkeyRecorderModel>();
        recorder->setAppModel(&views->model());
        recorder->setBinding(ctrlAltK);
        // Attached last, so nothing that happens during set-up is counted as an edit.
        edits = std::make_unique<QSignalSpy>(recorder.get(), &HotkeyRecorderModel::bindingEdited);
    }

    void TearDown() override
    {
        // The spy watches the recorder and the recorder points at the model inside views, so they
        // go in that order. Any that set-up never reached is null, and reset() does nothing.
        edits.reset();
        recorder.reset();
        views.reset();
    }

    // True when the press was taken before reaching its target.
    bool press(const Press &p)
    {
        // Both events must be taken for a true result. Should a recorder let go at the override,
        // the key press after it would reach the target and the count would grow by one.
        const int before = int(target.keys.size());
        QKeyEvent shortcut(QEvent::ShortcutOverride, p.key, p.modifiers, 0, p.keysym, 0);
        QCoreApplication::sendEvent(&target, &shortcut);
        QKeyEvent event(QEvent::KeyPress, p.key, p.modifiers, 0, p.keysym, 0);
        QCoreApplication::sendEvent(&target, &event);
        return target.keys.size() == before;
    }

    HotkeyManager &hotkeys() const { return views->model().hotkeys(); }

    TestDisplay display;
    std::unique_ptr<ViewHarness> views;
    std::unique_ptr<HotkeyRecorderModel> recorder;
    std::unique_ptr<QSignalSpy> edits;
    KeyTarget target;
};

} // namespace

TEST_F(HotkeyRecorderTest, AClickArmsTheFieldAndLetsTheHotkeysGoUntilItIsDisarmed)
{
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_FALSE(recorder->isDimmed());
    EXPECT_EQ(recorder->toolTip(), QStringLiteral("Click, then press the key combination you want"));
    EXPECT_FALSE(press({Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, XKB_KEY_k})) << "idle: keys pass";

    recorder->click();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(recorder->hasMonitor());
    EXPECT_TRUE(hotkeys().isSuspended());
    EXPECT_EQ(recorder->text(), pressKeys);
    EXPECT_TRUE(recorder->isDimmed());

    // Clicked again: disarmed, the binding unchanged, nothing left behind.
    recorder->click();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->hasMonitor());
    EXPECT_FALSE(hotkeys().isSuspended());
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_TRUE(edits->isEmpty());
    EXPECT_FALSE(press({Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, XKB_KEY_k}));
}

TEST_F(HotkeyRecorderTest, EachPressEndsAsThePartSaysAndIsNeverPassedOn)
{
    // A null value tells the owner that the binding is cleared. It differs from an empty `edited`,
    // where no signal is sent at all.
    const QVariant none = QVariant::fromValue(nullptr);
    // Shift with R arrives with the capital's keysym yet still gives keyR. Keypad 1 with Ctrl is
    // expected as key 83 with command alone: the keypad flag leaves no modifier in the binding.
    const struct
    {
        const char *name;
        Press press;
        bool stillRecording;
        std::optional<QVariant> edited; // none: nothing handed to the owner
    } cases[] = {
        {"a letter alone", {Qt::Key_R, Qt::NoModifier, XKB_KEY_r}, true, {}},
        {"a modifier key alone", {Qt::Key_Control, Qt::ControlModifier, XKB_KEY_Control_L}, true, {}},
        {"a key outside the table", {Qt::Key_LaunchMail, Qt::ControlModifier, XKB_KEY_XF86Mail}, true, {}},
        {"shift and a letter", {Qt::Key_R, Qt::ShiftModifier, XKB_KEY_R}, false, QVariant::fromValue(HotkeyBinding {keyR, shift})},
        {"ctrl alt R", {Qt::Key_R, Qt::ControlModifier | Qt::AltModifier, XKB_KEY_r}, false,
            QVariant::fromValue(HotkeyBinding {keyR, option | command})},
        {"super and F5", {Qt::Key_F5, Qt::MetaModifier, XKB_KEY_F5}, false, QVariant::fromValue(HotkeyBinding {96, control})},
        {"keypad 1 with ctrl", {Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier, XKB_KEY_KP_1}, false,
            QVariant::fromValue(HotkeyBinding {83, command})},
        {"escape", {Qt::Key_Escape, Qt::NoModifier, XKB_KEY_Escape}, false, {}},
        {"ctrl escape", {Qt::Key_Escape, Qt::ControlModifier, XKB_KEY_Escape}, false, {}},
        {"backspace", {Qt::Key_Backspace, Qt::NoModifier, XKB_KEY_BackSpace}, false, none},
        {"alt backspace", {Qt::Key_Backspace, Qt::AltModifier, XKB_KEY_BackSpace}, false, none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by all cases: earlier edits are dropped here, and a case that
        // leaves it armed is disarmed at the end, because this click would otherwise disarm
        // instead of arm.
        edits->clear();
        recorder->click();
        ASSERT_TRUE(recorder->isRecording());
        EXPECT_TRUE(press(c.press)) << "consumed";
        EXPECT_EQ(recorder->isRecording(), c.stillRecording);
        EXPECT_EQ(recorder->hasMonitor(), c.stillRecording);
        EXPECT_EQ(hotkeys().isSuspended(), c.stillRecording);
        if (c.edited) {
            ASSERT_EQ(edits->size(), 1);
            const QVariant edited = edits->at(0).at(0);
            // Types first: reading a binding out of a null variant would quietly give a default
            // one.
            EXPECT_EQ(edited.metaType(), c.edited->metaType());
            if (edited.metaType() == QMetaType::fromType<HotkeyBinding>()) {
                EXPECT_EQ(edited.value<HotkeyBinding>(), c.edited->value<HotkeyBinding>());
            }
        } else {
            EXPECT_TRUE(edits->isEmpty());
        }
        // The owner answers; the field shows what it holds.
        EXPECT_EQ(recorder->text(), c.stillRecording ? pressKeys : QStringLiteral("Ctrl+Alt+K"));
        if (recorder->isRecording())
            recorder->click();
    }
}

TEST_F(HotkeyRecorderTest, TheFieldShowsTheOwnersBindingOrNotSet)
{
    // Created after the fixture has set its binding, so it counts from Ctrl+Alt+K: null is the
    // first change, Ctrl+Alt+R the second, and the same binding again adds none.
    QSignalSpy textChanged(recorder.get(), &HotkeyRecorderModel::textChanged);
    recorder->setBindingValue(QVariant::fromValue(nullptr));
    EXPECT_EQ(recorder->text(), QStringLiteral("Not set"));
    EXPECT_TRUE(recorder->isDimmed());
    EXPECT_EQ(recorder->bindingValue().metaType(), QMetaType::fromType<std::nullptr_t>());
    recorder->setBindingValue(QVariant::fromValue(HotkeyBinding {keyR, option | command}));
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Alt+R"));
    recorder->setBindingValue(QVariant::fromValue(HotkeyBinding {keyR, option | command}));
    EXPECT_EQ(textChanged.size(), 2) << "only real changes";
    recorder->setBindingValue(QVariant(QStringLiteral("<b>Ctrl</b>")));
    EXPECT_EQ(recorder->text(), QStringLiteral("Not set")) << "anything but a binding is none";
}

TEST_F(HotkeyRecorderTest, HiddenOrDestroyedWhileArmedNoFilterOrSuspensionRemains)
{
    recorder->click();
    recorder->setShown(false);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->hasMonitor());
    EXPECT_FALSE(hotkeys().isSuspended());
    EXPECT_FALSE(press({Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, XKB_KEY_k})) << "keys reach the application again";
    recorder->click();
    EXPECT_FALSE(recorder->isRecording()) << "off screen it does not arm";

    // Two armed at once: each holds its own suspension.
    recorder->setShown(true);
    // A local, so it is gone before TearDown() releases the model it points at.
    HotkeyRecorderModel second;
    second.setAppModel(&views->model());
    recorder->click();
    second.click();
    recorder.reset();
    // The second still holds its suspension, so the hotkeys stay off until its own Escape ends it.
    EXPECT_TRUE(hotkeys().isSuspended());
    EXPECT_TRUE(press({Qt::Key_Escape, Qt::NoModifier, XKB_KEY_Escape})) << "the destroyed one took its filter along";
    EXPECT_FALSE(second.isRecording());
    EXPECT_FALSE(hotkeys().isSuspended());
}
