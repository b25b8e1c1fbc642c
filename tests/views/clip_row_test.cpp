// A clip row: its model on the real stores, and the row offscreen in both
// styles over real MP4 files.
#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/menubar/clip_row_model.h"
#include "Kelvane/ui/product_theme.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/test_applications.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

namespace {

// The host around the row is deliberately passive. Play, begin, commit and cancel are counted and
// change nothing else, so a test sees what the row asked for and decides itself when renaming
// starts or ends. The draft is the exception: an edit is written back to root.draft, which feeds
// draftName again, as a real host would do. The object name "row" is what the fixture's row()
// looks for.
const QByteArray rowRoot = testRoot(R"(
    property var shownClip
    property int style: ClipRowModel.Compact
    property bool renaming: false
    property string draft: ""
    property int plays: 0
    property int begins: 0
    property int commits: 0
    property int cancels: 0

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8

            ClipRow {
                objectName: "row"
                appModel: root.appModel
                shell: root.shell
                clip: root.shownClip
                rowStyle: root.style
                isRenaming: root.renaming
                draftName: root.draft
                onPlay: root.plays++
                onBeginRename: root.begins++
                onCommitRename: root.commits++
                onCancelRename: root.cancels++
                onDraftEdited: text => root.draft = text
            }
        }
    })");

// Tests a clip row at two levels. makeModel() gives a ClipRowModel without a window, for texts,
// menu entries and actions. showRow() puts the row into the QML host above, for layout, hover,
// clicks and keys. Both work on the stores of the base fixture, so a change made through
// metadata() must reach the model and the row without either being told of it.
class ClipRowTest : public ClipViewTest
{
protected:
    // The clip and the style are initial properties, so the row is built with them. The style goes
    // in as an int because the host declares it as one. The default width suits a full row; the
    // height stays at 90.
    std::unique_ptr<QQuickView> showRow(const Clip &clip, ClipRowModel::Style style, int width = 560)
    {
        auto view = views->showQml(QStringLiteral("ClipRowHost"), rowRoot, {width, 90},
            {{QStringLiteral("shownClip"), QVariant::fromValue(clip)}, {QStringLiteral("style"), int(style)}});
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        return view;
    }

    // Finds the row by its object name. The helpers below use the result at once, so the view must
    // have loaded.
    static QQuickItem *row(QQuickView &view) { return ViewHarness::item(view, QStringLiteral("row")); }

    // The model is the one the row made for itself, so its entries can be compared with what the
    // row really shows.
    static ClipRowModel *rowModel(QQuickView &view) { return row(view)->findChild<ClipRowModel *>(QStringLiteral("clipRowModel")); }

    // The model reads from the app model of the fixture's views, so it must not be used after they
    // are torn down.
    std::unique_ptr<ClipRowModel> makeModel(const Clip &clip, ClipRowModel::Style style = ClipRowModel::Full)
    {
        auto model = std::make_unique<ClipRowModel>();
        model->setAppModel(&views->model());
        model->setClip(clip);
        model->setRowStyle(style);
        return model;
    }

    // Flattens menu entries to comparable text. An entry without an action is a separator and
    // becomes "-", the same mark that the right-click test gives to separators on screen.
    static QStringList titles(const QVariantList &entries)
    {
        QStringList result;
        for (const QVariant &entry : entries)
            result << (entry.toMap().value("action").toString().isEmpty() ? QStringLiteral("-") : entry.toMap().value("title").toString());
        return result;
    }

    // An absent item gives -1, which is neither the 0 of a hidden button nor the 1 of a shown one,
    // so both kinds of check fail for it.
    static double opacityOf(QQuickView &view, const QString &name)
    {
        QQuickItem *item = oneItem(row(view), name);
        return item ? item->opacity() : -1;
    }
};

