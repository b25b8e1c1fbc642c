/*
 * Tests CapturePageModel against the app model, settings and fake capture engine of the view
 * harness. The fixture builds pages that take their source list from a scripted object, whose
 * calls run on worker threads and can be held midway. A test changes settings, engine state or the
 * scripted answer, acts on the page, and then compares the page's values, its signals and the
 * model's state. Refreshes answer asynchronously, so their tests wait on a signal. Several tests
 * run a table of rows against one page, where a row starts from the state the previous one left.
 */
#include "Kelvane/app/settings_store.h"
#include "Kelvane/capture/capture_error.h"
#include "Kelvane/ui/workspace/capture_page_model.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

using State = CaptureControl::State;

// A source list a test steers: what it answers, and whether a call waits
// until let go. Calls run on worker threads.
class ScriptedTargets
{
public:
    using Answer = std::expected<std::vector<CaptureTargetChoice>, QString>;

    CapturePageModel::TargetList list()
    {
        // The returned function keeps a pointer to this object, which must therefore outlive any
        // call still running. A call counts as started before it can block, and as finished just
        // before it returns its answer.
        return [this] {
            std::unique_lock lock(m_mutex);
            ++m_started;
            m_changed.notify_all();
            // The wait gives up the mutex while it blocks, so the test thread can still call
            // started(), answer() or release(). The answer is read after the wait, so one set
            // during a hold is the one returned.
            m_changed.wait(lock, [&] { return !m_holds; });
            ++m_finished;
            m_changed.notify_all();
            return m_answer;
        };
    }
    void answer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Affects calls that have yet to pass the wait, including later ones, until release() is
    // called.
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holds = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holds = false;
        m_changed.notify_all();
    }
    int started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    // The count is a total since construction, not since the last wait. Returns false if it isn't
    // reached within the bound.
    bool waitForFinished(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, Bounds::hang, [&] { return m_finished >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Until a test sets an answer this holds an empty list, which counts as success and not as an
    // error.
    Answer m_answer;
    bool m_holds = false;
    int m_started = 0;
    int m_finished = 0;
};

const CaptureTarget display7 = CaptureTarget::display(7);
const CaptureTarget editorWindow
    = CaptureTarget::window(4711, 512, QStringLiteral("org.example.Editor"), QStringLiteral("Editor — Notes"), false);
const CaptureTarget gameWindow = CaptureTarget::window(90, 33, QStringLiteral("org.example.Game"), QStringLiteral("Game — Main"), false);

// The IDs are spelled out to match the targets beside them: window 90 with second number 33 is
// "window-90-33". The order matters too, as tests check picker rows by position.
std::vector<CaptureTargetChoice> someTargets()
{
    return {{QStringLiteral("display-7"), QStringLiteral("Display 1 · 1920×1080"), display7},
        {QStringLiteral("window-4711-512"), QStringLiteral("Editor — Notes"), editorWindow},
        {QStringLiteral("window-90-33"), QStringLiteral("Game — Main"), gameWindow}};
}

// Owns the scripted source list and the pages under test; the model, settings and fake engine
// belong to the harness.
class CapturePageModelTest : public ViewTest
{
protected:
    // Releases held calls first, so a test that stopped at a failed assertion after hold() leaves
    // no worker blocked. The pages go next, while the app model they point to still exists, and
    // the harness goes last.
    void TearDown() override
    {
        targets.release();
        pages.clear();
        ViewTest::TearDown();
    }

    // The reference stays good when more pages are added, because the vector moves the owning
    // pointers and not the pages. It dangles once its page is popped or the vector is cleared.
    CapturePageModel &makePage()
    {
        auto page = std::make_unique<CapturePageModel>();
        page->setTargetList(targets.list());
        page->setAppModel(&views->model());
        pages.push_back(std::move(page));
        return *pages.back();
    }

    // Refreshes and waits until the answer is applied.
    void refresh(CapturePageModel &page)
    {
        // wait() runs the event loop and succeeds on a signal that arrives during the wait, so
        // this relies on the refresh not finishing inside refreshTargets(). A failed assertion
        // here leaves just this helper; the calling test goes on.
        QSignalSpy finished(&page, &CapturePageModel::refreshFinished);
        page.refreshTargets();
        ASSERT_TRUE(finished.wait(Bounds::hangMs));
    }

    AppModel &model() const { return views->model(); }
    SettingsStore &settings() const { return views->settings(); }
    FakeCaptureControl &capture() { return *views->modelHarness().capture; }

    // Declared before the pages and so destroyed after them, since their list functions point into
    // it.
    ScriptedTargets targets;
    std::vector<std::unique_ptr<CapturePageModel>> pages;
};

} // namespace

