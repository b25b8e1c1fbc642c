/*
 * Pins down the rules for the editor's bookmarks in two parts. The first calls plain functions
 * that tidy a label, turn times into positions on the marker strip and back, and build a tooltip.
 * The second changes a metadata store in a temporary folder and watches the list model follow:
 * rows are read through the model's roles, signals are counted, and a second store opened on the
 * same folder shows what reached the file.
 */
#include "Kelvane/ui/editor/editor_bookmarks.h"

#include "Kelvane/clips/clip_metadata_store.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(EditorBookmarksTest, ANewLabelIsTrimmedOfSpacesButKeepsLineBreaks)
{
    struct Case
    {
        QString typed;
        QString label;
    };
    const Case cases[] = {
        {QStringLiteral("Clutch"), QStringLiteral("Clutch")},
        {QStringLiteral("  Clutch  "), QStringLiteral("Clutch")},
        {QStringLiteral("\tBoss fight\t "), QStringLiteral("Boss fight")},
        {QStringLiteral("\u00A0Win\u3000"), QStringLiteral("Win")},
        {QStringLiteral("\u2003\u202FAce\u205F\u1680"), QStringLiteral("Ace")}, // other space separators
        {QStringLiteral("a  \t b"), QStringLiteral("a  \t b")}, // inner spaces kept
        {QStringLiteral("\nLine\n"), QStringLiteral("\nLine\n")},
        {QStringLiteral(" \r\nLine\u2028 "), QStringLiteral("\r\nLine\u2028")},
        {QStringLiteral("\n"), QStringLiteral("\n")},
        {QStringLiteral("   "), QStringLiteral("Bookmark")},
        {QStringLiteral("\t\u00A0\u3000 "), QStringLiteral("Bookmark")},
        {QString(), QStringLiteral("Bookmark")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(EditorBookmarks::newLabel(c.typed), c.label);
    }
}

// A position is time / duration * width: 5 s of 10 s on a strip of 200 gives 100, and 2.5 s gives
// 50. The progress is capped at the width, so 15 s of 10 s gives 200. With a duration of zero both
// functions return 0, where the division would have no usable result.
TEST(EditorBookmarksTest, TheMarkerStripPlacesTimesAlongItsWidth)
{
    struct Case
    {
        double currentTime;
        double duration;
        double width;
        double progress;
    };
    const Case progress[] = {
        {5, 10, 200, 100},
        {15, 10, 200, 200}, // never past the strip
        {10, 10, 200, 200},
        {5, 0, 200, 0},
        {5, -1, 200, 0},
    };
    for (const Case &c : progress) {
        SCOPED_TRACE(testing::Message() << c.currentTime << " of " << c.duration);
        EXPECT_DOUBLE_EQ(EditorBookmarks::progressWidth(c.currentTime, c.duration, c.width), c.progress);
    }
    EXPECT_DOUBLE_EQ(EditorBookmarks::markerX(2.5, 10, 200), 50);
    EXPECT_DOUBLE_EQ(EditorBookmarks::markerX(10, 10, 200), 200);
    EXPECT_DOUBLE_EQ(EditorBookmarks::markerX(3, 0, 200), 0);
}

// The way back from a position to a time: 50 / 200 * 10 s = 2.5 s. A click beside the strip is
// held to the clip, so -10 gives 0 s and 300 gives 10 s. Without a positive duration and width
// there is no time at all, and nullopt keeps that apart from 0, which is a real seek to the start.
TEST(EditorBookmarksTest, AClickOnTheMarkerStripSeeksWithinTheClip)
{
    struct Case
    {
        double x;
        double duration;
        double width;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {50, 10, 200, 2.5},
        {-10, 10, 200, 0},
        {300, 10, 200, 10},
        {50, 0, 200, std::nullopt},
        {50, -3, 200, std::nullopt},
        {50, 10, 0, std::nullopt},
        {50, 10, -5, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " of " << c.width << " over " << c.duration << " s");
        EXPECT_EQ(EditorBookmarks::seekTime(c.x, c.duration, c.width), c.seconds);
    }
}

// The time shows whole seconds, and the separator stays even when the label is empty, trailing
// space included.
TEST(EditorBookmarksTest, AMarkerTooltipJoinsTimeAndLabel)
{
    EXPECT_EQ(EditorBookmarks::markerToolTip(65.4, QStringLiteral("Clutch")), QStringLiteral("1:05 \u00B7 Clutch"));
    EXPECT_EQ(EditorBookmarks::markerToolTip(0, QString()), QStringLiteral("0:00 \u00B7 "));
}

// Bookmarks through a real store in a temporary folder, and the list over it.
class BookmarkListModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The store comes before the model, which is built over a reference to it. The tester
        // checks the model's behaviour whenever it signals a change, and in Fatal mode a breach
        // ends the test program at once.
        metadata = std::make_unique<ClipMetadataStore>(folder.path());
        model = std::make_unique<BookmarkListModel>(*metadata, clip);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    QVariant at(int row, BookmarkListModel::Role role) const { return model->data(model->index(row), role); }

    QStringList labels() const
    {
        QStringList result;
        for (int row = 0; row < model->rowCount(); ++row)
            result << at(row, BookmarkListModel::LabelRole).toString();
        return result;
    }

    // The clip's bookmarks as a new store reads them back from the file.
    QList<Bookmark> storedBookmarks()
    {
        // Flushed first, because the second store has only the file to read from.
        metadata->flush();
        return ClipMetadataStore(folder.path()).metadata(clip).bookmarks;
    }

    // The members go in reverse order, so the tester and the model are gone before the store, and
    // the store before its folder.
    QTemporaryDir folder;
    // The store's entry for this clip is looked up by the file name "a.mp4", which the removal
    // test relies on. No such file is created here.
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4"));
    std::unique_ptr<ClipMetadataStore> metadata;
    std::unique_ptr<BookmarkListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(BookmarkListModelTest, ABookmarkKeepsItsExactTimeAndReadsAsMinutes)
{
    QSignalSpy counted(model.get(), &BookmarkListModel::countChanged);
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("  Clutch  "), 65.4);

    const QList<Bookmark> stored = storedBookmarks();
    ASSERT_EQ(stored.size(), 1);
    // Compared for equality rather than within a tolerance: the time has to survive the trip
    // through the file bit for bit.
    EXPECT_EQ(stored.first().time, 65.4) << "no rounding";
    EXPECT_EQ(stored.first().label, QStringLiteral("Clutch"));
    EXPECT_FALSE(stored.first().id.isNull());

    ASSERT_EQ(model->count(), 1);
    EXPECT_EQ(counted.count(), 1);
    EXPECT_EQ(model->countText(), QStringLiteral("1"));
    // The role gives the id as text without braces. QUuid parses that form too, which is how other
    // tests turn a row back into an id for renaming or removing.
    EXPECT_EQ(at(0, BookmarkListModel::IdRole).toString(), stored.first().id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(at(0, BookmarkListModel::TimeRole).toDouble(), 65.4);
    EXPECT_EQ(at(0, BookmarkListModel::LabelRole).toString(), QStringLiteral("Clutch"));
    EXPECT_EQ(at(0, BookmarkListModel::TimeTextRole).toString(), QStringLiteral("1:05"));
    EXPECT_EQ(at(0, BookmarkListModel::MarkerToolTipRole).toString(), QStringLiteral("1:05 \u00B7 Clutch"));

    const QHash<int, QByteArray> roles = model->roleNames();
    EXPECT_EQ(roles.value(BookmarkListModel::IdRole), "bookmarkId");
    EXPECT_EQ(roles.value(BookmarkListModel::TimeRole), "time");
    EXPECT_EQ(roles.value(BookmarkListModel::LabelRole), "label");
    EXPECT_EQ(roles.value(BookmarkListModel::TimeTextRole), "timeText");
    EXPECT_EQ(roles.value(BookmarkListModel::MarkerToolTipRole), "markerTooltip");
}

TEST_F(BookmarkListModelTest, BookmarksAreListedByTimeAndInAddedOrderAtTheSameTime)
{
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("First"), 10);
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("Late"), 40);
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("Second"), 10);
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("Early"), 2);
    // "Second" was added after "Late" but sorts by its time, 10 s, and then behind "First", which
    // has the same time and came earlier.
    EXPECT_EQ(labels(), (QStringList {"Early", "First", "Second", "Late"}));
    EXPECT_EQ(model->countText(), QStringLiteral("4"));
    EXPECT_NE(at(1, BookmarkListModel::IdRole), at(2, BookmarkListModel::IdRole)) << "each bookmark has its own id";
    EXPECT_EQ(storedBookmarks().size(), 4);
}