TEST_F(ClipRowTest, TheDetailsLineHasTheGameNameFirstWhenOneIsStored)
{
    const Clip clip = addClip(QStringLiteral("Lap"));
    const auto model = makeModel(clip);
    // The expected line is built with the same formatters as the real one, so the test fixes the
    // order and the separators and not the local form of dates or sizes.
    const QString plain = Formatters::duration(clip.duration) + QStringLiteral(" \u00B7 ") + Formatters::fileSize(clip.fileSize)
        + QStringLiteral(" \u00B7 ") + Formatters::clipTimestamp(clip.createdAt);
    EXPECT_EQ(model->subtitle(), plain);
    // Three parts mean that none of the formatted values contains the separator, and that no empty
    // place is left for the game name.
    EXPECT_EQ(model->subtitle().split(QStringLiteral(" \u00B7 ")).size(), 3);
    EXPECT_EQ(model->accessibleLabel(), QStringLiteral("Lap, ") + plain);

    QSignalSpy changed(model.get(), &ClipRowModel::subtitleChanged);
    metadata().setGameName(QStringLiteral("Racer"), clip.url);
    // One change in the store must lead to exactly one signal, so that bound text is not worked
    // out twice.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(model->subtitle(), QStringLiteral("Racer \u00B7 ") + plain);
    // An unrelated change announces nothing.
    metadata().toggleFavorite(QUrl::fromLocalFile(QDir(folder()).filePath(QStringLiteral("other.mp4"))));
    EXPECT_EQ(changed.size(), 1);

    // Unknown and broken values read as placeholders, never as garbage.
    Clip odd = clip;
    // Neither a length that is not a number nor a negative size can come from a good file. The
    // length must still read as "--:--".
    odd.duration = std::numeric_limits<double>::quiet_NaN();
    odd.fileSize = -5;
    EXPECT_TRUE(ClipRowModel::subtitleFor(odd, std::nullopt, QDateTime::currentDateTime()).startsWith(QStringLiteral("--:-- \u00B7 ")));
}

TEST_F(ClipRowTest, FavouritesAndBookmarks)
{
    const Clip clip = addClip(QStringLiteral("Star"));
    const auto model = makeModel(clip);
    EXPECT_FALSE(model->isFavorite());
    EXPECT_EQ(model->favoriteHelp(), QStringLiteral("Add to favorites"));
    EXPECT_FALSE(model->accessibleLabel().endsWith(QStringLiteral(", favorite")));

    // The model writes through to the store. The next two checks read the value back from both
    // sides, so a flag kept just in the model would fail.
    model->toggleFavorite();
    EXPECT_TRUE(model->isFavorite());
    EXPECT_TRUE(metadata().metadata(clip.url).isFavorite);
    EXPECT_EQ(model->favoriteHelp(), QStringLiteral("Remove from favorites"));
    EXPECT_TRUE(model->accessibleLabel().endsWith(QStringLiteral(", favorite")));
    // The label keeps its order: the name, then the details line, then the favourite mark at the
    // very end.
    EXPECT_TRUE(model->accessibleLabel().startsWith(QStringLiteral("Star, ") + model->subtitle()));

    EXPECT_EQ(model->bookmarkCount(), 0);
    // Twelve bookmarks at the times 0 to 11 are added behind the model's back. It must count them
    // without being given its clip again.
    for (int i = 0; i < 12; ++i)
        metadata().addBookmark({QUuid::createUuid(), double(i), QStringLiteral("Mark %1").arg(i)}, clip.url);
    EXPECT_EQ(model->bookmarkCount(), 12);
}