// MARK: - Heading, status, fill, layout

TEST(CapturePageModelFill, IsTheBufferedShareOfTheReplayLengthHeldToZeroToOne)
{
    // 90 of 60 would be 1.5 and is held to 1; -3 of 60 would be -0.05 and is held to 0. NaN
    // compares false with both limits, so a plain clamp would let it through, yet 0 is expected. A
    // zero length also gives 0, where dividing would give infinity and end up at 1.
    const struct
    {
        double buffered;
        double length;
        double fill;
    } rows[] = {
        {30, 60, 0.5},
        {90, 60, 1}, // just after the length was shortened
        {0, 60, 0},
        {42.4, 60, 42.4 / 60},
        {-3, 60, 0},
        {std::numeric_limits<double>::quiet_NaN(), 60, 0},
        {std::numeric_limits<double>::infinity(), 60, 1},
        {30, 0, 0},
    };
    for (const auto &row : rows)
        EXPECT_DOUBLE_EQ(CapturePageModel::fill(row.buffered, row.length), row.fill) << row.buffered << " of " << row.length;
}

TEST_F(CapturePageModelTest, FillFollowsTheModelsStatisticsAndTheReplayLength)
{
    settings().setReplayDuration(ReplayDuration {60});
    CapturePageModel &page = makePage();
    EXPECT_EQ(page.fill(), 0);
    QSignalSpy changed(&page, &CapturePageModel::fillChanged);

    ReplayBuffer::Statistics statistics;
    statistics.bufferedSeconds = 30;
    capture().setStatistics(statistics);
    page.updateStatistics(true); // the first poll copies the statistics at once
    EXPECT_DOUBLE_EQ(page.fill(), 0.5);
    // The 30 buffered seconds are now measured against 15, which gives 2, held to 1. No new
    // statistics arrive in between, so the page has to follow the setting itself.
    settings().setReplayDuration(ReplayDuration {15});
    EXPECT_DOUBLE_EQ(page.fill(), 1);
    EXPECT_GE(changed.count(), 2);
}

TEST_F(CapturePageModelTest, TwoColumnsFrom900PixelsOfPageWidthAndTheDensitysSpacing)
{
    CapturePageModel &page = makePage();
    QSignalSpy layout(&page, &CapturePageModel::layoutChanged);
    // Inside 30 px of padding; 20 px between the cards (comfortable).
    const struct
    {
        double width;
        bool twoColumns;
        double hero, profile, lower;
    } widths[] = {
        {900, true, 535, 285, 410},
        {899, false, 839, 839, 839},
        {899.5, false, 839.5, 839.5, 839.5},
        {1320, true, 955, 285, 620},
        {0, false, 0, 0, 0},
    };
    for (const auto &row : widths) {
        page.setPageWidth(row.width);
        EXPECT_EQ(page.isTwoColumn(), row.twoColumns) << row.width;
        EXPECT_EQ(page.heroWidth(), row.hero) << row.width;
        EXPECT_EQ(page.profileWidth(), row.profile) << row.width;
        EXPECT_EQ(page.lowerCardWidth(), row.lower) << row.width;
    }
    // One signal for each of the five widths, as each differs from the one before.
    EXPECT_EQ(layout.count(), 5);

    // The last row left the width at 0. Two columns are needed again for the spacing to enter the
    // hero width: 961 at compact and 955 at comfortable.
    page.setPageWidth(1320);

    const struct
    {
        WorkspaceDensity density;
        // The widths above already use the comfortable 20 px, so compact comes first; that way
        // each row is a real change and has a signal to send.
        int spacing;
    } densities[] = {{WorkspaceDensity::compact, 14}, {WorkspaceDensity::comfortable, 20}};
    for (const auto &row : densities) {
        layout.clear();
        views->setAppearance([&](AppearanceSettings &appearance) { appearance.density = row.density; });
        EXPECT_EQ(page.spacing(), row.spacing);
        EXPECT_GE(layout.count(), 1) << "the view hears the change";
        EXPECT_EQ(page.heroWidth(), 1320 - 60 - 285 - row.spacing);
    }
    EXPECT_EQ(page.sideColumnWidth(), 285);
}

