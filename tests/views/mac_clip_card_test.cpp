// The library page's clip card: its model on the real stores, and the card
// offscreen over real MP4 files.
#include "Kelvane/app/app_model.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/clip_listing.h"
#include "Kelvane/ui/product_theme.h"
#include "Kelvane/ui/workspace/mac_clip_card_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/test_applications.h"
#include "tests/views/clip_view_support.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Tests the clip card at two levels: its model alone, asked directly for texts and actions, and
// the QML card in an offscreen window, driven by mouse and keys. Both levels run on the same app
// model, clip store and metadata store, so a change made through one is visible through the other.
// This host scene stands in for the library page: it counts the card's signals and writes edited
// text back to the draft, but never acts on them, so a test decides when renaming starts and ends.
// The extra text field gives focus somewhere to go.
const QByteArray cardRoot = testRoot(R"(
    property var shownClip
    property bool renaming: false
    property string draft: ""
    property int opens: 0
    property int begins: 0
    property int commits: 0
    property int cancels: 0

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: ProductStyle.theme.background
        }

        MacClipCard {
            objectName: "card"
            x: 20
            y: 20
            width: 320
            appModel: root.appModel
            clip: root.shownClip
            isRenaming: root.renaming
            draftName: root.draft
            onOpenEditor: root.opens++
            onBeginRename: root.begins++
            onCommitRename: root.commits++
            onCancelRename: root.cancels++
            onDraftEdited: text => root.draft = text
        }

        TextField {
            objectName: "elsewhere"
            x: 20
            y: 400
            width: 200
        }
    })");

// Fixture for both levels. Models and views made here borrow the app model held by the base
// fixture, so they are kept as locals of a test and are gone before teardown.
class MacClipCardTest : public ClipViewTest
{
protected:
    // The app model is set before the clip. Each call gives a separate model over the same stores,
    // which lets a test hold two models of one clip and check that they agree.
    std::unique_ptr<MacClipCardModel> makeModel(const Clip &clip)
    {
        auto model = std::make_unique<MacClipCardModel>();
        model->setAppModel(&views->model());
        model->setClip(clip);
        return model;
    }

    // The window is 360 wide and the card 320 at x 20, which leaves a 20 pixel margin where the
    // pointer is off the card. The root check is EXPECT because ASSERT cannot be used in a
    // function that returns a value; when loading fails, the QML warnings are printed with it.
    std::unique_ptr<QQuickView> showCard(const Clip &clip)
    {
        auto view = views->showQml(
            QStringLiteral("ClipCardHost"), cardRoot, {360, 440}, {{QStringLiteral("shownClip"), QVariant::fromValue(clip)}});
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        settle(*view);
        return view;
    }

    static QQuickItem *card(QQuickView &view) { return ViewHarness::item(view, QStringLiteral("card")); }

    // Searches below the card only, and gives null when the part does not exist, as the rename
    // tests rely on. Menu entries are looked up from the window's content item instead.
    static QQuickItem *part(QQuickView &view, const char *name) { return oneItem(card(view), QString::fromLatin1(name)); }

    // Flattens menu entries to strings so that a whole menu can be compared at once. An entry with
    // an empty action counts as a separator and becomes "-", whatever its title.
    static QStringList titles(const QVariantList &entries)
    {
        QStringList result;
        for (const QVariant &entry : entries)
            result << (entry.toMap().value("action").toString().isEmpty() ? QStringLiteral("-") : entry.toMap().value("title").toString());
        return result;
    }

    // The border of a QML rectangle is a grouped property, an object of its own, so its colour
    // takes two property reads.
    static QColor outline(QQuickView &view)
    {
        return part(view, "cardOutline")->property("border").value<QObject *>()->property("color").value<QColor>();
    }

    // Puts a clip record straight into the store, with a duration and size of the test's choosing.
    // That permits values no real recording would give, such as a negative duration or a stem of
    // 1000 characters. Tests that open, copy or trash the file use addClip instead. The fixed date
    // and default size are what the info line test expects to read back.
    Clip fakeClip(const QString &stem, double duration, qint64 size = 1'500'000)
    {
        const Clip clip = ClipFixtures::makeClip(
            QDir(folder()).filePath(stem + QStringLiteral(".mp4")), QDateTime(QDate(2026, 3, 1), QTime(12, 7)), size, duration);
        store().insert(clip);
        return clip;
    }
};

