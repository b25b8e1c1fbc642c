#include "tests/dialogs/dialog_test_support.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

using namespace DialogTests;

class FilesDialogTest : public DialogTest
{
};

TEST_F(FilesDialogTest, OpenFilesDialogAnswersEveryFileChosen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char *name : {"Alpha.desktop", "Beta.desktop", "Gamma.desktop"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    std::optional<QList<QUrl>> answer;
    FilesDialogModel *request = service.showFilesDialog(
        {.title = QStringLiteral("Choose games"), .acceptLabel = QStringLiteral("Add"), .startFolder = QUrl::fromLocalFile(folder.path())},
        &parent, [&](const QList<QUrl> &urls) { answer = urls; });
    EXPECT_EQ(service.hostOf(request), service.openDialogs().value(0));
    QQuickView &window = shownDialog();
    QQuickItem *alpha = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alpha = itemWithText(window, QStringLiteral("Alpha.desktop"))) != nullptr; }, windowWait));
    QQuickItem *gamma = itemWithText(window, QStringLiteral("Gamma.desktop"));
    ASSERT_NE(gamma, nullptr);
    click(window, *alpha);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::ControlModifier, gamma->mapToScene(gamma->boundingRect().center()).toPoint());
    saveShot(window, QStringLiteral("dialog-open-files"));
    QQuickItem *accept = itemWithText(window, QStringLiteral("Add"));
    ASSERT_NE(accept, nullptr);
    click(window, *accept);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer,
        QList<QUrl>({QUrl::fromLocalFile(folder.filePath("Alpha.desktop")), QUrl::fromLocalFile(folder.filePath("Gamma.desktop"))}));
}

TEST_F(FilesDialogTest, OpenFilesDialogsTakeEveryFileAndPickFiles)
{
    const QList<QUrl> three {QUrl::fromLocalFile("/a.desktop"), QUrl(), QUrl::fromLocalFile("/b.desktop")};
    std::optional<QList<QUrl>> several;
    service.showFilesDialog({.title = QStringLiteral("Several")}, &parent, [&](const QList<QUrl> &urls) { several = urls; })
        ->acceptAll(three);
    ASSERT_TRUE(several.has_value());
    EXPECT_EQ(*several, QList<QUrl>({QUrl::fromLocalFile("/a.desktop"), QUrl::fromLocalFile("/b.desktop")}));

    // Picks: a click takes one file, Ctrl adds or removes one, Shift takes
    // the run from the last click; other kinds pick nothing.
    static_assert(TakesPicks<FilesDialogModel> && !TakesPicks<FileDialogModel> && !TakesPicks<SaveDialogModel>);
    const QList<QUrl> order {QUrl::fromLocalFile("/1"), QUrl::fromLocalFile("/2"), QUrl::fromLocalFile("/3"), QUrl::fromLocalFile("/4")};
    FilesDialogModel *picking = service.showFilesDialog({.title = QStringLiteral("Picks")}, &parent);
    picking->pick(order[1], false, false, {});
    picking->pick(order[3], true, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[1], order[3]}));
    picking->pick(order[1], true, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[3]}));
    picking->pick(order[0], false, true, order);
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[0], order[1]})) << "from the last toggled file";
    picking->pick(order[2], false, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[2]}));
    std::optional<QList<QUrl>> picked;
    QObject::connect(picking, &FilesDialogModel::finished, [&] { picked = picking->selectedUrls(); });
    picking->acceptPicked();
    EXPECT_EQ(picked, QList<QUrl>({order[2]}));

    std::optional<QList<QUrl>> none;
    service.showFilesDialog({.title = QStringLiteral("None")}, &parent, [&](const QList<QUrl> &urls) { none = urls; })->cancel();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

} // namespace
