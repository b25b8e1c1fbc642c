/*
 * Runs the dialog service against real windows on an X display: the update alerts, the file
 * dialogs, theme colours, stacking over the overlay, and the order in which answers arrive. Most
 * tests open a dialog through the fixture's service, look it up with openAlerts, openDialogs or
 * shownDialog, and end it with a button, a key or cancel. shownDialog expects exactly one dialog
 * to be up, so a loop has to end its dialog before the next round opens another.
 */
#include "tests/dialogs/dialog_test_support.h"

#include "Kelvane/app/release_updater.h"
#include "platform/core/user_defaults.h"
#include "platform/desktop/x11_window.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_files.h"

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace DialogTests;

class DialogServiceTest : public DialogTest
{
};

// The update controller's confirmation --------------------------------------

class ReadyUpdater final : public SoftwareUpdater
{
public:
    // Keeps a reference and no copy, so the delegate must outlive this object. The overrides do
    // nothing; the test plays the updater's part by calling the delegate itself.
    explicit ReadyUpdater(SoftwareUpdaterDelegate &delegate)
        : delegate(delegate)
    { }
    void start() override { }
    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override { }
    void checkForUpdates() override { }

    SoftwareUpdaterDelegate &delegate;
};

TEST_F(DialogServiceTest, UpdateConfirmationIsAnAlertWithCancelFirstAndDefault)
{
    ReadyUpdater *updater = nullptr;
    AppUpdateController updates(true, [&](SoftwareUpdaterDelegate &delegate) {
        auto made = std::make_unique<ReadyUpdater>(delegate);
        // Read before the unique_ptr is handed over, since the returned pointer leaves made empty.
        // From then on the test only observes the updater and does not own it.
        updater = made.get();
        return made;
    });
    updates.setConfirmationDialog(service.confirmationDialog());
    bool safe = false;
    // The lambda reads safe on each call, so setting it to true later turns captureActive from
    // true to false without another start.
    updates.start([&] { return UpdateSafety {.captureActive = !safe}; });
    ASSERT_NE(updater, nullptr);
    int installs = 0;
    // A relaunch at an unsafe moment waits as a pending install.
    ASSERT_TRUE(updater->delegate.shouldPostponeRelaunch([&] { ++installs; }));
    safe = true;

    // Both keys must end in Cancel: Escape through the cancel button and Return through the
    // default button, which are both index 0. The install therefore stays pending, and the next
    // round can ask again.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        // installWhenReady is given no window, so the parent has to be active before the alert
        // opens for the parentWindow check below to hold.
        parent.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&parent, windowWait));
        updates.installWhenReady();
        ASSERT_EQ(service.openAlerts().size(), 1);
        AlertModel *alert = service.openAlerts().first();
        EXPECT_EQ(alert->title(), QStringLiteral("Install the Ombrix update?"));
        EXPECT_EQ(alert->message(),
            QStringLiteral(
                "Ombrix will close and reopen. Any unsaved replay buffer will be discarded. Your saved clips and settings stay in place."));
        EXPECT_EQ(alert->buttons(), (QStringList {QStringLiteral("Cancel"), QStringLiteral("Install and Restart")}));
        EXPECT_EQ(alert->defaultButton(), 0);
        EXPECT_EQ(alert->cancelButton(), 0);
        // Shown for the window the user works in.
        EXPECT_EQ(service.hostOf(alert)->parentWindow(), &parent);
        QTest::keyClick(&shownDialog(), key);
        EXPECT_FALSE(service.anyOpen());
        EXPECT_EQ(installs, 0);
        EXPECT_TRUE(updates.hasPendingInstall());
    }

    // The third time the alert is answered with index 1, Install and Restart. The postponed
    // handler then runs exactly once, before choose returns, and nothing stays pending.
    updates.installWhenReady();
    ASSERT_EQ(service.openAlerts().size(), 1);
    EXPECT_TRUE(service.openAlerts().first()->choose(1));
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(updates.hasPendingInstall());
}