TEST_F(MacClipCardTest, TheBadgesAndTheInfoLine)
{
    struct Case
    {
        double duration;
        const char *text;
    };
    // Minutes are not folded into hours, so 3600 seconds reads 60:00. Rounding comes before the
    // split into minutes and seconds: 59.6 becomes 60 and then 1:00, not 0:60. Zero is a real
    // length, while negative, infinite and NaN durations count as unknown and show dashes.
    const Case cases[] {
        {75, "1:15"},
        {3600, "60:00"},
        {0, "0:00"},
        {59.6, "1:00"},
        {-1, "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {std::nan(""), "--:--"},
    };
    for (const Case &c : cases) {
        const auto model = makeModel(fakeClip(QStringLiteral("Lap"), c.duration));
        EXPECT_EQ(model->durationText().toStdString(), c.text) << c.duration;
    }

    const Clip clip = fakeClip(QStringLiteral("Racer run"), 75);
    const auto model = makeModel(clip);
    // The spy is attached before the first name is set, so the count of one below covers exactly
    // that change. Reading the badge beforehand raises nothing.
    QSignalSpy badge(model.get(), &MacClipCardModel::gameBadgeChanged);
    EXPECT_EQ(model->gameBadge(), "Recording");
    metadata().setGameName(QStringLiteral("Racer"), clip.url);
    EXPECT_EQ(model->gameBadge(), "Racer");
    EXPECT_EQ(badge.size(), 1);
    // An empty game name is the same as none: the badge falls back to its default text.
    metadata().setGameName(QString(), clip.url);
    EXPECT_EQ(model->gameBadge(), "Recording");
    // The line break and the tab each become a space, which keeps the badge on one line.
    metadata().setGameName(QStringLiteral("Line\nbreak\tgame"), clip.url);
    EXPECT_EQ(model->gameBadge(), "Line break game");

    // The date in the application's locale, then the size.
    const QLocale before;
    // The default locale belongs to the whole process, so the old one is kept in a copy and put
    // back after the checks; otherwise later tests would format in German. The checks in between
    // are EXPECT, which do not return early and skip the restore. One model answers under both
    // locales, so the text must be formatted when asked for, not stored.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Sizes use decimal units: 1,500,000 bytes is 1.5 MB, with the decimal sign of the locale.
    EXPECT_EQ(model->infoText(), "Mar 1, 2026, 12:07 PM \u00B7 1.5 MB");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(model->infoText(), "1. M\u00E4rz 2026, 12:07 \u00B7 1,5 MB");
    QLocale::setDefault(before);

    EXPECT_EQ(model->stem(), "Racer run");
    EXPECT_EQ(model->thumbnailHelp(), "Open Racer run in Quick Editor");
    EXPECT_EQ(model->trashAccessibleName(), "Move Racer run to Trash");
    EXPECT_EQ(model->trashHelp(), "Move to Trash");
    EXPECT_EQ(model->showFileTitle(), "Show file");
    EXPECT_EQ(model->renamePlaceholder(), "Clip name");
}

TEST_F(MacClipCardTest, TheFavouriteFollowsTheMetadataStore)
{
    const Clip clip = addClip(QStringLiteral("Star"));
    const auto model = makeModel(clip);
    const auto other = makeModel(clip); // the same clip in another place
    EXPECT_FALSE(model->isFavorite());
    EXPECT_EQ(model->favoriteTitle(), "Favorite");
    EXPECT_EQ(model->favoriteSymbol(), "star");
    EXPECT_TRUE(titles(model->menuEntries()).contains("Add to Favorites"));

    model->perform(QStringLiteral("favorite"));
    // Only the first model performed the action. The second has to show the same state, which it
    // can learn only from the shared metadata store.
    for (const MacClipCardModel *m : {model.get(), other.get()}) {
        EXPECT_TRUE(m->isFavorite());
        EXPECT_EQ(m->favoriteTitle(), "Favorited");
        EXPECT_EQ(m->favoriteSymbol(), "star.fill");
        EXPECT_TRUE(titles(m->menuEntries()).contains("Remove from Favorites"));
    }
    ASSERT_NE(metadata().entry(clip.fileName()), nullptr);

    // The same action switches the favourite off again, this time from the other model. With the
    // flag gone the entry holds nothing, so the store drops it rather than keeping an empty one.
    other->perform(QStringLiteral("favorite"));
    EXPECT_FALSE(model->isFavorite());
    EXPECT_EQ(metadata().entry(clip.fileName()), nullptr) << "nothing else was stored";
}

TEST_F(MacClipCardTest, TheMenuListsItsEntriesInOrder)
{
    const auto model = makeModel(fakeClip(QStringLiteral("Menu"), 5));
    // Eight actions in three groups. The two "-" strings come from titles() and stand for
    // separators, so this fixes the grouping as well as the order.
    EXPECT_EQ(titles(model->menuEntries()),
        (QStringList {"Open in Quick Editor", "Open in Default Player", "Rename\u2026", "Add to Favorites", "-", "Show in File Manager",
            "Copy Clip", "Copy Path", "-", "Move to Trash"}));
    const QVariantMap trash = model->menuEntries().last().toMap();
    EXPECT_TRUE(trash.value("destructive").toBool());
    EXPECT_EQ(trash.value("action").toString(), "trash");
}

TEST_F(MacClipCardTest, FileActionsWorkOnTheRealFile)
{
    const Clip clip = addClip(QStringLiteral("Real"));
    const auto model = makeModel(clip);

    // The opener has to be in place before the action runs, so that the request reaches the test
    // and not the desktop's own player.
    TestOpener opener;
    ASSERT_TRUE(opener.isValid());
    model->perform(QStringLiteral("open"));
    ASSERT_TRUE(opener.waitForOpened(1));
    EXPECT_EQ(opener.opened(), QList<QUrl> {clip.url});

    // The session bus has no file manager: the desktop layer opens the folder.
    {
        TestApplications applications;
        ASSERT_TRUE(applications.addFileManager());
        // One notice is raised per reveal, and an empty text means success. The wait below polls
        // the spy instead of calling its wait(), because the notice may already have arrived while
        // waitForOpened was running, and wait() only sees a new one.
        QSignalSpy notices(model.get(), &MacClipCardModel::fileNotice);
        model->perform(QStringLiteral("reveal"));
        ASSERT_TRUE(applications.waitForOpened(1));
        EXPECT_EQ(applications.opened(), QStringList {QDir::cleanPath(folder())});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, Bounds::hangMs));
        EXPECT_EQ(notices.first().at(0).toString(), QString()) << "nothing to say";
    }
    // And nothing installed opens folders either: the card says what to do.
    {
        // A fresh set of applications without a file manager. The earlier set ended with its
        // block, so its file manager cannot answer this request.
        TestApplications applications;
        QSignalSpy notices(model.get(), &MacClipCardModel::fileNotice);
        model->perform(QStringLiteral("reveal"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, Bounds::hangMs));
        EXPECT_EQ(notices.first().at(0).toString(),
            QStringLiteral("No file manager found. Install one, or open “%1” yourself.")
                .arg(ClipListing::shownFolder(QDir::cleanPath(folder()), QDir::homePath())));
    }

    // Both copy entries leave the same clipboard: the file and its path.
    for (const char *action : {"copyClip", "copyPath"}) {
        // Cleared before each action, so that the second one cannot pass on what the first left
        // behind.
        QGuiApplication::clipboard()->clear();
        model->perform(QString::fromLatin1(action));
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr) << action;
        EXPECT_EQ(data->urls(), QList<QUrl> {clip.url}) << action;
        EXPECT_EQ(data->text(), clip.path()) << action;
    }

    // Comes last because it takes the file away, and the actions above need it on disk. The
    // results are checked without waiting: both the file and the store entry are gone when perform
    // returns.
    model->perform(QStringLiteral("trash"));
    EXPECT_FALSE(QFile::exists(clip.path()));
    EXPECT_TRUE(store().clips().isEmpty());
}

