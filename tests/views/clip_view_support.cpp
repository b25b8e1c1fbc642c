/*
 * Gives view tests a fixture whose clips are real files in the model's own clips folder, and
 * helpers that find and drive items in a window. A clip is copied into the folder, the store lists
 * the folder again, and the test works with the clip as the store then reports it. Items are found
 * by object name, so a test depends on those names and not on the layout.
 */
#include "tests/views/clip_view_support.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/clips/clip_store.h"
#include "tests/clips/clip_fixtures.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <algorithm>
#include <functional>

void ClipViewTest::SetUp()
{
    ClipFixtures::usePrivateTrash(m_trash);
    // Large libraries here are hard links of one clip.
    harnessOptions.clipDuration = ClipFixtures::durationReadOncePerFile();
    // Runs last, so that the trash and the harness options are already in place when the base
    // class sets up.
    ViewTest::SetUp();
}

ClipStore &ClipViewTest::store() const
{
    return views->model().clips();
}

ClipMetadataStore &ClipViewTest::metadata() const
{
    return views->model().metadata();
}

QString ClipViewTest::folder() const
{
    return store().directory().toLocalFile();
}

Clip ClipViewTest::addClip(const QString &stem)
{
    ClipFixtures::copyRealClip(QDir(folder()).filePath(stem + QStringLiteral(".mp4")), 1);
    refresh();
    return listed(stem);
}

void ClipViewTest::refresh()
{
    EXPECT_EQ(ClipFixtures::refreshAndWait(store()), ClipStore::RefreshOutcome::listed);
}

Clip ClipViewTest::listed(const QString &stem) const
{
    const QList<Clip> &clips = store().clips();
    const auto it = std::ranges::find(clips, stem, &Clip::displayName);
    return it == clips.end() ? Clip {} : *it;
}

namespace {

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (!item)
        return;
    if (item->objectName() == name)
        found << item;
    // Follows the visual tree, which also holds the rows a list creates; a search through QObject
    // children can miss them.
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

} // namespace

QList<QQuickItem *> namedItems(QQuickItem *under, const QString &name)
{
    QList<QQuickItem *> found;
    collect(under, name, found);
    return found;
}

QQuickItem *oneItem(QQuickItem *under, const QString &name)
{
    const QList<QQuickItem *> found = namedItems(under, name);
    return found.size() == 1 ? found.first() : nullptr;
}

QPoint centreOf(const QQuickItem &item)
{
    return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
}

void settle(QQuickView &view)
{
    (void)ViewHarness::grab(view);
    QCoreApplication::processEvents();
}

void typeText(QQuickView &view, const QString &text)
{
    // A character outside Latin-1 becomes 0 here, so it cannot be typed this way.
    for (const QChar c : text)
        QTest::keyClick(&view, c.toLatin1());
}