TEST_F(BookmarkListModelTest, ARenameUpdatesItsRowInPlace)
{
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("First"), 10);
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("Second"), 20);
    const QUuid second(at(1, BookmarkListModel::IdRole).toString());
    ASSERT_FALSE(second.isNull());

    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // A rename to an empty label is kept as it is; the "Bookmark" default applies to new labels
    // only.
    metadata->renameBookmark(second, QString(), clip);
    EXPECT_EQ(at(1, BookmarkListModel::LabelRole).toString(), QString());
    EXPECT_EQ(at(1, BookmarkListModel::MarkerToolTipRole).toString(), QStringLiteral("0:20 \u00B7 "));
    EXPECT_EQ(reset.count(), 0) << "the list keeps its rows";
    // One change covering row 1 alone: both ends of the reported range are checked below, so the
    // first row is not announced as changed.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 1);
    EXPECT_EQ(storedBookmarks().at(1).label, QString());
}

TEST_F(BookmarkListModelTest, RemovingTheLastBookmarkDropsTheClipsEntry)
{
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("Only"), 3);
    // The entry has to be there first, or finding none after the removal would prove nothing.
    ASSERT_NE(metadata->entry(QStringLiteral("a.mp4")), nullptr);
    QSignalSpy counted(model.get(), &BookmarkListModel::countChanged);
    metadata->removeBookmark(QUuid(at(0, BookmarkListModel::IdRole).toString()), clip);
    EXPECT_EQ(model->count(), 0);
    EXPECT_EQ(model->countText(), QStringLiteral("0"));
    EXPECT_EQ(counted.count(), 1);
    EXPECT_EQ(metadata->entry(QStringLiteral("a.mp4")), nullptr);
    metadata->flush();
    EXPECT_TRUE(ClipMetadataStore(folder.path()).entries().isEmpty());
}

