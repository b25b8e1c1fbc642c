/*
 * Loads the shortcut pane's QML in a window and checks what a user sees and can click, from the
 * row texts and the remove and reset buttons to the warning markers. The fixture starts an
 * application model on a private X display; each test then opens the pane with showPane and finds
 * a row's parts by object name. Clicks and key events go in through the window, and their effect
 * is read from the settings store and the hotkey manager as well as from the items. Store changes
 * show at once, but markers for refused keys need a wait until the manager has registered the map.
 */
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/ui/settings/hotkey_recorder_model.h"
#include "Kelvane/ui/settings/shortcut_pane_model.h"
#include "tests/support/bounds.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/view_harness.h"
#include "tests/views/clip_view_support.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

constexpr std::uint32_t command = HotkeyBinding::command;
constexpr std::uint32_t option = HotkeyBinding::option;
constexpr std::uint32_t shift = HotkeyBinding::shift;
constexpr std::uint32_t keyR = 0x0F, keyK = 0x28;
const HotkeyBinding ctrlAltR {keyR, option | command};
const HotkeyBinding ctrlAltK {keyK, option | command};

// The object name is what showPane looks for, and the pane gets its model and shell from the root
// that testRoot supplies.
const QByteArray paneRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        ShortcutSettingsView {
            objectName: "shortcutPane"
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    })");

// Adds matches to found, parents before children, and tests the starting item too. It follows the
// visual tree, which also holds items whose QObject parent lies elsewhere. A null item adds
// nothing.
void collect(QQuickItem *item, const std::function<bool(QQuickItem *)> &match, QList<QQuickItem *> &found)
{
    if (!item)
        return;
    if (match(item))
        found << item;
    for (QQuickItem *child : item->childItems())
        collect(child, match, found);
}

// A missing label gives an empty string, which differs from the "Not set" of an unbound row, so a
// comparison fails instead of crashing.
QString textOf(QQuickItem *recorder)
{
    QQuickItem *label = oneItem(recorder, QStringLiteral("recorderText"));
    return label ? label->property("text").toString() : QString();
}

class ShortcutViewTest : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        if (IsSkipped())
            return;
        OMBRIX_REQUIRE(missingX11);
        ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
        views = std::make_unique<ViewHarness>(connection,
            ModelHarness::Options {.makesClipsFolder = true, .hotkeys = [this] { return GlobalHotkeys::forDisplay(display.name()); }});

        // Owned jointly with the callback, which may still run after a timed-out wait has left
        // this function.
        const auto started = std::make_shared<bool>(false);
        views->model().start([started] { *started = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return *started; }, Bounds::hangMs)) << "the model registers its hotkeys when it starts";
    }

    // Each test keeps its window in a local variable, so the window is gone before the model it
    // uses is destroyed here.
    void TearDown() override { views.reset(); }

    std::unique_ptr<QQuickView> showPane(QSize size = {720, 1180})
    {
        // If the QML fails to load there is no root object and paneView becomes null, so tests
        // assert on paneView before they look for any part.
        auto view = views->showQml(QStringLiteral("ShortcutPane"), paneRoot, size);
        paneView = view->rootObject() ? ViewHarness::item(*view, QStringLiteral("shortcutPane")) : nullptr;
        return view;
    }

    // Joins the part and the action's name, so "recorder" with saveReplay looks for
    // "recorder_saveReplay".
    QQuickItem *part(const QString &name, HotkeyAction action) const { return oneItem(paneView, name + u'_' + EnumText::toString(action)); }

    void click(QQuickView &view, const QQuickItem &item)
    {
        // Clicks at the item's centre through the window, so the item must lie inside the window
        // and not be covered.
        QTest::mouseClick(&view, Qt::LeftButton, {}, ViewHarness::rectOf(item).center());
    }

    // Has to outlive views, whose hotkeys callback reads its name; the order of declaration sees
    // to that.
    TestDisplay display;
    std::unique_ptr<ViewHarness> views;
    // Belongs to the window that showPane returned and is left dangling once that window is
    // destroyed.
    QQuickItem *paneView = nullptr;
};

} // namespace

