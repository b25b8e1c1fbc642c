/*
 * Checks the settings window's section bar, first as a bare object and then inside the real QML
 * window. The bar holds the selected section and gives the URL of the pane to show. The window
 * tests find that bar and the pane loader in the item tree, click tabs with synthetic mouse
 * events, then compare the bar's section, the loaded pane's type and properties, and grabbed
 * pixels. ViewTest supplies the shared views harness, whose collected QML warnings must be empty
 * at the end of two of the window tests.
 */
#include "Kelvane/app/shell_views.h"
#include "Kelvane/ui/settings/settings_section.h"
#include "tests/support/view_harness.h"
#include "theme/product_palette.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The title doubles as the raw value, so parsing has to match it exactly: a change of case, a
// leading space, an empty string or an unknown word gives no section rather than falling back to
// general.
TEST(MacSettingsSectionTest, RawValuesAreTheTabTitlesAndParseExactly)
{
    EXPECT_EQ(SettingsSectionBar::titles(),
        QStringList({u"General"_qs, u"Recording"_qs, u"Appearance"_qs, u"Games"_qs, u"Sharing"_qs, u"Shortcuts"_qs}));
    const struct
    {
        QString raw;
        std::optional<MacSettingsSection> section;
    } cases[] = {
        {u"Games"_qs, MacSettingsSection::games},
        {u"Shortcuts"_qs, MacSettingsSection::shortcuts},
        {u"General"_qs, MacSettingsSection::general},
        {u"games"_qs, std::nullopt},
        {u"GAMES"_qs, std::nullopt},
        {u" Games"_qs, std::nullopt},
        {u""_qs, std::nullopt},
        {u"Privacy"_qs, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(settingsSectionFromRawValue(c.raw), c.section);
    }
}

// There are six tabs, so valid indexes run from 0 to 5, and 6 and -1 probe both sides. Of all the
// calls only the move to sharing and the move to appearance may signal, which is why the count
// ends at 2.
TEST(MacSettingsSectionTest, ChoosingChangesTheSectionOnceAndIgnoresWhatIsNoTab)
{
    SettingsSectionBar bar;
    EXPECT_EQ(bar.section(), MacSettingsSection::general);
    int changes = 0;
    QObject::connect(&bar, &SettingsSectionBar::sectionChanged, [&] { ++changes; });
    bar.chooseIndex(4);
    EXPECT_EQ(bar.section(), MacSettingsSection::sharing);
    EXPECT_EQ(bar.currentPaneUrl(), QUrl(u"qrc:/qt/qml/Ombrix/Views/SharingSettingsView.qml"_qs));
    bar.chooseIndex(4); // the tab already selected
    bar.chooseIndex(6);
    bar.chooseIndex(-1);
    bar.chooseByName(u"sharing"_qs);
    bar.chooseByName(u"Appearance"_qs);
    EXPECT_EQ(bar.section(), MacSettingsSection::appearance);
    EXPECT_EQ(bar.selectedIndex(), 2);
    EXPECT_EQ(changes, 2);
}

// Opens the settings window through the harness and finds its parts by object name. Tabs are named
// "tab" plus their title, so renaming a title also renames the item that these tests look up.
class SettingsWindowTest : public ViewTest
{
protected:
    std::unique_ptr<QQuickView> showWindow(QSize size = {820, 720}, const QVariantMap &extra = {})
    {
        // The entries of extra reach the window as properties, which is how a test picks the
        // starting section.
        return views->show(QUrl(QString::fromLatin1(ShellViews::SettingsWindow)), size, extra);
    }

    static SettingsSectionBar *bar(QQuickView &view) { return view.rootObject()->findChild<SettingsSectionBar *>(); }
    static QQuickItem *pane(QQuickView &view)
    {
        // The named item is the loader, not the pane. Its item property holds the pane that is
        // loaded now, so a pointer taken before a tab change must not be used afterwards.
        QQuickItem *loader = ViewHarness::item(view, u"sectionPane"_qs);
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }
    static void clickTab(QQuickView &view, const QString &title)
    {
        QQuickItem *tab = ViewHarness::item(view, u"tab"_qs + title);
        // ASSERT_NE returns from this helper only. The calling test runs on after a missing tab
        // and fails at its own checks.
        ASSERT_NE(tab, nullptr);
        QTest::mouseClick(&view, Qt::LeftButton, {}, ViewHarness::rectOf(*tab).center());
    }
};

// Walks the tabs in order, starting with General, which is already selected. For each one the bar,
// the loaded type, the injected properties and the drawn chip have to agree.
TEST_F(SettingsWindowTest, EachTabShowsItsPaneWithTheShellsPropertiesAndDropsTheLast)
{
    auto view = showWindow();
    ASSERT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    ASSERT_NE(bar(*view), nullptr);
    EXPECT_EQ(bar(*view)->section(), MacSettingsSection::general);
    ViewHarness::keepShot(*view, u"settings_window_general"_qs);

    const QStringList titles = SettingsSectionBar::titles();
    for (qsizetype i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i].toStdString());
        // A QPointer turns null when its object is destroyed, so it can prove later that the old
        // pane is really gone.
        QPointer<QQuickItem> before = pane(*view);
        clickTab(*view, titles[i]);
        EXPECT_EQ(bar(*view)->selectedIndex(), i);
        QQuickItem *shown = pane(*view);
        ASSERT_NE(shown, nullptr);
        // QML names a generated type after its file plus an underscore suffix. The part before the
        // first underscore is therefore compared with the pane's file name without ".qml", for
        // example "SharingSettingsView".
        EXPECT_EQ(QString::fromLatin1(shown->metaObject()->className()).section(u'_', 0, 0),
            QUrl(paneUrl(bar(*view)->section())).fileName().chopped(4));
        EXPECT_EQ(shown->property("appModel").value<QObject *>(), &views->model());
        EXPECT_EQ(shown->property("shell").value<QObject *>(), &views->shell());
        // The first click lands on the tab already selected, so no pane is replaced and there is
        // nothing to check for deletion.
        if (i > 0) {
            // Another section: the old pane and its state are gone.
            QTest::qWait(0);
            // Objects released with deleteLater are not destroyed until their DeferredDelete event
            // is delivered. Sending those events here makes the null check below independent of
            // event loop timing.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(before.isNull());
        }
        // The selected tab is the raised chip, the others only their text.
        const QImage shot = ViewHarness::grab(*view);
        for (qsizetype j = 0; j < titles.size(); ++j) {
            QQuickItem *tab = ViewHarness::item(*view, u"tab"_qs + titles[j]);
            // Samples a point just inside the tab's top left corner, to read the background rather
            // than the title's glyphs.
            const QColor corner = shot.pixelColor(ViewHarness::rectOf(*tab).topLeft() + QPoint(3, 6));
            EXPECT_EQ(corner, j == i ? views->colour(ThemeToken::raised) : views->colour(ThemeToken::sidebar)) << j;
        }
        ViewHarness::keepShot(*view, u"settings_window_"_qs + titles[i].toLower());
    }
    // The tab already selected changes nothing, its pane stays.
    QPointer<QQuickItem> last = pane(*view);
    // Pending deletions are flushed after this click too, so a pane that was wrongly reloaded
    // would show up as a different pointer.
    clickTab(*view, titles.last());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pane(*view), last.data());
    EXPECT_EQ(views->takeQmlWarnings().join(u'\n').toStdString(), "");
}

