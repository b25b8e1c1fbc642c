/*
 * Checks the dialog that opens several files and the browser model that fills its list. Dialog
 * tests go through the service, then use either the window or the dialog's model; the listing
 * tests use the browser model alone and need no window. A listing starts when a folder is entered
 * and ends with a signal, so rows are read after a wait. Picks are kept as URLs in the dialog's
 * model, and accepting turns them into the answer.
 */
#include "tests/dialogs/dialog_test_support.h"

#include "Kelvane/app/game_icon_provider.h"
#include "tests/support/bounds.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

using namespace DialogTests;

// Adds nothing to DialogTest; it gives these tests a suite name of their own.
class FilesDialogTest : public DialogTest
{
};

TEST_F(FilesDialogTest, OpenFilesDialogAnswersEveryFileChosen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Beta sorts between the two files clicked below, so a selection that took the whole run
    // instead of single files would show up in the answer.
    for (const char *name : {"Alpha.desktop", "Beta.desktop", "Gamma.desktop"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    std::optional<QList<QUrl>> answer;
    FilesDialogModel *request = service.showFilesDialog(
        {.title = QStringLiteral("Choose games"), .acceptLabel = QStringLiteral("Add"), .startFolder = QUrl::fromLocalFile(folder.path())},
        &parent, [&](const QList<QUrl> &urls) { answer = urls; });
    // value(0) gives a null pointer for an empty list, where first() would assert.
    EXPECT_EQ(service.hostOf(request), service.openDialogs().value(0));
    QQuickView &window = shownDialog();
    QQuickItem *alpha = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alpha = itemWithText(window, QStringLiteral("Alpha.desktop"))) != nullptr; }, windowWait));
    QQuickItem *gamma = itemWithText(window, QStringLiteral("Gamma.desktop"));
    ASSERT_NE(gamma, nullptr);
    click(window, *alpha);
    // click() takes no modifier, so this one is sent by hand to the item's centre, mapped to the
    // scene coordinates that window events use. Without Ctrl the click would replace Alpha instead
    // of adding Gamma.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::ControlModifier, gamma->mapToScene(gamma->boundingRect().center()).toPoint());
    saveShot(window, QStringLiteral("dialog-open-files"));
    QQuickItem *accept = itemWithText(window, QStringLiteral("Add"));
    ASSERT_NE(accept, nullptr);
    click(window, *accept);
    ASSERT_TRUE(answer.has_value());
    // The lists are compared in order: Alpha comes before Gamma, and Beta is absent.
    EXPECT_EQ(*answer,
        QList<QUrl>({QUrl::fromLocalFile(folder.filePath("Alpha.desktop")), QUrl::fromLocalFile(folder.filePath("Gamma.desktop"))}));
}

TEST_F(FilesDialogTest, OpenFilesDialogsTakeEveryFileAndPickFiles)
{
    // The empty URL in the middle has to be dropped: three go in, and /a.desktop and /b.desktop
    // come out in the same order.
    const QList<QUrl> three {QUrl::fromLocalFile("/a.desktop"), QUrl(), QUrl::fromLocalFile("/b.desktop")};
    std::optional<QList<QUrl>> several;
    service.showFilesDialog({.title = QStringLiteral("Several")}, &parent, [&](const QList<QUrl> &urls) { several = urls; })
        ->acceptAll(three);
    ASSERT_TRUE(several.has_value());
    EXPECT_EQ(*several, QList<QUrl>({QUrl::fromLocalFile("/a.desktop"), QUrl::fromLocalFile("/b.desktop")}));

    // Picks: a click takes one file, Ctrl adds or removes one, Shift takes
    // the run from the last click; other kinds pick nothing.
    static_assert(TakesPicks<FilesDialogModel> && !TakesPicks<FolderDialogModel> && !TakesPicks<SaveDialogModel>);
    // Stands for the rows in the order shown. A Shift pick needs it to know what lies between two
    // files; the other picks below pass an empty list.
    const QList<QUrl> order {QUrl::fromLocalFile("/1"), QUrl::fromLocalFile("/2"), QUrl::fromLocalFile("/3"), QUrl::fromLocalFile("/4")};
    FilesDialogModel *picking = service.showFilesDialog({.title = QStringLiteral("Picks")}, &parent);
    picking->pick(order[1], false, false, {});
    // Ctrl adds to the pick: /2 from the plain click, then /4.
    picking->pick(order[3], true, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[1], order[3]}));
    // Ctrl on a file already picked removes it, which leaves /4. The removed /2 still becomes the
    // start of the next Shift run.
    picking->pick(order[1], true, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[3]}));
    // The run goes backwards from /2 to /1 and is returned in row order. It replaces the pick, so
    // /4 is gone; a run counted from /4 would have held all four files.
    picking->pick(order[0], false, true, order);
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[0], order[1]})) << "from the last toggled file";
    picking->pick(order[2], false, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[2]}));
    std::optional<QList<QUrl>> picked;
    // Connected before acceptPicked(), because the signal is sent during that call and the result
    // is compared right after it.
    QObject::connect(picking, &FilesDialogModel::finished, [&] { picked = picking->selectedUrls(); });
    picking->acceptPicked();
    EXPECT_EQ(picked, QList<QUrl>({order[2]}));

    // Cancelling still runs the callback, with an empty list. The optional tells that apart from a
    // callback that did not run.
    std::optional<QList<QUrl>> none;
    service.showFilesDialog({.title = QStringLiteral("None")}, &parent, [&](const QList<QUrl> &urls) { none = urls; })->cancel();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