TEST_F(CapturePageModelTest, TheStatusLineShowsTheModelsMessageWithItsKindsSymbol)
{
    CapturePageModel &page = makePage();
    EXPECT_EQ(page.title(), QStringLiteral("Capture"));
    EXPECT_EQ(page.subtitle(), QStringLiteral("Choose a game or window, then start buffering."));
    EXPECT_FALSE(page.hasStatus());
    EXPECT_EQ(page.statusSymbol(), QString());
    QSignalSpy status(&page, &CapturePageModel::statusChanged);

    // The messages come from real model actions, not from a status set by hand. The failure
    // follows the success, so text, symbol and failure flag must all switch over.
    model().togglePause(); // "Buffer paused", a success
    EXPECT_TRUE(page.hasStatus());
    EXPECT_EQ(page.statusText(), QStringLiteral("Buffer paused"));
    EXPECT_EQ(page.statusSymbol(), QStringLiteral("checkmark.circle"));
    EXPECT_FALSE(page.statusIsFailure());

    model().startBufferingManually(); // no target: a failure
    EXPECT_EQ(page.statusText(), QStringLiteral("Choose a capture window first."));
    EXPECT_EQ(page.statusSymbol(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_TRUE(page.statusIsFailure());
    EXPECT_GE(status.count(), 2);
}

// MARK: - Statistics consumer

TEST_F(CapturePageModelTest, EachPageRegistersItsOwnConsumerWhileSeenAndEndsItWhenItGoes)
{
    CapturePageModel &workspacePage = makePage();
    CapturePageModel &overlayPage = makePage();
    for (const CapturePageModel *page : {&workspacePage, &overlayPage}) {
        // 36 characters is a UUID without braces: 32 hex digits and 4 hyphens. Parsing gives a
        // null UUID for malformed text, which the next check rules out.
        EXPECT_EQ(page->statisticsConsumer().size(), 36);
        EXPECT_FALSE(QUuid::fromString(page->statisticsConsumer()).isNull()) << page->statisticsConsumer().toStdString();
    }
    EXPECT_NE(workspacePage.statisticsConsumer(), overlayPage.statisticsConsumer());
    EXPECT_FALSE(model().isPollingStatistics());

    workspacePage.updateStatistics(true);
    workspacePage.updateStatistics(true); // repeated reports change nothing
    overlayPage.updateStatistics(true);
    workspacePage.updateStatistics(false);
    EXPECT_TRUE(model().isPollingStatistics()) << "the overlay's copy still needs the figures";
    // A repeated false must not use up the overlay's registration. If ends were merely counted
    // against two registered pages, this second one would stop the polling.
    workspacePage.updateStatistics(false);
    EXPECT_TRUE(model().isPollingStatistics());

    // Gone while its last report said visible: its consumer ends anyway.
    pages.pop_back();
    // The page popped is the overlay's, the last one made, so overlayPage must not be used from
    // here on.
    EXPECT_FALSE(model().isPollingStatistics());

    // The disappear action ends it whatever the last report was; a fixed
    // consumer of another view stays.
    model().beginStatisticsUpdates(QStringLiteral("menu-bar"));
    workspacePage.updateStatistics(true);
    workspacePage.disappear();
    EXPECT_TRUE(model().isPollingStatistics());
    // While "menu-bar" is registered, polling alone can't show whether disappear() worked. Once it
    // is removed, polling stops only if the page's own consumer is already gone.
    model().endStatisticsUpdates(QStringLiteral("menu-bar"));
    EXPECT_FALSE(model().isPollingStatistics());

    // Coming back builds a new page with a new name.
    const QString before = workspacePage.statisticsConsumer();
    EXPECT_NE(makePage().statisticsConsumer(), before);
}

// MARK: - Selection sync

TEST_F(CapturePageModelTest, OnAppearThePickerTakesTheModelsSelection)
{
    // No selection and a display without a number both map to "automatic". The other targets get
    // an ID built from their kind and numbers, though no refresh has listed them.
    const struct
    {
        std::optional<CaptureTarget> selected;
        const char *id;
        bool listed; // without a refresh only "automatic" is
    } rows[] = {
        {std::nullopt, "automatic", true},
        {CaptureTarget::display(), "automatic", true},
        {CaptureTarget::display(3), "display-3", false},
        {CaptureTarget::applicationWindow(512, QStringLiteral("Game")), "app-512", false},
        {CaptureTarget::window(4711, 512, {}, QStringLiteral("Editor"), false), "window-4711-512", false},
    };
    for (const auto &row : rows) {
        model().selectCaptureTarget(row.selected);
        // Selecting a target may itself reach the engine, so earlier calls are dropped and the
        // check below covers making the page and appear() alone.
        capture().calls.clear();
        CapturePageModel &page = makePage();
        page.appear();
        EXPECT_EQ(page.selectedID(), QString::fromUtf8(row.id));
        EXPECT_TRUE(capture().calls.empty()) << "appearing asks the model for nothing";
        const QStringList titles = page.entryTitles();
        // A selection that isn't listed adds one entry after "automatic", making two. The selected
        // index is then 1, the last row; otherwise it is 0.
        ASSERT_EQ(titles.size(), row.listed ? 1 : 2) << row.id;
        EXPECT_EQ(titles.front(), QStringLiteral("Automatic · game detection / capture mode"));
        if (!row.listed) {
            EXPECT_EQ(titles.back(), QStringLiteral("Selected target unavailable"));
        }
        EXPECT_EQ(page.selectedIndex(), titles.size() - 1);
        pages.pop_back();
    }
}

TEST_F(CapturePageModelTest, ALaterSelectionElsewhereIsNotMirroredWhileShown)
{
    CapturePageModel &page = makePage();
    page.appear();
    // The page takes the selection over in appear(), which has already run, so the picker stays on
    // "automatic" while the model holds the editor window.
    model().selectCaptureTarget(editorWindow);
    EXPECT_EQ(page.selectedID(), QStringLiteral("automatic"));
}

// MARK: - Picker

TEST_F(CapturePageModelTest, RefreshListsTheSourcesAsPlainOneLineNames)
{
    // Tags and entities must show as typed. Each line break character becomes one space, so "\n"
    // gives one and "\r\n" gives two, as in "Level 2  End". The 1000-character title must come
    // through uncut.
    const QString markup = QStringLiteral("<b>Boss</b> &amp; <img src=x> — Level\n2\r\nEnd");
    const QString longTitle(1000, u'W');
    auto listed = someTargets();
    listed.push_back({QStringLiteral("window-5-6"), markup, CaptureTarget::window(5, 6, {}, markup, false)});
    listed.push_back({QStringLiteral("window-8-9"), longTitle, CaptureTarget::window(8, 9, {}, longTitle, false)});
    targets.answer(listed);
    CapturePageModel &page = makePage();
    EXPECT_EQ(page.entryTitles(), QStringList {QStringLiteral("Automatic · game detection / capture mode")}) << "nothing loads by itself";
    EXPECT_EQ(targets.started(), 0);

    refresh(page);
    EXPECT_EQ(page.entryTitles(),
        QStringList({QStringLiteral("Automatic · game detection / capture mode"), QStringLiteral("Display 1 · 1920×1080"),
            QStringLiteral("Editor — Notes"), QStringLiteral("Game — Main"), QStringLiteral("<b>Boss</b> &amp; <img src=x> — Level 2  End"),
            longTitle}));
    EXPECT_EQ(page.entryIDs(),
        QStringList({QStringLiteral("automatic"), QStringLiteral("display-7"), QStringLiteral("window-4711-512"),
            QStringLiteral("window-90-33"), QStringLiteral("window-5-6"), QStringLiteral("window-8-9")}));
    EXPECT_EQ(page.selectedIndex(), 0);
    // targets() leaves out the "automatic" entry, so index 3 here is row 4 of the picker.
    EXPECT_EQ(page.targets().at(3).name, markup) << "the choice itself keeps its name";
}

TEST_F(CapturePageModelTest, ASecondRefreshWhileOneRunsIsDropped)
{
    targets.answer(someTargets());
    // Keeps the first call running, so the second refreshTargets() is sure to meet a refresh in
    // progress.
    targets.hold();
    CapturePageModel &page = makePage();
    QSignalSpy finished(&page, &CapturePageModel::refreshFinished);
    page.refreshTargets();
    // The flag is set before refreshTargets() returns, without waiting for the worker. The refresh
    // button is disabled meanwhile, but the picker stays usable.
    EXPECT_TRUE(page.isRefreshing());
    EXPECT_FALSE(page.refreshEnabled());
    EXPECT_TRUE(page.pickerEnabled());
    page.refreshTargets();
    targets.release();
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    QTest::qWait(50); // a queued second refresh would start here
    EXPECT_EQ(targets.started(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(page.isRefreshing());
    EXPECT_TRUE(page.refreshEnabled());
}

TEST_F(CapturePageModelTest, AFailedRefreshKeepsTheListAndASuccessfulOneClearsTheError)
{
    CapturePageModel &page = makePage();
    targets.answer(someTargets());
    refresh(page);

    const QString permission = CaptureError::permissionRequired().errorDescription();
    EXPECT_EQ(permission, QStringLiteral("Allow screen capture before refreshing capture targets."));
    const QString markup = QStringLiteral("<i>X</i> server gone\nagain");
    // The second error has markup and a line break, and targetError() must return it unchanged,
    // unlike the picker titles. It also has to replace the first error.
    for (const QString &error : {permission, markup}) {
        targets.answer(std::unexpected(error));
        refresh(page);
        EXPECT_EQ(page.targetError(), error);
        EXPECT_TRUE(page.hasTargetError());
        EXPECT_FALSE(page.isRefreshing());
        EXPECT_EQ(page.targets(), someTargets()) << "the previous list stays";
    }

    // One entry instead of three, so a list that was replaced can be told from one that was kept.
    targets.answer(std::vector<CaptureTargetChoice> {someTargets().front()});
    refresh(page);
    EXPECT_FALSE(page.hasTargetError());
    EXPECT_EQ(page.targetError(), QString());
    EXPECT_EQ(page.targets().size(), 1u);
}

TEST_F(CapturePageModelTest, ARefreshAnsweringAfterThePageWentTouchesNothing)
{
    targets.answer(someTargets());
    targets.hold();
    CapturePageModel &page = makePage();
    page.refreshTargets();
    // Destroys the page while its call is still held in the worker; the page reference is dead
    // from here on.
    pages.clear();
    targets.release();
    // The call counts as finished before its answer is handed back, so this alone doesn't show
    // that the answer was delivered. The pause after it gives the event loop time for that.
    ASSERT_TRUE(targets.waitForFinished(1));
    QTest::qWait(50); // the answer's hop back to the main thread
    CapturePageModel &next = makePage();
    EXPECT_TRUE(next.targets().empty());
    EXPECT_FALSE(next.isRefreshing());
}

TEST_F(CapturePageModelTest, APickSetsTheSelectionAtOnceAndCallsTheModel)
{
    settings().setBufferPolicy(BufferPolicy::manual);
    targets.answer(someTargets());
    CapturePageModel &page = makePage();
    refresh(page);
    QSignalSpy selected(&model(), &AppModel::selectedCaptureTargetChanged);

    const struct
    {
        const char *picked;
        const char *selectedID;
        // The outer optional says whether the model is called, the inner one what it is given. The
        // "automatic" row has an outer value with an empty inner one: the model is called and its
        // selection cleared.
        std::optional<std::optional<CaptureTarget>> call; // none: no model call
    } rows[] = {
        {"window-4711-512", "window-4711-512", std::optional<CaptureTarget>(editorWindow)},
        {"display-7", "display-7", std::optional<CaptureTarget>(display7)},
        {"window-1-1", "display-7", std::nullopt}, // stale: not listed
        {"automatic", "automatic", std::optional<CaptureTarget>()},
    };
    // The rows build on each other: the stale ID must leave "display-7", picked in the row before,
    // in place.
    for (const auto &row : rows) {
        selected.clear();
        page.pick(QString::fromUtf8(row.picked));
        EXPECT_EQ(page.selectedID(), QString::fromUtf8(row.selectedID)) << row.picked;
        EXPECT_EQ(page.selectedIndex(), page.entryIDs().indexOf(page.selectedID()));
        if (row.call) {
            EXPECT_EQ(selected.count(), 1) << row.picked;
            EXPECT_EQ(model().selectedCaptureTarget(), *row.call) << row.picked;
        } else {
            EXPECT_EQ(selected.count(), 0) << row.picked;
        }
    }
}

TEST_F(CapturePageModelTest, TheUnavailableEntryStaysPickedAndPickingItChangesNothing)
{
    // The model's window vanished from the list after a refresh.
    model().selectCaptureTarget(CaptureTarget::window(1234, 99, {}, QStringLiteral("Closed"), false));
    targets.answer(someTargets());
    CapturePageModel &page = makePage();
    page.appear();
    refresh(page);
    const QStringList titles = page.entryTitles();
    // Five entries: "automatic", the three listed sources, and the unavailable one at the end, at
    // index 4.
    ASSERT_EQ(titles.size(), 5);
    EXPECT_EQ(titles.back(), QStringLiteral("Selected target unavailable"));
    EXPECT_EQ(page.selectedIndex(), 4);
    QSignalSpy selected(&model(), &AppModel::selectedCaptureTargetChanged);

    // Picking the unavailable row keeps its ID and sends the model nothing, so the model's
    // selection isn't lost.
    page.pickIndex(4);
    EXPECT_EQ(page.selectedID(), QStringLiteral("window-1234-99"));
    EXPECT_EQ(selected.count(), 0);

    page.pickIndex(0);
    EXPECT_EQ(page.selectedID(), QStringLiteral("automatic"));
    EXPECT_FALSE(model().selectedCaptureTarget().has_value());
    EXPECT_EQ(page.entryTitles().size(), 4) << "the unavailable entry goes with the selection";
}

TEST_F(CapturePageModelTest, PickerAndRefreshAreDisabledWhileCaptureIsActive)
{
    CapturePageModel &page = makePage();
    QSignalSpy controls(&page, &CapturePageModel::controlsChanged);
    // A failed engine counts as inactive, so the user can choose another source after an error.
    // Each row differs from the one before, so there is a change to signal.
    const struct
    {
        State state;
        bool enabled;
    } rows[] = {
        {State::starting(), false},
        {State::running(), false},
        {State::recovering(QStringLiteral("display changed")), false},
        {State::idle(), true},
        {State::failed(QStringLiteral("no display")), true},
    };
    for (const auto &row : rows) {
        controls.clear();
        capture().setState(row.state);
        EXPECT_EQ(page.pickerEnabled(), row.enabled) << int(row.state.kind);
        EXPECT_EQ(page.refreshEnabled(), row.enabled) << int(row.state.kind);
        EXPECT_GE(controls.count(), 1) << "the view hears the engine";
    }
}

TEST_F(CapturePageModelTest, OfTwoQuickPicksTheEngineEndsOnTheSecond)
{
    // The test needs picks that lead to engine starts, so buffering is always on and permission is
    // granted.
    settings().setBufferPolicy(BufferPolicy::always);
    views->modelHarness().setPermission(true);
    targets.answer(someTargets());
    CapturePageModel &page = makePage();
    refresh(page);
    const CaptureSettings captureSettings = settings().captureSnapshot();
    capture().calls.clear();
    // Engine calls now stay pending until finishNext(), so the second pick comes while the first
    // is still in progress. The loop below reads the pending count anew each time, because
    // finishing one call can bring on another.
    capture().holdsCompletions = true;

    page.pick(QStringLiteral("window-4711-512"));
    page.pick(QStringLiteral("window-90-33"));
    EXPECT_EQ(page.selectedID(), QStringLiteral("window-90-33"));
    // The first pick's engine call ends after the second began: it goes no further.
    while (capture().pendingCount() > 0)
        capture().finishNext();
    EXPECT_EQ(capture().target(), gameWindow);
    EXPECT_EQ(model().selectedCaptureTarget(), gameWindow);
    ASSERT_FALSE(capture().calls.empty());
    EXPECT_EQ(capture().calls.back(), FakeCaptureControl::start(captureSettings, gameWindow));
    // The final target alone would also be right if the editor had started and then been replaced.
    // A count of zero shows that the overtaken pick never reached its start.
    EXPECT_EQ(std::ranges::count(capture().calls, FakeCaptureControl::start(captureSettings, editorWindow)), 0);
}