TEST_F(MacClipCardTest, TheThumbnailOpensTheEditorAndThePointerShowsThePlayMark)
{
    const Clip clip = addClip(QStringLiteral("Hover me"));
    auto view = showCard(clip);
    QQuickItem *thumbnail = part(*view, "thumbnailButton");
    ASSERT_NE(thumbnail, nullptr);
    // The preview keeps 16:9 over the full card width: 320 * 9 / 16 is 180.
    EXPECT_NEAR(thumbnail->height(), 320 * 9 / 16.0, 0.5);

    const ProductTheme &theme = ProductTheme::shared();
    // A point left of the card, which starts at x 20. The pointer is parked there first so that
    // the resting look does not depend on where it was before.
    QTest::mouseMove(view.get(), QPoint(5, 430));
    settle(*view);
    EXPECT_EQ(part(*view, "playMark")->opacity(), 0);
    // Colours are compared by distance with a small tolerance, since an exact match could fail on
    // rounding alone.
    EXPECT_LT(colourDistance(outline(*view), theme.line()), 3);

    QTest::mouseMove(view.get(), centreOf(*thumbnail));
    settle(*view);
    EXPECT_EQ(part(*view, "playMark")->opacity(), 1);
    EXPECT_LT(colourDistance(outline(*view), theme.lineStrong()), 3);
    ViewHarness::keepShot(*view, QStringLiteral("clip_card_hover"));

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*thumbnail));
    EXPECT_EQ(view->rootObject()->property("opens").toInt(), 1);

    // Leaving the card must undo both hover effects, even after a click.
    QTest::mouseMove(view.get(), QPoint(5, 430));
    settle(*view);
    EXPECT_EQ(part(*view, "playMark")->opacity(), 0);
    EXPECT_LT(colourDistance(outline(*view), theme.line()), 3);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(MacClipCardTest, TheActionRowFavouritesRevealsAndTrashes)
{
    const Clip clip = addClip(QStringLiteral("Buttons"));
    auto view = showCard(clip);
    QQuickItem *favorite = part(*view, "favoriteButton");
    ASSERT_NE(favorite, nullptr);
    const ProductTheme &theme = ProductTheme::shared();
    QQuickItem *label = part(*view, "favoriteLabel");
    EXPECT_EQ(label->property("text").toString(), "Favorite");
    // The label colour changes with the state: the accent colour offers the action, the quieter
    // detail colour shows that it is done.
    EXPECT_LT(colourDistance(label->property("color").value<QColor>(), theme.accent()), 3);
    EXPECT_EQ(part(*view, "favoriteSymbol")->property("name").toString(), "star");

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*favorite));
    settle(*view);
    EXPECT_EQ(label->property("text").toString(), "Favorited");
    EXPECT_LT(colourDistance(label->property("color").value<QColor>(), theme.detail()), 3);
    EXPECT_EQ(part(*view, "favoriteSymbol")->property("name").toString(), "star.fill");
    // ASSERT, because the next line reads through the pointer. The click has to reach the metadata
    // store, not just change the label.
    ASSERT_NE(metadata().entry(clip.fileName()), nullptr);
    EXPECT_TRUE(metadata().entry(clip.fileName())->isFavorite);
    ViewHarness::keepShot(*view, QStringLiteral("clip_card_favorited"));

    {
        // The desktop's applications of the test's own only for the reveal:
        // the trash below is the test's own too.
        TestApplications applications;
        ASSERT_TRUE(applications.addFileManager());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*part(*view, "showFileButton")));
        ASSERT_TRUE(applications.waitForOpened(1));
        EXPECT_EQ(applications.opened(), QStringList {QDir::cleanPath(folder())});
    }

    QQuickItem *trash = part(*view, "trashButton");
    ASSERT_NE(trash, nullptr);
    EXPECT_EQ(trash->width(), 18);
    EXPECT_EQ(trash->height(), 22);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*trash));
    // Checked straight after the click with no wait and no further input, so a confirmation step
    // or a delayed removal would fail here.
    EXPECT_FALSE(QFile::exists(clip.path())) << "no confirmation";
    EXPECT_TRUE(store().clips().isEmpty());
}

