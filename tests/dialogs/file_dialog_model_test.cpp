/*
 * Drives the single-file dialog both through its window and through its model. One test clicks a
 * real file's row and the accept button, then compares the answer; the other hands the model a
 * list directly and checks at compile time which calls it offers.
 */
#include "tests/dialogs/dialog_test_support.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

using namespace DialogTests;

class FileDialogTest : public DialogTest
{
};

TEST_F(FileDialogTest, FileDialogOpensAndAnswersTheChosenFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile clip(folder.filePath(QStringLiteral("Replay 1.mp4")));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.close();
    // The outer optional tells whether the callback ran, the inner one whether it brought a file,
    // so an answer without a file differs from no answer yet.
    std::optional<std::optional<QUrl>> answer;
    service.showFileDialog({.title = QStringLiteral("Import clip"),
                               .acceptLabel = QStringLiteral("Import"),
                               .startFolder = QUrl::fromLocalFile(folder.path())},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    QQuickView &window = shownDialog();
    QQuickItem *file = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (file = itemWithText(window, QStringLiteral("Replay 1.mp4"))) != nullptr; }, windowWait));
    saveShot(window, QStringLiteral("dialog-file"));
    click(window, *file);
    QQuickItem *accept = itemWithText(window, QStringLiteral("Import"));
    ASSERT_NE(accept, nullptr);
    click(window, *accept);
    // There is no wait here: the callback has to run while the click on the accept button is being
    // handled.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QUrl::fromLocalFile(clip.fileName()));
}

// Qt's dialog opens one file: given several, it takes the first; it picks
// nothing and takes no colour.
TEST_F(FileDialogTest, GivenSeveralFilesItTakesTheFirst)
{
    const QList<QUrl> three {QUrl::fromLocalFile("/a.desktop"), QUrl(), QUrl::fromLocalFile("/b.desktop")};
    std::optional<std::optional<QUrl>> one;
    service.showFileDialog({.title = QStringLiteral("One")}, &parent, [&](std::optional<QUrl> url) { one = url; })->acceptAll(three);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, QUrl::fromLocalFile("/a.desktop"));
    static_assert(!TakesPicks<FileDialogModel>);
    static_assert(!TakesAColour<FileDialogModel> && TakesAColour<ColorDialogModel>);
}

} // namespace
