/*
 * Exercises the folder chooser from its window down to the browser model behind it. Dialogs are
 * opened through the service; the tests wait for the window and its rows, then click, type or
 * press keys, and compare the model's state with the answer given to the callback. One rule
 * decides that answer: a picked subfolder wins, and with none picked it is the folder shown. Rows
 * may load after the window appears and are waited for, while answers are checked right after the
 * event that ends the dialog. Start folders are also checked on the browser alone.
 */
#include "tests/dialogs/dialog_test_support.h"

#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

using namespace DialogTests;

class FolderDialogTest : public DialogTest
{
};

TEST_F(FolderDialogTest, FolderDialogOpensInAWindowOfItsOwnAndAnswersTheChosenFolder)
{
    // The desktop shortcut's chooser: the desktop folder, its own title and
    // accept label.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Gives the chooser a row to click. mkpath() also succeeds when the folder is already there,
    // so the test can be repeated in the same session.
    ASSERT_TRUE(QDir().mkpath(desktop + QStringLiteral("/Games")));
    std::optional<std::optional<QUrl>> answer;
    service.showFolderDialog({.title = QStringLiteral("Create Ombrix shortcut"),
                                 .acceptLabel = QStringLiteral("Create shortcut"),
                                 .startFolder = QUrl::fromLocalFile(desktop)},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    // Both hold as soon as the show call returns, before the window is waited for, and a folder
    // dialog counts as a file dialog here. They turn false again once the dialog is answered.
    EXPECT_TRUE(service.fileDialogOpen());
    EXPECT_TRUE(service.sheetAttachedTo(&parent));

    QQuickView &window = shownDialog();
    EXPECT_NE(&window, &parent);
    EXPECT_TRUE(window.isVisible());
    // Asked of the X server and not of Qt, so this tests what a window manager would see: a
    // top-level window that names the parent as the one it belongs to.
    EXPECT_TRUE(isTopLevelOnServer(window));
    EXPECT_EQ(transientFor(window), xcb_window_t(parent.winId()));
    // The dialog fills its own window, and nothing was drawn in the parent.
    QQuickItem *view = window.rootObject();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->width(), window.width());
    EXPECT_EQ(view->height(), window.height());
    EXPECT_EQ(popupIn(parent), nullptr);
    EXPECT_TRUE(parent.contentItem()->childItems().isEmpty());
    EXPECT_GE(window.width(), 600);
    EXPECT_GE(window.height(), 400);

    EXPECT_NE(itemWithText(window, QStringLiteral("Create Ombrix shortcut")), nullptr);
    QQuickItem *accept = itemWithText(window, QStringLiteral("Create shortcut"));
    ASSERT_NE(accept, nullptr);
    QQuickItem *games = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (games = itemWithText(window, QStringLiteral("Games"))) != nullptr; }, windowWait));
    saveShot(window, QStringLiteral("dialog-folder"));

    // Without this click the accept button would answer the desktop folder itself instead of
    // Games.
    click(window, *games);
    click(window, *accept);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QUrl::fromLocalFile(desktop + QStringLiteral("/Games")));
    // Checked without a wait: by the time the click has been handled, the service must no longer
    // count the dialog as open.
    EXPECT_FALSE(service.anyOpen());
    EXPECT_FALSE(service.fileDialogOpen());
    EXPECT_FALSE(service.sheetAttachedTo(&parent));
}

// The folder dialog ---------------------------------------------------------------

QQuickItem *folderRow(QQuickView &window, const QString &name)
{
    // Matches on the row's object name as well as its text, because the same name may also appear
    // elsewhere in the window, such as in a path. The result is null until the row exists, which
    // lets callers use it as a wait condition; they look a row up anew after the folder shown
    // changes.
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == QLatin1String("folderDialogRow") && item->isVisible() && item->property("text").toString() == name)
            return item;
    }
    return nullptr;
}