TEST_F(MacClipCardTest, TheRenameFieldTakesFocusAndAnswersReturnAndEscapeOnly)
{
    const Clip clip = addClip(QStringLiteral("Old name"));
    auto view = showCard(clip);
    QObject *root = view->rootObject();
    // Outside renaming the field does not exist at all; it is not merely hidden. The name label is
    // the opposite: it stays and only its visibility changes.
    EXPECT_EQ(part(*view, "renameField"), nullptr);
    EXPECT_TRUE(part(*view, "clipCardName")->isVisible());

    // The draft is set before renaming is switched on, so the field already has its text when it
    // appears.
    root->setProperty("draft", QStringLiteral("Old name"));
    root->setProperty("renaming", true);
    settle(*view);
    QQuickItem *field = part(*view, "renameField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_FALSE(part(*view, "clipCardName")->isVisible());
    EXPECT_EQ(field->property("text").toString(), "Old name");
    EXPECT_EQ(field->property("placeholderText").toString(), "Clip name");
    ViewHarness::keepShot(*view, QStringLiteral("clip_card_renaming"));

    // Moves the cursor to the end and drops any selection. Without it the typed text could replace
    // the old name instead of extending it.
    QTest::keyClick(view.get(), Qt::Key_End);
    typeText(*view, QStringLiteral(" 2"));
    EXPECT_EQ(root->property("draft").toString(), "Old name 2");
    // Return only raises the commit. The host leaves renaming on, so the same field is still there
    // to take Escape next.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(root->property("commits").toInt(), 1);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(root->property("cancels").toInt(), 1);

    // Focus elsewhere: the field stays and nothing is raised.
    QQuickItem *elsewhere = ViewHarness::item(*view, QStringLiteral("elsewhere"));
    // Losing focus is neither a commit nor a cancel, so both counters must still be at one from
    // the keys above.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*elsewhere));
    settle(*view);
    EXPECT_TRUE(elsewhere->hasActiveFocus());
    EXPECT_NE(part(*view, "renameField"), nullptr);
    EXPECT_EQ(root->property("commits").toInt(), 1);
    EXPECT_EQ(root->property("cancels").toInt(), 1);

    root->setProperty("renaming", false);
    settle(*view);
    EXPECT_EQ(part(*view, "renameField"), nullptr);
    EXPECT_TRUE(part(*view, "clipCardName")->isVisible());
}

TEST_F(MacClipCardTest, TheMenuRaisesThePagesActionsAndRunsItsOwn)
{
    const Clip clip = addClip(QStringLiteral("Menu clip"));
    auto view = showCard(clip);
    QQuickItem *name = part(*view, "clipCardName");
    QTest::mouseClick(view.get(), Qt::RightButton, {}, centreOf(*name));
    settle(*view);
    // The order of the names in the loop is the expected order on screen. Each must be found
    // exactly once, and the loop after it compares the top edges of neighbours. Index 2 is
    // therefore the rename entry.
    QList<QQuickItem *> entries;
    for (const char *action : {"editor", "open", "rename", "favorite", "reveal", "copyClip", "copyPath", "trash"}) {
        const QList<QQuickItem *> found = namedItems(view->contentItem(), QStringLiteral("menu_") + QLatin1String(action));
        ASSERT_EQ(found.size(), 1) << action;
        entries << found.first();
    }
    for (qsizetype i = 1; i < entries.size(); ++i)
        EXPECT_LT(ViewHarness::rectOf(*entries[i - 1]).top(), ViewHarness::rectOf(*entries[i]).top());
    EXPECT_EQ(entries[2]->property("text").toString(), "Rename\u2026");
    ViewHarness::keepShot(*view, QStringLiteral("clip_card_menu"));

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*entries[2]));
    EXPECT_EQ(view->rootObject()->property("begins").toInt(), 1);

    // Choosing an entry closed the menu, so it is opened again and the editor entry is looked up
    // afresh instead of reusing the pointer from the first opening.
    QTest::mouseClick(view.get(), Qt::RightButton, {}, centreOf(*name));
    settle(*view);
    const QList<QQuickItem *> editor = namedItems(view->contentItem(), QStringLiteral("menu_editor"));
    ASSERT_EQ(editor.size(), 1);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*editor.first()));
    EXPECT_EQ(view->rootObject()->property("opens").toInt(), 1);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(MacClipCardTest, OutsideNamesStayPlainOnOneLine)
{
    // File names cannot hold "/": markup without closing tags.
    const QString markup = QStringLiteral("<b>bold<br> & <i>clip &amp;");
    const QString longName = QString(1000, u'x');
    struct Case
    {
        QString stem;
        QString shown;
        QString game;
    };
    // Covers markup, line breaks and extreme length, each in both the clip name and the game name.
    // Only the shown name is flattened: for "two\nlines" the label reads "two lines", while stem()
    // keeps the break because it is the real name. The long name stays whole in the text property,
    // and only its drawing has to fit.
    const Case cases[] {
        {markup, markup, QStringLiteral("<font color=red>Game</font>")},
        {QStringLiteral("two\nlines"), QStringLiteral("two lines"), QStringLiteral("a\u2028b")},
        {longName, longName, QString(1000, u'g')},
    };
    int shot = 0;
    for (const Case &c : cases) {
        const Clip clip = fakeClip(c.stem, 12);
        metadata().setGameName(c.game, clip.url);
        const auto model = makeModel(clip);
        EXPECT_EQ(model->stem(), c.stem);
        EXPECT_EQ(model->shownStem(), c.shown);
        EXPECT_EQ(model->thumbnailHelp(), QStringLiteral("Open ") + c.stem + QStringLiteral(" in Quick Editor"));

        auto view = showCard(clip);
        for (const char *name : {"clipCardName", "gameBadgeText", "clipCardInfo", "durationBadgeText"}) {
            QQuickItem *text = part(*view, name);
            ASSERT_NE(text, nullptr) << name;
            // Plain text has to be set on each label. Qt's automatic format would guess from the
            // content and could render a name such as the first case as rich text.
            EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText)) << name;
            // One line inside the card.
            EXPECT_LE(ViewHarness::rectOf(*text).right(), ViewHarness::rectOf(*card(*view)).right()) << name;
            // One line of the card's text is lower than 20 pixels, so a wrapped name or a break
            // that got through would exceed this.
            EXPECT_LT(text->height(), 20) << name;
        }
        EXPECT_EQ(part(*view, "clipCardName")->property("text").toString(), c.shown);
        ViewHarness::keepShot(*view, QStringLiteral("clip_card_outside_name_%1").arg(++shot));
        EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
    }
}

