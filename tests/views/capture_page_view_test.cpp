/*
 * Loads the QML capture page and its source controls into Qt Quick windows and checks how they lay
 * out, what they show and which signals and model changes they pass on. Two inline QML roots go
 * through the fixture's showPage and showControls, which keep pointers to the page model and the
 * items of the window just built. A test then changes the app model, the page model or the fake
 * capture control, or sends clicks, and reads the result back from items looked up by objectName.
 * Those pointers are good only while the returned view lives, so a test holds the view for as long
 * as it uses them. Asynchronous steps are awaited by condition, with Bounds::hangMs as the limit.
 */
#include "Kelvane/app/settings_store.h"
#include "Kelvane/ui/product_style.h"
#include "Kelvane/ui/workspace/capture_page_model.h"
#include "Kelvane/ui/workspace/workspace_visibility_observer.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"
#include "tests/views/clip_view_support.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <expected>
#include <mutex>

#include <gtest/gtest.h>

namespace {

// The markup reads root.appModel and root.shell without declaring them, so the wrapper that
// testRoot puts around it has to supply both. The objectName is what showPage searches for.
const QByteArray pageRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: ProductStyle.theme.background
        }
        MacCaptureWorkspaceView {
            objectName: "capturePage"
            anchors.fill: parent
            appModel: root.appModel
            shell: root.shell
        }
    })");

// The source controls alone, over a page model of their own.
const QByteArray controlsRoot = testRoot(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        Rectangle {
            anchors.fill: parent
            color: ProductStyle.theme.panel
        }
        CapturePageModel {
            id: controlsPage
            objectName: "controlsPage"
            appModel: root.appModel
        }
        CaptureTargetControls {
            objectName: "targetControls"
            x: 24
            y: 24
            width: parent.width - 48
            appModel: root.appModel
            page: controlsPage
        }
    })");