TEST_F(FolderDialogTest, TheFolderDialogChoosesTheFolderItShows)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Two levels, so that the double click further down leads into a folder with a row of its own
    // to wait for.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Games/Inner")));
    const QUrl shown = QUrl::fromLocalFile(folder.path());
    const QUrl games = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games")));

    // Each round opens a new dialog. The first must be gone by the second round, since
    // shownDialog() expects a single dialog to be up.
    for (const bool byReturn : {false, true}) {
        SCOPED_TRACE(byReturn ? "Return" : "the button");
        std::optional<std::optional<QUrl>> answer;
        FolderDialogModel *request = service.showFolderDialog({.title = QStringLiteral("Choose where Ombrix should save clips."),
                                                                  .acceptLabel = QStringLiteral("Choose"),
                                                                  .startFolder = shown},
            &parent, [&](std::optional<QUrl> url) { answer = url; });
        ASSERT_NE(request->folders(), nullptr);
        EXPECT_EQ(request->folders()->folder(), shown);
        // No pick gives an empty selectedFolder(), and chosenFolder() then falls back to the
        // folder shown. After the click on Games further down, both return Games.
        EXPECT_TRUE(request->folders()->selectedFolder().isEmpty());
        EXPECT_EQ(request->folders()->chosenFolder(), shown);
        QQuickView &window = shownDialog();
        // Return goes to the window's focus, so the window has to be active before a key is sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
        ASSERT_TRUE(QTest::qWaitFor([&] { return folderRow(window, QStringLiteral("Games")) != nullptr; }, windowWait));
        QQuickItem *accept = itemNamed(window, QStringLiteral("folderDialogAccept"));
        ASSERT_NE(accept, nullptr);
        EXPECT_TRUE(accept->isEnabled()) << "nothing picked: the folder shown is chosen";
        EXPECT_EQ(accept->property("text").toString(), QStringLiteral("Choose"));
        EXPECT_FALSE(folderRow(window, QStringLiteral("Games"))->property("highlighted").toBool());
        if (!byReturn)
            saveShot(window, QStringLiteral("dialog-folder-nothing-picked"));
        if (byReturn)
            QTest::keyClick(&window, Qt::Key_Return);
        else
            click(window, *accept);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, shown);
    }

    // A click picks a subfolder, a double click shows it, Up goes back;
    // showing another folder drops the pick.
    std::optional<std::optional<QUrl>> answer;
    FolderDialogModel *request = service.showFolderDialog({.startFolder = shown}, &parent, [&](std::optional<QUrl> url) { answer = url; });
    // Reached through the dialog's model, so it is used just until Escape ends the dialog below.
    FolderBrowserModel &folders = *request->folders();
    QQuickView &window = shownDialog();
    QQuickItem *row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = folderRow(window, QStringLiteral("Games"))) != nullptr; }, windowWait));
    click(window, *row);
    EXPECT_EQ(folders.selectedFolder(), games);
    EXPECT_EQ(folders.chosenFolder(), games);
    EXPECT_TRUE(row->property("highlighted").toBool());
    // Games is already picked by the click before, so a double click starts from a picked row. It
    // has to enter the folder and clear the pick, or chosenFolder() would still depend on the old
    // row.
    QTest::mouseDClick(&window, Qt::LeftButton, {}, row->mapToScene(row->boundingRect().center()).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders.folder() == games; }, windowWait));
    EXPECT_TRUE(folders.selectedFolder().isEmpty());
    EXPECT_EQ(itemNamed(window, QStringLiteral("folderDialogFolder"))->property("text").toString(), games.toLocalFile());
    ASSERT_TRUE(QTest::qWaitFor([&] { return folderRow(window, QStringLiteral("Inner")) != nullptr; }, windowWait));
    // The browser now shows Games, and this URL is its parent. A folder that is not a row of the
    // list is refused without a message, and the pick stays empty.
    folders.select(shown); // not inside the folder shown
    EXPECT_TRUE(folders.selectedFolder().isEmpty());
    click(window, *itemNamed(window, QStringLiteral("folderDialogUp")));
    EXPECT_EQ(folders.folder(), shown);
    // A folder that does not exist cannot be entered once the browser is open. This differs from
    // the start folder, where the nearest existing one is shown instead.
    folders.enter(QUrl::fromLocalFile(folder.filePath(QStringLiteral("nothing-here"))));
    EXPECT_EQ(folders.folder(), shown);
    // With no name being typed, Escape cancels the dialog. The callback still runs, so the outer
    // optional is filled and the inner one is empty.
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
}