TEST_F(ShortcutViewTest, TheRowsShowTheStoredBindingsTheirRemoveButtonsAndNothingElse)
{
    // No map is set first, so the rows show what a new settings file starts with: two bound
    // actions and five empty ones.
    auto view = showPane();
    ASSERT_NE(paneView, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    const struct
    {
        HotkeyAction action;
        const char *shown;
    } rows[] = {
        {HotkeyAction::saveReplay, "Ctrl+Alt+R"},
        {HotkeyAction::saveLast15, "Not set"},
        {HotkeyAction::saveLast30, "Not set"},
        {HotkeyAction::pauseResume, "Not set"},
        {HotkeyAction::openClips, "Not set"},
        {HotkeyAction::toggleMicrophone, "Not set"},
        {HotkeyAction::toggleGameOverlay, "Alt+Shift+V"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.shown);
        QQuickItem *recorder = part(QStringLiteral("recorder"), row.action);
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(textOf(recorder), QString::fromUtf8(row.shown));
        // The remove button is there exactly when the row has a binding. QByteArray compares the
        // characters, whereas two char pointers would compare addresses.
        EXPECT_EQ(part(QStringLiteral("remove"), row.action)->isVisible(), QByteArray(row.shown) != "Not set");
        EXPECT_FALSE(part(QStringLiteral("conflict"), row.action)->isVisible());
        EXPECT_FALSE(part(QStringLiteral("failed"), row.action)->isVisible());
        EXPECT_GE(recorder->width(), 96);
    }
    EXPECT_EQ(oneItem(paneView, QStringLiteral("sectionHeader"))->property("text").toString(), QStringLiteral("Shortcuts"));
    ViewHarness::keepShot(*view, QStringLiteral("shortcuts_defaults"));
    // A broken QML binding only prints a warning and does not fail by itself, so each test ends by
    // checking that none were collected.
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(ShortcutViewTest, ClickingARecorderArmsItAndAPressIsStoredForItsAction)
{
    auto view = showPane();
    ASSERT_NE(paneView, nullptr);
    QQuickItem *recorder = part(QStringLiteral("recorder"), HotkeyAction::openClips);
    click(*view, *recorder);
    EXPECT_EQ(textOf(recorder), QStringLiteral("Press keys\u2026"));
    // While a recorder is armed the global hotkeys are suspended, or a combination already in use
    // would fire its action and never reach the recorder.
    EXPECT_TRUE(views->model().hotkeys().isSuspended());
    QTest::qWait(200); // the frame's animation
    ViewHarness::keepShot(*view, QStringLiteral("shortcuts_recording"));

    // A letter alone is ignored; with Shift it is the binding.
    QTest::keyClick(view.get(), Qt::Key_K);
    EXPECT_EQ(textOf(recorder), QStringLiteral("Press keys\u2026"));
    // Built by hand because QTest::keyClick cannot carry the X keysym. The capital K keysym must
    // still be stored as the plain key K, with Shift kept as a modifier.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ShiftModifier, 0, XKB_KEY_K, 0, QStringLiteral("K"));
    QCoreApplication::sendEvent(view.get(), &press);
    EXPECT_EQ(views->settings().hotkeys().at(HotkeyAction::openClips), (HotkeyBinding {keyK, shift}));
    EXPECT_EQ(textOf(recorder), QStringLiteral("Shift+K"));
    EXPECT_TRUE(part(QStringLiteral("remove"), HotkeyAction::openClips)->isVisible());
    // Recording one combination disarms the recorder, which has to bring the global hotkeys back.
    EXPECT_FALSE(views->model().hotkeys().isSuspended());

    click(*view, *part(QStringLiteral("remove"), HotkeyAction::openClips));
    // Removal erases the entry itself; a leftover empty binding would still be contained in the
    // map.
    EXPECT_FALSE(views->settings().hotkeys().contains(HotkeyAction::openClips));
    EXPECT_EQ(textOf(recorder), QStringLiteral("Not set"));
    EXPECT_FALSE(part(QStringLiteral("remove"), HotkeyAction::openClips)->isVisible());
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(ShortcutViewTest, SharedAndRefusedCombinationsShowTheirMarkersAndResetClearsThem)
{
    // Holds Ctrl+Alt+K for the whole test, so pauseResume is refused by the server however often
    // the manager tries.
    XClient other(display.name());
    ASSERT_TRUE(other.grab(XKB_KEY_k, (1u << 2) | (1u << 3))); // Control + Alt
    auto view = showPane();
    ASSERT_NE(paneView, nullptr);
    // One map covers three situations: saveReplay and saveLast15 share a combination, pauseResume
    // asks for the one held elsewhere, and toggleMicrophone has a code without a key name.
    views->settings().setHotkeys({{HotkeyAction::saveReplay, ctrlAltR}, {HotkeyAction::saveLast15, ctrlAltR},
        {HotkeyAction::pauseResume, ctrlAltK}, {HotkeyAction::toggleMicrophone, {0xFFFF, command}}});
    // The markers for refused keys appear only after the manager's pass, so this wait has to come
    // before the other checks of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return part(QStringLiteral("failed"), HotkeyAction::pauseResume)->isVisible(); }, Bounds::hangMs));
    EXPECT_TRUE(part(QStringLiteral("conflict"), HotkeyAction::saveReplay)->isVisible());
    EXPECT_TRUE(part(QStringLiteral("conflict"), HotkeyAction::saveLast15)->isVisible());
    // The later of two on one combination is refused by the manager as well.
    EXPECT_TRUE(part(QStringLiteral("failed"), HotkeyAction::saveLast15)->isVisible());
    // The first action on a shared combination keeps its registration, so it shows the conflict
    // marker alone.
    EXPECT_FALSE(part(QStringLiteral("failed"), HotkeyAction::saveReplay)->isVisible());
    EXPECT_FALSE(part(QStringLiteral("conflict"), HotkeyAction::pauseResume)->isVisible());
    EXPECT_EQ(textOf(part(QStringLiteral("recorder"), HotkeyAction::toggleMicrophone)), QStringLiteral("Ctrl+Key 65535"));
    QQuickItem *marker = part(QStringLiteral("conflict"), HotkeyAction::saveReplay);
    QList<QQuickItem *> texts;
    // An item has a textFormat property only if it shows text, so this finds the message without
    // knowing its object name.
    collect(
        marker, [](QQuickItem *item) { return item->property("textFormat").isValid(); }, texts);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.first()->property("text").toString(), QStringLiteral("This combination is used by another action."));
    // Plain text is shown as it stands, with no markup read into it.
    EXPECT_EQ(texts.first()->property("textFormat").toInt(), int(Qt::PlainText));
    ViewHarness::keepShot(*view, QStringLiteral("shortcuts_markers"));

    click(*view, *oneItem(paneView, QStringLiteral("resetButton")));
    EXPECT_EQ(views->settings().hotkeys(), ShortcutPaneModel::defaultBindings());
    // The store is reset at once but the refused set only with the next registration. The defaults
    // avoid Ctrl+Alt+K, so the set can become empty although the other client still holds its
    // grab.
    ASSERT_TRUE(QTest::qWaitFor([&] { return views->model().hotkeys().failedActions().empty(); }, Bounds::hangMs));
    for (const HotkeyAction action : {HotkeyAction::saveReplay, HotkeyAction::saveLast15, HotkeyAction::pauseResume}) {
        EXPECT_FALSE(part(QStringLiteral("conflict"), action)->isVisible());
        EXPECT_FALSE(part(QStringLiteral("failed"), action)->isVisible());
    }
    EXPECT_FALSE(part(QStringLiteral("remove"), HotkeyAction::toggleMicrophone)->isVisible());
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(ShortcutViewTest, ANarrowPaneWrapsItsTextsAndLeavingItDisarmsTheRecorder)
{
    auto view = showPane({420, 900});
    ASSERT_NE(paneView, nullptr);
    QQuickItem *recorder = part(QStringLiteral("recorder"), HotkeyAction::saveReplay);
    click(*view, *recorder);
    ASSERT_TRUE(views->model().hotkeys().isSuspended());
    QQuickItem *footer = oneItem(paneView, QStringLiteral("sectionFooter"));
    EXPECT_LE(footer->width(), 420);
    // A single line would fit in about 20 pixels, so a greater height means the text was wrapped
    // and not cut off at the narrow width.
    EXPECT_GT(footer->height(), 20) << "wraps over several lines";
    ViewHarness::keepShot(*view, QStringLiteral("shortcuts_narrow"));

    // Hiding the pane must disarm the recorder, or the hotkeys would stay suspended with no
    // visible recorder left to end it.
    paneView->setVisible(false);
    EXPECT_FALSE(views->model().hotkeys().isSuspended());
    paneView->setVisible(true);
    // The row is back to its stored binding and no longer asks for keys, so the abandoned
    // recording changed nothing.
    EXPECT_EQ(textOf(recorder), QStringLiteral("Ctrl+Alt+R"));
    // Destroys the items too, so recorder, footer and paneView must not be used from here on.
    view.reset();
    EXPECT_FALSE(views->model().hotkeys().isSuspended());
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}