// As a file manager shows them: an application by its name (and icon),
// never by the name of its file; folders first, then files, as file
// browsers order names.
TEST(FilesBrowserModelList, ApplicationsAreListedByTheirNamesAndOtherFilesByTheirOwn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Puts the group header in front, so each call below gives just the keys that matter to its
    // case, and returns whether the file was written.
    const auto entry = [&](const char *file, const QString &text) {
        return writeTestFile(folder.filePath(QString::fromLatin1(file)), ("[Desktop Entry]\n" + text).toUtf8());
    };
    // The file's name would sort last and the application's name sorts first among the files, so
    // the expected order shows which of the two is used for sorting.
    ASSERT_TRUE(entry("zeta.desktop", QStringLiteral("Type=Application\nName=Alpha Zeta\nExec=zeta\nIcon=zeta-game\n")));
    // Together with App 9 this checks that digits are compared as numbers: 9 comes before 10,
    // while a comparison by character would put "App 10" first.
    ASSERT_TRUE(entry("game-10.desktop", QStringLiteral("Type=Application\nName=App 10\nExec=app\nIcon=/opt/app/icon 10.png\n")));
    ASSERT_TRUE(entry("game-9.desktop", QStringLiteral("Type=Application\nName=App 9\nExec=app\n")));
    // A name on two lines, and one that tries markup: shown on one line, as written.
    ASSERT_TRUE(entry("b.desktop", QStringLiteral("Type=Application\nName=Bright\\nLights <b>X</b>\nExec=b\n")));
    // Not applications: by the file's name.
    ASSERT_TRUE(entry("link.desktop", QStringLiteral("Type=Link\nName=A Link\nURL=https://example.org\n")));
    // The explicit length of 16 counts the 15 visible characters and the NUL after them; without
    // it the array would end before the NUL.
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("broken.desktop")), QByteArray("no entry at all\0", 16)));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("notes.txt")), "x"));
    // A proper application that also matches the filter, so its absence from the list is due to
    // the leading dot alone. It stays out of the unfiltered listing too, which has nine rows
    // against eight.
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral(".hidden.desktop")), "[Desktop Entry]\nType=Application\nName=Hidden\n"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("More games"))));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("extra"))));

    // The pattern is in upper case and the files' endings are in lower case, so this also checks
    // that the filter ignores case. Folders are listed though they do not match it.
    const QList<FilesBrowserModel::Entry> listed = FilesBrowserModel::list(folder.path(), {QStringLiteral("*.DESKTOP")});
    QStringList names;
    QStringList files;
    for (const FilesBrowserModel::Entry &e : listed) {
        names << e.name;
        files << e.fileName;
        EXPECT_EQ(e.url, QUrl::fromLocalFile(folder.filePath(e.fileName)));
    }
    // Case is ignored in the order: "extra" comes before "More games", though a capital M has a
    // lower character code than a small e.
    EXPECT_EQ(names,
        (QStringList {"extra", "More games", "Alpha Zeta", "App 9", "App 10", "Bright Lights <b>X</b>", "broken.desktop", "link.desktop"}));
    EXPECT_EQ(files,
        (QStringList {
            "extra", "More games", "zeta.desktop", "game-9.desktop", "game-10.desktop", "b.desktop", "broken.desktop", "link.desktop"}));
    // An application's icon is the one its entry names, drawn by the icon
    // provider as the Share chooser draws its entries'; none names the
    // generic program icon.
    const QHash<QString, QString> iconValues {{"zeta.desktop", "zeta-game"}, {"game-10.desktop", "/opt/app/icon 10.png"},
        {"game-9.desktop", QString()}, {"b.desktop", QString()}};
    for (const FilesBrowserModel::Entry &e : listed) {
        SCOPED_TRACE(e.fileName.toStdString());
        // This works because no application made above is named like its own file. Folders, the
        // link and the broken entry keep their file names and so count as no application.
        const bool application = e.name != e.fileName;
        EXPECT_EQ(application, iconValues.contains(e.fileName));
        EXPECT_EQ(e.isFolder, e.fileName == u"extra" || e.fileName == u"More games");
        EXPECT_EQ(e.icon.isEmpty(), !application);
        if (application) {
            EXPECT_EQ(e.icon, GameIconProvider::namedIcon(iconValues.value(e.fileName)));
        }
    }

    // No filter: every visible file.
    EXPECT_EQ(FilesBrowserModel::list(folder.path(), {}).size(), listed.size() + 1) << "notes.txt too";
}

