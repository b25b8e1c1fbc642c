// The workspace's navigation, sidebar, top bar, editor page and overlay
// frame as models on the real application model, over real clip files.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/game_overlay_panel.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/workspace/game_overlay_workspace_model.h"
#include "Kelvane/ui/workspace/workspace_editor_model.h"
#include "Kelvane/ui/workspace/workspace_shell.h"
#include "Kelvane/ui/workspace/workspace_sidebar_model.h"
#include "Kelvane/ui/workspace/workspace_top_bar_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/views/clip_view_support.h"
#include "theme/product_icon.h"
#include "theme/product_palette.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using State = CaptureControl::State;

// In the hint texts expected below, the command modifier reads as Ctrl and option as Alt.
constexpr HotkeyBinding saveBinding {0x0F, HotkeyBinding::option | HotkeyBinding::command}; // Ctrl+Alt+R
constexpr HotkeyBinding overlayBinding {0x09, HotkeyBinding::option | HotkeyBinding::shift}; // Alt+Shift+V

// A page's title is also the value it is parsed from, so rewording a title changes which strings
// are accepted. Another letter case, a part of the name or a trailing space gives no page at all,
// not a default one.
TEST(WorkspacePageTest, RawValuesAreTheSidebarTitlesAndParseExactly)
{
    // The order matters as well: selectPageIndex takes positions in this list, so 1 is Library, 2
    // is Quick Editor and 3 is Settings.
    EXPECT_EQ(WorkspaceShell::pageTitles(), QStringList({u"Capture"_qs, u"Library"_qs, u"Quick Editor"_qs, u"Settings"_qs}));
    const struct
    {
        QString raw;
        std::optional<WorkspacePage> page;
    } cases[] = {
        {u"Capture"_qs, WorkspacePage::capture},
        {u"Library"_qs, WorkspacePage::library},
        {u"Quick Editor"_qs, WorkspacePage::editor},
        {u"Settings"_qs, WorkspacePage::settings},
        {u"library"_qs, std::nullopt},
        {u"QUICK EDITOR"_qs, std::nullopt},
        {u"Editor"_qs, std::nullopt},
        {u"Settings "_qs, std::nullopt},
        {u""_qs, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(workspacePageFromRawValue(c.raw), c.page);
    }
}

// The expected scale is the smallest of 1, width / 1040 and height / 680, but not below 0.01. For
// 520 x 1000 that is min(1, 0.5, 1.47) = 0.5; for 976 x 533 the height decides, with 533 / 680 =
// 0.784 against 0.938 for the width.
TEST(GameOverlayScaleTest, FitsTheWorkspaceIntoTheSpaceWithoutGrowingIt)
{
    const struct
    {
        double width, height;
        double scale;
        // The size to lay out at before scaling, which is the space divided by the scale. The
        // floor of 0.01 keeps a zero side from becoming a division by zero: 976 x 0 is laid out as
        // 97600 x 0.
        double layoutWidth, layoutHeight;
    } cases[] = {
        {976, 533, 533.0 / 680, 976 * 680 / 533.0, 680},
        {1040, 680, 1, 1040, 680},
        {1040, 679, 679.0 / 680, 1040 * 680 / 679.0, 680},
        {1280, 761, 1, 1280, 761},
        {520, 340, 0.5, 1040, 680},
        {2560, 1440, 1, 2560, 1440}, // never enlarged
        {1040, 2000, 1, 1040, 2000},
        {520, 1000, 0.5, 1040, 2000}, // the narrow side decides
        {0, 533, 0.01, 0, 53300},
        {976, 0, 0.01, 97600, 0},
        {0, 0, 0.01, 0, 0},
        {1, 100000, 0.01, 100, 10000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_NEAR(GameOverlayWorkspaceModel::scale(c.width, c.height), c.scale, 1e-9);
        // The layout gets a wider tolerance than the scale because its values reach 10000000,
        // where neighbouring doubles already lie about 2e-9 apart.
        const QSizeF layout = GameOverlayWorkspaceModel::layoutSize(c.width, c.height);
        EXPECT_NEAR(layout.width(), c.layoutWidth, 1e-6);
        EXPECT_NEAR(layout.height(), c.layoutHeight, 1e-6);
    }
    // The same formula against rounded decimals: 533 / 680 = 0.78382 and 1040 * 680 / 679 =
    // 1041.53.
    EXPECT_NEAR(GameOverlayWorkspaceModel::scale(976, 533), 0.7838, 1e-4);
    EXPECT_NEAR(GameOverlayWorkspaceModel::layoutSize(1040, 679).width(), 1041.5, 0.05);
}

TEST(GameOverlayScaleTest, SizesThatAreNoNumberNeverReachTheLayout)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Every comparison with NaN is false, so a clamp built from min and max can let it through,
    // depending on the order of its arguments. Infinite and negative sides are tried for the same
    // reason.
    const double sizes[][2] = {{nan, 500}, {500, nan}, {infinity, 500}, {-infinity, -1}, {-1040, -680}, {infinity, infinity}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        const double scale = GameOverlayWorkspaceModel::scale(size[0], size[1]);
        const QSizeF layout = GameOverlayWorkspaceModel::layoutSize(size[0], size[1]);
        // Only the ranges are fixed for such input, not the values: a finite scale from 0.01 to 1
        // and layout sides that are finite and not negative.
        EXPECT_TRUE(std::isfinite(scale) && scale >= 0.01 && scale <= 1);
        EXPECT_TRUE(std::isfinite(layout.width()) && layout.width() >= 0);
        EXPECT_TRUE(std::isfinite(layout.height()) && layout.height() >= 0);
    }
}

// The models on the real model, capture permitted, real clips in its folder.
class WorkspaceModelTest : public ClipViewTest
{
protected:
    void SetUp() override
    {
        ClipViewTest::SetUp();
        // A skip raised inside the base SetUp only returns from that call. Without this check the
        // lines below would go on to use a harness that may not be ready.
        if (IsSkipped())
            return;
        views->modelHarness().setPermission(true);
        shell.setAppModel(&views->model());
        // The context receives the shell's request to bring its window forward. Tests that create
        // their own shells leave it out and look only at pages, URLs and sections.
        shell.setContext(&views->shell());
    }

    AppModel &model() const { return views->model(); }
    // The fake behind the model: setting its state moves the model through the capture states
    // without recording anything.
    FakeCaptureControl &capture() const { return *views->modelHarness().capture; }

    // Builds a complete new set of bindings, so an action passed as nullopt ends up unbound even
    // if an earlier call had bound it.
    void setHotkeys(std::optional<HotkeyBinding> save, std::optional<HotkeyBinding> overlay)
    {
        HotkeyBindings bindings;
        if (save)
            bindings[HotkeyAction::saveReplay] = *save;
        if (overlay)
            bindings[HotkeyAction::toggleGameOverlay] = *overlay;
        views->settings().setHotkeys(bindings);
    }

    // A real clip under `fileName` (extension included), listed.
    Clip addFile(const QString &fileName)
    {
        ClipFixtures::copyRealClip(QDir(folder()).filePath(fileName), 1);
        // The lookup below reads the store's list, so the refresh has to come after the copy and
        // before the search.
        refresh();
        const QUrl url = QUrl::fromLocalFile(QDir(folder()).filePath(fileName));
        // Matched by URL and not by title, since two files can share a title when only their
        // extensions differ.
        for (const Clip &clip : store().clips()) {
            if (clip.url == url)
                return clip;
        }
        // ADD_FAILURE records the failure but does not stop the test, so the caller carries on
        // with an empty Clip.
        ADD_FAILURE() << "not listed: " << fileName.toStdString();
        return {};
    }

    // SetUp does not call appear, so the model's open-clips handler stays untouched until a test
    // asks for it.
    WorkspaceShell shell;
};

// Navigation -------------------------------------------------------------------

TEST_F(WorkspaceModelTest, EachTransitionChangesOnlyItsStateInItsOrder)
{
    const Clip older = addClip(u"Older"_qs);
    const Clip newer = addClip(u"Newer"_qs);
    ASSERT_EQ(store().clips().size(), 2);
    // The test does not assume which of the two clips the store lists first. Whichever comes first
    // is the newest, and the remaining one serves as the clip that must not be picked by default.
    const QUrl newest = store().clips().first().url;
    const QUrl other = newest == older.url ? newer.url : older.url;
    // Matches no listed clip, to show that the shell keeps a URL it was given even if the library
    // does not know it.
    const QUrl stranger = QUrl::fromLocalFile(u"/nowhere/Gone.mp4"_qs);

    struct Start
    {
        WorkspacePage page;
        QUrl editorURL;
    };
    const struct
    {
        const char *what;
        Start start;
        // The shell is passed in, so that each row acts on its own fresh one.
        std::function<void(WorkspaceShell &)> act;
        WorkspacePage page;
        QUrl editorURL;
        // Filled in for every row: a new shell starts at general, so a transition that touches the
        // section by mistake is caught too.
        MacSettingsSection section;
    } cases[] = {
        {"sidebar Library", {WorkspacePage::capture, {}}, [](auto &s) { s.selectPageIndex(1); }, WorkspacePage::library, {},
            MacSettingsSection::general},
        {"sidebar Quick Editor without a clip takes the newest", {WorkspacePage::capture, {}}, [](auto &s) { s.selectPageIndex(2); },
            WorkspacePage::editor, newest, MacSettingsSection::general},
        {"sidebar Quick Editor keeps the clip it has", {WorkspacePage::library, other}, [](auto &s) { s.selectPageIndex(2); },
            WorkspacePage::editor, other, MacSettingsSection::general},
        {"sidebar Quick Editor keeps even a clip that is gone", {WorkspacePage::library, stranger}, [](auto &s) { s.selectPageIndex(2); },
            WorkspacePage::editor, stranger, MacSettingsSection::general},
        {"the editor's own item again fills an empty clip", {WorkspacePage::editor, {}}, [](auto &s) { s.selectPageIndex(2); },
            WorkspacePage::editor, newest, MacSettingsSection::general},
        {"sidebar Settings keeps the section", {WorkspacePage::editor, other}, [](auto &s) { s.selectPageIndex(3); },
            WorkspacePage::settings, other, MacSettingsSection::general},
        {"an index outside the sidebar", {WorkspacePage::library, {}}, [](auto &s) { s.selectPageIndex(4); }, WorkspacePage::library, {},
            MacSettingsSection::general},
        {"a negative index", {WorkspacePage::library, {}}, [](auto &s) { s.selectPageIndex(-1); }, WorkspacePage::library, {},
            MacSettingsSection::general},
        {"openLibrary", {WorkspacePage::capture, other}, [](auto &s) { s.openLibrary(); }, WorkspacePage::library, other,
            MacSettingsSection::general},
        {"openSettings: the recording section", {WorkspacePage::capture, {}}, [](auto &s) { s.openSettings(); }, WorkspacePage::settings,
            {}, MacSettingsSection::recording},
        {"openEditor with a clip", {WorkspacePage::library, newest}, [&](auto &s) { s.openEditor(other); }, WorkspacePage::editor, other,
            MacSettingsSection::general},
        {"the appearance button", {WorkspacePage::library, {}}, [](auto &s) { s.openAppearanceSettings(); }, WorkspacePage::settings, {},
            MacSettingsSection::appearance},
        {"the picker", {WorkspacePage::editor, newest}, [&](auto &s) { s.chooseEditorClip(other); }, WorkspacePage::editor, other,
            MacSettingsSection::general},
        {"the picker's no-clip entry", {WorkspacePage::editor, newest}, [](auto &s) { s.chooseEditorClip({}); }, WorkspacePage::editor, {},
            MacSettingsSection::general},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WorkspaceShell fresh;
        fresh.setAppModel(&model());
        // Sets the start state, giving the page by its raw value. The page is asserted before the
        // action, so a failed start is not mistaken for a failed transition.
        fresh.begin(rawValue(c.start.page), c.start.editorURL);
        ASSERT_EQ(fresh.page(), c.start.page);
        c.act(fresh);
        // All three parts are checked every time, since leaving the others alone is half of the
        // rule. The picker, for example, changes the URL and leaves the page, while sidebar
        // Settings changes the page and keeps both the URL and the section.
        EXPECT_EQ(fresh.page(), c.page);
        EXPECT_EQ(fresh.editorURL(), c.editorURL);
        EXPECT_EQ(fresh.settingsSection(), c.section);
    }
}

TEST_F(WorkspaceModelTest, QuickEditorWithAnEmptyLibraryStaysWithoutAClip)
{
    ASSERT_TRUE(store().clips().isEmpty());
    // This item normally fills an empty URL with the newest clip. With no clips there is nothing
    // to fill it with, but the page still changes.
    shell.selectPageIndex(2);
    EXPECT_EQ(shell.page(), WorkspacePage::editor);
    EXPECT_TRUE(shell.editorURL().isEmpty());
    EXPECT_EQ(shell.currentPageUrl(), QUrl(u"qrc:/qt/qml/Ombrix/Views/WorkspaceEditorPage.qml"_qs));
}

TEST_F(WorkspaceModelTest, TheSettingsSectionIsSetBeforeThePageAndSurvivesOtherPages)
{
    // Whoever follows the page finds the settings page's section already set.
    std::vector<std::pair<WorkspacePage, MacSettingsSection>> seen;
    // The slot runs while the signal is being sent, so it records what a listener finds at that
    // moment. Reading the section after the call would not reveal the order.
    QObject::connect(&shell, &WorkspaceShell::pageChanged, [&] { seen.emplace_back(shell.page(), shell.settingsSection()); });
    shell.openAppearanceSettings();
    shell.openLibrary();
    shell.selectPageIndex(3);
    // The three entries are settings, library and settings again. The first would hold general if
    // the page were announced before the section was set; the last shows that the visit to the
    // library did not reset it.
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0], std::pair(WorkspacePage::settings, MacSettingsSection::appearance));
    EXPECT_EQ(seen[2], std::pair(WorkspacePage::settings, MacSettingsSection::appearance));

    // The same page again announces nothing.
    QSignalSpy pages(&shell, &WorkspaceShell::pageChanged);
    QSignalSpy sections(&shell, &WorkspaceShell::settingsSectionChanged);
    // The shell is already on Settings with the appearance section, so neither call has anything
    // to change. openSettings below then keeps the page and moves only the section, which gives
    // one section signal and no page signal.
    shell.selectPageIndex(3);
    shell.openAppearanceSettings();
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(sections.count(), 0);
    shell.openSettings();
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(sections.count(), 1);
    EXPECT_EQ(shell.settingsSection(), MacSettingsSection::recording);
}

