// Whether a player window can show its clip, on the real model and store
// over real MP4 files, with the clips folder changed as the General pane
// changes it.
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/listed_clip.h"
#include "Kelvane/ui/settings/general_pane_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int waitMs = Bounds::hangMs;

class ListedClipTest : public ClipViewTest
{
protected:
    void SetUp() override
    {
        ClipViewTest::SetUp();
        pane = std::make_unique<GeneralPaneModel>();
        pane->setAppModel(&views->model());
    }
    void TearDown() override
    {
        pane.reset();
        ClipViewTest::TearDown();
    }

    // A folder of the test's own beside the clips folder.
    QString makeFolder(const QString &name) const
    {
        const QString path = views->modelHarness().root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // Chooses another clips folder, as the General pane does, and waits
    // for its listing.
    void useFolder(const QString &path)
    {
        pane->useFolder(QUrl::fromLocalFile(path));
        ASSERT_EQ(store().directory(), QUrl::fromLocalFile(path));
        refresh();
    }

    std::unique_ptr<ListedClip> follow(const QUrl &url)
    {
        auto listed = std::make_unique<ListedClip>();
        listed->setModel(&views->model());
        listed->setUrl(url);
        return listed;
    }

    std::unique_ptr<GeneralPaneModel> pane;
};

} // namespace

TEST_F(ListedClipTest, AShownClipStaysAcrossAnotherClipsFolderUntilItsFileGoes)
{
    const Clip clip = addClip(QStringLiteral("Chess 2025-03-01 at 20.15.09"));
    const QString oldFolder = folder();
    const auto listed = follow(clip.url);
    ASSERT_TRUE(listed->isListed());
    ASSERT_TRUE(listed->isAvailable());
    QSignalSpy availability(listed.get(), &ListedClip::isAvailableChanged);

    // Another folder: the clip leaves the list, not the disk.
    useFolder(makeFolder(QStringLiteral("Elsewhere")));
    EXPECT_FALSE(listed->isListed());
    EXPECT_TRUE(listed->isAvailable());
    // And back: it never went away on the way, while the old folder was listed again.
    useFolder(oldFolder);
    EXPECT_TRUE(listed->isListed());
    EXPECT_TRUE(listed->isAvailable());
    EXPECT_EQ(availability.count(), 0);

    useFolder(makeFolder(QStringLiteral("Elsewhere")));
    ASSERT_TRUE(listed->isAvailable());
    // Removed from the old folder, which nothing lists any more: seen all the same.
    ASSERT_TRUE(QFile::remove(clip.path()));
    ASSERT_TRUE(availability.wait(waitMs));
    EXPECT_FALSE(listed->isAvailable());
    // Back where it was: the notice's one refresh brings it in again.
    ClipFixtures::copyRealClip(clip.path(), 1);
    listed->refreshLibrary();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed->isAvailable(); }, waitMs));
    EXPECT_FALSE(listed->isListed());
}

TEST_F(ListedClipTest, AClipWhoseFolderGoesIsUnavailable)
{
    const Clip clip = addClip(QStringLiteral("Racer"));
    const QString oldFolder = folder();
    const auto listed = follow(clip.url);
    useFolder(makeFolder(QStringLiteral("Elsewhere")));
    ASSERT_TRUE(listed->isAvailable());
    ASSERT_TRUE(QDir(oldFolder).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed->isAvailable(); }, waitMs));
}

TEST_F(ListedClipTest, WhatTheClipsFolderHoldsFollowsItsListing)
{
    // Files of the clips folder the library does not take, or not yet.
    const QString hidden = QDir(folder()).filePath(QStringLiteral(".Hidden.mp4"));
    ClipFixtures::copyRealClip(hidden, 1);
    const auto unlisted = follow(QUrl::fromLocalFile(hidden));
    EXPECT_FALSE(unlisted->isAvailable());
    refresh();
    EXPECT_FALSE(unlisted->isAvailable());

    const QString missing = QDir(folder()).filePath(QStringLiteral("Missing.mp4"));
    const auto late = follow(QUrl::fromLocalFile(missing));
    EXPECT_FALSE(late->isAvailable());
    ClipFixtures::copyRealClip(missing, 1);
    refresh();
    EXPECT_TRUE(late->isListed());
    EXPECT_TRUE(late->isAvailable());

    // Pointed at another file, a follower starts over: what it showed was another clip.
    late->setUrl(QUrl::fromLocalFile(hidden));
    EXPECT_FALSE(late->isAvailable());
}

TEST_F(ListedClipTest, AFileOutsideTheClipsFolderShowsWhileItExists)
{
    const QString former = makeFolder(QStringLiteral("Former"));
    struct Case
    {
        const char *name;
        bool made;
        bool available;
    };
    const Case cases[] = {
        {.name = "Kept.mp4", .made = true, .available = true},
        {.name = "Gone.mp4", .made = false, .available = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(former).filePath(QString::fromLatin1(c.name));
        if (c.made)
            ClipFixtures::copyRealClip(path, 1);
        const auto outside = follow(QUrl::fromLocalFile(path));
        EXPECT_FALSE(outside->isListed());
        EXPECT_EQ(outside->isAvailable(), c.available);
    }
    // A folder, or a link to a clip, is not a clip file.
    ASSERT_TRUE(QDir().mkpath(QDir(former).filePath(QStringLiteral("Folder.mp4"))));
    EXPECT_FALSE(follow(QUrl::fromLocalFile(QDir(former).filePath(QStringLiteral("Folder.mp4"))))->isAvailable());
    const QString link = QDir(former).filePath(QStringLiteral("Link.mp4"));
    ASSERT_TRUE(QFile::link(QDir(former).filePath(QStringLiteral("Kept.mp4")), link));
    EXPECT_FALSE(follow(QUrl::fromLocalFile(link))->isAvailable());
}