TEST(FolderBrowserModelStart, AFolderThatIsNotThereShowsItsNearestFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("file.txt")), "x"));
    const QUrl shown = QUrl::fromLocalFile(folder.path());
    // Neither level exists, so the browser climbs twice: from "deeper" to "missing", then to the
    // temporary folder. The file below needs a single step, to the folder that holds it.
    EXPECT_EQ(FolderBrowserModel(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing/deeper")))).folder(), shown);
    EXPECT_EQ(FolderBrowserModel(QUrl::fromLocalFile(folder.filePath(QStringLiteral("file.txt")))).folder(), shown);
    // An empty URL has no path to climb, so the home folder is the default.
    EXPECT_EQ(FolderBrowserModel(QUrl()).folder(), QUrl::fromLocalFile(QDir::homePath()));
    const FolderBrowserModel top(QUrl::fromLocalFile(QStringLiteral("/")));
    EXPECT_EQ(top.folder(), QUrl::fromLocalFile(QStringLiteral("/")));
    EXPECT_TRUE(top.parentFolder().isEmpty());
}

TEST_F(FolderDialogTest, TheFolderDialogMakesANewFolderWhereItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Games")));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("notes.txt")), "x"));
    // The first argument is the target, which does not exist, and the second is the link. Qt's
    // exists() follows links and reports false for such a one, so the name must be found taken in
    // another way.
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("nowhere")), folder.filePath(QStringLiteral("dangling"))));
    std::optional<std::optional<QUrl>> answer;
    FolderDialogModel *request = service.showFolderDialog({.title = QStringLiteral("Choose where Ombrix should save clips."),
                                                              .acceptLabel = QStringLiteral("Choose"),
                                                              .startFolder = QUrl::fromLocalFile(folder.path())},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    FolderBrowserModel &folders = *request->folders();
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    QQuickItem *newFolder = itemNamed(window, QStringLiteral("folderDialogNewFolder"));
    QQuickItem *field = itemNamed(window, QStringLiteral("folderDialogName"));
    QQuickItem *error = itemNamed(window, QStringLiteral("folderDialogError"));
    ASSERT_TRUE(newFolder && field && error);
    EXPECT_EQ(newFolder->property("text").toString(), QStringLiteral("New Folder"));
    EXPECT_FALSE(field->isVisible());

    click(window, *newFolder);
    EXPECT_TRUE(folders.isNaming());
    // typeText() sends its keys to the focused item, so a visible field is not enough; it must
    // have the focus as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->isVisible() && field->hasActiveFocus(); }, windowWait));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Folder name"));

    // QDir::System is needed for the broken link to be listed. Without it, replacing "dangling"
    // would go unnoticed in the comparison after the loop.
    const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // One name for each way to be refused: a separator, a folder, a file and a broken link that
    // already have the name, and a reserved name. The message has to tell the user which rule was
    // broken and, for a taken name, repeat it.
    const struct
    {
        QString name;
        QString error;
    } refused[] = {
        {QStringLiteral("a/b"), QStringLiteral("A folder name can't contain “/”.")},
        {QStringLiteral("Games"), QStringLiteral("“Games” already exists here. Choose another name.")},
        {QStringLiteral("notes.txt"), QStringLiteral("“notes.txt” already exists here. Choose another name.")},
        {QStringLiteral("dangling"), QStringLiteral("“dangling” already exists here. Choose another name.")},
        {QStringLiteral(".."), QStringLiteral("A folder can't be named “.” or “..”.")},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name.toStdString());
        // A refused name stays in the field to be mended, so it is cleared first; otherwise
        // "Games" would be typed onto the "a/b" left from the round before.
        field->setProperty("text", QString());
        typeText(window, r.name);
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_EQ(folders.newFolderError(), r.error);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->property("text").toString(), r.error);
        EXPECT_TRUE(folders.isNaming()) << "the name can be mended";
        // Return accepts the dialog when no name is being typed, as the test above shows. Here it
        // must go to the name field and leave the dialog unanswered.
        EXPECT_FALSE(answer.has_value());
    }
    saveShot(window, QStringLiteral("dialog-folder-name-refused"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before) << "nothing made or replaced";
    // The listings compare names alone; this also rules out that the file was replaced by a folder
    // with the same name.
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("notes.txt"))).isFile());

    // Escape puts the name away first, and the dialog stays.
    QTest::keyClick(&window, Qt::Key_Escape);
    // The first Escape ends the naming and clears the error. With the naming over, another Escape
    // would cancel the dialog.
    EXPECT_FALSE(folders.isNaming());
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(folders.newFolderError().isEmpty());
    EXPECT_FALSE(answer.has_value());

    click(window, *newFolder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, windowWait));
    EXPECT_EQ(field->property("text").toString(), QString()) << "a new name starts empty";
    typeText(window, QStringLiteral("Clips 2026"));
    saveShot(window, QStringLiteral("dialog-folder-naming"));
    QTest::keyClick(&window, Qt::Key_Return);
    const QUrl made = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Clips 2026")));
    // The folder is there as soon as the key has been handled, and it becomes the pick. Its row
    // may follow later, which is why the row is waited for and these checks are not.
    EXPECT_TRUE(QFileInfo(made.toLocalFile()).isDir());
    EXPECT_FALSE(folders.isNaming());
    EXPECT_EQ(folders.selectedFolder(), made);
    EXPECT_FALSE(answer.has_value()) << "making a folder chooses nothing yet";
    QQuickItem *row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = folderRow(window, QStringLiteral("Clips 2026"))) != nullptr; }, windowWait));
    EXPECT_TRUE(row->property("highlighted").toBool());
    saveShot(window, QStringLiteral("dialog-folder-made"));
    // Answers the new folder because making it also picked it; without that pick the answer would
    // be the folder shown.
    click(window, *itemNamed(window, QStringLiteral("folderDialogAccept")));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, made);
}