// Uses no fixture because no window is needed. The inner scope destroys the service and then the
// engine while the confirmation function lives on, so calling it must cope with a service that is
// gone.
TEST(DialogServiceGone, ConfirmationWithoutTheServiceAnswersNoChoice)
{
    AppUpdateController::ConfirmationDialog confirm;
    {
        QQmlEngine engine;
        DialogService service(engine);
        confirm = service.confirmationDialog();
    }
    std::optional<int> answer;
    confirm(
        {.message = QStringLiteral("Install?"), .informativeText = {}, .buttons = {QStringLiteral("Cancel")}}, [&](int b) { answer = b; });
    // Button indexes start at 0, so -1 cannot be mistaken for a button. The caller still gets an
    // answer and is not left waiting.
    EXPECT_EQ(answer, -1);
}

// The updater's windows ------------------------------------------------------

TEST_F(DialogServiceTest, TheUpdatersWindowsAreAlertsThatShowTheFeedsTextsAsWritten)
{
    const FeedUpdater::Windows windows = ReleaseUpdater::windows(service);
    std::optional<bool> install;
    // The notes start with spaces and end with a line break to show that both ends are trimmed in
    // the message, while the line break inside and the tags stay as written.
    const UpdateFeed update {.version = QStringLiteral("1.0.1"), .notes = QStringLiteral("  <b>Faster</b> saves.\n<a href=\"x\">y</a>\n")};
    // Index 1 installs and index 0 is Later, so install goes from true to false. A value left from
    // the first round could not pass for the second round's answer.
    for (int chosen : {1, 0}) {
        windows.available(update, QStringLiteral("1.0.0"), [&](bool answer) { install = answer; });
        ASSERT_EQ(service.openAlerts().size(), 1);
        AlertModel *alert = service.openAlerts().first();
        EXPECT_EQ(alert->title(), QStringLiteral("A new version of Ombrix is available"));
        const QString message = QStringLiteral(
            "Ombrix 1.0.1 is available; you have 1.0.0. Would you like to install it now?\n\n<b>Faster</b> saves.\n<a href=\"x\">y</a>");
        EXPECT_EQ(alert->message(), message);
        EXPECT_EQ(alert->buttons(), (QStringList {QStringLiteral("Later"), QStringLiteral("Install Update")}));
        EXPECT_EQ(alert->defaultButton(), 1);
        EXPECT_EQ(alert->cancelButton(), 0);
        QQuickItem *text = itemNamed(shownDialog(), QStringLiteral("alertMessage"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("text").toString(), message);
        // With this format the tags from the feed are drawn as characters and are not interpreted
        // as markup.
        EXPECT_EQ(text->property("textFormat").toInt(), 0); // Text.PlainText
        // The default button's label is readable on its darker face.
        QQuickItem *installButton = itemNamed(shownDialog(), QStringLiteral("alertButton1"));
        ASSERT_NE(installButton, nullptr);
        const auto *face = installButton->property("background").value<QQuickItem *>();
        const auto *label = installButton->property("contentItem").value<QQuickItem *>();
        // Both pointers are dereferenced below, so a missing background or label has to end the
        // test here.
        ASSERT_TRUE(face && label);
        // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted,
        // with green counting most. Black gives 0 and white gives 1.
        const auto luminance = [](QColor c) {
            const auto channel = [](float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
            return 0.2126f * channel(c.redF()) + 0.7152f * channel(c.greenF()) + 0.0722f * channel(c.blueF());
        };
        const float a = luminance(face->property("color").value<QColor>());
        const float b = luminance(label->property("color").value<QColor>());
        // The WCAG contrast ratio, lighter over darker, so it does not matter which of the two the
        // label is. White on black gives 1.05 / 0.05 = 21, equal colours give 1, and 4.5 is the AA
        // minimum for normal text.
        EXPECT_GE((std::max(a, b) + 0.05f) / (std::min(a, b) + 0.05f), 4.5f)
            << face->property("color").value<QColor>().name().toStdString() << " / "
            << label->property("color").value<QColor>().name().toStdString();
        EXPECT_TRUE(alert->choose(chosen));
        EXPECT_EQ(install, chosen == 1);
    }

    // This window takes no answer callback. Its alert is still closed with button 0, because the
    // error window below expects to be the only alert.
    windows.upToDate(QStringLiteral("1.0.0"));
    ASSERT_EQ(service.openAlerts().size(), 1);
    EXPECT_EQ(service.openAlerts().first()->title(), QStringLiteral("You're up to date"));
    EXPECT_EQ(service.openAlerts().first()->message(), QStringLiteral("Ombrix 1.0.0 is the newest version available."));
    EXPECT_TRUE(service.openAlerts().first()->choose(0));

    windows.error(QStringLiteral("<i>Server</i> said no."));
    ASSERT_EQ(service.openAlerts().size(), 1);
    EXPECT_EQ(service.openAlerts().first()->title(), QStringLiteral("Update failed"));
    EXPECT_EQ(service.openAlerts().first()->message(), QStringLiteral("<i>Server</i> said no."));
    EXPECT_EQ(service.openAlerts().first()->buttons(), QStringList {QStringLiteral("OK")});
    EXPECT_TRUE(service.openAlerts().first()->choose(0));
}

TEST_F(DialogServiceTest, WithoutAFeedAKeyOrAnInstallThereIsNoUpdaterAndOneLogLineSaysWhy)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("settings.conf")));
    const InstallLayout install {.root = folder.path(), .version = QStringLiteral("1.0.0"), .program = QStringLiteral("bin/ombrix")};
    // The key is 32 bytes before encoding. The case with the broken key expects a log line that
    // contains that number.
    const QByteArray key = QByteArray(32, 'k').toBase64();
    const struct
    {
        const char *what;
        ReleaseUpdater::Source source;
        const char *line; // none: an updater is made
    } cases[] = {
        {"this build", ReleaseUpdater::Source::thisBuild(), "no update feed and key"},
        {"no key", {.feedUrl = "https://updates.example.org/feed.json", .install = install, .version = "1.0.0"}, "no update feed and key"},
        {"a broken key", {"https://updates.example.org/feed.json", "AAAA", install, "1.0.0"}, "32"},
        {"the build tree", {"https://updates.example.org/feed.json", key.toStdString(), std::nullopt, "1.0.0"},
            "does not run from an install the updater owns"},
        {"an install", {"https://updates.example.org/feed.json", key.toStdString(), install, "1.0.0"}, nullptr},
    };
    // Each round builds its own controller from one source. The cases without an updater must log
    // exactly one line with the given text, and the last case must log nothing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the controller, so it already exists when start logs its reason and is
        // destroyed after the controller.
        const LogCapture log;
        AppUpdateController updates(true,
            ReleaseUpdater::factory(
                service, defaults, [] {}, c.source));
        updates.start([] { return UpdateSafety {}; });
        EXPECT_EQ(updates.isAvailable(), c.line == nullptr);
        // The controller registers itself as the active one only when an updater was made.
        EXPECT_EQ(AppUpdateController::active() == &updates, c.line == nullptr);
        // Holds in all five cases: with or without an updater, nothing is pending here that would
        // hold back the program's end.
        EXPECT_TRUE(updates.permitsUpdateTermination());
        const auto lines = log.texts("app.kelvane.Kelvane.App");
        if (c.line) {
            // An assertion and not an expectation, because the next line reads the first entry.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].contains(QLatin1String(c.line))) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// The file dialogs the service shows, each kind by its own call.
enum class FileKind { save, folder };

// Lets the tests below run the same steps for both kinds. A save dialog gets the fixed name
// clip.mp4, and a caller that does not care about the result may leave out the answer.
void showFileKind(DialogService &service, FileKind kind, const QString &title, const QUrl &startFolder, QWindow *parent,
    DialogService::FileAnswer answer = {})
{
    switch (kind) {
    case FileKind::save:
        service.showSaveDialog(
            {.title = title, .startFolder = startFolder, .proposedName = QStringLiteral("clip.mp4")}, parent, std::move(answer));
        break;
    case FileKind::folder:
        service.showFolderDialog({.title = title, .startFolder = startFolder}, parent, std::move(answer));
        break;
    }
}

struct CancelCase
{
    const char *name;
    FileKind kind;
    bool byEscape; // else the window is closed
};

// Joins the dialog fixture with a parameter, so each case gets a fresh service and parent window
// as well as its CancelCase.
class FileDialogCancelTest : public DialogTest, public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P(FileDialogCancelTest, CancelAnswersNothing)
{
    const CancelCase &c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The outer optional records that the callback ran, the inner one whether it brought a file.
    // Cancelling must set the outer one and leave the inner one empty.
    std::optional<std::optional<QUrl>> answer;
    showFileKind(service, c.kind, QStringLiteral("Choose"), QUrl::fromLocalFile(folder.path()), &parent,
        [&](std::optional<QUrl> url) { answer = url; });
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    if (c.byEscape)
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        window.close();
    // Waits with the event loop running, since the answer need not have arrived when the key or
    // the close call returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(service.fileDialogOpen());
}

// The last argument turns each name into part of the test's name, so the names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialogs, FileDialogCancelTest,
    ::testing::Values(CancelCase {"FolderByEscape", FileKind::folder, true}, CancelCase {"FolderByClosing", FileKind::folder, false},
        CancelCase {"SaveByClosing", FileKind::save, false}, CancelCase {"SaveByEscape", FileKind::save, true}),
    [](const ::testing::TestParamInfo<CancelCase> &info) { return info.param.name; });