TEST_F(BookmarkListModelTest, LabelsPassThroughUnchanged)
{
    // Markup, extreme length and a line break are the things a label could lose to escaping,
    // shortening or splitting, so each must come out of the roles and the file exactly as it went
    // in.
    const QString labels[] = {
        QStringLiteral("<b>bold</b> &amp; <img src=x onerror=alert(1)>"),
        QString(10000, u'x'),
        QStringLiteral("line one\nline two"),
    };
    for (const QString &label : labels) {
        EditorBookmarks::addBookmark(*metadata, clip, label, 1);
        // All three labels have the same time, 1 s, so by the added-order rule the newest is the
        // last row.
        const int row = model->count() - 1;
        EXPECT_EQ(at(row, BookmarkListModel::LabelRole).toString(), label);
        EXPECT_EQ(at(row, BookmarkListModel::MarkerToolTipRole).toString(), QStringLiteral("0:01 \u00B7 ") + label);
    }
    const QList<Bookmark> stored = storedBookmarks();
    ASSERT_EQ(stored.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stored.at(i).label, labels[i]);
}

TEST_F(BookmarkListModelTest, TheListShowsOnlyItsOwnClip)
{
    const QUrl other = QUrl::fromLocalFile(QStringLiteral("/clips/b.mp4"));
    EditorBookmarks::addBookmark(*metadata, clip, QStringLiteral("Mine"), 1);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    EditorBookmarks::addBookmark(*metadata, other, QStringLiteral("Theirs"), 2);
    EXPECT_EQ(labels(), QStringList {"Mine"});
    EXPECT_EQ(reset.count(), 0) << "another clip's change leaves the list alone";

    QSignalSpy counted(model.get(), &BookmarkListModel::countChanged);
    // Switching replaces one bookmark by one other, so the count stays at 1 and no signal is due.
    // The later switch to a clip without bookmarks takes it from 1 to 0 and gives the single
    // signal counted.
    model->setClip(other);
    EXPECT_EQ(labels(), QStringList {"Theirs"});
    EXPECT_EQ(counted.count(), 0) << "still one bookmark";
    model->setClip(QUrl::fromLocalFile(QStringLiteral("/clips/none.mp4")));
    EXPECT_EQ(model->count(), 0);
    EXPECT_EQ(counted.count(), 1);

    // A list made for a clip with bookmarks shows them at once.
    const BookmarkListModel fresh(*metadata, clip);
    EXPECT_EQ(fresh.count(), 1);
}

} // namespace
