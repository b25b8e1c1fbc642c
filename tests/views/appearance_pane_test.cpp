/*
 * Drives AppearancePaneModel against the harness's settings store and checks when a typed or
 * picked colour reaches it. An edit changes a draft; once both drafts are valid a delayed apply
 * waits, then writes the colours and makes the custom theme active. Choosing a palette, resetting,
 * or a change to a preset elsewhere drops the wait, while leaving the pane stores a valid edit at
 * once. Tests that need the apply to run use a short delay, and those that need it to stay waiting
 * use ten seconds or an hour. The writes spy counts store changes from makePane() on, so the
 * starting appearance is stored before that call.
 */
#include "Kelvane/app/application_icon_controller.h"
#include "Kelvane/app/desktop_shortcut.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/ui/appearance_pane_model.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"
#include "theme/appearance_settings.h"
#include "theme/custom_theme_generator.h"
#include "theme/product_icon.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString custom = AppearanceSettings::customName;
const QString invalidNote = QStringLiteral("Enter both colors as #RRGGBB. Your saved palette stays active.");

QColor colour(const ThemeColor &c)
{
    return toQColor(c);
}

QColor colour(const ProductPalette &palette, ThemeToken token)
{
    return colour(palette[token]);
}

// The text form of a token, for comparison with the strings the store keeps.
QString hex(const ProductPalette &palette, ThemeToken token)
{
    return palette[token].hex();
}

// A pane over the harness's real model, as the view makes it, already shown.
class AppearancePaneTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // A skip in the base SetUp() returns only from that function, so this one has to stop by
        // itself. writes is then null.
        if (IsSkipped())
            return;
        writes = std::make_unique<QSignalSpy>(&views->settings(), &SettingsStore::appearanceChanged);
    }

    void TearDown() override
    {
        // The pane works on the harness's app model and the spy watches its settings, so both go
        // before the base fixture tears down.
        pane.reset();
        writes.reset();
        ViewTest::TearDown();
    }

    // Replaces the pane of an earlier call, so a reference from that call must not be used again.
    // The delay is set before appear(), and the spy is cleared after it, so that setup writes are
    // not counted.
    AppearancePaneModel &makePane(std::chrono::nanoseconds delay = 20ms)
    {
        pane = std::make_unique<AppearancePaneModel>();
        pane->setApplyDelay(delay);
        pane->setAppModel(&views->model());
        pane->appear();
        writes->clear();
        return *pane;
    }

    const AppearanceSettings &stored() const { return views->settings().appearance(); }

    // Waits for the delayed apply to end and for one more store write.
    bool appliedOnce()
    {
        // Runs the event loop, so the apply's timer can fire, and gives false after
        // Bounds::hangMs. It accepts more than one write on purpose of the wait alone; the tests
        // check the exact count afterwards.
        return QTest::qWaitFor([&] { return !pane->isApplyPending() && writes->count() >= 1; }, Bounds::hangMs);
    }

    std::unique_ptr<AppearancePaneModel> pane;
    std::unique_ptr<QSignalSpy> writes;
};

