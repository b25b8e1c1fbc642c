/*
 * Loads the general and the sharing settings pane one at a time in a window, clicks their controls
 * and checks that the settings store, the pane model and the displayed items agree. The fixture
 * builds the QML around a pane type given by name and keeps the pane's root item; the tests find
 * everything else from there by object name or by displayed text. Folders, games and directory
 * problems that a pane should show from the start are put into the app model before it loads. The
 * tests finish by asserting that QML gave no warnings.
 */
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/ui/settings/general_pane_model.h"
#include "Kelvane/ui/settings/sharing_pane_model.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every digit of the item's font is as wide as every other, so a value
// that changes keeps its width.
void expectTabularDigits(QQuickItem *item, const char *name)
{
    // Stops this helper only; the test that called it carries on.
    ASSERT_NE(item, nullptr) << name;
    const QFontMetricsF metrics(item->property("font").value<QFont>());
    // Measuring four digits at a time multiplies any difference between them, and the ones are
    // where a proportional font usually differs most.
    const qreal ones = metrics.horizontalAdvance(QStringLiteral("1111"));
    for (const char *digits : {"0000", "2222", "5555", "8888"})
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QString::fromLatin1(digits)), ones) << name << " " << digits;
}

// The argument is placed in the source as a QML type name, so it must be one that the test
// document can resolve. The pane always gets the object name pane, whichever type it is, and
// showPane relies on that.
QByteArray paneRoot(const QByteArray &view)
{
    return testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: ProductStyle.theme.background
        }
        )"
        + view + R"( {
            objectName: "pane"
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    })");
}

// Adds each matching item to found, parents before their children, and goes on below a match. It
// walks the visual tree, so items placed by a layout or a repeater are reached whoever owns them.
void collect(QQuickItem *item, const std::function<bool(QQuickItem *)> &match, QList<QQuickItem *> &found)
{
    if (!item)
        return;
    if (match(item))
        found << item;
    for (QQuickItem *child : item->childItems())
        collect(child, match, found);
}

// Shown: visible (with every ancestor) and of some size.
bool shown(const QQuickItem *item)
{
    // A missing item also gives false, so this alone cannot tell a hidden item from one that is
    // not there.
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

void click(QQuickView &view, const QQuickItem &item)
{
    // The press is sent to the window at the item's centre and lands on the topmost item there, so
    // a covered or scrolled-out item would not get it.
    QTest::mouseClick(&view, Qt::LeftButton, {}, ViewHarness::rectOf(item).center());
}

// Keeps only the pane's root item. The two panes have different models, so a test that needs one
// finds it itself.
class SettingsPanesViewTest : public ViewTest
{
protected:
    // The one string serves as the view's name and as the QML type to load. Callers pass a size
    // generous enough for the controls they click.
    std::unique_ptr<QQuickView> showPane(const QByteArray &type, QSize size)
    {
        auto view = views->showQml(QString::fromLatin1(type), paneRoot(type), size);
        // If the QML fails to load there is no root object and paneView stays null; the tests
        // assert it and print the warnings.
        paneView = view->rootObject() ? ViewHarness::item(*view, QStringLiteral("pane")) : nullptr;
        return view;
    }

    // The pane's text items whose text is `text`.
    QList<QQuickItem *> textsReading(const QString &text) const
    {
        QList<QQuickItem *> found;
        // Other controls can have a text property too. Only an item that also has textFormat is a
        // text item; property() gives an invalid value for a property that does not exist.
        collect(
            paneView, [&](QQuickItem *item) { return item->property("text").toString() == text && item->property("textFormat").isValid(); },
            found);
        return found;
    }

    // Owned by the view, so it is valid only while the view from showPane lives.
    QQuickItem *paneView = nullptr;
};

} // namespace