TEST_F(ClipRowTest, TheMenuOfEachStyle)
{
    const Clip clip = addClip(QStringLiteral("Menu"));
    const auto model = makeModel(clip, ClipRowModel::Compact);
    // These eight entries, two of them separators, make up the whole compact menu. A full row puts
    // Play and Rename in front of them, which gives ten.
    const QStringList shared {QStringLiteral("Open in Default Player"), QStringLiteral("Add to Favorites"), QStringLiteral("-"),
        QStringLiteral("Show in File Manager"), QStringLiteral("Copy Path"), QStringLiteral("Copy Clip"), QStringLiteral("-"),
        QStringLiteral("Move to Trash")};
    EXPECT_EQ(titles(model->menuEntries()), shared);
    // The style changes on the same model, so the entries must follow it and not be fixed when the
    // model is made.
    model->setRowStyle(ClipRowModel::Full);
    EXPECT_EQ(titles(model->menuEntries()), QStringList({QStringLiteral("Play"), QStringLiteral("Rename…")}) + shared);
    model->toggleFavorite();
    EXPECT_TRUE(titles(model->menuEntries()).contains(QStringLiteral("Remove from Favorites")));
    // The last entry is the one that moves the clip to the trash, and it has to carry the flag
    // that marks it as destructive.
    EXPECT_TRUE(model->menuEntries().last().toMap().value("destructive").toBool());
}

TEST_F(ClipRowTest, ActionsOnAClipThatIsGoneDoNothing)
{
    const Clip clip = addClip(QStringLiteral("Gone"));
    const auto model = makeModel(clip);
    // The opener records what is opened, so the test can prove that nothing was. It must be valid
    // first, or an empty record would mean nothing.
    TestOpener opener;
    ASSERT_TRUE(opener.isValid());
    // The file is renamed and not deleted, so one clip remains listed. An action that fell back to
    // some other clip would then be noticed.
    ASSERT_TRUE(QFile::rename(clip.path(), QDir(folder()).filePath(QStringLiteral("Moved.mp4"))));
    refresh();
    // listed() answers with a clip whose address is empty when the name is not found.
    ASSERT_TRUE(listed(QStringLiteral("Gone")).url.isEmpty());

    for (const char *action : {"favorite", "open", "reveal", "copyPath", "trash"})
        model->perform(QString::fromLatin1(action));
    EXPECT_EQ(metadata().entry(clip.fileName()), nullptr) << "no entry for a file that is not there";
    EXPECT_TRUE(opener.opened().isEmpty());
    // The count is -1 as long as nothing has been copied, so copying the path of the lost file
    // must not have gone through.
    EXPECT_EQ(store().lastCopyChangeCount(), -1);
    EXPECT_TRUE(store().storageErrorText().isEmpty());
    // The renamed clip is still there, so the trash action did not take it in place of the one
    // that is gone.
    EXPECT_EQ(store().clips().size(), 1);
}

// Moving to the trash comes last, because opening and copying need the clip to be still listed.
TEST_F(ClipRowTest, MoveToTrashAndOpenAndCopyActOnTheListedClip)
{
    const Clip clip = addClip(QStringLiteral("Act"));
    const auto model = makeModel(clip);
    TestOpener opener;
    ASSERT_TRUE(opener.isValid());
    model->openFile();
    // The opener learns of the file a little later, so the test waits before it compares the
    // record.
    ASSERT_TRUE(opener.waitForOpened(1));
    EXPECT_EQ(opener.opened(), QList<QUrl> {clip.url});
    model->copy();
    EXPECT_GE(store().lastCopyChangeCount(), 0);
    model->moveToTrash();
    EXPECT_TRUE(store().clips().isEmpty());
    EXPECT_FALSE(QFile::exists(clip.path()));
}