// The Desktop shortcut's chooser: its texts, in the Desktop folder the
// user's folders name.
TEST_F(FolderDialogTest, TheDesktopShortcutChooserShowsItsMessageAndOpensInTheDesktopFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.filePath(QStringLiteral(".config"));
    // The first case puts another key before the desktop's and needs $HOME replaced, giving
    // Schreibtisch below the temporary home. The second is an absolute path with a space in it.
    // The third has no file and falls back to Desktop below the home folder.
    const struct
    {
        const char *what;
        QByteArray userDirs; // empty: no file
        QString desktop;
    } cases[] = {
        {"below the home folder", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
            home.filePath(QStringLiteral("Schreibtisch"))},
        {"anywhere", "XDG_DESKTOP_DIR=\"" + home.filePath(QStringLiteral("elsewhere/Desk top")).toUtf8() + "\"\n",
            home.filePath(QStringLiteral("elsewhere/Desk top"))},
        {"no user folders", {}, home.filePath(QStringLiteral("Desktop"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one round and has to be in place before the chooser asks for the desktop
        // folder. HOME serves the $HOME in the file and the fallback; XDG_CONFIG_HOME says where
        // the file is looked for.
        const ScopedEnvironment environment {{"HOME", home.path().toUtf8()}, {"XDG_CONFIG_HOME", config.toUtf8()}};
        // Removes the file of the round before, or the third case would still read the second
        // one's path. In the first round there is nothing to remove, so the result is not checked.
        QFile::remove(config + QStringLiteral("/user-dirs.dirs"));
        if (!c.userDirs.isEmpty()) {
            ASSERT_TRUE(writeTestFile(config + QStringLiteral("/user-dirs.dirs"), c.userDirs));
        }
        // Makes the desktop folder along with a row to show in it. If it were missing, the browser
        // would open at the nearest existing folder and the comparisons with c.desktop would fail.
        ASSERT_TRUE(QDir().mkpath(c.desktop + QStringLiteral("/Games")));

        std::optional<std::optional<QUrl>> answer;
        // The chooser is a callable that is given the texts, the start folder and a callback, but
        // no parent; hence the null parentWindow() expected below.
        service.folderChooser()(ApplicationIconController::desktopFolderChoice(), [&](std::optional<QUrl> url) { answer = url; });
        ASSERT_EQ(service.openDialogs().size(), 1);
        FolderDialogModel *request = service.openDialogs().first()->model<FolderDialogModel>();
        ASSERT_NE(request, nullptr) << "a folder dialog";
        EXPECT_EQ(service.openDialogs().first()->parentWindow(), nullptr);
        EXPECT_EQ(request->title(), QStringLiteral("Create Ombrix shortcut"));
        EXPECT_EQ(request->message(), QStringLiteral("Choose Desktop to keep a shortcut in sync with your theme."));
        EXPECT_EQ(request->acceptLabel(), QStringLiteral("Create shortcut"));
        EXPECT_EQ(request->startFolder(), QUrl::fromLocalFile(c.desktop));
        EXPECT_EQ(request->folders()->folder(), QUrl::fromLocalFile(c.desktop));

        QQuickView &window = shownDialog();
        EXPECT_EQ(window.title(), QStringLiteral("Create Ombrix shortcut"));
        const struct
        {
            const char *item;
            QString text;
        } shown[] = {
            {"folderDialogTitle", QStringLiteral("Create Ombrix shortcut")},
            {"folderDialogMessage", QStringLiteral("Choose Desktop to keep a shortcut in sync with your theme.")},
            {"folderDialogAccept", QStringLiteral("Create shortcut")},
            {"folderDialogFolder", c.desktop},
        };
        for (const auto &item : shown) {
            QQuickItem *found = itemNamed(window, QString::fromLatin1(item.item));
            ASSERT_NE(found, nullptr) << item.item;
            EXPECT_TRUE(found->isVisible()) << item.item;
            EXPECT_EQ(found->property("text").toString(), item.text) << item.item;
            // An item can be visible and hold the right text while the layout gives it no height,
            // and then nobody could read it.
            EXPECT_GT(found->height(), 0) << item.item;
        }
        // Plain text keeps characters that look like markup as written.
        EXPECT_EQ(itemNamed(window, QStringLiteral("folderDialogMessage"))->property("textFormat").toInt(), 0); // Text.PlainText
        // Just the first case waits for the row and saves a picture, known by the key its file
        // starts with, so later rounds do not write over that picture.
        if (c.userDirs.startsWith("XDG_DOCUMENTS")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return folderRow(window, QStringLiteral("Games")) != nullptr; }, windowWait));
            saveShot(window, QStringLiteral("dialog-desktop-shortcut-chooser"));
        }
        // No row was clicked, so the answer is the desktop folder itself and not the Games folder
        // inside it.
        click(window, *itemNamed(window, QStringLiteral("folderDialogAccept")));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, QUrl::fromLocalFile(c.desktop));
    }
}

} // namespace