// Covers the pane as it first appears, then one choice and one switch, each from the click through
// to the store.
TEST_F(SettingsPanesViewTest, TheGeneralPaneShowsItsSectionsWithoutUpdates)
{
    auto view = showPane("GeneralSettingsView", {820, 900});
    ASSERT_NE(paneView, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    auto *pane = paneView->findChild<GeneralPaneModel *>();
    ASSERT_NE(pane, nullptr);
    // The pane must hand its model the same shell the test uses; dialogs are opened through it.
    EXPECT_EQ(pane->shell(), &views->shell());

    for (const char *section : {"folderSection", "bufferingSection", "notificationsSection", "startupSection"})
        EXPECT_TRUE(shown(oneItem(paneView, QString::fromLatin1(section)))) << section;
    // Found by name but not shown: these parts exist in the pane and stay hidden until there is
    // something for them to say.
    EXPECT_FALSE(shown(oneItem(paneView, QStringLiteral("updatesSection"))));
    EXPECT_FALSE(shown(oneItem(paneView, QStringLiteral("folderProblem"))));
    EXPECT_FALSE(shown(oneItem(paneView, QStringLiteral("detectedGame"))));
    EXPECT_EQ(oneItem(paneView, QStringLiteral("folderPath"))->property("text").toString(), pane->displayPath());
    EXPECT_EQ(oneItem(paneView, QStringLiteral("libraryText"))->property("text").toString(), pane->libraryText());

    // A click on an option writes the setting; the explanation follows.
    QQuickItem *manual = oneItem(paneView, QStringLiteral("bufferPolicy2"));
    ASSERT_TRUE(shown(manual));
    click(*view, *manual);
    EXPECT_EQ(views->settings().bufferPolicy(), BufferPolicy::manual);
    EXPECT_EQ(oneItem(paneView, QStringLiteral("bufferExplanation"))->property("text").toString(),
        QStringLiteral("Nothing is captured until you start the buffer yourself."));

    // The switch asks and then shows what the store holds.
    QQuickItem *sound = oneItem(paneView, QStringLiteral("playsSoundToggle"));
    ASSERT_TRUE(shown(sound));
    click(*view, *sound);
    // Playing a sound starts enabled, so one click turns it off, and the toggle must already show
    // that without any waiting.
    EXPECT_FALSE(views->settings().playsSoundOnSave());
    EXPECT_FALSE(sound->property("on").toBool());

    ViewHarness::keepShot(*view, QStringLiteral("general_pane"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

TEST_F(SettingsPanesViewTest, TheGeneralPaneShowsOutsideTextAsPlainTextAndCutsTheFolderAtItsHead)
{
    // A folder whose name holds markup and a line break, over 1,000 characters deep.
    QString name = QStringLiteral("<b>clips &amp; co\nnext");
    // The depth is built from five nested folders because file systems commonly limit a single
    // name to 255 bytes. Each step adds 201 characters, 1,005 in all.
    for (int i = 0; i < 5; ++i)
        name += u'/' + QString(200, u'x');
    const QString folder = views->modelHarness().root.filePath(name);
    // The folder is really created, as the selection on the next line must succeed.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(views->settings().outputFolder().select(QUrl::fromLocalFile(folder)));
    // The game's name carries a tag and a line break, so it tests the detected line in the same
    // way as the folder tests the path.
    const QString game = QStringLiteral("<i>Racer</i>\nline two");
    views->modelHarness().setGames({makeApplication(10, game.toUtf8().constData(), QStringLiteral("com.valvesoftware.steam.app.10"))});
    // The second argument is the reason shown to the user for a folder problem; here it holds
    // markup of its own.
    views->model().clips().setDirectory(QUrl::fromLocalFile(folder), QStringLiteral("<b>The disk</b> went away."));

    auto view = showPane("GeneralSettingsView", {820, 900});
    ASSERT_NE(paneView, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *path = oneItem(paneView, QStringLiteral("folderPath"));
    ASSERT_TRUE(shown(path));
    // A line break in the name is drawn as the sign ↵, so the path stays on one line and the break
    // can still be seen.
    EXPECT_EQ(path->property("text").toString(), QString(folder).replace(u'\n', u'\u21b5'));
    EXPECT_EQ(path->property("lineCount").toInt(), 1);
    EXPECT_EQ(path->property("textFormat").toInt(), int(Qt::PlainText));
    // Cutting on the left drops the head and keeps the end of the path, where the chosen folder's
    // own name stands.
    EXPECT_EQ(path->property("elide").toInt(), int(Qt::ElideLeft));
    // Cut to fit: narrower than the whole path.
    EXPECT_LT(path->width(), path->property("implicitWidth").toReal());
    // Within its card, beside the button.
    QQuickItem *choose = oneItem(paneView, QStringLiteral("chooseFolderButton"));
    ASSERT_TRUE(shown(choose));
    // The path must end before the button begins, and the button must end inside the section, so
    // even a path this long pushes nothing out of the card.
    EXPECT_LE(ViewHarness::rectOf(*path).right(), ViewHarness::rectOf(*choose).left());
    EXPECT_LE(ViewHarness::rectOf(*choose).right(), ViewHarness::rectOf(*oneItem(paneView, QStringLiteral("folderSection"))).right());

    QObject *tip = paneView->findChild<QObject *>(QStringLiteral("folderToolTip"));
    ASSERT_NE(tip, nullptr);
    // The tooltip carries the path uncut and with its real line break, unlike the label.
    EXPECT_EQ(tip->property("text").toString(), folder);

    for (const QString &text : {QStringLiteral("Detected: ") + game, QStringLiteral("<b>The disk</b> went away.")}) {
        // Matching the raw string already shows that nothing was escaped or stripped on the way;
        // the format check below shows that it is not rendered as markup either.
        const QList<QQuickItem *> items = textsReading(text);
        ASSERT_EQ(items.size(), 1) << text.toStdString();
        EXPECT_TRUE(shown(items.first()));
        EXPECT_EQ(items.first()->property("textFormat").toInt(), int(Qt::PlainText));
    }
    // No server answers: the warning is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(oneItem(paneView, QStringLiteral("notificationWarning"))); }, Bounds::hangMs));

    ViewHarness::keepShot(*view, QStringLiteral("general_pane_outside_text"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

// The test plays the user's part by accepting the dialog's model directly, so no native dialog has
// to be operated.
TEST_F(SettingsPanesViewTest, TheGeneralPaneChoosesAFolderThroughTheDialogService)
{
    auto view = showPane("GeneralSettingsView", {820, 900});
    ASSERT_NE(paneView, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *choose = oneItem(paneView, QStringLiteral("chooseFolderButton"));
    ASSERT_TRUE(shown(choose));
    click(*view, *choose);
    // The dialog is registered by the time the click returns, so the list is read without waiting.
    const QList<DialogHost *> open = views->shell().dialogs()->openDialogs();
    ASSERT_EQ(open.size(), 1);
    FolderDialogModel *dialog = open.first()->model<FolderDialogModel>();
    ASSERT_NE(dialog, nullptr) << "a folder dialog";
    // The dialog has to belong to the window whose button was clicked.
    EXPECT_EQ(open.first()->parentWindow(), view.get());

    const QString chosen = views->modelHarness().root.filePath(QStringLiteral("Chosen"));
    // The folder has to exist before it is accepted, as a real dialog would return an existing
    // one.
    ASSERT_TRUE(QDir().mkpath(chosen));
    dialog->accept(QUrl::fromLocalFile(chosen));
    // A single accept has to reach both the clip store's directory and the path shown in the pane.
    EXPECT_EQ(views->model().clips().directory(), QUrl::fromLocalFile(chosen));
    EXPECT_EQ(oneItem(paneView, QStringLiteral("folderPath"))->property("text").toString(), chosen);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

// Goes through the compression modes in turn, from none to quality to target size, and checks that
// the controls of one mode leave when another takes over.
TEST_F(SettingsPanesViewTest, TheSharingPaneShowsWhatEachModeNeeds)
{
    auto view = showPane("SharingSettingsView", {820, 1300});
    ASSERT_NE(paneView, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    auto *pane = paneView->findChild<SharingPaneModel *>();
    ASSERT_NE(pane, nullptr);

    const QList<QQuickItem *> tiles = namedItems(paneView, QStringLiteral("presetTile"));
    ASSERT_EQ(tiles.size(), 5);
    for (QQuickItem *tile : tiles) {
        EXPECT_TRUE(shown(tile));
        // The starting settings match no preset, so no tile may be marked.
        EXPECT_FALSE(tile->property("selected").toBool());
        EXPECT_GE(tile->width(), 130);
    }
    // None: no details, no stepper, no slider, no retention details.
    for (const char *hidden : {"compressionDetails", "targetStepper", "qualityControl", "retentionDetails"})
        EXPECT_FALSE(shown(oneItem(paneView, QString::fromLatin1(hidden)))) << hidden;
    ViewHarness::keepShot(*view, QStringLiteral("sharing_pane_none"));

    // "Balanced": the quality slider at 70 %, keep-original off.
    click(*view, *tiles[3]);
    // Tile and preset are matched by index alone, so the tiles have to appear in the order of
    // compressionPresets.
    EXPECT_EQ(views->settings().compression(), SharingPaneModel::compressionPresets()[3].settings);
    EXPECT_TRUE(tiles[3]->property("selected").toBool());
    EXPECT_TRUE(shown(oneItem(paneView, QStringLiteral("qualityControl"))));
    EXPECT_DOUBLE_EQ(oneItem(paneView, QStringLiteral("qualitySlider"))->property("value").toDouble(), 70);
    EXPECT_FALSE(oneItem(paneView, QStringLiteral("keepOriginalToggle"))->property("on").toBool());
    EXPECT_TRUE(shown(oneItem(paneView, QStringLiteral("estimatedSize"))));
    // The numbers that move with the slider keep their width.
    expectTabularDigits(oneItem(paneView, QStringLiteral("estimatedSize")), "estimatedSize");
    expectTabularDigits(oneItem(paneView, QStringLiteral("qualityText")), "qualityText");
    QQuickItem *format = oneItem(paneView, QStringLiteral("codecPicker"));
    ASSERT_TRUE(shown(format));
    EXPECT_EQ(format->property("displayText").toString(), QStringLiteral("HEVC (H.265)"));
    // Changed through the model and not by a click, so this checks that the picker follows a
    // change from outside.
    pane->setCodec(VideoCodec::h264);
    EXPECT_EQ(format->property("displayText").toString(), QStringLiteral("H.264"));

    // Retention on, with one clip it would remove.
    Clip clip;
    // Only an entry in the clip store is made; this test writes no video file. The path lies in
    // the output folder, where a real clip would be.
    clip.url = QUrl::fromLocalFile(
        QDir(views->settings().outputFolder().directory()).filePath(QStringLiteral("Racer 2025-01-01 at 10.00.00.mp4")));
    // Counted back from now, so on any day the test runs the clip is ten days past the 30 day
    // limit.
    clip.createdAt = QDateTime::currentDateTime().addDays(-40);
    views->model().clips().insert(clip);
    click(*view, *oneItem(paneView, QStringLiteral("retentionPicker1")));
    EXPECT_EQ(views->settings().retention(), RetentionPolicy::days30);
    EXPECT_TRUE(shown(oneItem(paneView, QStringLiteral("retentionDetails"))));
    // Exactly one text item must carry this sentence, which checks the count of clips and its
    // singular form together.
    EXPECT_EQ(textsReading(QStringLiteral("1 clip would be moved to the Trash.")).size(), 1);
    ViewHarness::keepShot(*view, QStringLiteral("sharing_pane_quality_retention"));

    // Target size: the stepper instead of the slider.
    click(*view, *oneItem(paneView, QStringLiteral("compressionMode1")));
    EXPECT_EQ(views->settings().compression().mode, CompressionMode::targetSize);
    EXPECT_TRUE(shown(oneItem(paneView, QStringLiteral("targetStepper"))));
    EXPECT_FALSE(shown(oneItem(paneView, QStringLiteral("qualityControl"))));
    click(*view, *oneItem(paneView, QStringLiteral("increaseTarget")));
    // One press raises the target to 15 MB, and both the store and the label must say so.
    EXPECT_EQ(views->settings().compression().targetMegabytes, 15);
    EXPECT_EQ(oneItem(paneView, QStringLiteral("targetSizeLabel"))->property("text").toString(), QStringLiteral("Target size: 15 MB"));
    ViewHarness::keepShot(*view, QStringLiteral("sharing_pane_target"));

    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}