// Qt's isVisible covers the ancestors too, so an item under a hidden parent is not shown. An item
// without size is not shown either, and neither is a null one. Position plays no part: an item
// scrolled out of the window still counts as shown.
bool shown(const QQuickItem *item)
{
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

// Gives an empty string both for a null item and for one without a text property, so comparing
// with the expected text fails in either case instead of crashing.
QString text(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

// The delegate of a menu's row, found among the visual children.
QQuickItem *menuRow(QQuickItem *under, int row)
{
    // Searches depth first and tests each child before its descendants. A delegate is recognised
    // by having a highlighted property, and its index then picks the row. Null means that no such
    // delegate exists at this moment, which is normal just after a menu opens, so the caller
    // polls.
    for (QQuickItem *child : under->childItems()) {
        if (child->property("highlighted").isValid() && child->property("index").toInt() == row)
            return child;
        if (QQuickItem *found = menuRow(child, row))
            return found;
    }
    return nullptr;
}

// Three choices in list order: a display, a window whose title holds markup, and a window with a
// title of 1000 characters to strain the layout. The numbers in each ID repeat those given to its
// CaptureTarget, so the model's selection and the list entry can be matched.
std::vector<CaptureTargetChoice> someTargets()
{
    // Tags, an entity and a line break in one title: the picker is expected to show the first two
    // literally and to turn the break into a space.
    const QString markup = QStringLiteral("<b>Boss</b> &amp; Co — Level\n2");
    return {{QStringLiteral("display-7"), QStringLiteral("Display 1 · 1920×1080"), CaptureTarget::display(7)},
        {QStringLiteral("window-4711-512"), markup, CaptureTarget::window(4711, 512, {}, markup, false)},
        {QStringLiteral("window-8-9"), QString(1000, u'W'), CaptureTarget::window(8, 9, {}, QString(1000, u'W'), false)}};
}

class CapturePageViewTest : public ViewTest
{
protected:
    // When the QML yields no root object the view is returned early and the pointers stay as they
    // were, null in a fresh fixture. That is why tests assert on page right after the call, before
    // they touch anything else.
    std::unique_ptr<QQuickView> showPage(QSize size)
    {
        auto view = views->showQml(QStringLiteral("CapturePage"), pageRoot, size);
        if (!view->rootObject())
            return view;
        pageView = ViewHarness::item(*view, QStringLiteral("capturePage"));
        page = pageView ? pageView->property("page").value<CapturePageModel *>() : nullptr;
        return view;
    }

    // Here the page model is a sibling of the controls instead of a property of a page view, so it
    // is looked up by objectName from the root. Only controlsView and page are set; pageView is
    // left alone.
    std::unique_ptr<QQuickView> showControls(QSize size = {520, 260})
    {
        auto view = views->showQml(QStringLiteral("TargetControls"), controlsRoot, size);
        if (!view->rootObject())
            return view;
        controlsView = ViewHarness::item(*view, QStringLiteral("targetControls"));
        page = view->rootObject()->findChild<CapturePageModel *>(QStringLiteral("controlsPage"));
        return view;
    }

    // The fake belongs to the model harness. Setting its state is how a test pretends that capture
    // started or stopped.
    FakeCaptureControl &capture() { return *views->modelHarness().capture; }

    // None of these own their object. The view returned by the last showPage or showControls does,
    // and both functions overwrite page.
    QQuickItem *pageView = nullptr;
    QQuickItem *controlsView = nullptr;
    CapturePageModel *page = nullptr;
};

} // namespace

TEST_F(CapturePageViewTest, PlacesTheCardsInTwoColumnsFrom900PixelsAndInOneBelow)
{
    // The two widths sit on either side of the limit: 900 itself already gets two columns, 899
    // does not.
    const struct
    {
        int width;
        bool twoColumns;
    } rows[] = {{900, true}, {899, false}};
    for (const auto &row : rows) {
        auto view = showPage({row.width, 1400});
        ASSERT_NE(page, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        EXPECT_EQ(page->isTwoColumn(), row.twoColumns) << row.width;
        QQuickItem *hero = oneItem(pageView, QStringLiteral("heroCard"));
        QQuickItem *profile = oneItem(pageView, QStringLiteral("profileCard"));
        QQuickItem *buffer = oneItem(pageView, QStringLiteral("bufferCard"));
        QQuickItem *recent = oneItem(pageView, QStringLiteral("recentClipsCard"));
        ASSERT_TRUE(hero && profile && buffer && recent);
        ViewHarness::grab(*view); // the layouts' pending polish
        // The cards may sit under different parents, so their rectangles are mapped to scene
        // coordinates before edges are compared.
        const QRectF heroRect = hero->mapRectToScene(hero->boundingRect());
        const QRectF profileRect = profile->mapRectToScene(profile->boundingRect());
        const QRectF bufferRect = buffer->mapRectToScene(buffer->boundingRect());
        const QRectF recentRect = recent->mapRectToScene(recent->boundingRect());
        const int spacing = page->spacing();
        EXPECT_EQ(heroRect.left(), 30) << "the page's padding";
        if (row.twoColumns) {
            // At 900 pixels the padding of 30 leaves the span from 30 to 870. The profile card
            // takes the last 285 and starts at 585, and the hero card ends one spacing before
            // that, at 565 if the spacing is 20.
            EXPECT_EQ(profileRect.width(), 285);
            EXPECT_EQ(profileRect.top(), heroRect.top());
            EXPECT_EQ(profileRect.left(), heroRect.right() + spacing);
            EXPECT_EQ(profileRect.right(), row.width - 30);
            EXPECT_EQ(recentRect.top(), bufferRect.top());
            EXPECT_NEAR(recentRect.width(), bufferRect.width(), 1) << "the second row is shared evenly";
        } else {
            // In one column each of these cards fills the width between the paddings, 899 - 60 =
            // 839 pixels. The checks after the loop fix the order from top to bottom: hero,
            // profile, buffer, recent clips.
            for (const QRectF &card : {profileRect, bufferRect, recentRect}) {
                EXPECT_EQ(card.left(), 30);
                EXPECT_EQ(card.width(), row.width - 60);
            }
            EXPECT_EQ(profileRect.top(), heroRect.bottom() + spacing);
            EXPECT_EQ(bufferRect.top(), profileRect.bottom() + spacing);
            EXPECT_EQ(recentRect.top(), bufferRect.bottom() + spacing);
        }
        EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
    }
}

TEST_F(CapturePageViewTest, ShowsTheHeadingAndTheModelsMessageAsPlainText)
{
    auto view = showPage({1100, 900});
    ASSERT_NE(page, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *heading = oneItem(pageView, QStringLiteral("pageHeading"));
    EXPECT_EQ(heading->property("title").toString(), QStringLiteral("Capture"));
    EXPECT_EQ(heading->property("subtitle").toString(), QStringLiteral("Choose a game or window, then start buffering."));
    QQuickItem *status = oneItem(pageView, QStringLiteral("statusLine"));
    EXPECT_FALSE(shown(status)) << "no message, no line";

    // Pausing leaves a success message in the model. The line has to appear without a wait, so the
    // bindings must follow the model's change directly.
    views->model().togglePause();
    EXPECT_TRUE(shown(status));
    EXPECT_EQ(text(oneItem(pageView, QStringLiteral("messageText"))), QStringLiteral("Buffer paused"));
    EXPECT_EQ(oneItem(pageView, QStringLiteral("statusSymbol"))->property("name").toString(), QStringLiteral("checkmark.circle"));
    ViewHarness::keepShot(*view, QStringLiteral("capture_page_success"));

    // No target has been chosen, so this start fails and its message replaces the one about the
    // pause. The symbol must change along with the text.
    views->model().startBufferingManually();
    QQuickItem *statusText = oneItem(pageView, QStringLiteral("messageText"));
    EXPECT_EQ(statusText->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(text(statusText), QStringLiteral("Choose a capture window first."));
    EXPECT_EQ(oneItem(pageView, QStringLiteral("statusSymbol"))->property("name").toString(), QStringLiteral("exclamationmark.triangle"));
    // The expected colour is asked from the theme that applies to this very item, so the check
    // does not depend on which palette is active.
    EXPECT_EQ(statusText->property("color").value<QColor>(), ProductStyle::themeFor(statusText)->detail());
    ViewHarness::keepShot(*view, QStringLiteral("capture_page_failure"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// In a short window the buttons lie below the heading's status line: a
// click that fails scrolled down there says why beside the button.
TEST_F(CapturePageViewTest, AFailedStartScrolledBelowTheStatusLineSaysWhyBesideTheButtons)
{
    views->modelHarness().setPermission(true);
    auto view = showPage({1100, 420});
    ASSERT_NE(page, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *scroller = oneItem(pageView, QStringLiteral("pageScroller"));
    ASSERT_NE(scroller, nullptr);
    QQuickItem *button = oneItem(pageView, QStringLiteral("startStopButton"));
    QQuickItem *beside = oneItem(pageView, QStringLiteral("heroFailure"));

    // The first failure happens with the page unscrolled. It proves that the line beside the
    // buttons stays away as long as the status line at the top can be seen.
    views->model().startBufferingManually();
    ASSERT_TRUE(shown(oneItem(pageView, QStringLiteral("statusLine"))));
    EXPECT_FALSE(shown(beside)) << "the page's own line is in sight";

    // Messages expire after four seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !views->model().lastMessage(); }, Bounds::hangMs));
    // Scrolls just far enough for the button to end 60 pixels above the window's lower edge. A
    // button ending at 500 in a window 420 high gives 500 - 420 + 60 = 140, which moves its end to
    // 360. A result of 60 or less would mean that the button was in sight from the start and the
    // test proved nothing.
    const int scrolledBy = ViewHarness::rectOf(*button).bottom() - view->height() + 60;
    ASSERT_GT(scrolledBy, 60) << "the window is tall enough to show the button unscrolled";
    scroller->setProperty("contentY", scrolledBy);
    // Read again after scrolling, because the click goes to a window position and must hit the
    // button where it is now.
    const QRect buttonRect = ViewHarness::rectOf(*button);
    ASSERT_LE(buttonRect.bottom(), view->height());
    // The earlier message has expired by now, so the failure line awaited next comes from this
    // click.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, buttonRect.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(beside); }, Bounds::hangMs));
    settle(*view);
    EXPECT_EQ(text(oneItem(pageView, QStringLiteral("heroFailureText"))), QStringLiteral("Choose a capture window first."));
    EXPECT_EQ(oneItem(pageView, QStringLiteral("heroFailureText"))->property("textFormat").toInt(), int(Qt::PlainText));
    // The failure line has to fit into the 60 pixels left free under the button.
    EXPECT_GE(ViewHarness::rectOf(*beside).top(), ViewHarness::rectOf(*button).bottom());
    EXPECT_LE(ViewHarness::rectOf(*beside).bottom(), view->height());
    ViewHarness::keepShot(*view, QStringLiteral("capture_page_failure_beside_buttons"));

    // From here to the next wait only the scroll position changes. The message of the click must
    // still be alive for the line to come back at line's second appearance, so nothing slow
    // belongs between these steps.
    scroller->setProperty("contentY", 0);
    EXPECT_FALSE(shown(beside)) << "back in sight, the page's line says it alone";
    scroller->setProperty("contentY", scrolledBy);
    EXPECT_TRUE(shown(beside));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !views->model().lastMessage(); }, Bounds::hangMs));
    EXPECT_FALSE(shown(beside)) << "gone with the message";
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(CapturePageViewTest, RelaysTheCardsSignalsAsItsOwn)
{
    auto view = showPage({1100, 900});
    ASSERT_NE(page, nullptr);
    // The spies name the signals as strings because pageView is held as a plain QQuickItem, which
    // has no C++ member for signals declared further down or in QML.
    QSignalSpy library(pageView, SIGNAL(openLibrary()));
    QSignalSpy settings(pageView, SIGNAL(openSettings()));
    QSignalSpy editor(pageView, SIGNAL(openEditor(QUrl)));
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/clips/Race.mp4"));
    // Invoking a signal by name emits it, so each card's signal is raised without having to find
    // and click the control behind it. The clip's file need not exist, since only its URL is
    // compared.
    ASSERT_TRUE(QMetaObject::invokeMethod(oneItem(pageView, QStringLiteral("profileCard")), "openSettings"));
    ASSERT_TRUE(QMetaObject::invokeMethod(oneItem(pageView, QStringLiteral("recentClipsCard")), "openLibrary"));
    ASSERT_TRUE(QMetaObject::invokeMethod(oneItem(pageView, QStringLiteral("recentClipsCard")), "openEditor", Q_ARG(QUrl, clip)));
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(library.count(), 1);
    ASSERT_EQ(editor.count(), 1);
    EXPECT_EQ(editor.front().front().toUrl(), clip);
}

TEST_F(CapturePageViewTest, ThePageTakesTheModelsSelectionAndPollsOnlyWhileSeen)
{
    // Chosen before the page exists, so the page has to read the selection from the model when it
    // is created; no later change signal would tell it.
    views->model().selectCaptureTarget(CaptureTarget::applicationWindow(512, QStringLiteral("Game")));
    {
        // The view lives only in this block. Leaving it destroys the window together with its
        // page, and the last check then sees whether polling stopped without an explicit hide.
        auto view = showPage({1100, 900});
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->selectedID(), QStringLiteral("app-512"));
        auto *observer = pageView->findChild<WorkspaceVisibilityObserver *>();
        ASSERT_NE(observer, nullptr);
        EXPECT_EQ(page->observer(), observer);
        // Activation is a request to the window system and takes effect later, so polling is
        // awaited. On a timeout the message prints Qt's application state, where 4 stands for
        // active.
        view->requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return views->model().isPollingStatistics(); }, Bounds::hangMs))
            << "application state " << int(QGuiApplication::applicationState());
        view->hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !views->model().isPollingStatistics(); }, Bounds::hangMs));
        view->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return views->model().isPollingStatistics(); }, Bounds::hangMs));
    }
    // The page went with its window.
    EXPECT_FALSE(views->model().isPollingStatistics());
}