TEST_F(ClipRowTest, ACompactRowHasNoHoverButtonsNoBadgeAndOpensTheFileOnDoubleClick)
{
    const Clip clip = addClip(QStringLiteral("Compact"));
    // The clip has bookmarks, so the missing badge below is due to the compact style and not to
    // there being nothing to count.
    for (int i = 0; i < 3; ++i)
        metadata().addBookmark({QUuid::createUuid(), double(i), QStringLiteral("Mark")}, clip.url);
    TestOpener opener;
    ASSERT_TRUE(opener.isValid());
    auto view = showRow(clip, ClipRowModel::Compact, 320);
    settle(*view);
    // The actions and the badge exist in a compact row too, but they are hidden. That is why their
    // visibility is checked and not their presence.
    EXPECT_FALSE(oneItem(row(*view), QStringLiteral("clipRowActions"))->isVisible());
    EXPECT_FALSE(oneItem(row(*view), QStringLiteral("bookmarkBadge"))->isVisible());
    EXPECT_EQ(oneItem(row(*view), QStringLiteral("clipRowThumbnail"))->size(), QSizeF(56, 32));
    EXPECT_EQ(oneItem(row(*view), QStringLiteral("clipRowName"))->property("font").value<QFont>().pixelSize(), 11);

    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(row(*view), QStringLiteral("clipRowSubtitle"))));
    ASSERT_TRUE(opener.waitForOpened(1));
    EXPECT_EQ(opener.opened(), QList<QUrl> {clip.url});
    // A compact row opens the file itself and does not ask its host to play it, so the host's
    // counter stays at zero.
    EXPECT_EQ(view->rootObject()->property("plays").toInt(), 0);
    (void)QTest::qWaitFor(
        [&] { return oneItem(row(*view), QStringLiteral("clipRowThumbnail"))->property("hasPoster").toBool(); }, Bounds::hangMs);
    // The wait before this is for the poster in the picture. Its result is dropped, because a late
    // poster is no failure of what this test checks.
    ViewHarness::keepShot(*view, QStringLiteral("clip_row_compact"));
}

TEST_F(ClipRowTest, AFullRowShowsTheFavouriteAlwaysAndTheRestUnderThePointer)
{
    const Clip clip = addClip(QStringLiteral("Full"));
    // The favourite is set in the store before the row exists. The star must show it, and the
    // button click further down must clear it.
    metadata().toggleFavorite(clip.url);
    for (int i = 0; i < 12; ++i)
        metadata().addBookmark({QUuid::createUuid(), double(i), QStringLiteral("Mark")}, clip.url);
    auto view = showRow(clip, ClipRowModel::Full);
    settle(*view);
    QQuickItem *item = row(*view);
    EXPECT_EQ(oneItem(item, QStringLiteral("clipRowThumbnail"))->size(), QSizeF(96, 54));
    EXPECT_TRUE(oneItem(item, QStringLiteral("favoriteStar"))->isVisible());
    QQuickItem *badge = oneItem(item, QStringLiteral("bookmarkBadge"));
    ASSERT_TRUE(badge && badge->isVisible());
    EXPECT_EQ(oneItem(badge, QStringLiteral("bookmarkCount"))->property("text").toString(), QStringLiteral("12"));

    // Away from the row: the yellow favourite button only.
    QTest::mouseMove(view.get(), QPoint(5, 85));
    // These four fade with the pointer, and the favourite button is left out because it stays. The
    // test waits for the fade to end and then checks the buttons one by one, so a failure names
    // the button.
    const QStringList hidden {
        QStringLiteral("playButton"), QStringLiteral("renameButton"), QStringLiteral("revealButton"), QStringLiteral("trashButton")};
    (void)QTest::qWaitFor(
        [&] { return std::ranges::all_of(hidden, [&](const QString &name) { return opacityOf(*view, name) == 0; }); }, Bounds::hangMs);
    EXPECT_EQ(opacityOf(*view, QStringLiteral("favoriteButton")), 1);
    for (const char *name : {"playButton", "renameButton", "revealButton", "trashButton"})
        EXPECT_EQ(opacityOf(*view, QString::fromLatin1(name)), 0) << name;
    // The places are measured while the buttons are transparent and compared after they appear.
    // The buttons must keep their space, or the name would jump when the pointer enters.
    const QRectF actions = ViewHarness::rectOf(*oneItem(item, QStringLiteral("clipRowActions")));
    const QRectF name = ViewHarness::rectOf(*oneItem(item, QStringLiteral("clipRowName")));

    QTest::mouseMove(view.get(), centreOf(*oneItem(item, QStringLiteral("clipRowSubtitle"))));
    (void)QTest::qWaitFor(
        [&] { return std::ranges::all_of(hidden, [&](const QString &name) { return opacityOf(*view, name) == 1; }); }, Bounds::hangMs);
    for (const char *button : {"favoriteButton", "playButton", "renameButton", "revealButton", "trashButton"})
        EXPECT_EQ(opacityOf(*view, QString::fromLatin1(button)), 1) << button;
    EXPECT_EQ(ViewHarness::rectOf(*oneItem(item, QStringLiteral("clipRowActions"))), actions) << "nothing moves";
    EXPECT_EQ(ViewHarness::rectOf(*oneItem(item, QStringLiteral("clipRowName"))), name);
    ViewHarness::keepShot(*view, QStringLiteral("clip_row_full_hover"));

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(item, QStringLiteral("playButton"))));
    // This click brings the play counter to 1. The double click at the end must add exactly one
    // more.
    EXPECT_EQ(view->rootObject()->property("plays").toInt(), 1);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(item, QStringLiteral("renameButton"))));
    EXPECT_EQ(view->rootObject()->property("begins").toInt(), 1);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(item, QStringLiteral("favoriteButton"))));
    EXPECT_FALSE(metadata().metadata(clip.url).isFavorite);

    // Waits longer than the double-click interval, so the last button click and the first press of
    // the coming double click are not taken together.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centreOf(*oneItem(item, QStringLiteral("clipRowSubtitle"))));
    EXPECT_EQ(view->rootObject()->property("plays").toInt(), 2);
}