TEST_F(WorkspaceModelTest, TheBuildersPageIsTakenByItsExactRawValue)
{
    const QUrl clip = QUrl::fromLocalFile(u"/clips/A.mp4"_qs);
    WorkspaceShell overlay;
    // begin needs no application model: this shell was never given one.
    overlay.begin(u"Library"_qs, clip);
    EXPECT_EQ(overlay.page(), WorkspacePage::library);
    EXPECT_EQ(overlay.editorURL(), clip);
    WorkspaceShell unknown;
    // The lower-case name is not a raw value, so the shell stays on Capture, the page it uses when
    // the name is unknown.
    unknown.begin(u"library"_qs, {});
    EXPECT_EQ(unknown.page(), WorkspacePage::capture);
}

// Open-clips ---------------------------------------------------------------------

TEST_F(WorkspaceModelTest, OutsideTheOverlayTheOpenClipsRequestShowsTheLibraryAndBringsTheWindowForward)
{
    int clipsWindows = 0;
    // Installed before appear, so that the shell finds a handler to replace and the counter shows
    // whether a request still gets through to it.
    model().setOpenClipsWindow([&] { ++clipsWindows; });
    QSignalSpy requested(&views->shell(), &ShellContext::windowRequested);
    // From here on the shell's own handler answers the open-clips request.
    shell.appear();
    ASSERT_TRUE(model().openClipsWindow());
    model().perform(HotkeyAction::openClips);
    EXPECT_EQ(shell.page(), WorkspacePage::library);
    EXPECT_EQ(clipsWindows, 0) << "the workspace takes the request";
    ASSERT_EQ(requested.count(), 1);
    // The signal's first argument names the window to bring forward.
    EXPECT_EQ(requested.first().first().toString(), u"workspace"_qs);
}

