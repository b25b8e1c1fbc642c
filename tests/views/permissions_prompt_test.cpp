/*
 * Drives the permissions prompt through a real QML view, with the operating system replaced by a
 * recorder that answers from flags and logs what it is asked. The fixture puts the recorder behind
 * the permissions manager, loads the prompt into a window and finds its items by object name. The
 * tests then click buttons, let the event loop finish the manager's work and compare form, texts
 * and the event log. Since overlay changes and manager signals go into the same log as system
 * calls, comparing the list also checks their order. Tests clear it before the action they
 * measure.
 */
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/game_overlay_panel.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/ui/menubar/permissions_prompt_model.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"

#include <QLocale>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds, so a passing test
// does not spend this time.
constexpr int waitMs = Bounds::hangMs;

// The flag is spliced into the QML as the literal word true or false, so it is fixed when the view
// loads. The object name "prompt" is what showPrompt() looks up.
QByteArray promptRoot(bool inOverlay)
{
    return testRoot(QByteArrayLiteral(R"(
    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        PermissionsPrompt {
            objectName: "prompt"
            x: 14
            y: 14
            width: 292
            appModel: root.appModel
            isGameOverlay: )")
        + (inOverlay ? "true" : "false") + R"(
        }
    })");
}

// The system's answers, and what reached the system, in order, with the
// overlay's hiding and the manager's own steps between them.
struct RecordedSystem
{
    // Returned by both preflight and request, so asking for permission never changes the answer
    // here; a test flips this flag by hand to play the user's grant.
    std::atomic<bool> granted = false;
    // Separate from granted on purpose: granted true with this false is the state that makes the
    // manager ask for a relaunch.
    std::atomic<bool> captureWorks = true;
    std::atomic<int> preflights = 0;
    std::atomic<int> requests = 0;
    bool settingsOpen = true; // main thread: the desktop has a settings application
    // One list for every source, so that order across them can be compared. It has no lock, which
    // is why preflight and request use atomic counters instead of adding entries here.
    QStringList events; // main thread

    // The callbacks keep a pointer to this object, so it must stay alive and in place while the
    // manager can call them. The atomic members help: they make the struct impossible to copy or
    // move.
    PermissionsManager::Platform platform()
    {
        PermissionsManager::Platform platform;
        platform.preflight = [this] {
            ++preflights;
            return granted.load();
        };
        platform.request = [this] {
            ++requests;
            return granted.load();
        };
        platform.verifyAccess = [this] { return captureWorks.load(); };
        // Starts no process. The program path is ignored and success is returned, so a restart
        // shows up as just its arguments, for example "launch --relaunched".
        platform.launch = [this](const QString &, const QStringList &arguments) -> std::expected<void, QString> {
            events << QStringLiteral("launch ") + arguments.join(u' ');
            return {};
        };
        // Logs before it decides the result, so a failed attempt to open the settings is recorded
        // like a successful one.
        platform.openSettings = [this]() -> std::expected<void, QString> {
            events << QStringLiteral("settings");
            if (!settingsOpen)
                return std::unexpected(QStringLiteral("no settings application is known for this desktop"));
            return {};
        };
        return platform;
    }
};

class PermissionsPromptTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // A skip in the base SetUp() returns from that function alone; without this check the code
        // below would go on to build a harness for a skipped test.
        if (IsSkipped())
            return;
        // The harness's own model, with a system of ours behind the manager.
        views.reset();
        // The old harness is destroyed by the reset above before this one is built. A plain
        // assignment would construct the new one first and have both alive at once.
        views
            = std::make_unique<ViewHarness>(connection, ModelHarness::Options {.makesClipsFolder = true, .permissions = system.platform()});
        PermissionsManager &manager = permissions();
        // "request" stands for the change of the manager's flag, not for the call to the system;
        // system.requests counts those calls. Connecting after construction keeps signals sent
        // while the harness is built out of the log.
        QObject::connect(
            &manager, &PermissionsManager::hasPromptedThisLaunchChanged, [this] { system.events << QStringLiteral("request"); });
        // The signal reports the end of a check as well as its start; the condition keeps the
        // start, so one check gives one entry.
        QObject::connect(&manager, &PermissionsManager::isCheckingChanged, [this] {
            if (permissions().isChecking())
                system.events << QStringLiteral("check");
        });
        QObject::connect(&views->model(), &AppModel::isGameOverlayVisibleChanged, [this] {
            system.events << (views->model().isGameOverlayVisible() ? QStringLiteral("overlay shown") : QStringLiteral("overlay hidden"));
        });
        // Fixes the clock format the prompt shows, so that the expected AM or PM does not depend
        // on the machine running the test.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The controller was built on the harness's model and its panel factory uses the harness's
    // engine, so it has to go before the base class tears down.
    void TearDown() override
    {
        QLocale::setDefault(localeBefore);
        overlay.reset();
        ViewTest::TearDown();
    }

    PermissionsManager &permissions() const { return views->model().permissions(); }

    // The caller must keep the returned view: prompt and model point into its item tree and dangle
    // once it is destroyed. If the QML fails to give a prompt, model is null, which is why tests
    // assert on it first and print the QML warnings.
    std::unique_ptr<QQuickView> showPrompt(bool inOverlay = false)
    {
        auto view = views->showQml(QStringLiteral("Prompt"), promptRoot(inOverlay), {320, 420});
        prompt = ViewHarness::item(*view, QStringLiteral("prompt"));
        model = prompt ? prompt->findChild<PermissionsPromptModel *>() : nullptr;
        return view;
    }

    // The window fitted to the prompt, as the panel shows it.
    void fit(QQuickView &view) const
    {
        // 28 is the 14 pixel offset of the prompt, once above and once below it. The width of 320
        // leaves the same margins: 14 + 292 + 14.
        view.resize(320, int(prompt->implicitHeight()) + 28);
        // Gives the event loop a turn to handle the resize before positions are read or a picture
        // is taken.
        QTest::qWait(0);
    }

    // Shown: visible with a size, itself and every ancestor.
    bool shown(const char *name) const
    {
        // In Qt Quick isVisible() is already false when an ancestor is hidden, while the size is
        // tested on the item itself. A name that finds no item counts as not shown, just like a
        // hidden one.
        QQuickItem *item = find(name);
        return item && item->isVisible() && item->width() > 0 && item->height() > 0;
    }

    QQuickItem *find(const char *name) const { return find(prompt, QString::fromLatin1(name)); }
    // Depth first, starting with the item itself; the first match wins. It walks childItems(), the
    // visual tree, which can differ from the QObject tree that findChild() searches. A null start
    // gives null.
    static QQuickItem *find(QQuickItem *item, const QString &name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }

    // Demands that the item is visible but not that it is enabled, so a test can also press a
    // disabled button. A failed assertion leaves this helper, not the calling test.
    void click(QQuickView &view, const char *name)
    {
        QQuickItem *item = find(name);
        ASSERT_TRUE(item && item->isVisible()) << name;
        QTest::mouseClick(&view, Qt::LeftButton, {}, ViewHarness::rectOf(*item).center());
    }

    // The answer arrives through a callback, so the event loop has to run until it comes. On
    // return the manager has the state that the system flags describe.
    void refresh()
    {
        bool done = false;
        permissions().refresh([&](PermissionsManager::Status) { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitMs));
    }

    // An overlay controller whose panel is up.
    void showOverlay()
    {
        // The controller is made once and reused, so tests can call this again after an action has
        // hidden the overlay.
        if (!overlay) {
            overlay = std::make_unique<GameOverlayController>(views->model());
            overlay->setPanelFactory([this] { return std::make_unique<GameOverlayPanel>(&views->shell().engine()); });
        }
        overlay->show();
        ASSERT_TRUE(views->model().isGameOverlayVisible());
    }

    RecordedSystem system;
    // A default-constructed QLocale takes the current default, and this member is initialized
    // before SetUp() changes it; TearDown() puts it back.
    const QLocale localeBefore;
    std::unique_ptr<GameOverlayController> overlay;
    QQuickItem *prompt = nullptr;
    PermissionsPromptModel *model = nullptr;
};

