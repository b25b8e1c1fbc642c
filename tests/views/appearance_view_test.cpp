/*
 * Drives the appearance pane in a real window with mouse clicks and key presses, and compares what
 * its items show, what its model holds as drafts and what the settings store keeps. An edit goes
 * from a text field or the colour dialog into a draft, and a valid draft reaches the store after a
 * delay or when the pane is left, while tiles and pickers write to the store directly. Tests get
 * their window from showPane, which also sets the two pointers the rest of a test works with.
 * Items are found by objectName, so a name changed in the QML has to change here too.
 */
#include "Kelvane/app/application_icon_controller.h"
#include "Kelvane/app/desktop_shortcut.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/ui/appearance_pane_model.h"
#include "Kelvane/ui/kelvane_brand_mark.h"
#include "Kelvane/ui/symbol_image.h"
#include "tests/support/bounds.h"
#include "tests/support/test_shots.h"
#include "tests/support/view_harness.h"
#include "theme/appearance_settings.h"
#include "theme/custom_theme_generator.h"
#include "theme/product_icon.h"

#include <QAccessible>
#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The snippet refers to an id, root, that it does not declare, so testRoot has to supply it
// together with its appModel and shell. The objectName is what showPane searches for.
const QByteArray paneRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        AppearanceSettingsView {
            objectName: "appearancePane"
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    })");

QColor colour(const ProductPalette &palette, ThemeToken token)
{
    return toQColor(palette[token]);
}

// Every item under `item` (itself included) that `match` accepts.
void collect(QQuickItem *item, const std::function<bool(QQuickItem *)> &match, QList<QQuickItem *> &found)
{
    // Lookups are nested, as in one(one(pane, row), field). A null from the inner one ends here as
    // an empty result, so the test fails at its own assertion instead of crashing in the search.
    if (!item)
        return;
    if (match(item))
        found << item;
    // Walks the visual tree, which can differ from QObject ownership. A parent comes before its
    // children and siblings keep their order, so tests may index the result, as with tiles[3].
    for (QQuickItem *child : item->childItems())
        collect(child, match, found);
}

QList<QQuickItem *> named(QQuickItem *under, const QString &name)
{
    QList<QQuickItem *> found;
    collect(
        under, [&](QQuickItem *item) { return item->objectName() == name; }, found);
    return found;
}

// Null stands for none as well as for several. A name that turns up twice therefore fails the test
// rather than quietly picking the first match.
QQuickItem *one(QQuickItem *under, const QString &name)
{
    const QList<QQuickItem *> found = named(under, name);
    return found.size() == 1 ? found.first() : nullptr;
}