TEST_F(ClipRowTest, WhileRenamingTheButtonsGoAndTheDetailsStay)
{
    const Clip clip = addClip(QStringLiteral("Named"));
    auto view = showRow(clip, ClipRowModel::Full);
    view->requestActivate();
    // An item has active focus only in an active window, so both the focus check and the typing
    // depend on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), Bounds::hangMs));
    // The draft is set before renaming starts, so the field opens with the name already in it.
    view->rootObject()->setProperty("draft", QStringLiteral("Named"));
    view->rootObject()->setProperty("renaming", true);
    settle(*view);
    QQuickItem *item = row(*view);
    EXPECT_FALSE(oneItem(item, QStringLiteral("clipRowActions"))->isVisible());
    EXPECT_TRUE(oneItem(item, QStringLiteral("clipRowSubtitle"))->isVisible());
    QQuickItem *field = oneItem(item, QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Name"));

    typeText(*view, QStringLiteral("!"));
    // The typed character is added to the name instead of replacing it: "Named" and "!" give
    // "Named!". It also shows the whole loop, from the field through the edit signal to the host's
    // draft.
    EXPECT_EQ(view->rootObject()->property("draft").toString(), QStringLiteral("Named!"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    // The host just counts the commit and leaves renaming on, so the field still has the focus for
    // the Escape key that follows.
    EXPECT_EQ(view->rootObject()->property("commits").toInt(), 1);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(view->rootObject()->property("cancels").toInt(), 1);
    // The host decides: the field stays until it says otherwise.
    EXPECT_NE(oneItem(item, QStringLiteral("renameField")), nullptr);
    view->rootObject()->setProperty("renaming", false);
    settle(*view);
    // The field is taken out of the item tree when renaming ends, while the actions were merely
    // hidden and become visible again.
    EXPECT_EQ(oneItem(item, QStringLiteral("renameField")), nullptr);
    EXPECT_TRUE(oneItem(item, QStringLiteral("clipRowActions"))->isVisible());
}

TEST_F(ClipRowTest, TheRightClickMenuListsTheEntriesOfTheStyle)
{
    const Clip clip = addClip(QStringLiteral("Menu"));
    // Each style gets a new view, so the menu and the host's counters start afresh.
    for (const auto style : {ClipRowModel::Compact, ClipRowModel::Full}) {
        auto view = showRow(clip, style);
        settle(*view);
        QTest::mouseClick(view.get(), Qt::RightButton, {}, centreOf(*oneItem(row(*view), QStringLiteral("clipRowSubtitle"))));
        QObject *menu = row(*view)->findChild<QObject *>(QStringLiteral("clipRowMenu"));
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->property("visible").toBool());
        QStringList shown;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem *entry = nullptr;
            // The menu is known here as a plain QObject, so its itemAt() is called by name through
            // the meta-object system.
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i));
            ASSERT_NE(entry, nullptr);
            // Separators are told apart by their class name and written as "-", so that the list
            // has the form that titles() gives.
            shown << (entry->inherits("QQuickMenuSeparator") ? QStringLiteral("-") : entry->property("text").toString());
        }
        // The menu on screen is compared with the row's own model, so no entry may be lost, added
        // or reordered on the way from one to the other.
        EXPECT_EQ(shown, titles(rowModel(*view)->menuEntries())) << int(style);
        EXPECT_EQ(menu->property("font").value<QFont>().family(), QFont(ProductTheme::fontFamily()).family());
        if (style == ClipRowModel::Full) {
            ViewHarness::keepShot(*view, QStringLiteral("clip_row_menu"));
            QQuickItem *play = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, play), Q_ARG(int, 0));
            // Sends the signal of the first entry, which is Play in the full style. The counter
            // must be exactly 1, since this view has seen no other request to play.
            QMetaObject::invokeMethod(play, "triggered");
            EXPECT_EQ(view->rootObject()->property("plays").toInt(), 1);
        }
    }
}