TEST_F(WorkspaceModelTest, InsideTheOverlayTheOpenClipsRequestIsLeftAsItWas)
{
    int clipsWindows = 0;
    model().setOpenClipsWindow([&] { ++clipsWindows; });
    // Counts replacements of the model's handler; a shell inside the overlay must make none.
    QSignalSpy installs(&model(), &AppModel::openClipsWindowChanged);
    // Has to be set before appear, which decides by it whether to take over the request.
    shell.setIsGameOverlay(true);
    shell.appear();
    EXPECT_EQ(installs.count(), 0);
    model().perform(HotkeyAction::openClips);
    EXPECT_EQ(clipsWindows, 1);
    EXPECT_EQ(shell.page(), WorkspacePage::capture);
}

// The shell keeps the handler it replaced and passes requests on to it after its own end. Had
// repeated appear calls stored the shell's own handler as the earlier one, the request could no
// longer reach the clips window.
TEST_F(WorkspaceModelTest, OnceTheWorkspaceIsGoneTheRequestOpensWhatWasThereBefore)
{
    int clipsWindows = 0;
    model().setOpenClipsWindow([&] { ++clipsWindows; });
    auto first = std::make_unique<WorkspaceShell>();
    first->setAppModel(&model());
    // Shown several times: it never becomes its own fallback.
    first->appear();
    first->appear();
    first->appear();
    model().perform(HotkeyAction::openClips);
    EXPECT_EQ(first->page(), WorkspacePage::library);
    EXPECT_EQ(clipsWindows, 0);

    // Destroying the shell is all it takes; no call to give the handler back is needed. The count
    // goes from 0 to 1, so the earlier handler runs exactly once.
    first.reset();
    model().perform(HotkeyAction::openClips);
    EXPECT_EQ(clipsWindows, 1) << "the clips window, once";

    // A workspace window made again takes the request back, and hands it
    // on to the clips window when it goes too.
    auto second = std::make_unique<WorkspaceShell>();
    second->setAppModel(&model());
    second->appear();
    model().perform(HotkeyAction::openClips);
    EXPECT_EQ(second->page(), WorkspacePage::library);
    // Still 1: while the second shell exists, the request stops there. After its end the next
    // request raises the count to 2, so a chain of two shells still leads to the first handler.
    EXPECT_EQ(clipsWindows, 1);
    second.reset();
    model().perform(HotkeyAction::openClips);
    EXPECT_EQ(clipsWindows, 2);
}