// The model reads the folder off the main thread and follows the folder shown.
TEST(FilesBrowserModelList, TheModelListsTheFolderShownAndDropsAnOlderListing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // No earlier step makes the Games folder, so this write is relied on to create it.
    ASSERT_TRUE(writeTestFile(
        folder.filePath(QStringLiteral("Games/racer.desktop")), "[Desktop Entry]\nType=Application\nName=Racer\nExec=racer\n"));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("top.desktop")), "[Desktop Entry]\nType=Application\nName=Top\nExec=top\n"));
    // A start that is a file shows its folder.
    FilesBrowserModel model(QUrl::fromLocalFile(folder.filePath(QStringLiteral("top.desktop"))), {QStringLiteral("*.desktop")});
    // The constructor has already begun the first listing. Its signal has to arrive later, during
    // the wait, for the spy attached here to count it.
    QSignalSpy listed(&model, &FilesBrowserModel::listed);
    EXPECT_EQ(model.folder(), QUrl::fromLocalFile(folder.path()));
    EXPECT_TRUE(model.isListing());
    ASSERT_TRUE(listed.wait(Bounds::hangMs));
    EXPECT_FALSE(model.isListing());
    // The two rows are the Games folder and top.desktop, folder first. files() leaves the folder
    // out and so holds one URL.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), FilesBrowserModel::nameRole).toString(), QStringLiteral("Games"));
    EXPECT_TRUE(model.data(model.index(0), FilesBrowserModel::isFolderRole).toBool());
    EXPECT_EQ(model.data(model.index(1), FilesBrowserModel::nameRole).toString(), QStringLiteral("Top"));
    EXPECT_EQ(model.files(), QList<QUrl> {QUrl::fromLocalFile(folder.filePath(QStringLiteral("top.desktop")))});

    // Two folders in a row: only the last one's rows arrive.
    model.enter(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games"))));
    // The three moves follow each other without the event loop running between them, so the first
    // two listings are out of date before their results can be delivered.
    model.goUp();
    model.enter(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isListing(); }, Bounds::hangMs));
    EXPECT_EQ(model.folder(), QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games"))));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), FilesBrowserModel::nameRole).toString(), QStringLiteral("Racer"));
    // One signal came from the first wait and one from the last enter(). Had the dropped listings
    // been delivered too, the count would be four.
    EXPECT_EQ(listed.size(), 2) << "the superseded listings never showed";
    EXPECT_EQ(model.parentFolder(), QUrl::fromLocalFile(folder.path()));
    // A file is no folder to enter.
    model.enter(QUrl::fromLocalFile(folder.filePath(QStringLiteral("top.desktop"))));
    // Entering a file is ignored: the folder stays as it was and no new listing begins.
    EXPECT_EQ(model.folder(), QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games"))));
    EXPECT_FALSE(model.isListing());
}

// The dialog lists through its browser: the folder asked for with the
// first filter's files, else the top folder.
TEST_F(FilesDialogTest, TheDialogListsItsStartFolderWithItsFirstFilter)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The contents do not matter here, since files() is compared by URL. b.txt matches the second
    // filter, so its absence shows that the first one alone is applied.
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("a.desktop")), "x"));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("b.txt")), "x"));
    FilesDialogModel *dialog
        = service.showFilesDialog({.title = QStringLiteral("Choose"),
                                      .startFolder = QUrl::fromLocalFile(folder.path()),
                                      .nameFilters = {QStringLiteral("Applications (*.desktop)"), QStringLiteral("Text (*.txt)")}},
            &parent);
    FilesBrowserModel *files = dialog->files();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->folder(), QUrl::fromLocalFile(folder.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !files->isListing(); }, windowWait));
    EXPECT_EQ(files->files(), QList<QUrl> {QUrl::fromLocalFile(folder.filePath(QStringLiteral("a.desktop")))});
    dialog->cancel();

    // With no start folder the browser opens at the root, and an empty parent folder says there is
    // nothing above it. The folder chooser differs: its browser opens in the home folder when
    // given an empty URL.
    FilesDialogModel *top = service.showFilesDialog({.title = QStringLiteral("Anywhere")}, &parent);
    EXPECT_EQ(top->files()->folder(), QUrl::fromLocalFile(QStringLiteral("/")));
    EXPECT_TRUE(top->files()->parentFolder().isEmpty());
    top->cancel();
}