// A dark program's dialogs are dark: they take the theme's colours, not
// Qt's light default.
TEST_F(DialogServiceTest, DialogsTakeTheThemesColours)
{
    const ProductPalette &dark = ProductPalette::named(QStringLiteral("Pine"));
    // A precondition of the pixel count below: with a light preset the test could not tell the
    // theme's colours from the default ones.
    ASSERT_LT(dark[ThemeToken::background].luminance(), 0.2) << "a dark preset";
    // Set before a dialog is opened, so both kinds are created under the dark palette.
    service.setPalette(DialogService::paletteFor(dark));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("clip.mp4")), "clip"));
    const struct
    {
        const char *name;
        FileKind kind;
    } kinds[] = {{"save", FileKind::save}, {"folder", FileKind::folder}};
    for (const auto &[name, kind] : kinds) {
        SCOPED_TRACE(name);
        showFileKind(service, kind, QStringLiteral("Save"), QUrl::fromLocalFile(folder.path()), &parent);
        QQuickView &window = shownDialog();
        if (kind == FileKind::save) {
            // The picture is taken only after an item shows the name, so that it does not catch a
            // dialog that is still being filled.
            ASSERT_TRUE(QTest::qWaitFor([&] { return itemWithText(window, QStringLiteral("clip.mp4")) != nullptr; }, windowWait));
        }
        QTest::qWait(100);
        saveShot(window, QStringLiteral("dialog-dark-") + QString::fromLatin1(name));
        // The middle of the dialog, away from its fields, is the theme's.
        const QImage shot = window.grabWindow();
        int darkPixels = 0;
        // Looks at every eighth pixel in both directions and counts those with a grey value below
        // 96.
        for (int y = 0; y < shot.height(); y += 8)
            for (int x = 0; x < shot.width(); x += 8)
                darkPixels += qGray(shot.pixel(x, y)) < 96 ? 1 : 0;
        // The number of points the loops visit, rounded up because they start at 0. A width of 100
        // gives x = 0, 8, up to 96, which is 13 points, and (100 + 7) / 8 is 13 too.
        const int samples = ((shot.height() + 7) / 8) * ((shot.width() + 7) / 8);
        // More than three quarters must be dark, which leaves room for lighter text and fields.
        EXPECT_GT(darkPixels, samples * 3 / 4) << "mostly dark";
        service.openDialogs().value(0)->cancel();
        // Lets the cancelled dialog's window be deleted before the next round opens its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Above the overlay -------------------------------------------------------------

TEST_F(DialogServiceTest, DialogsStayAboveTheOverlayWhileItIsVisible)
{
    QQuickWindow overlay;
    overlay.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    overlay.resize(400, 300);
    // Given once, while the overlay is still hidden. The service has to follow the overlay's later
    // show and hide by itself, as the rest of the test checks.
    service.setWindowToStayAbove(&overlay);

    // Hidden overlay: an ordinary dialog of its parent.
    service.showAlert({.title = QStringLiteral("Before")}, &parent);
    QQuickView &before = shownDialog();
    EXPECT_FALSE(X11Window::states(before).contains("_NET_WM_STATE_ABOVE"));
    // Read back from the X server, so this checks what a window manager sees and not just Qt's own
    // record.
    EXPECT_EQ(transientFor(before), xcb_window_t(parent.winId()));
    service.openDialogs().first()->cancel();

    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay, windowWait));
    // The save dialog names the overlay as its parent and the other two name the ordinary parent.
    // All three must end up above the overlay and transient for it.
    const struct
    {
        const char *name;
        std::function<void()> open;
    } dialogs[] = {
        {"alert", [&] { service.showAlert({.title = QStringLiteral("Above")}, &parent); }},
        {"folder", [&] { service.showFolderDialog({.title = QStringLiteral("Above")}, &parent); }},
        {"save", [&] { service.showSaveDialog({.title = QStringLiteral("Above")}, &overlay); }},
    };
    for (const auto &dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        dialog.open();
        QQuickView &window = shownDialog();
        // Checked on both sides: Qt's flag and parent, and the state and transient property held
        // by the X server.
        EXPECT_TRUE(window.flags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(X11Window::states(window).contains("_NET_WM_STATE_ABOVE"));
        EXPECT_EQ(window.transientParent(), &overlay);
        EXPECT_EQ(transientFor(window), xcb_window_t(overlay.winId()));
        // Ends this round's dialog, since shownDialog expects to find just one in the next round.
        service.openDialogs().first()->cancel();
    }

    // A dialog already up when the overlay goes is its parent's again.
    service.showAlert({.title = QStringLiteral("While")}, &parent);
    // The same window is followed through hide and show, so it has to change its flag and parent
    // in place. The checks do not wait, so the change must be made by the time hide or show
    // returns.
    QQuickView &during = shownDialog();
    EXPECT_EQ(during.transientParent(), &overlay);
    overlay.hide();
    EXPECT_FALSE(during.flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(during.transientParent(), &parent);
    overlay.show();
    EXPECT_TRUE(during.flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(during.transientParent(), &overlay);
}

// Which are up ---------------------------------------------------------------------

TEST_F(DialogServiceTest, KnowsWhichDialogsAreUp)
{
    QWindow other;
    // The signal comes once for each opening and once for each end: two dialogs opened and
    // cancelled give the counts 1, 2, 3 and 4 below.
    QSignalSpy changes(&service, &DialogService::openDialogsChanged);
    EXPECT_FALSE(service.anyOpen());

    AlertModel *alert = service.showAlert({.title = QStringLiteral("Alert")}, &parent);
    EXPECT_TRUE(service.anyOpen());
    EXPECT_TRUE(service.sheetAttachedTo(&parent));
    EXPECT_FALSE(service.sheetAttachedTo(&other));
    EXPECT_FALSE(service.sheetAttachedTo(nullptr));
    EXPECT_FALSE(service.fileDialogOpen());
    EXPECT_EQ(changes.size(), 1);

    // Opened without a parent, so it counts as an open dialog but is attached to no window. That
    // is why sheetAttachedTo turns false for the parent once the alert is cancelled, while anyOpen
    // stays true.
    FolderDialogModel *folder = service.showFolderDialog({}, nullptr);
    EXPECT_TRUE(service.fileDialogOpen());
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(service.openAlerts(), QList<AlertModel *> {alert});
    ASSERT_EQ(service.openDialogs().size(), 2);
    EXPECT_EQ(service.openDialogs()[0]->model(), alert) << "oldest first";
    EXPECT_EQ(service.openDialogs()[1]->model<FolderDialogModel>(), folder);
    EXPECT_EQ(service.openDialogs()[0]->model<FolderDialogModel>(), nullptr) << "the model as its own kind only";
    EXPECT_EQ(service.hostOf(folder), service.openDialogs()[1]);

    alert->cancel();
    EXPECT_TRUE(service.anyOpen());
    EXPECT_FALSE(service.sheetAttachedTo(&parent));
    EXPECT_EQ(changes.size(), 3);
    folder->cancel();
    EXPECT_FALSE(service.anyOpen());
    EXPECT_FALSE(service.fileDialogOpen());
    EXPECT_EQ(changes.size(), 4);
}

// The caller hears the answer once the dialog is no longer up, so it may
// show the next one at once (one alert at a time), and before whatever else
// waits for the dialog to end.
TEST_F(DialogServiceTest, TheAnswerComesOnceTheDialogIsGone)
{
    QStringList heard;
    // The callback captures first by reference, and first is assigned only when showAlert returns.
    // This works because the callback runs later, from choose.
    AlertModel *first = service.showAlert({.title = QStringLiteral("First")}, &parent, [&](int) {
        heard << QStringLiteral("answer");
        EXPECT_FALSE(service.anyOpen());
        EXPECT_EQ(service.hostOf(first), nullptr);
        // Shown from inside the first alert's callback. It is the only alert in the list
        // afterwards, because the first has already left it.
        service.showAlert({.title = QStringLiteral("Second")}, &parent);
    });
    QObject::connect(first, &AlertModel::finished, [&] { heard << QStringLiteral("listener"); });
    // The callback and the listener have both run by the time choose returns, so the order can be
    // compared without waiting.
    ASSERT_TRUE(first->choose(0));
    EXPECT_EQ(heard, (QStringList {QStringLiteral("answer"), QStringLiteral("listener")}));
    ASSERT_EQ(service.openAlerts().size(), 1);
    EXPECT_EQ(service.openAlerts().first()->title(), QStringLiteral("Second"));
    EXPECT_TRUE(service.sheetAttachedTo(&parent));
}

// The tray panel hides when it loses the focus: an alert it raised must
// hand the focus back when it goes, whichever way it was answered.
TEST_F(DialogServiceTest, AnAnsweredDialogHandsTheFocusBackToItsParent)
{
    // The parent must hold the focus first, or getting it back at the end would prove nothing.
    parent.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &parent; }, windowWait));
    // Return picks the default button, index 1, and Escape the cancel button, index 0, so both
    // ways out are covered.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        std::optional<int> answer;
        service.showAlert({.title = QStringLiteral("Save Profile"),
                              .buttons = {QStringLiteral("Cancel"), QStringLiteral("Save")},
                              .defaultButton = 1,
                              .cancelButton = 0},
            &parent, [&](int button) { answer = button; });
        QQuickView &window = shownDialog();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
        QTest::keyClick(&window, key);
        ASSERT_TRUE(answer.has_value());
        // The focus change comes back as an event from the X server, so it is waited for, unlike
        // the answer above.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &parent; }, windowWait))
            << "focus on " << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "nothing");
    }
}

} // namespace