TEST_F(AppearancePaneTest, AnInvalidDraftShowsTheNoteSchedulesNothingAndKeepsTheTheme)
{
    const struct
    {
        const char *name;
        const char *draft;
    } cases[] = {
        {"six characters", "#28684"},
        // Two alpha digits: the parser reads it, the seven-character rule does not.
        {"nine characters", "#28684E80"},
        {"three digits", "#abc"},
        {"no hash", "28684E0"},
        {"not hexadecimal", "#28684G"},
        {"not a colour at all", "zzz"},
        {"empty", ""},
    };
    // The saved contrast is not the default one, so the check of the well below can tell the saved
    // colour from the default.
    views->setAppearance([](AppearanceSettings &a) {
        a.themeName = QStringLiteral("Ember");
        a.customContrast = QStringLiteral("#3B5BA5");
    });
    // A copy, since stored() returns a reference that would follow any change.
    const AppearanceSettings before = stored();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppearancePaneModel &model = makePane();
        QSignalSpy wells(&model, &AppearancePaneModel::wellsChanged);
        // Only the contrast draft turns invalid. The main draft is still a colour, yet
        // validDrafts() must be false: it takes both to apply.
        model.editContrastDraft(QString::fromLatin1(c.draft));
        EXPECT_FALSE(model.validDrafts());
        EXPECT_FALSE(model.contrastDraftIsColor());
        EXPECT_TRUE(model.mainDraftIsColor());
        EXPECT_TRUE(model.hasEditedDrafts());
        EXPECT_FALSE(model.isApplyPending());
        EXPECT_EQ(model.note(), AppearancePaneModel::Note::invalidDrafts);
        EXPECT_EQ(model.noteText(), invalidNote);
        // The well keeps the saved colour: never one that is not stored.
        EXPECT_EQ(model.contrastWellColor(), QColor(0x3B, 0x5B, 0xA5));
        EXPECT_EQ(model.mainWellColor(), QColor(0x28, 0x68, 0x4E));
        EXPECT_GE(wells.count(), 1);

        // Neither the button nor leaving the pane stores it.
        model.applyCustomDrafts();
        model.disappear();
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(writes->count(), 0);
        // Leaving does not discard the bad text; the next appear() does, as a later test shows.
        EXPECT_TRUE(model.hasEditedDrafts());
    }
}