// Walks one prompt through grant, system settings and restart by changing the system's answers and
// letting the manager report them; the test never sets a form on the model.
TEST_F(PermissionsPromptTest, TheThreeFormsFollowTheManagerAlone)
{
    auto view = showPrompt();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    EXPECT_EQ(find("promptTitle")->childItems().at(1)->property("text").toString(), QStringLiteral("Screen capture permission needed"));
    EXPECT_EQ(find("explanation")->property("text").toString(),
        QStringLiteral("Ombrix records your screen into a buffer that lives only in memory, and writes a file only when you press the "
                       "hotkey. Your recordings stay on this computer unless you choose to share them."));

    struct Expectation
    {
        PermissionsPromptModel::Form form;
        bool grantButton, settingsLink, settingsButton, note, restart;
    };
    // The granted label and the restart button share one flag because they appear together. The
    // divider and the check button are expected every time.
    const auto check = [&](const Expectation &e) {
        EXPECT_EQ(model->form(), e.form);
        EXPECT_EQ(shown("grantButton"), e.grantButton);
        EXPECT_EQ(shown("settingsLink"), e.settingsLink);
        EXPECT_EQ(shown("settingsButton"), e.settingsButton);
        EXPECT_EQ(shown("retryNote"), e.note);
        EXPECT_EQ(shown("restartButton"), e.restart);
        EXPECT_EQ(shown("grantedLabel"), e.restart);
        EXPECT_TRUE(shown("promptDivider"));
        EXPECT_TRUE(shown("checkButton")) << "the check row is in every form";
    };

    // Before any request in this launch.
    check({PermissionsPromptModel::Form::grant, true, true, false, false, false});
    EXPECT_EQ(find("grantButton")->property("text").toString(), QStringLiteral("Grant Permission\u2026"));
    EXPECT_EQ(find("settingsLink")->property("text").toString(), QStringLiteral("Open system settings"));
    EXPECT_FALSE(shown("lastChecked")) << "no check has run";
    fit(*view);
    ViewHarness::keepShot(*view, QStringLiteral("permissions_prompt_grant"));

    // A request the system refuses.
    click(*view, "grantButton");
    // The refusal does not have to be there when the click returns. The system still says not
    // granted, so the status settles on denied, and that selects the settings form.
    ASSERT_TRUE(QTest::qWaitFor([&] { return permissions().status() == PermissionsManager::Status::denied; }, waitMs));
    check({PermissionsPromptModel::Form::systemSettings, false, false, true, true, false});
    EXPECT_EQ(find("settingsButton")->property("text").toString(), QStringLiteral("Open system settings"));
    // What is true here when a request did not take: no list of builds to
    // tidy, but what the check found and how to try again.
    EXPECT_EQ(find("retryNote")->property("text").toString(),
        QStringLiteral("The check found no X11 display to capture: this is a Wayland session, or no X server answers. Log in to an X11 "
                       "session (its name ends in \"on Xorg\" or \"X11\"), or start Ombrix where DISPLAY names a running X server, then "
                       "click Check Again."));
    EXPECT_EQ(find("retryNote")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(find("retryNote")->property("text").toString().contains(find("checkButton")->property("text").toString()))
        << "the retry it names is the button below";
    refresh();
    fit(*view);
    ViewHarness::keepShot(*view, QStringLiteral("permissions_prompt_settings"));

    // A grant the capture service does not honour yet: the restart form,
    // although a request was made, and no note.
    system.granted = true;
    system.captureWorks = false;
    refresh();
    ASSERT_TRUE(permissions().requiresRelaunch());
    ASSERT_TRUE(permissions().hasPromptedThisLaunch());
    check({PermissionsPromptModel::Form::restart, false, false, false, false, true});
    EXPECT_EQ(
        find("grantedLabel")->property("text").toString(), QStringLiteral("Permission granted \u2014 Ombrix needs to restart to use it."));
    EXPECT_EQ(find("restartButton")->property("text").toString(), QStringLiteral("Restart Ombrix"));
    fit(*view);
    ViewHarness::keepShot(*view, QStringLiteral("permissions_prompt_restart"));

    // Drops the entries of the earlier request and checks, so the comparison below proves that the
    // restart does one launch and nothing else.
    system.events.clear();
    click(*view, "restartButton");
    EXPECT_EQ(system.events, QStringList {QStringLiteral("launch --relaunched")});
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// Follows one check from press to finish: the button's text, its enabled state and spinner, then
// the time shown afterwards.
TEST_F(PermissionsPromptTest, CheckAgainShowsTheCheckAndThenItsTime)
{
    auto view = showPrompt();
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    ASSERT_FALSE(permissions().lastCheckedAt().isValid());
    EXPECT_EQ(model->lastCheckedText(), QString());
    EXPECT_EQ(find("checkLabel")->property("text").toString(), QStringLiteral("Check Again"));
    EXPECT_TRUE(find("checkButton")->isEnabled());

    click(*view, "checkButton");
    ASSERT_TRUE(permissions().isChecking());
    EXPECT_EQ(find("checkLabel")->property("text").toString(), QStringLiteral("Checking\u2026"));
    EXPECT_FALSE(find("checkButton")->isEnabled());
    EXPECT_TRUE(shown("checkSpinner"));
    // A second press while it runs starts nothing.
    model->checkAgain();
    click(*view, "checkButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !permissions().isChecking(); }, waitMs));
    // Three attempts were made: the first click, the direct call and the click on the disabled
    // button. A total of 1 shows that the later two started nothing, and that showing the prompt
    // ran no check of its own.
    EXPECT_EQ(system.preflights.load(), 1);
    EXPECT_EQ(find("checkLabel")->property("text").toString(), QStringLiteral("Check Again"));
    EXPECT_TRUE(find("checkButton")->isEnabled());
    EXPECT_FALSE(shown("checkSpinner"));

    const QDateTime at = permissions().lastCheckedAt();
    ASSERT_TRUE(at.isValid());
    const QString expected = QStringLiteral("Checked ") + Formatters::clockTime(at, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(model->lastCheckedText(), expected);
    // The expected text comes from the same formatter family the app uses, so this suffix test
    // pins the 12-hour clock independently.
    EXPECT_TRUE(expected.endsWith(QStringLiteral("AM")) || expected.endsWith(QStringLiteral("PM"))) << expected.toStdString();
    EXPECT_TRUE(shown("lastChecked"));
    EXPECT_EQ(find("lastChecked")->property("text").toString(), expected);
    EXPECT_EQ(system.events, QStringList {QStringLiteral("check")});
}

TEST_F(PermissionsPromptTest, InsideTheOverlayActionsThatLeaveForTheSystemHideItFirst)
{
    auto view = showPrompt(true);
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    const QString hidden = QStringLiteral("overlay hidden");

    // Grant (the first form), then the system settings as link and button.
    showOverlay();
    // Removes the "overlay shown" entry that showOverlay() has just caused.
    system.events.clear();
    click(*view, "grantButton");
    // Compared without waiting, so both steps must happen within the click, the hiding first.
    EXPECT_EQ(system.events, (QStringList {hidden, QStringLiteral("request")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return permissions().status() == PermissionsManager::Status::denied; }, waitMs));

    showOverlay();
    system.events.clear();
    click(*view, "settingsButton");
    // The overlay goes once the settings opened: there is something to hand over to.
    EXPECT_EQ(system.events, (QStringList {QStringLiteral("settings"), hidden}));

    // Check Again leaves the overlay up.
    showOverlay();
    system.events.clear();
    click(*view, "checkButton");
    EXPECT_EQ(system.events, QStringList {QStringLiteral("check")});
    EXPECT_TRUE(views->model().isGameOverlayVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !permissions().isChecking(); }, waitMs));

    // The overlay is still up from the check above, so the restart has something to hide.
    system.granted = true;
    system.captureWorks = false;
    refresh();
    ASSERT_TRUE(shown("restartButton"));
    system.events.clear();
    click(*view, "restartButton");
    EXPECT_EQ(system.events, (QStringList {hidden, QStringLiteral("launch --relaunched")}));

    // With the controller gone the actions still run.
    overlay.reset();
    // Destroying the controller also clears the model's pointer to it, so the prompt's actions see
    // null rather than a dead object.
    ASSERT_EQ(views->model().gameOverlay(), nullptr);
    system.events.clear();
    click(*view, "restartButton");
    // Called on the model because the restart form now showing has neither a settings button nor a
    // grant button to click.
    model->openSystemSettings();
    const int requests = system.requests;
    model->grant();
    // The second grant adds no "request" entry, since the manager's flag was already set by the
    // first one. The counter below shows that the system is asked again all the same.
    EXPECT_EQ(system.events, (QStringList {QStringLiteral("launch --relaunched"), QStringLiteral("settings")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return system.requests == requests + 1; }, waitMs));
}

// A desktop with no settings application this program knows (openbox, a
// bare X session): the prompt says so where it was clicked, and what to do.
TEST_F(PermissionsPromptTest, WhenTheSystemSettingsDoNotOpenThePromptSaysWhatToDo)
{
    system.settingsOpen = false;
    auto view = showPrompt(false);
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    EXPECT_FALSE(shown("settingsMessage"));
    const QString expected = QStringLiteral(
        "Ombrix couldn't open system settings on this desktop. Open your desktop's settings yourself, then click Check Again.");

    click(*view, "settingsLink");
    EXPECT_EQ(model->settingsMessage(), expected);
    // The message makes the prompt taller, so the window is fitted again before sizes and
    // positions are compared.
    fit(*view);
    ASSERT_TRUE(shown("settingsMessage"));
    EXPECT_EQ(find("settingsMessageText")->property("text").toString(), expected);
    // Under the buttons, above the check row.
    EXPECT_GT(ViewHarness::rectOf(*find("settingsMessage")).top(), ViewHarness::rectOf(*find("settingsLink")).bottom());
    EXPECT_LT(ViewHarness::rectOf(*find("settingsMessage")).bottom(), ViewHarness::rectOf(*find("promptDivider")).top());
    ViewHarness::keepShot(*view, QStringLiteral("permissions_prompt_no_settings"));

    // Check Again is what the message asks for: it goes.
    click(*view, "checkButton");
    // Gone as soon as the click returns, without waiting for the check to end.
    EXPECT_FALSE(shown("settingsMessage"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !permissions().isChecking(); }, waitMs));

    // Settings that open say nothing.
    system.settingsOpen = true;
    // The link belongs to the grant form, so this click also relies on a check without a grant
    // leaving that form in place when no request was made.
    click(*view, "settingsLink");
    EXPECT_EQ(model->settingsMessage(), QString());
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// Inside the overlay the message would be hidden with it: the overlay stays.
TEST_F(PermissionsPromptTest, InsideTheOverlaySettingsThatDoNotOpenLeaveItUpWithTheMessage)
{
    system.settingsOpen = false;
    auto view = showPrompt(true);
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    showOverlay();
    system.events.clear();
    click(*view, "settingsLink");
    // The attempt is logged but no "overlay hidden" follows: hiding depends on the settings having
    // opened.
    EXPECT_EQ(system.events, QStringList {QStringLiteral("settings")});
    EXPECT_TRUE(views->model().isGameOverlayVisible());
    EXPECT_TRUE(shown("settingsMessage"));
}

// The overlay is up here, yet the prompt sits in another window with isGameOverlay false. That
// property decides about hiding, not whether an overlay happens to be visible.
TEST_F(PermissionsPromptTest, OutsideTheOverlayNothingIsHidden)
{
    auto view = showPrompt(false);
    ASSERT_NE(model, nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
    showOverlay();
    system.events.clear();
    click(*view, "settingsLink");
    click(*view, "grantButton");
    // The settings button used next appears with the denied status, so the test has to wait for
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return permissions().status() == PermissionsManager::Status::denied; }, waitMs));
    click(*view, "settingsButton");
    EXPECT_EQ(system.events, (QStringList {QStringLiteral("settings"), QStringLiteral("request"), QStringLiteral("settings")}));
    EXPECT_TRUE(views->model().isGameOverlayVisible());
}

} // namespace