// Shown on the screen: visible with a size, itself and every ancestor.
bool shown(const QQuickItem *item)
{
    // isVisible gives the effective visibility, which is already false when an ancestor is hidden,
    // so no walk upwards is needed. The size is that of this item alone.
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

void click(QQuickView &view, const QQuickItem &item)
{
    // The click is sent to the window at the item's centre, not to the item. It has to lie inside
    // the window and be uncovered there, or the click goes elsewhere.
    QTest::mouseClick(&view, Qt::LeftButton, {}, ViewHarness::rectOf(item).center());
}

// Types Latin-1 text into the window's focused item, key by key.
void typeInto(QQuickView &view, const char *text)
{
    // The keys go to the window, which hands them to whichever item has focus. Callers therefore
    // click the field and wait for its active focus first.
    for (const char *c = text; *c; ++c)
        QTest::keyClick(&view, *c);
}

// A rectangle's border colour.
QColor borderColour(const QQuickItem &rectangle)
{
    // The border is a grouped property, reached as an object of its own. Without one the result is
    // an invalid QColor, which equals no real colour, so a comparison fails instead of crashing.
    const auto *border = rectangle.property("border").value<QObject *>();
    return border ? border->property("color").value<QColor>() : QColor();
}

class AppearanceViewTest : public ViewTest
{
protected:
    // The pane in a window of `size`; its model gets a short delay.
    std::unique_ptr<QQuickView> showPane(QSize size = {680, 1700})
    {
        auto view = views->showQml(QStringLiteral("AppearancePane"), paneRoot, size);
        // When the QML does not load, a first call leaves paneView and model null. That is why
        // tests assert on model before anything else, some of them printing the QML warnings as
        // the reason.
        if (!view->rootObject())
            return view;
        paneView = ViewHarness::item(*view, QStringLiteral("appearancePane"));
        model = paneView ? paneView->findChild<AppearancePaneModel *>() : nullptr;
        // Even at 20 ms an edit is stored later than the key press that made it, so tests poll
        // with qWaitFor before they read a typed colour from the store.
        if (model)
            model->setApplyDelay(20ms);
        return view;
    }

    // A reference to the store's record rather than a snapshot. A test that compares before and
    // after has to take a copy first.
    const AppearanceSettings &stored() const { return views->settings().appearance(); }

    // Both point into the window that showPane returned and dangle once it is destroyed. The next
    // showPane sets them anew.
    QQuickItem *paneView = nullptr;
    AppearancePaneModel *model = nullptr;
};

// Removes the last digit and types it again in the other case: #28684E becomes #28684, which has
// five digits and is invalid, then #28684e, which is valid again. The field starts at the very
// colour it ends with, so the switch of themeName to the custom theme is what shows that something
// was stored.
TEST_F(AppearanceViewTest, TypingAnInvalidDraftShowsTheNoteAndDisablesTheButton)
{
    auto view = showPane();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *note = one(paneView, QStringLiteral("customNote"));
    QQuickItem *use = one(paneView, QStringLiteral("useCustomButton"));
    // Searched within its row, because one() gives null for a name that occurs more than once, as
    // the name of a part shared by both colour rows would.
    QQuickItem *field = one(one(paneView, QStringLiteral("mainRow")), QStringLiteral("hexField"));
    ASSERT_TRUE(note && use && field);
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(use->isEnabled());
    EXPECT_DOUBLE_EQ(use->opacity(), 1.0);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("#28684E"));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("#RRGGBB"));

    // By the keyboard, as a person types.
    click(*view, *field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, Bounds::hangMs));
    // The click leaves the cursor wherever the field's centre falls in the text. End moves it
    // behind the last digit, so that Backspace removes the E and nothing else.
    QTest::keyClick(view.get(), Qt::Key_End);
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    // Read straight after the key, without a wait: the draft, the note and the button follow each
    // key at once, and it is the store that lags behind.
    EXPECT_EQ(model->mainDraft(), QStringLiteral("#28684"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(one(note, QStringLiteral("customNoteText"))->property("text").toString(),
        QStringLiteral("Enter both colors as #RRGGBB. Your saved palette stays active."));
    EXPECT_FALSE(use->isEnabled());
    EXPECT_DOUBLE_EQ(use->opacity(), 0.4);
    ViewHarness::keepShot(*view, QStringLiteral("appearance_invalid_draft"));

    // Lower-case digits: stored upper-case after the delay, shown as typed.
    QTest::keyClick(view.get(), 'e');
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(use->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored().themeName == AppearanceSettings::customName; }, Bounds::hangMs));
    EXPECT_EQ(stored().customMain, QStringLiteral("#28684E"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("#28684e"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// Text that is no colour, typed as a person types it: the well keeps the
// saved colour, the store keeps it too, and the field and the note say why.
TEST_F(AppearanceViewTest, TextThatIsNoColourLeavesTheWellAndTheStoreAndTheFieldSaysSo)
{
    views->setAppearance([](AppearanceSettings &a) { a.themeName = AppearanceSettings::customName; });
    auto view = showPane();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *row = one(paneView, QStringLiteral("mainRow"));
    ASSERT_NE(row, nullptr);
    QQuickItem *field = one(row, QStringLiteral("hexField"));
    QQuickItem *frame = one(row, QStringLiteral("hexFieldFrame"));
    QQuickItem *mark = one(row, QStringLiteral("notAColorMark"));
    QQuickItem *well = one(row, QStringLiteral("wellColor"));
    QQuickItem *note = one(paneView, QStringLiteral("customNote"));
    ASSERT_TRUE(field && frame && mark && well && note);
    const QColor saved(0x28, 0x68, 0x4E);
    // Both colours belong to the theme in force now. Storing a new main colour changes that theme,
    // so the last check asks for lineStrong afresh instead of using this value again.
    const QColor line = views->colour(ThemeToken::lineStrong);
    const QColor warning = views->colour(ThemeToken::detail);
    EXPECT_EQ(well->property("color").value<QColor>(), saved);
    EXPECT_EQ(borderColour(*frame), line);
    EXPECT_FALSE(mark->isVisible());
    // A copy on purpose: a reference to the live record would compare equal to itself whatever had
    // been written in between.
    const AppearanceSettings before = stored();

    click(*view, *field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, Bounds::hangMs));
    // Selects the whole text, so the first z replaces the saved colour and the draft becomes
    // exactly zzz.
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    typeInto(*view, "zzz");
    ASSERT_EQ(model->mainDraft(), QStringLiteral("zzz"));
    EXPECT_EQ(well->property("color").value<QColor>(), saved) << "the well keeps the saved colour";
    EXPECT_EQ(borderColour(*frame), warning);
    EXPECT_TRUE(shown(mark));
    EXPECT_TRUE(ViewHarness::rectOf(*field).contains(ViewHarness::rectOf(*mark))) << "the mark sits inside the field";
    // The description is what assistive technology reads out, so the error is not told by the
    // border colour and the mark alone.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Not a color"));
    EXPECT_TRUE(shown(note));
    EXPECT_EQ(one(note, QStringLiteral("customNoteText"))->property("text").toString(),
        QStringLiteral("Enter both colors as #RRGGBB. Your saved palette stays active."));
    // What is drawn: the well's inside is the saved colour.
    const QImage shot = ViewHarness::grab(*view);
    // The property checks above tell what the item was given, this pixel what was painted. A small
    // distance is allowed because drawing and grabbing can round a channel.
    EXPECT_LT(colourDistance(shot.pixelColor(ViewHarness::rectOf(*well).center()), saved), 3);
    ViewHarness::keepShot(*view, QStringLiteral("appearance_not_a_colour"));

    // Nothing waits to be stored, and leaving the pane stores nothing.
    EXPECT_FALSE(model->isApplyPending());
    // The model is told directly and the pane stays visible, so the field keeps its focus for the
    // keys typed next.
    model->disappear();
    EXPECT_EQ(stored(), before);

    // A colour again: the field and the well follow it, and it is stored.
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    typeInto(*view, "#3366AA");
    // The well follows the draft as soon as the last digit makes it a colour. The store comes
    // later and is waited for below.
    EXPECT_EQ(well->property("color").value<QColor>(), QColor(0x33, 0x66, 0xAA));
    EXPECT_FALSE(mark->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().customMain == QStringLiteral("#3366AA"); }, Bounds::hangMs));
    // Framed as every field is, in the colours of the theme now stored.
    EXPECT_EQ(borderColour(*frame), views->colour(ThemeToken::lineStrong));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

TEST_F(AppearanceViewTest, ClickingATileSelectsItsPalette)
{
    auto view = showPane();
    ASSERT_NE(model, nullptr);
    // A QPointer turns null when its item is destroyed. That lets the check after the click tell
    // redrawn tiles from rebuilt ones, where plain pointers would dangle.
    QList<QPointer<QQuickItem>> tiles;
    for (QQuickItem *tile : named(paneView, QStringLiteral("paletteTile")))
        tiles << tile;
    ASSERT_EQ(tiles.size(), 13);
    // Reads the marks afresh on each call, one entry per tile in grid order. A destroyed tile adds
    // an empty string, so the positions of the others still match their tiles.
    const auto marks = [&] {
        QStringList names;
        for (QQuickItem *tile : tiles)
            names << (tile ? one(tile, QStringLiteral("tileMark"))->property("name").toString() : QString());
        return names;
    };
    EXPECT_EQ(marks().count(QStringLiteral("checkmark.circle.fill")), 1);
    EXPECT_EQ(marks().first(), QStringLiteral("checkmark.circle.fill"));

    click(*view, *tiles[3]); // Fjord
    // Checked without a wait, since picking a tile does not go through the delay that typed
    // colours have.
    EXPECT_EQ(stored().themeName, QStringLiteral("Fjord"));
    // The same tiles, redrawn: a tile keeps the focus it has.
    ASSERT_TRUE(std::ranges::all_of(tiles, [](const QPointer<QQuickItem> &tile) { return !tile.isNull(); }));
    EXPECT_EQ(marks().indexOf(QStringLiteral("checkmark.circle.fill")), 3);
    EXPECT_EQ(marks().count(QStringLiteral("checkmark.circle.fill")), 1);
    EXPECT_EQ(tiles[3]->property("accessibleName").toString(), QStringLiteral("Fjord theme"));
    // The selected tile on the raised colour of the palette now in use.
    const ProductPalette &fjord = ProductPalette::named(u"Fjord");
    EXPECT_EQ(one(tiles[3], QStringLiteral("tileFill"))->property("color").value<QColor>(), colour(fjord, ThemeToken::raised));
    // An unselected neighbour is checked as well. Its fill is Fjord's field colour, which shows
    // that the rest of the grid took the new palette too.
    EXPECT_EQ(one(tiles[4], QStringLiteral("tileFill"))->property("color").value<QColor>(), colour(fjord, ThemeToken::field));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(AppearanceViewTest, TheShortcutButtonsFollowTheLink)
{
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    // Answers at once with the temporary folder, so no dialog opens and the link exists when the
    // click returns. The folder is captured by reference, so the chooser may be asked only while
    // this test body runs.
    views->model().icons().setFolderChooser(
        [&](const ApplicationIconController::FolderChoice &, auto answer) { answer(QUrl::fromLocalFile(desktop.path())); });
    auto view = showPane();
    ASSERT_NE(model, nullptr);
    QQuickItem *shortcut = one(paneView, QStringLiteral("shortcutButton"));
    QQuickItem *stop = one(paneView, QStringLiteral("stopSyncingButton"));
    QQuickItem *message = one(paneView, QStringLiteral("shortcutMessage"));
    ASSERT_TRUE(shortcut && stop && message);
    EXPECT_EQ(shortcut->property("text").toString(), QStringLiteral("Create Desktop shortcut…"));
    EXPECT_FALSE(stop->isVisible());

    click(*view, *shortcut);
    ASSERT_TRUE(views->model().icons().desktop().hasLink()) << message->property("text").toString().toStdString();
    EXPECT_EQ(shortcut->property("text").toString(), QStringLiteral("Reconnect Desktop shortcut…"));
    EXPECT_TRUE(shown(stop));
    ViewHarness::keepShot(*view, QStringLiteral("appearance_shortcut_linked"));

    click(*view, *stop);
    EXPECT_FALSE(views->model().icons().desktop().hasLink());
    EXPECT_EQ(shortcut->property("text").toString(), QStringLiteral("Create Desktop shortcut…"));
    EXPECT_FALSE(stop->isVisible());
    EXPECT_EQ(message->property("text").toString(), QStringLiteral("Sync stopped. Your shortcut keeps its last icon."));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(AppearanceViewTest, AWellOpensAColourDialogWithoutAlphaAndItsPickBecomesTheDraft)
{
    auto view = showPane();
    ASSERT_NE(model, nullptr);
    QQuickItem *well = one(one(paneView, QStringLiteral("contrastRow")), QStringLiteral("colorWell"));
    ASSERT_NE(well, nullptr);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(well);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Choose contrast color"));
    EXPECT_EQ(one(well, QStringLiteral("wellColor"))->property("color").value<QColor>(), QColor(0xE4, 0xA2, 0x85));

    DialogService &dialogs = *views->shell().dialogs();
    click(*view, *well);
    ASSERT_EQ(dialogs.openDialogs().size(), 1);
    DialogHost *host = dialogs.openDialogs().first();
    ColorDialogModel *request = host->model<ColorDialogModel>();
    ASSERT_NE(request, nullptr) << "a colour dialog";
    EXPECT_EQ(request->title(), QStringLiteral("Contrast color"));
    EXPECT_EQ(request->color(), QColor(0xE4, 0xA2, 0x85));
    ASSERT_NE(host->window(), nullptr);
    EXPECT_EQ(host->parentWindow(), view.get());
    // The dialog contains the slider even when alpha is not wanted, so the test first makes sure
    // that it was found and then that it is hidden.
    QObject *slider = host->window()->findChild<QObject *>(QStringLiteral("alphaSlider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->window()->isExposed(); }, Bounds::hangMs));
    EXPECT_FALSE(slider->property("visible").toBool());
    EXPECT_TRUE(TestShots::keep(ViewHarness::grab(*host->window()), QStringLiteral("appearance_color_dialog")));

    // The pick is half transparent, with alpha 0x80, yet the draft below reads #336699: the alpha
    // is dropped and the three colour channels stay as they are.
    request->acceptColor(QColor(0x33, 0x66, 0x99, 0x80));
    EXPECT_TRUE(dialogs.openDialogs().isEmpty());
    EXPECT_EQ(model->contrastDraft(), QStringLiteral("#336699"));
    EXPECT_TRUE(model->isApplyPending());
    EXPECT_EQ(one(well, QStringLiteral("wellColor"))->property("color").value<QColor>(), QColor(0x33, 0x66, 0x99));

    // Cancelled: nothing changes.
    click(*view, *well);
    ASSERT_EQ(dialogs.openDialogs().size(), 1);
    dialogs.openDialogs().first()->cancel();
    EXPECT_EQ(model->contrastDraft(), QStringLiteral("#336699"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(AppearanceViewTest, ThePickersWriteTheRecordAndRedrawTheMark)
{
    auto view = showPane();
    ASSERT_NE(model, nullptr);
    QQuickItem *logo = one(paneView, QStringLiteral("logoPicker"));
    QQuickItem *density = one(paneView, QStringLiteral("densityPicker"));
    auto *mark = qobject_cast<KelvaneBrandMark *>(one(paneView, QStringLiteral("brandMark")));
    ASSERT_TRUE(logo && density && mark);
    EXPECT_EQ(logo->property("currentText").toString(), QStringLiteral("Single color"));
    EXPECT_EQ(density->property("currentText").toString(), QStringLiteral("Comfortable"));
    EXPECT_EQ(mark->width(), 80);
    EXPECT_EQ(mark->height(), 80);
    EXPECT_EQ(mark->logoBase(), colour(ProductPalette::named(u"Pine"), ThemeToken::accent));

    // Sends the signal a combo box gives when a person chooses an entry; setting the index would
    // not send it. The argument is the position in the list: 2 is the contrast ring and, for the
    // density, 1 is compact.
    QMetaObject::invokeMethod(logo, "activated", Q_ARG(int, 2));
    QMetaObject::invokeMethod(density, "activated", Q_ARG(int, 1));
    EXPECT_EQ(stored().logoTreatment, LogoTreatment::contrastRing);
    EXPECT_EQ(stored().density, WorkspaceDensity::compact);
    EXPECT_EQ(mark->treatment(), QStringLiteral("Contrast ring"));
    EXPECT_EQ(density->property("currentText").toString(), QStringLiteral("Compact"));
    // The cards take the compact padding.
    EXPECT_EQ(one(paneView, QStringLiteral("brandingCard"))->property("inset").toInt(), 18);

    // The menu opens over the pane with every choice readable.
    click(*view, *logo);
    auto *popup = logo->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    // A popup reports opened only when its opening transition is over, so the picture shows the
    // finished menu. On closing, visible stays true until the exit transition ends, hence the
    // second wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, Bounds::hangMs));
    ViewHarness::keepShot(*view, QStringLiteral("appearance_logo_menu"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, Bounds::hangMs));
    EXPECT_EQ(stored().logoTreatment, LogoTreatment::contrastRing);

    // A change made elsewhere reaches the pickers.
    views->setAppearance([](AppearanceSettings &a) { a.logoTreatment = LogoTreatment::contrastV; });
    EXPECT_EQ(logo->property("currentText").toString(), QStringLiteral("Contrast V"));
    EXPECT_EQ(mark->treatment(), QStringLiteral("Contrast V"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(AppearanceViewTest, LeavingThePaneStoresAValidEditAtOnce)
{
    auto view = showPane();
    ASSERT_NE(model, nullptr);
    // With an hour's delay the timer cannot fire during the test, so whatever reaches the store
    // was put there by leaving the pane.
    model->setApplyDelay(1h);
    model->editContrastDraft(QStringLiteral("#F2C14E"));
    paneView->setVisible(false);
    EXPECT_EQ(stored().customContrast, QStringLiteral("#F2C14E"));
    EXPECT_EQ(stored().themeName, AppearanceSettings::customName);

    // Shown again: the fields take the stored colours.
    model->editContrastDraft(QStringLiteral("#12"));
    paneView->setVisible(true);
    EXPECT_EQ(model->contrastDraft(), QStringLiteral("#F2C14E"));

    // Closed for good: the window goes, the edit is still stored.
    model->editMainDraft(QStringLiteral("#5A3D7A"));
    // Destroys the pane and its model, so paneView and model must not be used after this line.
    // Only the store is read.
    view.reset();
    EXPECT_EQ(stored().customMain, QStringLiteral("#5A3D7A"));
    EXPECT_EQ(stored().customContrast, QStringLiteral("#F2C14E"));
}

// Every text of the pane shows whole: nothing elided or cut by its box.
void expectNothingCut(QQuickItem *pane)
{
    QList<QQuickItem *> texts;
    collect(
        pane, [](QQuickItem *item) { return item->inherits("QQuickText") && item->isVisible(); }, texts);
    // Without this an empty list would pass, as the loop would check nothing. A failed ASSERT
    // returns from this helper only, and the calling test goes on.
    ASSERT_FALSE(texts.isEmpty());
    for (QQuickItem *text : std::as_const(texts)) {
        if (text->property("text").toString().isEmpty())
            continue;
        EXPECT_FALSE(text->property("truncated").toBool()) << text->property("text").toString().toStdString();
        // The truncated flag catches elided text, and the width catches text that runs past its
        // box without being elided. Half a pixel is allowed for fractional text widths.
        EXPECT_LE(text->property("contentWidth").toReal(), text->width() + 0.5) << text->property("text").toString().toStdString();
    }
}

// The pane in three palettes and both densities, kept as
// appearance_<palette>_<density>.png in OMBRIX_SHOTS_DIR for a person to look at.
TEST_F(AppearanceViewTest, ThePaneDrawsInEveryPaletteAndDensity)
{
    for (const ViewHarness::Look &look :
        ViewHarness::looks({QStringLiteral("Pine"), QStringLiteral("Ember"), AppearanceSettings::customName})) {
        SCOPED_TRACE(look.name.toStdString());
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = look.theme;
            // A dark contrast the generator lightens: the custom shot shows the note.
            a.customMain = QStringLiteral("#3B5BA5");
            a.customContrast = QStringLiteral("#8A3B2E");
            a.logoTreatment = LogoTreatment::contrastV;
            a.density = look.density;
        });
        auto view = showPane();
        ASSERT_NE(model, nullptr);
        // The window as tall as the page: everything in one picture.
        const int height = qCeil(paneView->property("contentHeight").toReal());
        // The height is rounded up so that a fractional content height loses no last row of
        // pixels. The window system may apply the resize later, so the pane's own height is waited
        // for.
        view->resize(680, height);
        ASSERT_TRUE(QTest::qWaitFor([&] { return qAbs(paneView->height() - height) < 1; }, Bounds::hangMs));

        QQuickItem *grid = one(paneView, QStringLiteral("paletteGrid"));
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->property("columns").toInt(), 3);
        const QList<QQuickItem *> tiles = named(paneView, QStringLiteral("paletteTile"));
        ASSERT_EQ(tiles.size(), 13);
        for (QQuickItem *tile : tiles) {
            EXPECT_GE(tile->width(), 150);
            EXPECT_EQ(one(tile, QStringLiteral("swatches"))->height(), 20);
        }
        const bool isCustom = look.theme == AppearanceSettings::customName;
        // The custom colours are set for each look, but Pine and Ember do not use them, so the
        // note belongs to the custom theme alone.
        EXPECT_EQ(one(paneView, QStringLiteral("customNote"))->isVisible(), isCustom);
        expectNothingCut(paneView);

        const QString shot = ViewHarness::keepShot(*view, QStringLiteral("appearance_") + look.name);
        // An empty path counts as a failure only when a folder for the pictures was asked for.
        if (!qEnvironmentVariableIsEmpty("OMBRIX_SHOTS_DIR")) {
            EXPECT_FALSE(shot.isEmpty());
        }
        EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
    }
}

// A narrow window: fewer columns, the long lines wrap, nothing is cut.
TEST_F(AppearanceViewTest, ANarrowPaneWrapsInsteadOfCutting)
{
    auto view = showPane({420, 1900});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(one(paneView, QStringLiteral("paletteGrid"))->property("columns").toInt(), 2);
    // An invalid draft brings up the note, so its long sentence is among the texts that have to
    // wrap at this width.
    model->editMainDraft(QStringLiteral("#12"));
    expectNothingCut(paneView);
    ViewHarness::keepShot(*view, QStringLiteral("appearance_narrow"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

} // namespace