TEST_F(AppearancePaneTest, AWellShowsAColourItsFieldWouldStoreElseTheSavedOne)
{
    AppearancePaneModel &model = makePane(10s); // nothing applies during the test
    const QColor savedMain(0x28, 0x68, 0x4E);
    ASSERT_EQ(model.mainWellColor(), savedMain);
    // The counts below are running totals: one for the good draft, one for the fall back to the
    // saved colour, one for the change in the store.
    QSignalSpy wells(&model, &AppearancePaneModel::wellsChanged);

    // Lower-case digits are a colour the store takes in capitals.
    model.editMainDraft(QStringLiteral("#1a2b3c"));
    EXPECT_TRUE(model.mainDraftIsColor());
    EXPECT_EQ(model.mainWellColor(), QColor(0x1A, 0x2B, 0x3C));
    EXPECT_EQ(wells.count(), 1);

    // Back to text that is no colour: the saved colour again, not the last good one.
    model.editMainDraft(QStringLiteral("zzz"));
    EXPECT_FALSE(model.mainDraftIsColor());
    EXPECT_EQ(model.mainWellColor(), savedMain);
    EXPECT_EQ(wells.count(), 2);
    EXPECT_EQ(stored().customMain, QStringLiteral("#28684E"));

    // The stored colour changes elsewhere (the reset): the well follows it.
    views->setAppearance([](AppearanceSettings &a) { a.customMain = QStringLiteral("#102030"); });
    EXPECT_EQ(model.mainWellColor(), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(wells.count(), 3);
}

TEST_F(AppearancePaneTest, ALowerCaseDraftIsStoredUpperCaseAfterTheDelayAndTheFieldKeepsIt)
{
    // Logo and density are set so that the apply can be seen to leave them alone.
    views->setAppearance([](AppearanceSettings &a) {
        a.customContrast = QStringLiteral("#3B5BA5");
        a.logoTreatment = LogoTreatment::contrastV;
        a.density = WorkspaceDensity::compact;
    });
    AppearancePaneModel &model = makePane();
    model.editContrastDraft(QStringLiteral("#e4a285"));
    EXPECT_TRUE(model.isApplyPending());
    EXPECT_EQ(stored().themeName, QStringLiteral("Pine")); // not before the delay

    ASSERT_TRUE(appliedOnce());
    EXPECT_EQ(writes->count(), 1);
    EXPECT_EQ(stored().themeName, custom);
    // Only the contrast was edited, but the apply writes the pair; the main draft still held the
    // stored colour.
    EXPECT_EQ(stored().customMain, QStringLiteral("#28684E"));
    EXPECT_EQ(stored().customContrast, QStringLiteral("#E4A285"));
    EXPECT_EQ(stored().logoTreatment, LogoTreatment::contrastV);
    EXPECT_EQ(stored().density, WorkspaceDensity::compact);
    EXPECT_EQ(model.contrastDraft(), QStringLiteral("#e4a285"));
    // The field and the store now differ in letter case only, and after the apply that does not
    // count as an edit.
    EXPECT_FALSE(model.hasEditedDrafts());
}

TEST_F(AppearancePaneTest, ABurstOfValidEditsEndsInOneWriteOfTheLast)
{
    AppearancePaneModel &model = makePane();
    model.editMainDraft(QStringLiteral("#112233"));
    model.editMainDraft(QStringLiteral("#445566"));
    model.editContrastDraft(QStringLiteral("#")); // invalid in between: nothing waits
    EXPECT_FALSE(model.isApplyPending());
    // This makes the pair valid again and starts a new wait. The main draft has stayed at #445566,
    // so a single write carries both colours and #112233 is never stored.
    model.editContrastDraft(QStringLiteral("#F2C14E"));
    ASSERT_TRUE(appliedOnce());
    EXPECT_EQ(writes->count(), 1);
    EXPECT_EQ(stored().customMain, QStringLiteral("#445566"));
    EXPECT_EQ(stored().customContrast, QStringLiteral("#F2C14E"));
    EXPECT_FALSE(model.isApplyPending()); // nothing else can come
}

TEST_F(AppearancePaneTest, LeavingRightAfterAValidEditStoresItAtOnce)
{
    // With an hour to wait, a write can only come from disappear() itself.
    AppearancePaneModel &model = makePane(1h);
    model.editMainDraft(QStringLiteral("#3B5BA5"));
    ASSERT_TRUE(model.isApplyPending());
    model.disappear();
    EXPECT_FALSE(model.isApplyPending());
    EXPECT_EQ(writes->count(), 1);
    EXPECT_EQ(stored().themeName, custom);
    EXPECT_EQ(stored().customMain, QStringLiteral("#3B5BA5"));
    EXPECT_FALSE(model.hasEditedDrafts());
}

TEST_F(AppearancePaneTest, LeavingWithAnInvalidDraftStoresNothingAndTheNextVisitShowsTheStoredColours)
{
    views->setAppearance([](AppearanceSettings &a) {
        a.customMain = QStringLiteral("#3B5BA5");
        a.customContrast = QStringLiteral("#F2C14E");
    });
    AppearancePaneModel &model = makePane();
    EXPECT_EQ(model.mainDraft(), QStringLiteral("#3B5BA5"));
    model.editMainDraft(QStringLiteral("#1122"));
    // A valid colour, but the main draft beside it is not, so leaving stores neither of them.
    model.editContrastDraft(QStringLiteral("#000000"));
    model.disappear();
    EXPECT_EQ(writes->count(), 0);

    // Attached after the edits, so it counts only the change made by appear(), which brings both
    // fields back in one signal.
    QSignalSpy drafts(&model, &AppearancePaneModel::draftsChanged);
    model.appear();
    EXPECT_EQ(model.mainDraft(), QStringLiteral("#3B5BA5"));
    EXPECT_EQ(model.contrastDraft(), QStringLiteral("#F2C14E"));
    EXPECT_EQ(model.note(), AppearancePaneModel::Note::none);
    EXPECT_EQ(drafts.count(), 1);
    // The drafts are the stored colours again: showing the pane once more
    // changes nothing, and leaving it does not turn the preset into the
    // custom theme.
    model.appear();
    EXPECT_EQ(drafts.count(), 1);
    model.disappear();
    EXPECT_EQ(writes->count(), 0);
    EXPECT_EQ(stored().themeName, QStringLiteral("Pine"));
}

TEST_F(AppearancePaneTest, APresetClickWithinTheDelayCancelsTheApply)
{
    AppearancePaneModel &model = makePane(1h);
    model.editMainDraft(QStringLiteral("#3B5BA5"));
    ASSERT_TRUE(model.isApplyPending());
    model.selectPalette(QStringLiteral("Fjord"));
    EXPECT_FALSE(model.isApplyPending());
    // The field still holds #3B5BA5 while the store holds the default, so being edited is more
    // than a difference in text: the click has ended the edit. That is why leaving the pane below
    // writes nothing.
    EXPECT_FALSE(model.hasEditedDrafts());
    EXPECT_EQ(writes->count(), 1);
    EXPECT_EQ(stored().themeName, QStringLiteral("Fjord"));
    // A preset changes the theme name and leaves the custom colours as they were.
    EXPECT_EQ(stored().customMain, AppearanceSettings::defaultMain);
    EXPECT_EQ(model.mainDraft(), QStringLiteral("#3B5BA5")); // the field keeps its text
    model.disappear(); // nothing left to store
    EXPECT_EQ(writes->count(), 1);
}

TEST_F(AppearancePaneTest, TheLastTileSwitchesToTheStoredCustomColoursNotTheDrafts)
{
    views->setAppearance([](AppearanceSettings &a) {
        a.customMain = QStringLiteral("#3B5BA5");
        a.customContrast = QStringLiteral("#F2C14E");
    });
    AppearancePaneModel &model = makePane(1h);
    // A valid draft, so an apply is waiting when the tile is clicked. The click drops it and
    // switches the theme with the colours already stored.
    model.editMainDraft(QStringLiteral("#A52A2A"));
    model.selectPalette(custom);
    EXPECT_EQ(stored().themeName, custom);
    EXPECT_EQ(stored().customMain, QStringLiteral("#3B5BA5"));
    EXPECT_FALSE(model.isApplyPending());
}

TEST_F(AppearancePaneTest, AThemeChangeElsewhereDropsAWaitingApplyOnlyWhenItLeavesTheCustomTheme)
{
    AppearancePaneModel &model = makePane(1h);
    model.editMainDraft(QStringLiteral("#3B5BA5"));
    // Density only: the theme name stays, the apply still waits.
    views->setAppearance([](AppearanceSettings &a) { a.density = WorkspaceDensity::compact; });
    EXPECT_TRUE(model.isApplyPending());
    // The apply would end in the custom theme anyway, so a switch to it from elsewhere does not
    // conflict with the waiting edit.
    views->setAppearance([](AppearanceSettings &a) { a.themeName = custom; });
    EXPECT_TRUE(model.isApplyPending());
    EXPECT_TRUE(model.hasEditedDrafts());
    // Moving to a preset does conflict: an apply left waiting would later replace Moss with the
    // custom theme. The wait and the edited state go, the text in the field stays.
    views->setAppearance([](AppearanceSettings &a) { a.themeName = QStringLiteral("Moss"); });
    EXPECT_FALSE(model.isApplyPending());
    EXPECT_FALSE(model.hasEditedDrafts());
    EXPECT_EQ(model.mainDraft(), QStringLiteral("#3B5BA5"));
}

TEST_F(AppearancePaneTest, ResetMakesTheDefaultCustomThemeActiveEvenFromAPreset)
{
    views->setAppearance([](AppearanceSettings &a) {
        a.themeName = QStringLiteral("Fjord");
        a.customMain = QStringLiteral("#3B5BA5");
        a.customContrast = QStringLiteral("#F2C14E");
    });
    AppearancePaneModel &model = makePane(1h);
    // An invalid draft must not stand in the way of the reset.
    model.editMainDraft(QStringLiteral("#12"));
    model.resetCustomColors();
    // The theme name and both colours arrive in one write, so no half reset state is ever stored.
    EXPECT_EQ(writes->count(), 1);
    EXPECT_EQ(stored().themeName, custom);
    EXPECT_EQ(stored().customMain, QStringLiteral("#28684E"));
    EXPECT_EQ(stored().customContrast, QStringLiteral("#E4A285"));
    // Unlike a preset click, the reset also replaces the text in the fields.
    EXPECT_EQ(model.mainDraft(), QStringLiteral("#28684E"));
    EXPECT_EQ(model.contrastDraft(), QStringLiteral("#E4A285"));
    EXPECT_FALSE(model.hasEditedDrafts());
    EXPECT_FALSE(model.isApplyPending());
}

TEST_F(AppearancePaneTest, TheLightenedAccentNoteNamesTheAccentInUse)
{
    const QString main = AppearanceSettings::defaultMain;
    const QString dark = QStringLiteral("#202020");
    // Taken from the generator rather than written out, so the expected note follows whatever
    // accent it makes of the dark colour.
    const QString lightened = hex(CustomThemeGenerator::generate(main, dark), ThemeToken::accent);
    // The generator must really lighten the dark colour and keep the default.
    ASSERT_NE(lightened, dark);
    ASSERT_EQ(hex(CustomThemeGenerator::generate(main, AppearanceSettings::defaultContrast), ThemeToken::accent),
        AppearanceSettings::defaultContrast);

    const struct
    {
        const char *theme;
        QString contrast;
        AppearancePaneModel::Note note;
        QString text;
    } cases[] = {
        {"Custom Theme", dark, AppearancePaneModel::Note::lightenedAccent,
            QStringLiteral("Highlight lightened to ") + lightened + QStringLiteral(" for readability. Your chosen color is retained.")},
        {"Custom Theme", AppearanceSettings::defaultContrast, AppearancePaneModel::Note::none, {}},
        // Only while the custom theme is in use, in exactly that case.
        {"Pine", dark, AppearancePaneModel::Note::none, {}},
        {"custom theme", dark, AppearancePaneModel::Note::none, {}},
    };
    // Each round stores its appearance first and then builds a fresh pane, so this covers the note
    // a pane starts with. The part after the loop covers a pane that is already open.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.theme << " " << c.contrast.toStdString());
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = QString::fromLatin1(c.theme);
            a.customMain = main;
            a.customContrast = c.contrast;
        });
        AppearancePaneModel &model = makePane();
        EXPECT_EQ(model.note(), c.note);
        EXPECT_EQ(model.noteText(), c.text);
    }
    // The note follows the store, whoever changes it.
    views->setAppearance([&](AppearanceSettings &a) {
        a.themeName = custom;
        a.customContrast = AppearanceSettings::defaultContrast;
    });
    // This is the pane of the last round, still alive. Starting from no note makes the change
    // below a real one.
    ASSERT_EQ(pane->note(), AppearancePaneModel::Note::none);
    QSignalSpy note(pane.get(), &AppearancePaneModel::noteChanged);
    views->setAppearance([&](AppearanceSettings &a) { a.customContrast = dark; });
    EXPECT_GE(note.count(), 1);
    EXPECT_EQ(pane->note(), AppearancePaneModel::Note::lightenedAccent);
}