TEST_F(ClipRowTest, OutsideNamesStayPlainOnOneLine)
{
    // Each name tries another way to break the row: markup, a line break, an override of the text
    // direction, and far more text than fits.
    const QString names[] {
        QStringLiteral("<b>bold</b> &amp; <i>x</i>"),
        QStringLiteral("first\nsecond"),
        QStringLiteral("\u202Eevil right to left"),
        QString(1000, u'W'),
    };
    const Clip reference = addClip(QStringLiteral("Plain"));
    auto view = showRow(reference, ClipRowModel::Full);
    settle(*view);
    // The heights of a row with a plain name are the measure. A second line or larger text in one
    // of the outside names would change them.
    const qreal height = row(*view)->height();
    const qreal nameHeight = oneItem(row(*view), QStringLiteral("clipRowName"))->height();
    int shot = 0;
    for (const QString &stem : names) {
        // A clip value with that name; the file need not exist to be shown.
        Clip clip = reference;
        // The stem is cut to 200 characters, so the name of 1000 becomes 204 with its ending. That
        // is still far too wide for the row, which is what counts here.
        clip.url = QUrl::fromLocalFile(QDir(folder()).filePath(stem.left(200) + QStringLiteral(".mp4")));
        // The details line gets its share of outside text too: the game name has both markup and a
        // line break, and is stored under the address of the clip about to be shown.
        metadata().setGameName(QStringLiteral("<u>Game</u>\nTwo"), clip.url);
        // The clip is swapped in the running row, so what was laid out for one name must not
        // linger for the next.
        view->rootObject()->setProperty("shownClip", QVariant::fromValue(clip));
        settle(*view);
        QQuickItem *name = oneItem(row(*view), QStringLiteral("clipRowName"));
        EXPECT_EQ(name->property("textFormat").toInt(), int(Qt::PlainText));
        EXPECT_FALSE(name->property("text").toString().contains(u'\n'));
        // A right-to-left override cannot turn the rest of the name around.
        EXPECT_FALSE(name->property("text").toString().contains(QChar(0x202E)));
        EXPECT_EQ(oneItem(row(*view), QStringLiteral("clipRowSubtitle"))->property("textFormat").toInt(), int(Qt::PlainText));
        EXPECT_EQ(row(*view)->height(), height) << stem.left(20).toStdString();
        EXPECT_EQ(name->height(), nameHeight) << stem.left(20).toStdString();
        // The name has to end before the action buttons begin, even while they are transparent, so
        // the longest name cannot run beneath them.
        EXPECT_LE(ViewHarness::rectOf(*name).right(), ViewHarness::rectOf(*oneItem(row(*view), QStringLiteral("clipRowActions"))).left());
        ViewHarness::keepShot(*view, QStringLiteral("clip_row_outside_name_%1").arg(++shot));
    }
    // One check after the loop covers all the names: none of them may have made the QML complain.
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

} // namespace
