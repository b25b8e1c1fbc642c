// Every view's QML read as text: outside text (names, labels, messages) must
// never reach a place that guesses the text format.

#include "tests/support/build_tree.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct Source
{
    QString path;
    QString text;
};

std::vector<Source> viewSources()
{
    std::vector<Source> sources;
    QDirIterator it(BuildTree::source(QStringLiteral("Kelvane/ui")), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            sources.push_back({QDir(BuildTree::source()).relativeFilePath(file.fileName()), QString::fromUtf8(file.readAll())});
    }
    return sources;
}

int lineOf(const QString &text, qsizetype offset)
{
    return int(text.left(offset).count(u'\n')) + 1;
}

// The object's own block, from its opening brace to the matching closing one.
QString blockAt(const QString &text, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == u'{')
            ++depth;
        else if (text[i] == u'}' && --depth == 0)
            return text.mid(open, i - open + 1);
    }
    return text.mid(open);
}

TEST(QmlSourcesTest, NoStockToolTipAnywhere)
{
    // The stock tool tip (attached or declared) draws its text as markup
    // when it looks like HTML; the kit's PlainToolTip does not.
    const std::vector<Source> sources = viewSources();
    ASSERT_GT(sources.size(), 20u);
    const QRegularExpression stock(QStringLiteral(R"((?<![\w.])ToolTip\s*(\.|\{))"));
    int plain = 0;
    for (const Source &source : sources) {
        if (source.path.endsWith(QStringLiteral("/PlainToolTip.qml")))
            continue;
        plain += int(source.text.count(QStringLiteral("PlainToolTip {")));
        for (auto match = stock.globalMatch(source.text); match.hasNext();) {
            const auto found = match.next();
            ADD_FAILURE() << source.path.toStdString() << ":" << lineOf(source.text, found.capturedStart()) << ": stock ToolTip";
        }
    }
    EXPECT_GT(plain, 10) << "the views' tool tips are the kit's";
}

TEST(QmlSourcesTest, EveryTextSaysItsFormat)
{
    const std::vector<Source> sources = viewSources();
    const QRegularExpression text(QStringLiteral(R"((?<![\w.])(Text|Label)\s*\{)"));
    int checked = 0;
    for (const Source &source : sources) {
        for (auto match = text.globalMatch(source.text); match.hasNext();) {
            const auto found = match.next();
            ++checked;
            if (!blockAt(source.text, found.capturedEnd() - 1).contains(QStringLiteral("textFormat:")))
                ADD_FAILURE() << source.path.toStdString() << ":" << lineOf(source.text, found.capturedStart()) << ": "
                              << found.captured(1).toStdString() << " without textFormat";
        }
    }
    EXPECT_GT(checked, 0);
}

} // namespace