TEST_F(AppearancePaneTest, ExactlyTheTileOfTheStoredNameIsSelectedAndTheLastShowsTheStoredColours)
{
    const QString main = QStringLiteral("#3B5BA5");
    const QString contrast = QStringLiteral("#F2C14E");
    const ProductPalette generated = CustomThemeGenerator::generate(main, contrast);
    const struct
    {
        const char *theme;
        // Index into the tiles: the presets take 0 to 11 and the custom theme takes 12. Names
        // match in exact case, so pine selects nothing rather than falling back to Pine.
        int selected; // -1: none
    } cases[] = {{"Pine", 0}, {"Blackwater", 11}, {"Custom Theme", 12}, {"custom theme", -1}, {"pine", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.theme);
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = QString::fromLatin1(c.theme);
            a.customMain = main;
            a.customContrast = contrast;
        });
        AppearancePaneModel &model = makePane(1h);
        model.editMainDraft(QStringLiteral("#A52A2A")); // drafts never reach the tiles
        model.editContrastDraft(QStringLiteral("#00FF00"));
        const QVariantList tiles = model.palettes();
        // Has to stop the test on a mismatch, because the loop uses the index to read the presets.
        ASSERT_EQ(tiles.size(), 13);
        for (int i = 0; i < tiles.size(); ++i) {
            const QVariantMap tile = tiles[i].toMap();
            const QString name = i < 12 ? ProductPalette::presets()[std::size_t(i)].name : custom;
            EXPECT_EQ(tile[QStringLiteral("name")].toString(), name);
            EXPECT_EQ(tile[QStringLiteral("accessibleName")].toString(), name + QStringLiteral(" theme"));
            EXPECT_EQ(tile[QStringLiteral("selected")].toBool(), i == c.selected) << i;
        }
        // Compared with the palette generated from the stored pair, whichever theme is active, so
        // neither the drafts nor a selected preset may change the last tile.
        const QVariantList swatches = tiles.last().toMap()[QStringLiteral("swatches")].toList();
        ASSERT_EQ(swatches.size(), 5);
        // The order matters: swatch i must show token i of this list.
        const ThemeToken tokens[] = {ThemeToken::background, ThemeToken::panel, ThemeToken::raised, ThemeToken::accent, ThemeToken::detail};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(swatches[i].value<QColor>(), colour(generated, tokens[i])) << i;
    }
}

