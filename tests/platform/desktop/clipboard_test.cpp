/*
 * Checks that copying a file offers it both as a URL and as a plain path, and that the change
 * count moves with each copy, including one made past the Clipboard class.
 */
#include "platform/desktop/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

TEST(Clipboard, CopiesAFileAsUrlAndPath)
{
    const QString path = QStringLiteral("/tmp/some folder/Racer 2025-03-09 at 21.04.17.mp4");
    const int before = Clipboard::changeCount();
    ASSERT_TRUE(Clipboard::copyFile(path));
    EXPECT_GT(Clipboard::changeCount(), before);

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasFormat("text/uri-list"));
    // The URL form has its spaces percent-encoded, unlike the plain text below.
    EXPECT_EQ(QString::fromUtf8(data->data("text/uri-list")).trimmed(), "file:///tmp/some%20folder/Racer%202025-03-09%20at%2021.04.17.mp4");
    EXPECT_EQ(data->text(), path) << "the plain text keeps the space";
}

TEST(Clipboard, CountsEveryLaterChange)
{
    ASSERT_TRUE(Clipboard::copyFile("/tmp/a.mp4"));
    const int afterCopy = Clipboard::changeCount();
    EXPECT_EQ(Clipboard::changeCount(), afterCopy) << "reading changes nothing";
    QGuiApplication::clipboard()->setText("something else");
    // Set directly through Qt, so the count has to follow the clipboard itself and not just calls
    // to copyFile().
    EXPECT_NE(Clipboard::changeCount(), afterCopy);
}

} // namespace