// An empty handler is installed first, so the shell has no earlier one to fall back on once it is
// destroyed.
TEST_F(WorkspaceModelTest, WithNothingInstalledBeforeTheGoneWorkspaceLeavesTheRequestQuiet)
{
    model().setOpenClipsWindow({});
    {
        WorkspaceShell gone;
        gone.setAppModel(&model());
        gone.appear();
    }
    model().perform(HotkeyAction::openClips); // must not reach the destroyed shell
    // The handler left in the model is still set, although calling it no longer leads anywhere.
    EXPECT_TRUE(model().openClipsWindow());
}

// Sidebar --------------------------------------------------------------------------

TEST_F(WorkspaceModelTest, TheSidebarsStatusFollowsTheCaptureState)
{
    WorkspaceSidebarModel sidebar;
    sidebar.setAppModel(&model());
    const struct
    {
        const char *what;
        State state;
        bool running;
    } cases[] = {
        {"idle", State::idle(), false},
        {"starting", State::starting(), false},
        {"running", State::running(), true},
        {"recovering", State::recovering(u"The display went away"_qs), false},
        {"failed", State::failed(u"<b>Disk</b>\nfull"_qs), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The sidebar was attached before the first change, so each row also shows that it follows
        // the model live.
        capture().setState(c.state);
        EXPECT_EQ(sidebar.isRunning(), c.running);
        // Running is the one state with a wording of its own; in the other four the sidebar
        // repeats the model's text.
        EXPECT_EQ(sidebar.statusText(), c.running ? u"Buffer is running"_qs : model().statusText());
        EXPECT_FALSE(sidebar.statusText().isEmpty());
    }
    // Whatever the model says while running.
    capture().setState(State::running());
    // The model words the running state differently, so the sidebar's text cannot simply have come
    // from there.
    EXPECT_NE(model().statusText(), u"Buffer is running"_qs);
    EXPECT_EQ(sidebar.statusText(), u"Buffer is running"_qs);
    capture().setState(State::failed(u"<b>Disk</b>\nfull"_qs));
    EXPECT_EQ(sidebar.statusText(), u"<b>Disk</b>\nfull"_qs) << "the reason as it stands, shown as plain text";
}

TEST_F(WorkspaceModelTest, TheSidebarsHintsFollowTheBindings)
{
    WorkspaceSidebarModel sidebar;
    sidebar.setAppModel(&model());
    // The two hints do not depend on each other, which the four combinations show. The save hint
    // puts a label before the keys, while the overlay hint is the keys alone.
    const struct
    {
        const char *what;
        std::optional<HotkeyBinding> save, overlay;
        QString saveHint, overlayHint;
    } cases[] = {
        {"both bound", saveBinding, overlayBinding, u"Save replay  Ctrl+Alt+R"_qs, u"Alt+Shift+V"_qs},
        {"none", std::nullopt, std::nullopt, u"Set a save shortcut in Settings"_qs, u"Set an overlay shortcut in Settings"_qs},
        {"save only", saveBinding, std::nullopt, u"Save replay  Ctrl+Alt+R"_qs, u"Set an overlay shortcut in Settings"_qs},
        {"overlay only", std::nullopt, overlayBinding, u"Set a save shortcut in Settings"_qs, u"Alt+Shift+V"_qs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The same sidebar passes through all the rows, so a binding that is removed has to take
        // its hint along.
        setHotkeys(c.save, c.overlay);
        EXPECT_EQ(sidebar.saveHint(), c.saveHint);
        EXPECT_EQ(sidebar.overlayHint(), c.overlayHint);
    }
}

TEST_F(WorkspaceModelTest, TheSidebarsFixedTextsAndBrandFollowTheAppearance)
{
    WorkspaceSidebarModel sidebar;
    sidebar.setAppModel(&model());
    EXPECT_EQ(sidebar.brandTitle(), u"O M B R I X"_qs);
    EXPECT_EQ(sidebar.brandCaption(), u"LINUX RECORDER"_qs);
    EXPECT_EQ(sidebar.listTitle(), u"Workspace"_qs);
    QStringList titles, symbols;
    for (const QVariant &item : sidebar.pageItems()) {
        titles << item.toMap().value(u"title"_qs).toString();
        symbols << item.toMap().value(u"symbol"_qs).toString();
    }
    // The order counts as much as the words, since selectPageIndex works by position.
    EXPECT_EQ(titles, WorkspaceShell::pageTitles());
    EXPECT_EQ(symbols, QStringList({u"record.circle"_qs, u"rectangle.stack"_qs, u"slider.horizontal.below.rectangle"_qs, u"gearshape"_qs}));

    QSignalSpy changes(&sidebar, &WorkspaceSidebarModel::changed);
    views->setAppearance([](AppearanceSettings &a) {
        a.themeName = u"Ember"_qs;
        a.logoTreatment = LogoTreatment::contrastRing;
    });
    // Two settings change in one go and the number of signals is left open; only silence would be
    // wrong.
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(sidebar.logoTreatment(), u"Contrast ring"_qs);
    const ProductPalette &ember = ProductPalette::named(u"Ember");
    // The logo's colours come from the chosen theme's palette, while its treatment is a separate
    // setting.
    EXPECT_EQ(sidebar.logoDetail(), toQColor(ember[ThemeToken::detail]));
    EXPECT_EQ(sidebar.logoBase(), toQColor(ember.logoBase()));
}

TEST_F(WorkspaceModelTest, TheOverlayButtonTogglesTheOverlayAndDoesNothingWithoutOne)
{
    WorkspaceSidebarModel sidebar;
    sidebar.setAppModel(&model());
    // Without a controller the model has no overlay, and the toggle below must pass quietly.
    ASSERT_EQ(model().gameOverlay(), nullptr);
    sidebar.toggleGameOverlay();
    EXPECT_FALSE(model().isGameOverlayVisible());

    // Constructing the controller with the model is enough for the model to know it; no further
    // registration follows.
    auto overlay = std::make_unique<GameOverlayController>(model());
    // The factory is set before the first toggle, because showing the overlay needs a panel.
    overlay->setPanelFactory([this] { return std::make_unique<GameOverlayPanel>(&views->shell().engine()); });
    sidebar.toggleGameOverlay();
    EXPECT_TRUE(model().isGameOverlayVisible());
    sidebar.toggleGameOverlay();
    EXPECT_FALSE(model().isGameOverlayVisible());

    // With the controller destroyed, the model's pointer reads null again, so the next toggle does
    // nothing and does not reach a dead object.
    overlay.reset();
    sidebar.toggleGameOverlay(); // the weak reference is empty again
    EXPECT_EQ(model().gameOverlay(), nullptr);
}

// Top bar -----------------------------------------------------------------------------

TEST_F(WorkspaceModelTest, ThePaletteChoiceListsThePresetsThenTheCustomThemeAndWritesTheStore)
{
    WorkspaceTopBarModel bar;
    bar.setAppModel(&model());
    EXPECT_EQ(bar.caption(), u"Native Linux recorder"_qs);
    QStringList expected;
    for (const ProductPalette &palette : ProductPalette::presets())
        expected << palette.name;
    // Twelve presets take indexes 0 to 11, which puts the custom theme at 12 and makes 13 the
    // first index outside the list.
    ASSERT_EQ(expected.size(), 12);
    expected << u"Custom Theme"_qs;
    EXPECT_EQ(bar.paletteNames(), expected);
    EXPECT_EQ(bar.paletteIndex(), expected.indexOf(views->settings().appearance().themeName));

    bar.choosePalette(12);
    // The choice goes to the settings store, and the bar's own index is then expected to agree
    // with it.
    EXPECT_EQ(views->settings().appearance().themeName, u"Custom Theme"_qs);
    EXPECT_EQ(bar.paletteIndex(), 12);
    bar.choosePalette(3);
    EXPECT_EQ(views->settings().appearance().themeName, expected[3]);
    EXPECT_EQ(bar.themeName(), expected[3]);

    // Outside the list nothing is written.
    for (int index : {-1, 13, 100}) {
        // Checks the store and not just the bar: a wrong index must neither be written nor reset
        // the earlier choice.
        bar.choosePalette(index);
        EXPECT_EQ(views->settings().appearance().themeName, expected[3]) << index;
    }

    // A change made elsewhere (the appearance pane) shows here.
    QSignalSpy changes(&bar, &WorkspaceTopBarModel::themeNameChanged);
    views->setAppearance([&](AppearanceSettings &a) { a.themeName = expected[7]; });
    // One stored change gives one signal, even though the bar did not make the change itself.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(bar.paletteIndex(), 7);
    // The appearance takes a preset's name in any letter case.
    views->setAppearance([&](AppearanceSettings &a) { a.themeName = expected[5].toLower(); });
    // The store now holds the lower-cased name, which an exact search like the indexOf used
    // earlier would miss.
    EXPECT_EQ(bar.paletteIndex(), 5);
}

TEST_F(WorkspaceModelTest, TheBufferIndicatorReadsBufferingOnlyWhileCaptureRuns)
{
    WorkspaceTopBarModel bar;
    bar.setAppModel(&model());
    const struct
    {
        State state;
        bool running;
    } cases[] = {
        {State::idle(), false},
        {State::starting(), false},
        {State::running(), true},
        {State::recovering(u"x"_qs), false},
        {State::failed(u"x"_qs), false},
    };
    for (const auto &c : cases) {
        capture().setState(c.state);
        EXPECT_EQ(bar.isRunning(), c.running);
        // Starting and recovering count as standby too: the indicator must not promise a buffer
        // before capture really runs.
        EXPECT_EQ(bar.bufferText(), c.running ? u"BUFFERING"_qs : u"STANDBY"_qs);
    }
}

// Editor page ---------------------------------------------------------------------------

TEST_F(WorkspaceModelTest, AnEmptyLibraryOffersOnlyTheNoClipEntry)
{
    WorkspaceEditorModel editor;
    editor.setAppModel(&model());
    // The list opens with an entry that has no clip, so it is not empty even without recordings.
    // Its empty URL matches an unset editor URL, which is why row 0 is the selected one.
    ASSERT_EQ(editor.choices()->count(), 1);
    EXPECT_EQ(editor.choices()->choices().first().title, u"Choose a recording"_qs);
    EXPECT_TRUE(editor.choices()->choices().first().url.isEmpty());
    EXPECT_EQ(editor.selectedIndex(), 0);
    EXPECT_FALSE(editor.showsEditor());
    EXPECT_EQ(editor.title(), u"Quick Editor"_qs);
    EXPECT_EQ(editor.emptyMessage(), u"Open a clip from your Library to start trimming."_qs);
}

TEST_F(WorkspaceModelTest, TwoClipsDifferingOnlyByExtensionEachSelectTheirOwn)
{
    // The two names differ only in letter case, so the test needs a file system that tells them
    // apart. Just the last extension is cut off, so both are titled "Duel.v2" and only the URL
    // separates them.
    const Clip lower = addFile(u"Duel.v2.mp4"_qs);
    const Clip upper = addFile(u"Duel.v2.MP4"_qs);
    ASSERT_NE(lower.url, upper.url);
    WorkspaceEditorModel editor;
    editor.setAppModel(&model());
    ASSERT_EQ(editor.choices()->count(), 3);
    for (int row = 1; row < 3; ++row)
        EXPECT_EQ(editor.choices()->choices()[row].title, u"Duel.v2"_qs) << "the name without its extension only";

    for (int row = 1; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QUrl chosen = editor.urlAt(row);
        // Row 0 is the entry without a clip, so row n shows the store's clip n - 1.
        EXPECT_EQ(chosen, store().clips()[row - 1].url);
        shell.chooseEditorClip(chosen);
        // Takes the path of a real choice: the row gives a URL, the shell keeps it, and the editor
        // model finds the row again from that URL. Matching by title would select row 1 both
        // times.
        editor.setEditorURL(shell.editorURL());
        EXPECT_EQ(editor.selectedIndex(), row);
        EXPECT_EQ(editor.shownURL(), chosen);
    }
    EXPECT_TRUE(editor.urlAt(0).isEmpty());
    // With two clips the rows run from 0 to 2, so 3 and -1 lie outside and give an empty URL.
    EXPECT_TRUE(editor.urlAt(3).isEmpty());
    EXPECT_TRUE(editor.urlAt(-1).isEmpty());
}

TEST_F(WorkspaceModelTest, AClipDeletedWhileShownTurnsTheEditorToTheEmptyStateAndKeepsTheURL)
{
    const Clip kept = addClip(u"Kept"_qs);
    const Clip doomed = addClip(u"Doomed"_qs);
    shell.openEditor(doomed.url);
    WorkspaceEditorModel editor;
    editor.setAppModel(&model());
    // The editor model does not know the shell, so the URL has to be passed on. openEditor ran
    // before this connection existed, which is why the next line hands over the first value by
    // hand.
    QObject::connect(&shell, &WorkspaceShell::editorURLChanged, &editor, [&] { editor.setEditorURL(shell.editorURL()); });
    editor.setEditorURL(shell.editorURL());
    ASSERT_TRUE(editor.showsEditor());
    ASSERT_GT(editor.selectedIndex(), 0);

    QSignalSpy shown(&editor, &WorkspaceEditorModel::shownURLChanged);
    ASSERT_TRUE(store().deleteClip(doomed));
    // Nobody tells the editor model directly; it notices through the store's list that its clip is
    // gone.
    EXPECT_FALSE(editor.showsEditor());
    EXPECT_TRUE(editor.shownURL().isEmpty());
    // Not 0, because the kept URL is not empty and so does not match the entry without a clip.
    EXPECT_EQ(editor.selectedIndex(), -1) << "no entry matches the stale URL";
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(shell.editorURL(), doomed.url) << "the shell keeps it until the user picks again";
    // The remaining clip and the entry without a clip.
    EXPECT_EQ(editor.choices()->count(), 2);

    // Coming back to the editor keeps the stale URL; picking again mends it.
    shell.openLibrary();
    shell.selectPageIndex(2);
    // The sidebar item fills in the newest clip only when the URL is empty, and a stale URL is not
    // empty.
    EXPECT_EQ(shell.editorURL(), doomed.url);
    shell.chooseEditorClip(kept.url);
    EXPECT_TRUE(editor.showsEditor());
    EXPECT_EQ(editor.shownURL(), kept.url);
}

TEST_F(WorkspaceModelTest, ANewClipMovesTheEntryButNotTheShownClip)
{
    const Clip first = addClip(u"First"_qs);
    WorkspaceEditorModel editor;
    editor.setAppModel(&model());
    editor.setEditorURL(first.url);
    ASSERT_EQ(editor.selectedIndex(), 1);
    QSignalSpy shown(&editor, &WorkspaceEditorModel::shownURLChanged);
    // Dated a day ahead so that it sorts as the newest: it takes row 1 and pushes the first clip
    // from row 1 to row 2.
    store().insert(ClipFixtures::makeClip(QDir(folder()).filePath(u"Second.mp4"_qs), QDateTime::currentDateTimeUtc().addDays(1)));
    ASSERT_EQ(editor.choices()->count(), 3);
    EXPECT_EQ(editor.selectedIndex(), 2);
    // The selection is found again by URL. If the model remembered the row number instead, the
    // editor would switch to the new clip.
    EXPECT_EQ(editor.shownURL(), first.url);
    EXPECT_EQ(shown.count(), 0) << "the editor is not rebuilt";
}

TEST_F(WorkspaceModelTest, NamesWithMarkupLineBreaksAndLengthAreEntriesAsTheyStand)
{
    // All three can be file names on Linux: none contains a slash, and 200 letters plus ".mp4"
    // stay below the common limit of 255 bytes.
    const QString names[] = {u"<h1>Big &amp; <i>x"_qs, u"Two\nlines"_qs, QString(200, u'W')};
    for (const QString &name : names)
        addFile(name + u".mp4"_qs);
    WorkspaceEditorModel editor;
    editor.setAppModel(&model());
    QStringList titles;
    for (const auto &choice : editor.choices()->choices())
        titles << choice.title;
    // The titles have to come back unchanged, neither escaped nor shortened nor joined into one
    // line.
    for (const QString &name : names)
        EXPECT_TRUE(titles.contains(name)) << name.toStdString();
}

// Game-overlay frame -----------------------------------------------------------------------

TEST_F(WorkspaceModelTest, TheOverlayHeaderFollowsTheOverlayBinding)
{
    GameOverlayWorkspaceModel frame;
    frame.setAppModel(&model());
    EXPECT_EQ(frame.title(), u"GAME OVERLAY"_qs);
    EXPECT_EQ(frame.backTitle(), u"Back to game"_qs);
    EXPECT_EQ(frame.backHelp(), u"Hide Ombrix and return to your game"_qs);

    setHotkeys(saveBinding, overlayBinding);
    EXPECT_EQ(frame.toggleHint(), u"Alt+Shift+V to toggle"_qs);
    EXPECT_EQ(frame.backShortcut(), u"Alt+Shift+V"_qs);
    // Created after the first binding is stored, so it counts only the removal.
    QSignalSpy changes(&frame, &GameOverlayWorkspaceModel::shortcutChanged);
    setHotkeys(saveBinding, std::nullopt);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(frame.toggleHint(), u"Overlay shortcut disabled"_qs);
    // With no binding the shortcut is empty, while the hint still has a text to show.
    EXPECT_EQ(frame.backShortcut(), QString());
}

TEST_F(WorkspaceModelTest, BackToGameHidesTheOverlayAndDoesNothingWithoutOne)
{
    GameOverlayWorkspaceModel frame;
    frame.setAppModel(&model());
    // Must return quietly, as no controller has been made for the model yet.
    frame.backToGame(); // no controller

    GameOverlayController overlay(model());
    overlay.setPanelFactory([this] { return std::make_unique<GameOverlayPanel>(&views->shell().engine()); });
    overlay.show();
    // Makes sure the overlay is really up, since otherwise the check after backToGame would pass
    // without any effect.
    ASSERT_TRUE(model().isGameOverlayVisible());
    frame.backToGame();
    EXPECT_FALSE(model().isGameOverlayVisible());
}

TEST_F(WorkspaceModelTest, TheFramesGeometryFollowsTheSpaceItIsGiven)
{
    GameOverlayWorkspaceModel frame;
    QSignalSpy changes(&frame, &GameOverlayWorkspaceModel::geometryChanged);
    frame.setAvailableWidth(976);
    frame.setAvailableHeight(533);
    // Width and height are set separately, and each change is announced once.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_NEAR(frame.scale(), 533.0 / 680, 1e-9);
    EXPECT_NEAR(frame.layoutHeight(), 680, 1e-9);
    // Once both sides are known, the height decides the scale, so the layout is 976 * 680 / 533 =
    // 1245.18 wide and exactly 680 high.
    EXPECT_NEAR(frame.layoutWidth(), 976 / (533.0 / 680), 1e-9);
    // Setting the value it already has must not announce anything, so the count stays at 2.
    frame.setAvailableHeight(533);
    EXPECT_EQ(changes.count(), 2);
}

} // namespace