TEST_F(AppearancePaneTest, APickedColourBecomesTheDraftWithoutAlpha)
{
    // Channels are rounded to eight bits: 0.5 * 255 = 127.5 gives 128, or 80 in hex, and 0.25 *
    // 255 = 63.75 gives 64, or 40. Out of range values are clamped first, so 1.25 becomes FF and
    // -0.25 becomes 00.
    const struct
    {
        const char *name;
        // QColor keeps 16 bits a channel, and 5B in eight bits is 5B5B there. The dialog's 5B5A is
        // 23386, and 23386 / 257 = 90.996, which must come out as 91 (5B) and not be cut to 90
        // (5A).
        QColor picked;
        const char *draft; // null: ignored
    } cases[] = {
        {"opaque", QColor(0x3B, 0x5B, 0xA5), "#3B5BA5"},
        {"alpha dropped", QColor(0x12, 0x34, 0x56, 0x40), "#123456"},
        {"another model", QColor::fromHsv(0, 255, 255), "#FF0000"},
        {"rounded", QColor::fromRgbF(0.5f, 0.25f, 1.0f), "#8040FF"},
        // What Qt's colour dialog answers for #3B5BA5 after its HSL round trip.
        {"a 16-bit step off", QColor(QRgba64::fromRgba64(0x3B3B, 0x5B5A, 0xA5A5, 0xFFFF)), "#3B5BA5"},
        // Outside sRGB (extended range): the nearest sRGB colour.
        {"extended range", QColor::fromRgbF(1.25f, 0.5f, -0.25f), "#FF8000"},
        {"invalid", QColor(), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pane each round starts from the stored colours, and the hour's delay keeps one
        // round's pick from being stored before the next.
        AppearancePaneModel &model = makePane(1h);
        const QString before = model.contrastDraft();
        model.pickContrastColor(c.picked);
        model.pickMainColor(c.picked);
        EXPECT_EQ(model.contrastDraft(), c.draft ? QString::fromLatin1(c.draft) : before);
        // For the invalid colour the main draft must still be the stored one, as no pick has
        // touched it.
        EXPECT_EQ(model.mainDraft(), c.draft ? QString::fromLatin1(c.draft) : stored().customMain);
        // A pick takes the same delayed path as typing, and an ignored one must not start a wait.
        EXPECT_EQ(model.isApplyPending(), c.draft != nullptr);
    }
}

TEST_F(AppearancePaneTest, TheLogoAndDensityChoicesWriteTheRecordAndTheMarkTakesThePalettesColours)
{
    AppearancePaneModel &model = makePane();
    EXPECT_EQ(AppearancePaneModel::logoTreatmentOptions(),
        (QStringList {QStringLiteral("Single color"), QStringLiteral("Contrast V"), QStringLiteral("Contrast ring")}));
    EXPECT_EQ(AppearancePaneModel::densityOptions(), (QStringList {QStringLiteral("Comfortable"), QStringLiteral("Compact")}));

    // These choices are written at once, without the apply delay, and do not switch the theme to
    // the custom one.
    model.setLogoTreatment(2);
    model.setDensity(1);
    EXPECT_EQ(stored().logoTreatment, LogoTreatment::contrastRing);
    EXPECT_EQ(stored().density, WorkspaceDensity::compact);
    EXPECT_EQ(stored().themeName, QStringLiteral("Pine"));
    EXPECT_EQ(model.logoTreatment(), 2);
    EXPECT_EQ(model.density(), 1);
    // One past the last logo option and one below the first density. Both are ignored, so the
    // count stays at the two writes made above.
    model.setLogoTreatment(3);
    model.setDensity(-1);
    EXPECT_EQ(writes->count(), 2);

    // A preset's mark is its accent; the custom theme's the generator's logo colour.
    const ProductPalette &pine = ProductPalette::named(u"Pine");
    EXPECT_EQ(model.logoBase(), colour(pine, ThemeToken::accent));
    EXPECT_EQ(model.logoDetail(), colour(pine, ThemeToken::detail));
    // Makes the custom theme active, so the mark now comes from the generator's palette.
    model.resetCustomColors();
    const ProductPalette generated = CustomThemeGenerator::generate(AppearanceSettings::defaultMain, AppearanceSettings::defaultContrast);
    // Must hold before logoMain is dereferenced below.
    ASSERT_TRUE(generated.logoMain.has_value());
    EXPECT_EQ(model.logoBase(), colour(*generated.logoMain));
    EXPECT_EQ(model.logoDetail(), colour(generated, ThemeToken::detail));
}

TEST_F(AppearancePaneTest, TheShortcutRowFollowsTheLink)
{
    // Stands in for the desktop folder, so the test leaves nothing behind on the real one.
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    QStringList asked;
    ApplicationIconController &icons = views->model().icons();
    // Replaces the folder dialog: it notes the wording it was asked to show and answers at once,
    // so the link exists by the time chooseDesktopFolder() returns.
    icons.setFolderChooser([&](const ApplicationIconController::FolderChoice &choice, auto answer) {
        asked << choice.title << choice.acceptLabel;
        answer(QUrl::fromLocalFile(desktop.path()));
    });
    AppearancePaneModel &model = makePane();
    QSignalSpy row(&model, &AppearancePaneModel::shortcutChanged);
    EXPECT_FALSE(model.hasShortcutLink());
    EXPECT_EQ(model.shortcutButtonTitle(), QStringLiteral("Create Desktop shortcut…"));

    model.chooseDesktopFolder();
    EXPECT_EQ(asked, (QStringList {QStringLiteral("Create Ombrix shortcut"), QStringLiteral("Create shortcut")}));
    ASSERT_TRUE(model.hasShortcutLink()) << model.shortcutMessage().toStdString();
    EXPECT_TRUE(QFile::exists(QDir(desktop.path()).filePath(QStringLiteral("Ombrix.desktop"))));
    EXPECT_EQ(model.shortcutButtonTitle(), QStringLiteral("Reconnect Desktop shortcut…"));
    // The pane passes on the controller's message instead of wording its own.
    EXPECT_EQ(model.shortcutMessage(), icons.desktop().message());
    EXPECT_GE(row.count(), 1);

    // Cleared so that the check below counts only the signals that come from stopping.
    row.clear();
    // Drops the link but not the file, so the row offers to create a shortcut again.
    model.stopSyncing();
    EXPECT_FALSE(model.hasShortcutLink());
    EXPECT_EQ(model.shortcutButtonTitle(), QStringLiteral("Create Desktop shortcut…"));
    EXPECT_EQ(model.shortcutMessage(), QStringLiteral("Sync stopped. Your shortcut keeps its last icon."));
    EXPECT_GE(row.count(), 1);
    // The file stays where it was.
    EXPECT_TRUE(QFile::exists(QDir(desktop.path()).filePath(QStringLiteral("Ombrix.desktop"))));
}

} // namespace