TEST_F(SettingsWindowTest, BuiltAtASectionItStartsThere)
{
    // The section crosses into QML as an int, so the enum is cast explicitly.
    auto sharing = showWindow({820, 720}, {{u"initialSection"_qs, int(MacSettingsSection::sharing)}});
    ASSERT_NE(sharing->rootObject(), nullptr);
    EXPECT_EQ(bar(*sharing)->section(), MacSettingsSection::sharing);
    EXPECT_TRUE(QString::fromLatin1(pane(*sharing)->metaObject()->className()).startsWith(u"SharingSettingsView"_qs));
    EXPECT_EQ(views->takeQmlWarnings().join(u'\n').toStdString(), "");
}

TEST_F(SettingsWindowTest, ANarrowWindowScrollsTheBarAndNeverCutsATitle)
{
    auto view = showWindow({320, 440});
    ASSERT_NE(view->rootObject(), nullptr);
    QQuickItem *strip = ViewHarness::item(*view, u"sectionBar"_qs);
    ASSERT_NE(strip, nullptr);
    // Makes sure the tabs really overflow at this width. Without it the checks below could pass on
    // a bar that never needed to scroll.
    EXPECT_GT(strip->property("contentWidth").toDouble(), strip->width());
    for (const QString &title : SettingsSectionBar::titles()) {
        QQuickItem *tab = ViewHarness::item(*view, u"tab"_qs + title);
        ASSERT_NE(tab, nullptr);
        // The label is the tab control's contentItem. Its truncated and lineCount properties
        // reveal an elided or wrapped title, which the tab's own size would not.
        QQuickItem *label = tab->property("contentItem").value<QQuickItem *>();
        EXPECT_FALSE(label->property("truncated").toBool()) << title.toStdString();
        EXPECT_EQ(label->property("lineCount").toInt(), 1);
    }
    // Flicked to its end, the last tab is in view.
    strip->setProperty("contentX", strip->property("contentWidth").toDouble() - strip->width());
    QQuickItem *last = ViewHarness::item(*view, u"tabShortcuts"_qs);
    const QRect shown = ViewHarness::rectOf(*last);
    EXPECT_LE(shown.right(), 320);
    EXPECT_GE(shown.left(), 0);
    ViewHarness::keepShot(*view, u"settings_window_narrow"_qs);
}

} // namespace