TEST_F(CapturePageViewTest, TheSourceControlsShowTheListItsRefreshAndItsError)
{
    auto view = showControls();
    ASSERT_NE(page, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    QQuickItem *picker = oneItem(controlsView, QStringLiteral("sourcePicker"));
    QQuickItem *refresh = oneItem(controlsView, QStringLiteral("refreshSourcesButton"));
    ASSERT_TRUE(picker && refresh);
    EXPECT_EQ(text(oneItem(controlsView, QStringLiteral("eyebrowLabel"))), QStringLiteral("CAPTURE SOURCE"));
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Automatic · game detection / capture mode"));
    EXPECT_FALSE(shown(oneItem(controlsView, QStringLiteral("refreshingLine"))));
    EXPECT_FALSE(shown(oneItem(controlsView, QStringLiteral("targetErrorLine"))));
    ViewHarness::keepShot(*view, QStringLiteral("capture_sources_fresh"));

    // A refresh that waits: the progress line shows and the button is off.
    std::mutex mutex;
    // The list function below captures these locals by reference and blocks while the test goes
    // on, so it runs on another thread. A refresh must therefore have finished before the test
    // returns.
    std::condition_variable released;
    bool holds = true;
    std::expected<std::vector<CaptureTargetChoice>, QString> answer
        = std::unexpected(QStringLiteral("<b>Allow</b> screen capture\nfirst."));
    page->setTargetList([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return !holds; });
        return answer;
    });
    // Created before the click, so that the end of the refresh cannot slip by unrecorded.
    QSignalSpy finished(page, &CapturePageModel::refreshFinished);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, ViewHarness::rectOf(*refresh).center());
    // Checked straight after the click with no wait: the progress state must be set when the
    // refresh starts, not when the worker first reports.
    EXPECT_TRUE(shown(oneItem(controlsView, QStringLiteral("refreshingLine"))));
    EXPECT_EQ(text(oneItem(controlsView, QStringLiteral("refreshingLine"))), QStringLiteral("Refreshing available windows…"));
    EXPECT_FALSE(refresh->isEnabled());
    ViewHarness::keepShot(*view, QStringLiteral("capture_sources_refreshing"));
    {
        // The flag changes under the lock that the waiting function uses. Should the worker reach
        // its wait only after the notification, it finds holds already false and does not block.
        std::lock_guard lock(mutex);
        holds = false;
        released.notify_all();
    }
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    QQuickItem *error = oneItem(controlsView, QStringLiteral("targetErrorLine"));
    EXPECT_TRUE(shown(error));
    EXPECT_EQ(text(error), QStringLiteral("<b>Allow</b> screen capture\nfirst."));
    EXPECT_EQ(error->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_FALSE(shown(oneItem(controlsView, QStringLiteral("refreshingLine"))));
    ViewHarness::keepShot(*view, QStringLiteral("capture_sources_error"));

    // Success: the list, picked through the view; capture running locks both.
    answer = someTargets();
    finished.clear();
    page->refreshTargets();
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    EXPECT_FALSE(shown(error));
    // Four entries are the automatic one plus the three targets. Row 0 is automatic and row 1 the
    // display, so row 2 is the window with markup in its title.
    EXPECT_EQ(picker->property("count").toInt(), 4);
    // Emits the picker's signal directly, which tests the handler without the menu. The test of
    // menu clicks further down takes the whole way.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
    EXPECT_EQ(page->selectedID(), QStringLiteral("window-4711-512"));
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("<b>Boss</b> &amp; Co — Level 2"));
    ViewHarness::keepShot(*view, QStringLiteral("capture_sources_picked"));
    auto *popup = picker->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, Bounds::hangMs));
    ViewHarness::keepShot(*view, QStringLiteral("capture_sources_menu"));
    QMetaObject::invokeMethod(popup, "close");
    // Both controls must lock and unlock as soon as the state changes; no events are processed
    // between setting the state and the checks.
    capture().setState(CaptureControl::State::running());
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_FALSE(refresh->isEnabled());
    capture().setState(CaptureControl::State::idle());
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