// A Debian game's own desktop entry, as the system installed it: the
// dialog shows the game's name and icon.
TEST_F(FilesDialogTest, TheOpenFilesDialogShowsAnInstalledGameByItsNameAndIcon)
{
    const QString installed = QStringLiteral("/usr/share/applications/chromium-bsu.desktop");
    if (!QFileInfo::exists(installed))
        GTEST_SKIP() << "chromium-bsu is not installed (scripts/install-deps installs it)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Copying the entry into a fresh folder limits the list to two known rows, whatever else the
    // system has installed.
    ASSERT_TRUE(QFile::copy(installed, folder.filePath(QStringLiteral("chromium-bsu.desktop"))));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("other.desktop")), "not an entry"));
    // The engine takes ownership of the provider. It is registered before the dialog is made, so
    // the icon URLs can be resolved as soon as the rows ask for them.
    engine.addImageProvider(QLatin1String(GameIconProvider::name), new GameIconProvider());

    std::optional<QList<QUrl>> answer;
    FilesDialogModel *dialog = service.showFilesDialog({.title = QStringLiteral("Choose the games Ombrix should watch for."),
                                                           .acceptLabel = QStringLiteral("Add"),
                                                           .startFolder = QUrl::fromLocalFile(folder.path()),
                                                           .nameFilters = {QStringLiteral("Applications (*.desktop)")}},
        &parent, [&](const QList<QUrl> &urls) { answer = urls; });
    ASSERT_NE(dialog->files(), nullptr);
    QQuickView &window = shownDialog();
    QQuickItem *game = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (game = itemWithText(window, QStringLiteral("Chromium B.S.U."))) != nullptr; }, windowWait));
    EXPECT_EQ(itemWithText(window, QStringLiteral("chromium-bsu.desktop")), nullptr) << "never the file's name";
    EXPECT_NE(itemWithText(window, QStringLiteral("other.desktop")), nullptr) << "a file that is no application keeps its name";
    // The row's icon is the game's, drawn: not an empty picture.
    QList<QQuickItem *> icons;
    // The count of one below holds only if other.desktop's row shows no icon, as it is no
    // application.
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == u"filesDialogIcon" && item->isVisible())
            icons << item;
    }
    ASSERT_EQ(icons.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return icons.front()->property("status").toInt() == 1; }, windowWait)); // Image.Ready
    // Grabbed once the image is ready, since an earlier picture could miss the icon. The scene
    // rectangle is then used directly as pixel positions, which holds while one scene unit is one
    // pixel.
    const QImage shot = window.grabWindow();
    const QRect iconRect = icons.front()->mapRectToScene(icons.front()->boundingRect()).toRect();
    int drawn = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=.
    // Each pixel is compared with one two pixels left of the icon, taken as the row's background.
    for (int y = iconRect.top(); y <= iconRect.bottom(); ++y) {
        for (int x = iconRect.left(); x <= iconRect.right(); ++x)
            drawn += shot.pixelColor(x, y) != shot.pixelColor(iconRect.left() - 2, iconRect.top()) ? 1 : 0;
    }
    // More than an eighth of the area must differ from the background: for a 32 by 32 icon that is
    // 1024 / 8 = 128, so at least 129 pixels.
    EXPECT_GT(drawn, iconRect.width() * iconRect.height() / 8) << "the icon draws something";
    click(window, *game);
    saveShot(window, QStringLiteral("dialog-open-files-applications"));
    // The row was found by the application's name, but the answer has to be the URL of its file.
    click(window, *itemWithText(window, QStringLiteral("Add")));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QList<QUrl> {QUrl::fromLocalFile(folder.filePath(QStringLiteral("chromium-bsu.desktop")))});
}

} // namespace