TEST_F(MacClipCardTest, ToolTipsShowOutsideNamesAsTheyStand)
{
    // A name that markup would turn into a picture and bold text.
    const QString hostile = QStringLiteral("<img src=\"poster.png\"><b>bold");
    const Clip clip = fakeClip(hostile, 12);
    auto view = showCard(clip);
    struct Case
    {
        const char *over;
        const char *tip;
        QString text;
    };
    const Case cases[] {
        {"thumbnailButton", "thumbnailToolTip", QStringLiteral("Open ") + hostile + QStringLiteral(" in Quick Editor")},
        {"clipCardName", "clipNameToolTip", hostile},
    };
    int shot = 0;
    for (const Case &c : cases) {
        // A tool tip is a popup, an object but not a visual item, so it is searched for among the
        // card's child objects and not with part().
        QObject *tip = card(*view)->findChild<QObject *>(QString::fromLatin1(c.tip));
        ASSERT_NE(tip, nullptr) << c.tip;
        QTest::mouseMove(view.get(), centreOf(*part(*view, c.over)));
        // The tip opens after a delay, so the test waits for it instead of checking at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("opened").toBool(); }, Bounds::hangMs)) << c.tip;
        EXPECT_EQ(tip->property("text").toString(), c.text) << c.tip;
        auto *content = tip->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->property("textFormat").toInt(), int(Qt::PlainText)) << c.tip;
        EXPECT_EQ(content->property("text").toString(), c.text) << c.tip;
        // Drawn as typed: the text is as wide as its characters, not a bold word.
        EXPECT_GT(content->property("contentWidth").toReal(), 4.0 * c.text.size()) << c.tip;
        ViewHarness::keepShot(*view, QStringLiteral("clip_card_hostile_tool_tip_%1").arg(++shot));
        // Right of the card, which ends at x 340. The tip must be gone before the next case, so
        // that the two cannot overlap in the pictures or the checks.
        QTest::mouseMove(view.get(), {350, 430});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tip->property("visible").toBool(); }, Bounds::hangMs)) << c.tip;
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(MacClipCardTest, ANameWithDirectionControlsIsShownIsolated)
{
    // U+202E turns the direction of what follows, so this name would be drawn as "evilpng"
    // although its characters spell something else.
    const QString spoof = QStringLiteral("evil\u202Egnp");
    const Clip clip = fakeClip(spoof, 12);
    // The override is removed and the rest is wrapped in U+2068 and U+2069, which isolate it. The
    // name then cannot change the direction of the text around it, such as the sentence in the
    // tool tip.
    const QString shown = QChar(0x2068) + QStringLiteral("evilgnp") + QChar(0x2069);
    const auto model = makeModel(clip);
    EXPECT_EQ(model->stem(), spoof) << "renaming starts from the real name";
    EXPECT_EQ(model->shownStem(), shown);
    EXPECT_EQ(model->thumbnailHelp(), QStringLiteral("Open ") + shown + QStringLiteral(" in Quick Editor"));
    EXPECT_EQ(clip.fileName(), spoof + QStringLiteral(".mp4")) << "the file keeps its name";

    auto view = showCard(clip);
    EXPECT_EQ(part(*view, "clipCardName")->property("text").toString(), shown);
    ViewHarness::keepShot(*view, QStringLiteral("clip_card_direction_controls"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

} // namespace