// The page in two palettes, both densities and both layouts, kept as
// capture_page_<layout>_<palette>_<density>.png for a person to look at.
TEST_F(CapturePageViewTest, ThePageDrawsInEveryLookAndLayout)
{
    views->model().togglePause();
    for (const ViewHarness::Look &look : ViewHarness::looks({QStringLiteral("Pine"), QStringLiteral("Canyon")})) {
        // The look is set before the views are built, so each window is created in it.
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = look.theme;
            a.density = look.density;
        });
        // The widths lie on both sides of the 900 pixel limit, 1100 giving two columns and 720
        // one. Each view is destroyed at the end of its round, and page then points into the next
        // one.
        for (const auto &[layout, width] : {std::pair {"wide", 1100}, std::pair {"narrow", 720}}) {
            auto view = showPage({width, 1000});
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->spacing(), look.density == WorkspaceDensity::compact ? 14 : 20);
            ViewHarness::keepShot(*view, QStringLiteral("capture_page_%1_%2").arg(QString::fromUtf8(layout), look.name));
        }
        auto controls = showControls();
        ASSERT_NE(page, nullptr);
        ViewHarness::keepShot(*controls, QStringLiteral("capture_sources_%1").arg(look.name));
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}

TEST_F(CapturePageViewTest, AnEntryClickedInTheMenuLeavesThePickerFollowingThePage)
{
    // This window is not among someTargets, so after the refresh the selection has no entry of its
    // own and the picker must say so.
    views->model().selectCaptureTarget(CaptureTarget::window(1234, 99, {}, QStringLiteral("Closed"), false));
    auto view = showControls({520, 320});
    ASSERT_NE(page, nullptr);
    page->appear();
    page->setTargetList([] { return std::expected<std::vector<CaptureTargetChoice>, QString>(someTargets()); });
    QSignalSpy finished(page, &CapturePageModel::refreshFinished);
    page->refreshTargets();
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    QQuickItem *picker = oneItem(controlsView, QStringLiteral("sourcePicker"));
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Selected target unavailable"));

    // Clicks on menu rows, as a user picks: the unavailable entry changes
    // nothing, the automatic one clears the model's choice.
    const auto clickRow = [&](int row) {
        // Since the ASSERT macros return from the enclosing function, a failure in here ends only
        // the lambda and not the test.
        auto *popup = picker->property("popup").value<QObject *>();
        QMetaObject::invokeMethod(popup, "open");
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, Bounds::hangMs));
        auto *list = qobject_cast<QQuickItem *>(popup->property("contentItem").value<QObject *>());
        ASSERT_NE(list, nullptr);
        // The menu's row of that entry: the delegate with its index.
        QQuickItem *entry = nullptr;
        // The menu may create its delegates only after it reports itself open, so the row is
        // searched for until it turns up.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                entry = menuRow(list, row);
                return entry != nullptr;
            },
            Bounds::hangMs));
        ASSERT_NE(entry, nullptr);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, ViewHarness::rectOf(*entry).center());
        // Waits until the popup is gone, not merely closing, so that the next call opens it
        // afresh.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, Bounds::hangMs));
    };
    // Automatic is row 0 and the three targets are rows 1 to 3, which puts the entry for the
    // unavailable target at row 4.
    clickRow(4);
    EXPECT_EQ(page->selectedID(), QStringLiteral("window-1234-99"));
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Selected target unavailable"));
    // Choosing automatic must reach the app model too, where it is stored as no target at all
    // instead of as a target of its own.
    clickRow(0);
    EXPECT_EQ(page->selectedID(), QStringLiteral("automatic"));
    EXPECT_FALSE(views->model().selectedCaptureTarget().has_value());
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);

    // A later change from the page still reaches the picker.
    page->pick(QStringLiteral("display-7"));
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Display 1 · 1920×1080"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
}
