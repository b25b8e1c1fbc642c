#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/files_dialog_model.h"
#include "Kelvane/app/folder_dialog_model.h"
#include "Kelvane/app/game_icon_provider.h"
#include "Kelvane/app/release_updater.h"
#include "platform/core/user_defaults.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_files.h"

#include "platform/desktop/x11_window.h"
#include "tests/support/test_display.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

// Readable failures.
void PrintTo(const QUrl &url, std::ostream *out)
{
    *out << '"' << url.toString().toStdString() << '"';
}

namespace {

// Generous: a loaded machine may take a while to map a window.
constexpr int windowWait = 15000;

// Pictures of the dialogs are kept where OMBRIX_SHOTS_DIR names, as the
// view tests keep theirs; nowhere when it is unset.
const QString shots = qEnvironmentVariable("OMBRIX_SHOTS_DIR");

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t *x11()
{
    auto *native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

// WM_TRANSIENT_FOR as the server has it; 0 when unset.
xcb_window_t transientFor(const QWindow &window)
{
    xcb_connection_t *c = x11();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, false, xcb_window_t(window.winId()), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

// True when the window is a child of the root window: a top-level window of
// its own, not drawn inside another.
bool isTopLevelOnServer(const QWindow &window)
{
    xcb_connection_t *c = x11();
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(window.winId())), nullptr));
    return tree && tree->parent == tree->root;
}

// Every item in the window, popups' included (they sit in its overlay).
QList<QQuickItem *> itemsIn(const QQuickWindow &window)
{
    QList<QQuickItem *> items {window.contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i)
        items.append(items[i]->childItems());
    return items;
}

QQuickItem *itemNamed(const QQuickWindow &window, const QString &name)
{
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

// The first visible item in `window` showing exactly `text`.
QQuickItem *itemWithText(const QQuickWindow &window, const QString &text)
{
    for (QQuickItem *item : itemsIn(window)) {
        if (item->isVisible() && item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

// Qt's non-native dialog inside a window.
QObject *popupIn(const QWindow &window)
{
    for (QObject *child : window.children()) {
        if (child->inherits("QQuickPopup"))
            return child;
    }
    return nullptr;
}

void click(QQuickWindow &window, const QQuickItem &item)
{
    const QPointF centre = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

void saveShot(QQuickWindow &window, const QString &name)
{
    if (shots.isEmpty())
        return;
    QDir().mkpath(shots);
    window.grabWindow().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class DialogServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run inside scripts/test-env)";
        parent.setTitle(QStringLiteral("Parent"));
        parent.resize(320, 200);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, windowWait));
    }

    void TearDown() override
    {
        // Finished dialogs' windows go in a later turn; let them go here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The only dialog up, once its window is on screen.
    QQuickView &shownDialog()
    {
        EXPECT_EQ(service.openDialogs().size(), 1);
        QQuickView *window = service.openDialogs().value(0) ? service.openDialogs().value(0)->window() : nullptr;
        if (!window) {
            ADD_FAILURE() << "no dialog window";
            static QQuickView none;
            return none;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, windowWait));
        return *window;
    }

    QQmlEngine engine;
    DialogService service {engine};
    QQuickWindow parent;
};

// Alerts -------------------------------------------------------------------

TEST_F(DialogServiceTest, AlertShowsItsTextsInAWindowOfItsOwn)
{
    std::optional<int> answer;
    DialogRequest *request = service.showAlert({.title = QStringLiteral("Delete clip?"),
                                                   .message = QStringLiteral("The clip moves to the Trash."),
                                                   .buttons = {QStringLiteral("Cancel"), QStringLiteral("Delete")},
                                                   .defaultButton = 1,
                                                   .cancelButton = 0},
        &parent, [&](int button) { answer = button; });

    // Readable by tests without QML.
    ASSERT_EQ(service.openAlerts().size(), 1);
    EXPECT_EQ(service.openAlerts().first(), request);
    EXPECT_EQ(request->title(), QStringLiteral("Delete clip?"));
    EXPECT_EQ(request->message(), QStringLiteral("The clip moves to the Trash."));
    EXPECT_EQ(request->buttons(), (QStringList {QStringLiteral("Cancel"), QStringLiteral("Delete")}));
    EXPECT_EQ(request->defaultButton(), 1);
    EXPECT_EQ(request->cancelButton(), 0);

    QQuickView &window = shownDialog();
    EXPECT_NE(&window, &parent);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(isTopLevelOnServer(window));
    EXPECT_EQ(window.transientParent(), &parent);
    EXPECT_EQ(transientFor(window), xcb_window_t(parent.winId()));
    EXPECT_EQ(window.modality(), Qt::WindowModal);
    EXPECT_GE(window.height(), 80);

    // What the window shows is what the request holds.
    ASSERT_NE(itemNamed(window, QStringLiteral("alertTitle")), nullptr);
    EXPECT_EQ(itemNamed(window, QStringLiteral("alertTitle"))->property("text").toString(), request->title());
    EXPECT_EQ(itemNamed(window, QStringLiteral("alertMessage"))->property("text").toString(), request->message());
    QQuickItem *deleteButton = itemNamed(window, QStringLiteral("alertButton1"));
    ASSERT_NE(deleteButton, nullptr);
    EXPECT_EQ(deleteButton->property("text").toString(), QStringLiteral("Delete"));
    EXPECT_TRUE(deleteButton->property("highlighted").toBool());
    EXPECT_FALSE(itemNamed(window, QStringLiteral("alertButton0"))->property("highlighted").toBool());
    saveShot(window, QStringLiteral("dialog-alert"));

    // A click on a button answers it.
    QPointer<QQuickView> gone(&window);
    click(window, *deleteButton);
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(service.openAlerts().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, windowWait));
}

struct KeyCase
{
    const char *name;
    int defaultButton;
    int cancelButton;
    Qt::Key key;
    std::optional<int> answer; // none: the alert stays up
};

class AlertKeyTest : public DialogServiceTest, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(AlertKeyTest, KeyAnswersTheAlert)
{
    const KeyCase &c = GetParam();
    std::optional<int> answer;
    int answers = 0;
    service.showAlert({.title = QStringLiteral("Keep the recording?"),
                          .buttons = {QStringLiteral("Cancel"), QStringLiteral("Discard"), QStringLiteral("Keep")},
                          .defaultButton = c.defaultButton,
                          .cancelButton = c.cancelButton},
        &parent, [&](int button) {
            answer = button;
            ++answers;
        });
    QQuickView &window = shownDialog();
    QTest::keyClick(&window, c.key);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(service.anyOpen(), !c.answer.has_value());
    if (!c.answer) {
        // Closing the window answers its cancel button (-1: none).
        window.close();
        EXPECT_EQ(answer, c.cancelButton);
        EXPECT_FALSE(service.anyOpen());
    }
    EXPECT_EQ(answers, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, AlertKeyTest,
    ::testing::Values(KeyCase {"ReturnPicksDefault", 2, 0, Qt::Key_Return, 2}, KeyCase {"EnterPicksDefault", 2, 0, Qt::Key_Enter, 2},
        KeyCase {"EscapePicksCancel", 2, 0, Qt::Key_Escape, 0}, KeyCase {"EscapePicksCancelNotFirst", 0, 1, Qt::Key_Escape, 1},
        KeyCase {"ReturnWithoutDefaultDoesNothing", -1, 0, Qt::Key_Return, std::nullopt},
        KeyCase {"EscapeWithoutCancelDoesNothing", 2, -1, Qt::Key_Escape, std::nullopt},
        KeyCase {"OtherKeysDoNothing", 2, 0, Qt::Key_A, std::nullopt}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return info.param.name; });

TEST_F(DialogServiceTest, AlertTakesTheKeyboardFocus)
{
    std::optional<int> answer;
    service.showAlert({.title = QStringLiteral("Stop buffering?"),
                          .buttons = {QStringLiteral("Cancel"), QStringLiteral("Stop")},
                          .defaultButton = 1,
                          .cancelButton = 0},
        &parent, [&](int button) { answer = button; });
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    // A user's key, through the X server to the focused window.
    XClient user(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(user.isConnected());
    user.tap(XKB_KEY_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(answer, 0);
}

TEST_F(DialogServiceTest, AlertTextsAreShownAsPlainText)
{
    const QString title = QStringLiteral("<i>Game</i> <b>detected</b>");
    const QString message = QStringLiteral("<a href=\"file:///etc\">click</a> &amp; <font color=red>x</font>");
    const QString button = QStringLiteral("<u>OK</u>");
    service.showAlert({.title = title, .message = message, .buttons = {button}}, &parent);
    QQuickView &window = shownDialog();

    const struct
    {
        const char *name;
        QString text;
    } labels[] = {{"alertTitle", title}, {"alertMessage", message}, {"alertButtonLabel", button}};
    for (const auto &label : labels) {
        SCOPED_TRACE(label.name);
        QQuickItem *item = itemNamed(window, QString::fromLatin1(label.name));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->property("text").toString(), label.text);
        EXPECT_EQ(item->property("textFormat").toInt(), 0); // Text.PlainText
        // Shown as written: as wide as the markup itself, not its rendering.
        const QFontMetricsF metrics(item->property("font").value<QFont>());
        EXPECT_GE(item->property("implicitWidth").toReal(), metrics.horizontalAdvance(label.text) - 1);
    }
}

TEST_F(DialogServiceTest, ButtonsArePressedByIndexFromCode)
{
    std::optional<int> answer;
    DialogRequest *request = service.showAlert(
        {.title = QStringLiteral("Title"), .buttons = {QStringLiteral("One"), QStringLiteral("Two")}}, &parent, [&](int b) { answer = b; });
    QSignalSpy finished(request, &DialogRequest::finished);
    EXPECT_FALSE(request->choose(2));
    EXPECT_FALSE(request->choose(-1));
    request->accept(QUrl::fromLocalFile(QStringLiteral("/tmp"))); // not a file dialog
    EXPECT_FALSE(request->isFinished());
    EXPECT_TRUE(request->choose(1));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(request->chosenButton(), 1);
    EXPECT_FALSE(request->choose(0)); // answered once
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(request->window(), nullptr);
}

TEST_F(DialogServiceTest, AlertWithoutButtonsGetsOk)
{
    std::optional<int> answer;
    DialogRequest *request = service.showAlert({.title = QStringLiteral("Saved")}, nullptr, [&](int b) { answer = b; });
    EXPECT_EQ(request->buttons(), QStringList {QStringLiteral("OK")});
    QQuickView &window = shownDialog();
    // Without a parent it is the application's.
    EXPECT_EQ(window.transientParent(), nullptr);
    EXPECT_EQ(window.modality(), Qt::ApplicationModal);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(answer, 0);
}

// Alerts that ask for a text ----------------------------------------------------

TEST_F(DialogServiceTest, TextAlertAnswersTheChosenButtonWithTheTypedText)
{
    std::optional<std::pair<int, QString>> answer;
    QString textAfterAnswer;
    DialogRequest *request = nullptr;
    request = service.showTextAlert({.title = QStringLiteral("Save Profile"),
                                        .message = QStringLiteral("Stores the current settings together."),
                                        .placeholder = QStringLiteral("Name"),
                                        .text = QStringLiteral("Raid"),
                                        .buttons = {QStringLiteral("Cancel"), QStringLiteral("Save")},
                                        .defaultButton = 1,
                                        .cancelButton = 0},
        &parent, [&](int button, const QString &text) {
            answer.emplace(button, text);
            // The request lives on until the next turn of the event loop.
            request->setText(QStringLiteral("later"));
            textAfterAnswer = request->text();
        });
    const QPointer<DialogRequest> watched(request);
    EXPECT_TRUE(request->isAlert());
    EXPECT_TRUE(request->hasTextField());
    EXPECT_EQ(request->placeholder(), QStringLiteral("Name"));
    EXPECT_EQ(request->text(), QStringLiteral("Raid"));
    // Counted among the open dialogs, which keeps the tray popup up meanwhile.
    EXPECT_TRUE(service.anyOpen());
    EXPECT_EQ(service.openAlerts(), QList<DialogRequest *> {request});
    EXPECT_TRUE(service.sheetAttachedTo(&parent));

    QQuickView &window = shownDialog();
    QQuickItem *field = itemNamed(window, QStringLiteral("alertField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Raid"));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Name"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, windowWait)) << "the field takes the keys";
    saveShot(window, QStringLiteral("dialog-text-alert"));

    // What is typed replaces the text; Return answers the default button with it.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    for (const char key : std::string_view("  <b>Arena</b>"))
        QTest::keyClick(&window, key);
    EXPECT_EQ(request->text(), QStringLiteral("  <b>Arena</b>"));
    EXPECT_FALSE(answer.has_value());
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 1);
    EXPECT_EQ(answer->second, QStringLiteral("  <b>Arena</b>"));
    EXPECT_FALSE(service.anyOpen());
    EXPECT_EQ(textAfterAnswer, QStringLiteral("  <b>Arena</b>")) << "fixed once answered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, windowWait)) << "the answered request goes away";
}

TEST_F(DialogServiceTest, TextAlertCancelledKeepsTheTextInItsAnswer)
{
    std::optional<std::pair<int, QString>> answer;
    DialogRequest *request = service.showTextAlert({.title = QStringLiteral("Save Profile"),
                                                       .placeholder = QStringLiteral("Name"),
                                                       .buttons = {QStringLiteral("Cancel"), QStringLiteral("Save")},
                                                       .defaultButton = 1,
                                                       .cancelButton = 0},
        &parent, [&](int button, const QString &text) { answer.emplace(button, text); });
    EXPECT_EQ(request->text(), QString());
    request->setText(QStringLiteral("Draft"));
    QQuickView &window = shownDialog();
    EXPECT_EQ(itemNamed(window, QStringLiteral("alertField"))->property("text").toString(), QStringLiteral("Draft"));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 0);
    EXPECT_EQ(answer->second, QStringLiteral("Draft"));
}

TEST_F(DialogServiceTest, PlainAlertHasNoTextField)
{
    DialogRequest *request = service.showAlert({.title = QStringLiteral("Saved")}, &parent);
    EXPECT_FALSE(request->hasTextField());
    request->setText(QStringLiteral("ignored"));
    EXPECT_EQ(request->text(), QString());
    QQuickItem *field = itemNamed(shownDialog(), QStringLiteral("alertField"));
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->isVisible());
    request->cancel();
}

TEST_F(DialogServiceTest, QmlRootsAskForATextAndReadTheAnswer)
{
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        Item {
            id: root
            required property var dialogs
            property int answer: -2
            property string typed: ""
            function ask() {
                const request = dialogs.textAlert("Save Profile", "Message", "Name", "Raid", ["Cancel", "Save"], 1, 0, root);
                request.finished.connect(() => { root.answer = request.chosenButton; root.typed = request.text; });
            }
        }
    )",
        QUrl());
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{QStringLiteral("dialogs"), QVariant::fromValue<QObject *>(&service)}}));
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    auto *item = qobject_cast<QQuickItem *>(object.get());
    item->setParentItem(parent.contentItem());

    QMetaObject::invokeMethod(item, "ask");
    ASSERT_EQ(service.openAlerts().size(), 1);
    DialogRequest *request = service.openAlerts().first();
    EXPECT_EQ(request->parentWindow(), &parent);
    EXPECT_EQ(request->placeholder(), QStringLiteral("Name"));
    request->setText(QStringLiteral("Raid 2"));
    EXPECT_TRUE(request->choose(1));
    EXPECT_EQ(item->property("answer").toInt(), 1);
    EXPECT_EQ(item->property("typed").toString(), QStringLiteral("Raid 2"));
}

// The update controller's confirmation --------------------------------------

class ReadyUpdater final : public SoftwareUpdater
{
public:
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
        updater = made.get();
        return made;
    });
    updates.setConfirmationDialog(service.confirmationDialog());
    bool safe = false;
    updates.start([&] { return UpdateSafety {.captureActive = !safe}; });
    ASSERT_NE(updater, nullptr);
    int installs = 0;
    // A relaunch at an unsafe moment waits as a pending install.
    ASSERT_TRUE(updater->delegate.shouldPostponeRelaunch([&] { ++installs; }));
    safe = true;

    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        parent.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&parent, windowWait));
        updates.installWhenReady();
        ASSERT_EQ(service.openAlerts().size(), 1);
        DialogRequest *alert = service.openAlerts().first();
        EXPECT_EQ(alert->title(), QStringLiteral("Install the Ombrix update?"));
        EXPECT_EQ(alert->message(),
            QStringLiteral(
                "Ombrix will close and reopen. Any unsaved replay buffer will be discarded. Your saved clips and settings stay in place."));
        EXPECT_EQ(alert->buttons(), (QStringList {QStringLiteral("Cancel"), QStringLiteral("Install and Restart")}));
        EXPECT_EQ(alert->defaultButton(), 0);
        EXPECT_EQ(alert->cancelButton(), 0);
        // Shown for the window the user works in.
        EXPECT_EQ(alert->parentWindow(), &parent);
        QTest::keyClick(&shownDialog(), key);
        EXPECT_FALSE(service.anyOpen());
        EXPECT_EQ(installs, 0);
        EXPECT_TRUE(updates.hasPendingInstall());
    }

    updates.installWhenReady();
    ASSERT_EQ(service.openAlerts().size(), 1);
    EXPECT_TRUE(service.openAlerts().first()->choose(1));
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(updates.hasPendingInstall());
}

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
    EXPECT_EQ(answer, -1);
}

// The updater's windows ------------------------------------------------------

TEST_F(DialogServiceTest, TheUpdatersWindowsAreAlertsThatShowTheFeedsTextsAsWritten)
{
    const FeedUpdater::Windows windows = ReleaseUpdater::windows(service);
    std::optional<bool> install;
    const UpdateFeed update {.version = QStringLiteral("1.0.1"), .notes = QStringLiteral("  <b>Faster</b> saves.\n<a href=\"x\">y</a>\n")};
    for (int chosen : {1, 0}) {
        windows.available(update, QStringLiteral("1.0.0"), [&](bool answer) { install = answer; });
        ASSERT_EQ(service.openAlerts().size(), 1);
        DialogRequest *alert = service.openAlerts().first();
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
        EXPECT_EQ(text->property("textFormat").toInt(), 0); // Text.PlainText
        // The default button's label is readable on its darker face.
        QQuickItem *installButton = itemNamed(shownDialog(), QStringLiteral("alertButton1"));
        ASSERT_NE(installButton, nullptr);
        const auto *face = installButton->property("background").value<QQuickItem *>();
        const auto *label = installButton->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(face && label);
        const auto luminance = [](QColor c) {
            const auto channel = [](float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
            return 0.2126f * channel(c.redF()) + 0.7152f * channel(c.greenF()) + 0.0722f * channel(c.blueF());
        };
        const float a = luminance(face->property("color").value<QColor>());
        const float b = luminance(label->property("color").value<QColor>());
        EXPECT_GE((std::max(a, b) + 0.05f) / (std::min(a, b) + 0.05f), 4.5f)
            << face->property("color").value<QColor>().name().toStdString() << " / "
            << label->property("color").value<QColor>().name().toStdString();
        EXPECT_TRUE(alert->choose(chosen));
        EXPECT_EQ(install, chosen == 1);
    }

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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LogCapture log;
        AppUpdateController updates(true,
            ReleaseUpdater::factory(
                service, defaults, [] {}, c.source));
        updates.start([] { return UpdateSafety {}; });
        EXPECT_EQ(updates.isAvailable(), c.line == nullptr);
        EXPECT_EQ(AppUpdateController::active() == &updates, c.line == nullptr);
        EXPECT_TRUE(updates.permitsUpdateTermination());
        const auto lines = log.texts("app.kelvane.Kelvane.App");
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].contains(QLatin1String(c.line))) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// File and folder dialogs -----------------------------------------------------

TEST_F(DialogServiceTest, FolderDialogOpensInAWindowOfItsOwnAndAnswersTheChosenFolder)
{
    // The desktop shortcut's chooser: the desktop folder, its own title and
    // accept label.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    ASSERT_TRUE(QDir().mkpath(desktop + QStringLiteral("/Games")));
    std::optional<std::optional<QUrl>> answer;
    service.showFileDialog({.kind = DialogRequest::Kind::chooseFolder,
                               .title = QStringLiteral("Create Ombrix shortcut"),
                               .acceptLabel = QStringLiteral("Create shortcut"),
                               .startFolder = QUrl::fromLocalFile(desktop)},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    EXPECT_TRUE(service.fileDialogOpen());
    EXPECT_TRUE(service.sheetAttachedTo(&parent));

    QQuickView &window = shownDialog();
    EXPECT_NE(&window, &parent);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(isTopLevelOnServer(window));
    EXPECT_EQ(transientFor(window), xcb_window_t(parent.winId()));
    // The dialog fills its own window, and nothing was drawn in the parent.
    QQuickItem *view = window.rootObject();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->width(), window.width());
    EXPECT_EQ(view->height(), window.height());
    EXPECT_EQ(popupIn(parent), nullptr);
    EXPECT_TRUE(parent.contentItem()->childItems().isEmpty());
    EXPECT_GE(window.width(), 600);
    EXPECT_GE(window.height(), 400);

    EXPECT_NE(itemWithText(window, QStringLiteral("Create Ombrix shortcut")), nullptr);
    QQuickItem *accept = itemWithText(window, QStringLiteral("Create shortcut"));
    ASSERT_NE(accept, nullptr);
    QQuickItem *games = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (games = itemWithText(window, QStringLiteral("Games"))) != nullptr; }, windowWait));
    saveShot(window, QStringLiteral("dialog-folder"));

    click(window, *games);
    click(window, *accept);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QUrl::fromLocalFile(desktop + QStringLiteral("/Games")));
    EXPECT_FALSE(service.anyOpen());
    EXPECT_FALSE(service.fileDialogOpen());
    EXPECT_FALSE(service.sheetAttachedTo(&parent));
}

struct CancelCase
{
    const char *name;
    DialogRequest::Kind kind;
    bool byEscape; // else the window is closed
};

class FileDialogCancelTest : public DialogServiceTest, public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P(FileDialogCancelTest, CancelAnswersNothing)
{
    const CancelCase &c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::optional<std::optional<QUrl>> answer;
    service.showFileDialog({.kind = c.kind, .title = QStringLiteral("Choose"), .startFolder = QUrl::fromLocalFile(folder.path())}, &parent,
        [&](std::optional<QUrl> url) { answer = url; });
    QQuickView &window = shownDialog();
    // Qt's open dialog takes the keys once its popup is open; the folder and
    // save dialogs are ours.
    if (c.kind == DialogRequest::Kind::chooseFolder || c.kind == DialogRequest::Kind::saveFile) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    } else {
        QObject *popup = popupIn(window);
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, windowWait));
    }
    if (c.byEscape)
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        window.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(service.fileDialogOpen());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, FileDialogCancelTest,
    ::testing::Values(CancelCase {"FolderByEscape", DialogRequest::Kind::chooseFolder, true},
        CancelCase {"FolderByClosing", DialogRequest::Kind::chooseFolder, false},
        CancelCase {"OpenByEscape", DialogRequest::Kind::openFile, true},
        CancelCase {"SaveByClosing", DialogRequest::Kind::saveFile, false},
        CancelCase {"SaveByEscape", DialogRequest::Kind::saveFile, true}),
    [](const ::testing::TestParamInfo<CancelCase> &info) { return info.param.name; });

TEST_F(DialogServiceTest, FileDialogOpensAndAnswersTheChosenFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile clip(folder.filePath(QStringLiteral("Replay 1.mp4")));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.close();
    std::optional<std::optional<QUrl>> answer;
    service.showFileDialog({.kind = DialogRequest::Kind::openFile,
                               .title = QStringLiteral("Import clip"),
                               .acceptLabel = QStringLiteral("Import"),
                               .startFolder = QUrl::fromLocalFile(folder.path())},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    QQuickView &window = shownDialog();
    QQuickItem *file = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (file = itemWithText(window, QStringLiteral("Replay 1.mp4"))) != nullptr; }, windowWait));
    saveShot(window, QStringLiteral("dialog-file"));
    click(window, *file);
    QQuickItem *accept = itemWithText(window, QStringLiteral("Import"));
    ASSERT_NE(accept, nullptr);
    click(window, *accept);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QUrl::fromLocalFile(clip.fileName()));
}

TEST_F(DialogServiceTest, OpenFilesDialogAnswersEveryFileChosen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char *name : {"Alpha.desktop", "Beta.desktop", "Gamma.desktop"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    std::optional<QList<QUrl>> answer;
    DialogRequest *request = service.showFilesDialog(
        {.title = QStringLiteral("Choose games"), .acceptLabel = QStringLiteral("Add"), .startFolder = QUrl::fromLocalFile(folder.path())},
        &parent, [&](const QList<QUrl> &urls) { answer = urls; });
    EXPECT_EQ(request->kind(), DialogRequest::Kind::openFiles);
    QQuickView &window = shownDialog();
    QQuickItem *alpha = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alpha = itemWithText(window, QStringLiteral("Alpha.desktop"))) != nullptr; }, windowWait));
    QQuickItem *gamma = itemWithText(window, QStringLiteral("Gamma.desktop"));
    ASSERT_NE(gamma, nullptr);
    click(window, *alpha);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::ControlModifier, gamma->mapToScene(gamma->boundingRect().center()).toPoint());
    saveShot(window, QStringLiteral("dialog-open-files"));
    QQuickItem *accept = itemWithText(window, QStringLiteral("Add"));
    ASSERT_NE(accept, nullptr);
    click(window, *accept);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer,
        QList<QUrl>({QUrl::fromLocalFile(folder.filePath("Alpha.desktop")), QUrl::fromLocalFile(folder.filePath("Gamma.desktop"))}));
}

// As a file manager shows them: an application by its name (and icon),
// never by the name of its file; folders first, then files, as file
// browsers order names.
TEST(FilesDialogModelList, ApplicationsAreListedByTheirNamesAndOtherFilesByTheirOwn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto entry = [&](const char *file, const QString &text) {
        return writeTestFile(folder.filePath(QString::fromLatin1(file)), ("[Desktop Entry]\n" + text).toUtf8());
    };
    ASSERT_TRUE(entry("zeta.desktop", QStringLiteral("Type=Application\nName=Alpha Zeta\nExec=zeta\n")));
    ASSERT_TRUE(entry("game-10.desktop", QStringLiteral("Type=Application\nName=App 10\nExec=app\n")));
    ASSERT_TRUE(entry("game-9.desktop", QStringLiteral("Type=Application\nName=App 9\nExec=app\n")));
    // A name on two lines, and one that tries markup: shown on one line, as written.
    ASSERT_TRUE(entry("b.desktop", QStringLiteral("Type=Application\nName=Bright\\nLights <b>X</b>\nExec=b\n")));
    // Not applications: by the file's name.
    ASSERT_TRUE(entry("link.desktop", QStringLiteral("Type=Link\nName=A Link\nURL=https://example.org\n")));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("broken.desktop")), QByteArray("no entry at all\0", 16)));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("notes.txt")), "x"));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral(".hidden.desktop")), "[Desktop Entry]\nType=Application\nName=Hidden\n"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("More games"))));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("extra"))));

    const QList<FilesDialogModel::Entry> listed = FilesDialogModel::list(folder.path(), {QStringLiteral("*.DESKTOP")});
    QStringList names;
    QStringList files;
    for (const FilesDialogModel::Entry &e : listed) {
        names << e.name;
        files << e.fileName;
        EXPECT_EQ(e.url, QUrl::fromLocalFile(folder.filePath(e.fileName)));
    }
    EXPECT_EQ(names,
        (QStringList {"extra", "More games", "Alpha Zeta", "App 9", "App 10", "Bright Lights <b>X</b>", "broken.desktop", "link.desktop"}));
    EXPECT_EQ(files,
        (QStringList {
            "extra", "More games", "zeta.desktop", "game-9.desktop", "game-10.desktop", "b.desktop", "broken.desktop", "link.desktop"}));
    for (const FilesDialogModel::Entry &e : listed) {
        SCOPED_TRACE(e.fileName.toStdString());
        const bool application = e.name != e.fileName;
        EXPECT_EQ(e.isFolder, e.fileName == u"extra" || e.fileName == u"More games");
        // The icon provider draws an application's icon from its file's path.
        EXPECT_EQ(e.icon.isEmpty(), !application);
        if (application) {
            EXPECT_EQ(
                e.icon, QUrl(QStringLiteral("image://gameicon/") + GameIconProvider::idOfApplicationFile(folder.filePath(e.fileName))));
        }
    }

    // No filter: every visible file.
    EXPECT_EQ(FilesDialogModel::list(folder.path(), {}).size(), listed.size() + 1) << "notes.txt too";
}

// The model reads the folder off the main thread and follows the folder shown.
TEST(FilesDialogModelList, TheModelListsTheFolderShownAndDropsAnOlderListing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(writeTestFile(
        folder.filePath(QStringLiteral("Games/racer.desktop")), "[Desktop Entry]\nType=Application\nName=Racer\nExec=racer\n"));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("top.desktop")), "[Desktop Entry]\nType=Application\nName=Top\nExec=top\n"));
    // A start that is a file shows its folder.
    FilesDialogModel model(QUrl::fromLocalFile(folder.filePath(QStringLiteral("top.desktop"))), {QStringLiteral("*.desktop")});
    QSignalSpy listed(&model, &FilesDialogModel::listed);
    EXPECT_EQ(model.folder(), QUrl::fromLocalFile(folder.path()));
    EXPECT_TRUE(model.isListing());
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_FALSE(model.isListing());
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), FilesDialogModel::nameRole).toString(), QStringLiteral("Games"));
    EXPECT_TRUE(model.data(model.index(0), FilesDialogModel::isFolderRole).toBool());
    EXPECT_EQ(model.data(model.index(1), FilesDialogModel::nameRole).toString(), QStringLiteral("Top"));
    EXPECT_EQ(model.files(), QList<QUrl> {QUrl::fromLocalFile(folder.filePath(QStringLiteral("top.desktop")))});

    // Two folders in a row: only the last one's rows arrive.
    model.enter(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games"))));
    model.goUp();
    model.enter(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isListing(); }, 10000));
    EXPECT_EQ(model.folder(), QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games"))));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), FilesDialogModel::nameRole).toString(), QStringLiteral("Racer"));
    EXPECT_EQ(listed.size(), 2) << "the superseded listings never showed";
    EXPECT_EQ(model.parentFolder(), QUrl::fromLocalFile(folder.path()));
    // A file is no folder to enter.
    model.enter(QUrl::fromLocalFile(folder.filePath(QStringLiteral("top.desktop"))));
    EXPECT_EQ(model.folder(), QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games"))));
    EXPECT_FALSE(model.isListing());
}

// A Debian game's own desktop entry, as the system installed it: the
// dialog shows the game's name and icon.
TEST_F(DialogServiceTest, TheOpenFilesDialogShowsAnInstalledGameByItsNameAndIcon)
{
    const QString installed = QStringLiteral("/usr/share/applications/chromium-bsu.desktop");
    if (!QFileInfo::exists(installed))
        GTEST_SKIP() << "chromium-bsu is not installed (scripts/install-deps installs it)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(installed, folder.filePath(QStringLiteral("chromium-bsu.desktop"))));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("other.desktop")), "not an entry"));
    engine.addImageProvider(QLatin1String(GameIconProvider::name), new GameIconProvider());

    std::optional<QList<QUrl>> answer;
    DialogRequest *request = service.showFilesDialog({.title = QStringLiteral("Choose the games Ombrix should watch for."),
                                                         .acceptLabel = QStringLiteral("Add"),
                                                         .startFolder = QUrl::fromLocalFile(folder.path()),
                                                         .nameFilters = {QStringLiteral("Applications (*.desktop)")}},
        &parent, [&](const QList<QUrl> &urls) { answer = urls; });
    ASSERT_NE(request->files(), nullptr);
    QQuickView &window = shownDialog();
    QQuickItem *game = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (game = itemWithText(window, QStringLiteral("Chromium B.S.U."))) != nullptr; }, windowWait));
    EXPECT_EQ(itemWithText(window, QStringLiteral("chromium-bsu.desktop")), nullptr) << "never the file's name";
    EXPECT_NE(itemWithText(window, QStringLiteral("other.desktop")), nullptr) << "a file that is no application keeps its name";
    // The row's icon is the game's, drawn: not an empty picture.
    QList<QQuickItem *> icons;
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == u"filesDialogIcon" && item->isVisible())
            icons << item;
    }
    ASSERT_EQ(icons.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return icons.front()->property("status").toInt() == 1; }, windowWait)); // Image.Ready
    const QImage shot = window.grabWindow();
    const QRect iconRect = icons.front()->mapRectToScene(icons.front()->boundingRect()).toRect();
    int drawn = 0;
    for (int y = iconRect.top(); y <= iconRect.bottom(); ++y) {
        for (int x = iconRect.left(); x <= iconRect.right(); ++x)
            drawn += shot.pixelColor(x, y) != shot.pixelColor(iconRect.left() - 2, iconRect.top()) ? 1 : 0;
    }
    EXPECT_GT(drawn, iconRect.width() * iconRect.height() / 8) << "the icon draws something";
    click(window, *game);
    saveShot(window, QStringLiteral("dialog-open-files-applications"));
    click(window, *itemWithText(window, QStringLiteral("Add")));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QList<QUrl> {QUrl::fromLocalFile(folder.filePath(QStringLiteral("chromium-bsu.desktop")))});
}

TEST_F(DialogServiceTest, OpenFilesRequestsTakeEveryFileAndOthersTheFirst)
{
    const QList<QUrl> three {QUrl::fromLocalFile("/a.desktop"), QUrl(), QUrl::fromLocalFile("/b.desktop")};
    std::optional<QList<QUrl>> several;
    service.showFilesDialog({.title = QStringLiteral("Several")}, &parent, [&](const QList<QUrl> &urls) { several = urls; })
        ->acceptAll(three);
    ASSERT_TRUE(several.has_value());
    EXPECT_EQ(*several, QList<QUrl>({QUrl::fromLocalFile("/a.desktop"), QUrl::fromLocalFile("/b.desktop")}));

    std::optional<std::optional<QUrl>> one;
    service
        .showFileDialog(
            {.kind = DialogRequest::Kind::openFile, .title = QStringLiteral("One")}, &parent, [&](std::optional<QUrl> url) { one = url; })
        ->acceptAll(three);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, QUrl::fromLocalFile("/a.desktop"));

    // Picks: a click takes one file, Ctrl adds or removes one, Shift takes
    // the run from the last click; other kinds pick nothing.
    const QList<QUrl> order {QUrl::fromLocalFile("/1"), QUrl::fromLocalFile("/2"), QUrl::fromLocalFile("/3"), QUrl::fromLocalFile("/4")};
    DialogRequest *picking = service.showFilesDialog({.title = QStringLiteral("Picks")}, &parent);
    picking->pick(order[1], false, false, {});
    picking->pick(order[3], true, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[1], order[3]}));
    picking->pick(order[1], true, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[3]}));
    picking->pick(order[0], false, true, order);
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[0], order[1]})) << "from the last toggled file";
    picking->pick(order[2], false, false, {});
    EXPECT_EQ(picking->pickedUrls(), QList<QUrl>({order[2]}));
    std::optional<QList<QUrl>> picked;
    QObject::connect(picking, &DialogRequest::finished, [&] { picked = picking->selectedUrls(); });
    picking->acceptPicked();
    EXPECT_EQ(picked, QList<QUrl>({order[2]}));
    DialogRequest *single = service.showFileDialog({.kind = DialogRequest::Kind::openFile, .title = QStringLiteral("Single")}, &parent);
    single->pick(order[0], false, false, {});
    EXPECT_TRUE(single->pickedUrls().isEmpty());
    single->cancel();

    std::optional<QList<QUrl>> none;
    service.showFilesDialog({.title = QStringLiteral("None")}, &parent, [&](const QList<QUrl> &urls) { none = urls; })->cancel();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(DialogServiceTest, SaveDialogProposesItsNameAndOffersItsFilters)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::optional<std::optional<QUrl>> answer;
    service.showFileDialog({.kind = DialogRequest::Kind::saveFile,
                               .title = QStringLiteral("Save the selected range as a new recording."),
                               .startFolder = QUrl::fromLocalFile(folder.path()),
                               .proposedName = QStringLiteral("Chess #1 (edited 0F8E3C).mp4"),
                               .nameFilters = {QStringLiteral("MPEG-4 movie (*.mp4)")}},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    QQuickView &window = shownDialog();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return itemWithText(window, QStringLiteral("Chess #1 (edited 0F8E3C).mp4")) != nullptr; }, windowWait))
        << "the name is filled in";
    EXPECT_NE(itemWithText(window, QStringLiteral("MPEG-4 movie (*.mp4)")), nullptr);
    saveShot(window, QStringLiteral("dialog-save-proposed"));
    QQuickItem *accept = itemWithText(window, QStringLiteral("Save"));
    ASSERT_NE(accept, nullptr);
    click(window, *accept);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QUrl::fromLocalFile(QDir(folder.path()).filePath(QStringLiteral("Chess #1 (edited 0F8E3C).mp4"))));
}

// A dark program's dialogs are dark: Qt's own dialog takes the theme's
// colours, not its light default.
TEST_F(DialogServiceTest, DialogsTakeTheThemesColours)
{
    const ProductPalette &dark = ProductPalette::named(QStringLiteral("Pine"));
    ASSERT_LT(dark[ThemeToken::background].luminance(), 0.2) << "a dark preset";
    service.setPalette(DialogService::paletteFor(dark));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("clip.mp4")), "clip"));
    // Qt's open dialog, and the save and folder dialogs of our own.
    for (const DialogRequest::Kind kind :
        {DialogRequest::Kind::openFile, DialogRequest::Kind::saveFile, DialogRequest::Kind::chooseFolder}) {
        const bool ours = kind != DialogRequest::Kind::openFile;
        SCOPED_TRACE(int(kind));
        service.showFileDialog({.kind = kind,
                                   .title = QStringLiteral("Save"),
                                   .startFolder = QUrl::fromLocalFile(folder.path()),
                                   .proposedName = QStringLiteral("clip.mp4")},
            &parent);
        QQuickView &window = shownDialog();
        if (kind != DialogRequest::Kind::chooseFolder) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return itemWithText(window, QStringLiteral("clip.mp4")) != nullptr; }, windowWait));
        }
        QTest::qWait(100);
        saveShot(window, QStringLiteral("dialog-dark-%1").arg(int(kind)));
        // The middle of the dialog, away from its fields, is the theme's.
        const QImage shot = window.grabWindow();
        int darkPixels = 0;
        for (int y = 0; y < shot.height(); y += 8)
            for (int x = 0; x < shot.width(); x += 8)
                darkPixels += qGray(shot.pixel(x, y)) < 96 ? 1 : 0;
        const int samples = ((shot.height() + 7) / 8) * ((shot.width() + 7) / 8);
        EXPECT_GT(darkPixels, samples * 3 / 4) << "mostly dark";
        // Qt draws the folder bar on white whatever the palette, unless told.
        int bars = 0;
        for (QQuickItem *item : window.findChildren<QQuickItem *>()) {
            if (!item->inherits("QQuickFolderBreadcrumbBar"))
                continue;
            ++bars;
            const auto *background = item->property("background").value<QQuickItem *>();
            ASSERT_NE(background, nullptr);
            EXPECT_LT(qGray(background->property("color").value<QColor>().rgb()), 96) << "the folder bar is dark too";
        }
        EXPECT_EQ(bars, ours ? 0 : 1);
        service.openDialogs().value(0)->cancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Above the overlay -------------------------------------------------------------

TEST_F(DialogServiceTest, DialogsStayAboveTheOverlayWhileItIsVisible)
{
    QQuickWindow overlay;
    overlay.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    overlay.resize(400, 300);
    service.setWindowToStayAbove(&overlay);

    // Hidden overlay: an ordinary dialog of its parent.
    service.showAlert({.title = QStringLiteral("Before")}, &parent);
    QQuickView &before = shownDialog();
    EXPECT_FALSE(X11Window::states(before).contains("_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(transientFor(before), xcb_window_t(parent.winId()));
    service.openDialogs().first()->cancel();

    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay, windowWait));
    const struct
    {
        const char *name;
        std::function<void()> open;
    } dialogs[] = {
        {"alert", [&] { service.showAlert({.title = QStringLiteral("Above")}, &parent); }},
        {"folder", [&] { service.showFileDialog({.kind = DialogRequest::Kind::chooseFolder, .title = QStringLiteral("Above")}, &parent); }},
        {"save", [&] { service.showFileDialog({.kind = DialogRequest::Kind::saveFile, .title = QStringLiteral("Above")}, &overlay); }},
    };
    for (const auto &dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        dialog.open();
        QQuickView &window = shownDialog();
        EXPECT_TRUE(window.flags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(X11Window::states(window).contains("_NET_WM_STATE_ABOVE"));
        EXPECT_EQ(window.transientParent(), &overlay);
        EXPECT_EQ(transientFor(window), xcb_window_t(overlay.winId()));
        service.openDialogs().first()->cancel();
    }

    // A dialog already up when the overlay goes is its parent's again.
    service.showAlert({.title = QStringLiteral("While")}, &parent);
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
    QSignalSpy changes(&service, &DialogService::openDialogsChanged);
    EXPECT_FALSE(service.anyOpen());

    DialogRequest *alert = service.showAlert({.title = QStringLiteral("Alert")}, &parent);
    EXPECT_TRUE(service.anyOpen());
    EXPECT_TRUE(service.sheetAttachedTo(&parent));
    EXPECT_FALSE(service.sheetAttachedTo(&other));
    EXPECT_FALSE(service.sheetAttachedTo(nullptr));
    EXPECT_FALSE(service.fileDialogOpen());
    EXPECT_EQ(changes.size(), 1);

    DialogRequest *folder = service.showFileDialog({.kind = DialogRequest::Kind::chooseFolder}, nullptr);
    EXPECT_TRUE(service.fileDialogOpen());
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(service.openAlerts(), QList<DialogRequest *> {alert});

    alert->cancel();
    EXPECT_TRUE(service.anyOpen());
    EXPECT_FALSE(service.sheetAttachedTo(&parent));
    EXPECT_EQ(changes.size(), 3);
    folder->cancel();
    EXPECT_FALSE(service.anyOpen());
    EXPECT_FALSE(service.fileDialogOpen());
    EXPECT_EQ(changes.size(), 4);
}

// From QML -----------------------------------------------------------------------

TEST_F(DialogServiceTest, QmlRootsShowDialogsAndHearTheirAnswers)
{
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        Item {
            id: root
            required property var dialogs
            property var answer: undefined
            property var folder: undefined
            function ask() {
                const request = dialogs.alert("Rename", "Keep both?", ["Cancel", "Keep"], 1, 0, root);
                request.finished.connect(() => root.answer = request.chosenButton);
            }
            function choose() {
                const request = dialogs.chooseFolder("Folder", "Use", "", root);
                request.finished.connect(() => root.folder = request.selectedUrl);
            }
        }
    )",
        QUrl());
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{QStringLiteral("dialogs"), QVariant::fromValue<QObject *>(&service)}}));
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    auto *item = qobject_cast<QQuickItem *>(object.get());
    item->setParentItem(parent.contentItem());

    QMetaObject::invokeMethod(item, "ask");
    ASSERT_EQ(service.openAlerts().size(), 1);
    EXPECT_EQ(service.openAlerts().first()->parentWindow(), &parent);
    EXPECT_EQ(service.openAlerts().first()->buttons(), (QStringList {QStringLiteral("Cancel"), QStringLiteral("Keep")}));
    QTest::keyClick(&shownDialog(), Qt::Key_Return);
    EXPECT_EQ(item->property("answer").toInt(), 1);

    QMetaObject::invokeMethod(item, "choose");
    ASSERT_TRUE(service.fileDialogOpen());
    service.openDialogs().first()->accept(QUrl::fromLocalFile(QStringLiteral("/tmp")));
    EXPECT_EQ(item->property("folder").toUrl(), QUrl::fromLocalFile(QStringLiteral("/tmp")));
}

TEST_F(DialogServiceTest, OpensWithoutAlphaInAWindowOfItsOwnAndAnswersTheChosenColour)
{
    std::optional<std::optional<QColor>> answer;
    DialogRequest *request = service.showColorDialog(
        {.title = QStringLiteral("Main color"), .color = QColor(0x3B, 0x5B, 0xA5)}, &parent, [&](std::optional<QColor> c) { answer = c; });
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->kind(), DialogRequest::Kind::chooseColor);
    EXPECT_TRUE(service.sheetAttachedTo(&parent));
    EXPECT_TRUE(service.fileDialogOpen()); // not an alert: the overlay keeps still for it
    QQuickView *window = request->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, windowWait));
    EXPECT_EQ(window->transientParent(), &parent);
    EXPECT_EQ(window->title(), QStringLiteral("Main color"));

    QObject *dialog = window->rootObject()->findChild<QObject *>(QStringLiteral("colorDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("selectedColor").value<QColor>().name(), QStringLiteral("#3b5ba5"));
    // No alpha control; the hue slider and the buttons fit the window.
    QQuickItem *alpha = itemNamed(*window, QStringLiteral("alphaSlider"));
    ASSERT_NE(alpha, nullptr);
    EXPECT_FALSE(alpha->isVisible());
    QQuickItem *hue = itemNamed(*window, QStringLiteral("hueSlider"));
    ASSERT_NE(hue, nullptr);
    EXPECT_TRUE(hue->isVisible());
    QQuickItem *ok = itemWithText(*window, QStringLiteral("OK"));
    ASSERT_NE(ok, nullptr);
    for (const QQuickItem *item : {hue, ok}) {
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(rect)) << item->objectName().toStdString();
    }
    saveShot(*window, QStringLiteral("dialog_color"));

    // A colour kind takes no file; a file request takes no colour.
    request->accept(QUrl::fromLocalFile(QStringLiteral("/tmp")));
    EXPECT_FALSE(request->isFinished());

    QTest::mouseClick(window, Qt::LeftButton, {}, ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    // Qt's dialog goes through HSL and back: the same 8-bit colour, not
    // always the same 16-bit one.
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->name(), QStringLiteral("#3b5ba5"));
    EXPECT_FALSE(service.anyOpen());
}

TEST_F(DialogServiceTest, CancellingAnswersNothing)
{
    std::optional<std::optional<QColor>> answer;
    DialogRequest *request = service.showColorDialog({.title = QStringLiteral("Contrast color"), .color = QColor(0xE4, 0xA2, 0x85)},
        &parent, [&](std::optional<QColor> c) { answer = c; });
    ASSERT_NE(request->window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(request->window(), windowWait));
    QTest::keyClick(request->window(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(service.anyOpen());

    DialogRequest *file = service.showFileDialog({.kind = DialogRequest::Kind::openFile, .title = QStringLiteral("Open")}, &parent);
    file->acceptColor(Qt::red);
    EXPECT_FALSE(file->isFinished());
    file->cancel();
}

} // namespace

namespace {

// The tray panel hides when it loses the focus: an alert it raised must
// hand the focus back when it goes, whichever way it was answered.
TEST_F(DialogServiceTest, AnAnsweredDialogHandsTheFocusBackToItsParent)
{
    parent.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &parent; }, windowWait));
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &parent; }, windowWait))
            << "focus on " << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "nothing");
    }
}

} // namespace

namespace {

// Saving under a typed name ------------------------------------------------------

// The name field of a save dialog, once it has the keys.
QQuickItem *nameFieldIn(QQuickView &window)
{
    QQuickItem *field = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            field = itemNamed(window, QStringLiteral("saveDialogName"));
            return field && field->isVisible() && field->hasActiveFocus();
        },
        windowWait);
    return shown ? field : nullptr;
}

// Types plain ASCII text into the window's focused item.
void typeText(QQuickView &window, const QString &text)
{
    for (const char key : text.toLatin1())
        QTest::keyClick(&window, key);
}

// Replaces what the field holds with `text`, typed.
void typeInto(QQuickView &window, QQuickItem &field, const QString &text)
{
    click(window, field);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field.hasActiveFocus(); }, windowWait));
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Delete);
    typeText(window, text);
}

TEST(DialogRequestNames, ATypedNameIsAFileInTheFolderWithTheFiltersExtension)
{
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/clips"));
    const QStringList mp4 {QStringLiteral("*.mp4")};
    const struct
    {
        QString name;
        QStringList patterns;
        QString file; // empty: none
    } cases[] = {
        {QStringLiteral("boss-short.mp4"), mp4, QStringLiteral("/clips/boss-short.mp4")},
        {QStringLiteral("my clip"), mp4, QStringLiteral("/clips/my clip.mp4")},
        {QStringLiteral("Replay.MP4"), mp4, QStringLiteral("/clips/Replay.MP4")},
        {QStringLiteral("v1.2 final"), mp4, QStringLiteral("/clips/v1.2 final.mp4")},
        {QStringLiteral("clip.mov"), mp4, QStringLiteral("/clips/clip.mov.mp4")},
        {QStringLiteral(" #1 $(x) & 'y'"), mp4, QStringLiteral("/clips/ #1 $(x) & 'y'.mp4")},
        {QStringLiteral("sub/take"), mp4, QStringLiteral("/clips/sub/take.mp4")},
        {QStringLiteral("/elsewhere/take.mp4"), mp4, QStringLiteral("/elsewhere/take.mp4")},
        {QStringLiteral("notes"), {}, QStringLiteral("/clips/notes")},
        {QString(), mp4, QString()},
        {QStringLiteral("   "), mp4, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(DialogRequest::typedFile(folder, c.name, c.patterns), c.file.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.file));
    }
    EXPECT_EQ(DialogRequest::typedFile(QUrl(QStringLiteral("https://example.org/")), QStringLiteral("x"), mp4), QUrl());
}

struct TypedNameCase
{
    const char *name;
    QString typed;
    bool byReturn; // else the Save button
    QString subfolder; // entered first by a double click; empty: none
    QString saved; // relative to the folder shown first
};

void PrintTo(const TypedNameCase &c, std::ostream *out)
{
    *out << c.name;
}

class SaveDialogTypedNameTest : public DialogServiceTest, public ::testing::WithParamInterface<TypedNameCase>
{
};

// The name typed is the file saved, in the folder shown, whether Save or
// Return takes it; an existing name is answered too (the export refuses it).
TEST_P(SaveDialogTypedNameTest, TheTypedNameIsTheFileSaved)
{
    const TypedNameCase &c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("Existing.mp4")), "clip"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Sub")));
    std::optional<std::optional<QUrl>> answer;
    service.showFileDialog({.kind = DialogRequest::Kind::saveFile,
                               .title = QStringLiteral("Save the selected range as a new recording."),
                               .startFolder = QUrl::fromLocalFile(folder.path()),
                               .proposedName = QStringLiteral("Game (edited 0F8E3C).mp4"),
                               .nameFilters = {QStringLiteral("MPEG-4 movie (*.mp4)")}},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    DialogRequest *request = service.openDialogs().value(0);
    ASSERT_NE(request, nullptr);
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    QQuickItem *field = nameFieldIn(window);
    ASSERT_NE(field, nullptr) << "the name field takes the keys";
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Game (edited 0F8E3C).mp4"));
    EXPECT_EQ(request->text(), QStringLiteral("Game (edited 0F8E3C).mp4"));

    if (!c.subfolder.isEmpty()) {
        QQuickItem *sub = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sub = itemWithText(window, c.subfolder + u'/')) != nullptr; }, windowWait));
        QTest::mouseDClick(&window, Qt::LeftButton, {}, sub->mapToScene(sub->boundingRect().center()).toPoint());
        const QUrl inside = QUrl::fromLocalFile(QDir(folder.path()).filePath(c.subfolder));
        ASSERT_TRUE(QTest::qWaitFor([&] { return request->folders()->folder() == inside; }, windowWait));
    }
    if (!c.typed.isEmpty()) {
        typeInto(window, *field, c.typed);
        EXPECT_EQ(field->property("text").toString(), c.typed);
        EXPECT_EQ(request->text(), c.typed);
    }
    saveShot(window, QStringLiteral("dialog-save-typed-") + QString::fromLatin1(c.name));
    EXPECT_FALSE(answer.has_value());
    if (c.byReturn) {
        QTest::keyClick(&window, Qt::Key_Return);
    } else {
        QQuickItem *save = itemWithText(window, QStringLiteral("Save"));
        ASSERT_NE(save, nullptr);
        EXPECT_TRUE(save->isEnabled());
        click(window, *save);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(*answer, QUrl::fromLocalFile(QDir(folder.path()).filePath(c.saved)));
    EXPECT_FALSE(service.anyOpen());
}

INSTANTIATE_TEST_SUITE_P(Names, SaveDialogTypedNameTest,
    ::testing::Values(TypedNameCase {"SaveButton", QStringLiteral("boss-short.mp4"), false, {}, QStringLiteral("boss-short.mp4")},
        TypedNameCase {"ReturnKeepsTheProposedName", QString(), true, {}, QStringLiteral("Game (edited 0F8E3C).mp4")},
        TypedNameCase {"ReturnAddsTheExtension", QStringLiteral("my clip"), true, {}, QStringLiteral("my clip.mp4")},
        TypedNameCase {"SaveButtonAddsTheExtension", QStringLiteral("my clip"), false, {}, QStringLiteral("my clip.mp4")},
        TypedNameCase {"SaveButtonMarks", QStringLiteral("Chess #1 & 100% (x)?"), false, {}, QStringLiteral("Chess #1 & 100% (x)?.mp4")},
        TypedNameCase {"ReturnMarks", QStringLiteral("$(id) 'a' \"b\" #2"), true, {}, QStringLiteral("$(id) 'a' \"b\" #2.mp4")},
        TypedNameCase {"CapitalExtension", QStringLiteral("Replay.MP4"), true, {}, QStringLiteral("Replay.MP4")},
        TypedNameCase {"ExistingName", QStringLiteral("Existing.mp4"), true, {}, QStringLiteral("Existing.mp4")},
        TypedNameCase {
            "InTheFolderEntered", QStringLiteral("boss short"), true, QStringLiteral("Sub"), QStringLiteral("Sub/boss short.mp4")}),
    [](const ::testing::TestParamInfo<TypedNameCase> &info) { return info.param.name; });

TEST_F(DialogServiceTest, ReturnWithoutANameSavesNothingAndAClickedFileGivesItsName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("Taken.mp4")), "clip"));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("notes.txt")), "x"));
    std::optional<std::optional<QUrl>> answer;
    DialogRequest *request = service.showFileDialog({.kind = DialogRequest::Kind::saveFile,
                                                        .title = QStringLiteral("Save"),
                                                        .startFolder = QUrl::fromLocalFile(folder.path()),
                                                        .nameFilters = {QStringLiteral("MPEG-4 movie (*.mp4)")}},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    QQuickItem *field = nameFieldIn(window);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(request->text(), QString()) << "nothing proposed";
    typeInto(window, *field, QStringLiteral("   "));
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(service.anyOpen());
    EXPECT_FALSE(itemNamed(window, QStringLiteral("saveDialogAccept"))->isEnabled());
    // A click on a file takes its name.
    QQuickItem *taken = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (taken = itemWithText(window, QStringLiteral("Taken.mp4"))) != nullptr; }, windowWait));
    EXPECT_EQ(itemWithText(window, QStringLiteral("notes.txt")), nullptr) << "the filter leaves other files out";
    click(window, *taken);
    EXPECT_EQ(request->text(), QStringLiteral("Taken.mp4"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Taken.mp4"));
    EXPECT_TRUE(field->hasActiveFocus()) << "the field keeps the keys";
    // A request of another kind takes no name.
    DialogRequest *open = service.showFileDialog({.kind = DialogRequest::Kind::openFile, .title = QStringLiteral("Open")}, &parent);
    EXPECT_FALSE(open->acceptName(QUrl::fromLocalFile(folder.path()), QStringLiteral("x.mp4")));
    EXPECT_FALSE(open->isFinished());
    open->cancel();
    // The name taken from the list is answered like a typed one (an export
    // then refuses it, as it exists).
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QUrl::fromLocalFile(folder.filePath(QStringLiteral("Taken.mp4"))));
}

// The folder dialog ---------------------------------------------------------------

QQuickItem *folderRow(QQuickView &window, const QString &name)
{
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == QLatin1String("folderDialogRow") && item->isVisible() && item->property("text").toString() == name)
            return item;
    }
    return nullptr;
}

TEST_F(DialogServiceTest, TheFolderDialogChoosesTheFolderItShows)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Games/Inner")));
    const QUrl shown = QUrl::fromLocalFile(folder.path());
    const QUrl games = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Games")));

    for (const bool byReturn : {false, true}) {
        SCOPED_TRACE(byReturn ? "Return" : "the button");
        std::optional<std::optional<QUrl>> answer;
        DialogRequest *request = service.showFileDialog({.kind = DialogRequest::Kind::chooseFolder,
                                                            .title = QStringLiteral("Choose where Ombrix should save clips."),
                                                            .acceptLabel = QStringLiteral("Choose"),
                                                            .startFolder = shown},
            &parent, [&](std::optional<QUrl> url) { answer = url; });
        ASSERT_NE(request->folders(), nullptr);
        EXPECT_EQ(request->folders()->folder(), shown);
        EXPECT_TRUE(request->folders()->selectedFolder().isEmpty());
        EXPECT_EQ(request->folders()->chosenFolder(), shown);
        QQuickView &window = shownDialog();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
        ASSERT_TRUE(QTest::qWaitFor([&] { return folderRow(window, QStringLiteral("Games")) != nullptr; }, windowWait));
        QQuickItem *accept = itemNamed(window, QStringLiteral("folderDialogAccept"));
        ASSERT_NE(accept, nullptr);
        EXPECT_TRUE(accept->isEnabled()) << "nothing picked: the folder shown is chosen";
        EXPECT_EQ(accept->property("text").toString(), QStringLiteral("Choose"));
        EXPECT_FALSE(folderRow(window, QStringLiteral("Games"))->property("highlighted").toBool());
        if (!byReturn)
            saveShot(window, QStringLiteral("dialog-folder-nothing-picked"));
        if (byReturn)
            QTest::keyClick(&window, Qt::Key_Return);
        else
            click(window, *accept);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, shown);
    }

    // A click picks a subfolder, a double click shows it, Up goes back;
    // showing another folder drops the pick.
    std::optional<std::optional<QUrl>> answer;
    DialogRequest *request = service.showFileDialog(
        {.kind = DialogRequest::Kind::chooseFolder, .startFolder = shown}, &parent, [&](std::optional<QUrl> url) { answer = url; });
    FolderDialogModel &folders = *request->folders();
    QQuickView &window = shownDialog();
    QQuickItem *row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = folderRow(window, QStringLiteral("Games"))) != nullptr; }, windowWait));
    click(window, *row);
    EXPECT_EQ(folders.selectedFolder(), games);
    EXPECT_EQ(folders.chosenFolder(), games);
    EXPECT_TRUE(row->property("highlighted").toBool());
    QTest::mouseDClick(&window, Qt::LeftButton, {}, row->mapToScene(row->boundingRect().center()).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders.folder() == games; }, windowWait));
    EXPECT_TRUE(folders.selectedFolder().isEmpty());
    EXPECT_EQ(itemNamed(window, QStringLiteral("folderDialogFolder"))->property("text").toString(), games.toLocalFile());
    ASSERT_TRUE(QTest::qWaitFor([&] { return folderRow(window, QStringLiteral("Inner")) != nullptr; }, windowWait));
    folders.select(shown); // not inside the folder shown
    EXPECT_TRUE(folders.selectedFolder().isEmpty());
    click(window, *itemNamed(window, QStringLiteral("folderDialogUp")));
    EXPECT_EQ(folders.folder(), shown);
    folders.enter(QUrl::fromLocalFile(folder.filePath(QStringLiteral("nothing-here"))));
    EXPECT_EQ(folders.folder(), shown);
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
}

TEST(FolderDialogModelStart, AFolderThatIsNotThereShowsItsNearestFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("file.txt")), "x"));
    const QUrl shown = QUrl::fromLocalFile(folder.path());
    EXPECT_EQ(FolderDialogModel(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing/deeper")))).folder(), shown);
    EXPECT_EQ(FolderDialogModel(QUrl::fromLocalFile(folder.filePath(QStringLiteral("file.txt")))).folder(), shown);
    EXPECT_EQ(FolderDialogModel(QUrl()).folder(), QUrl::fromLocalFile(QDir::homePath()));
    const FolderDialogModel top(QUrl::fromLocalFile(QStringLiteral("/")));
    EXPECT_EQ(top.folder(), QUrl::fromLocalFile(QStringLiteral("/")));
    EXPECT_TRUE(top.parentFolder().isEmpty());
}

TEST_F(DialogServiceTest, TheFolderDialogMakesANewFolderWhereItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Games")));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("notes.txt")), "x"));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("nowhere")), folder.filePath(QStringLiteral("dangling"))));
    std::optional<std::optional<QUrl>> answer;
    DialogRequest *request = service.showFileDialog({.kind = DialogRequest::Kind::chooseFolder,
                                                        .title = QStringLiteral("Choose where Ombrix should save clips."),
                                                        .acceptLabel = QStringLiteral("Choose"),
                                                        .startFolder = QUrl::fromLocalFile(folder.path())},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    FolderDialogModel &folders = *request->folders();
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    QQuickItem *newFolder = itemNamed(window, QStringLiteral("folderDialogNewFolder"));
    QQuickItem *field = itemNamed(window, QStringLiteral("folderDialogName"));
    QQuickItem *error = itemNamed(window, QStringLiteral("folderDialogError"));
    ASSERT_TRUE(newFolder && field && error);
    EXPECT_EQ(newFolder->property("text").toString(), QStringLiteral("New Folder"));
    EXPECT_FALSE(field->isVisible());

    click(window, *newFolder);
    EXPECT_TRUE(folders.isNaming());
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->isVisible() && field->hasActiveFocus(); }, windowWait));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Folder name"));

    const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    const struct
    {
        QString name;
        QString error;
    } refused[] = {
        {QStringLiteral("a/b"), QStringLiteral("A folder name can't contain “/”.")},
        {QStringLiteral("Games"), QStringLiteral("“Games” already exists here. Choose another name.")},
        {QStringLiteral("notes.txt"), QStringLiteral("“notes.txt” already exists here. Choose another name.")},
        {QStringLiteral("dangling"), QStringLiteral("“dangling” already exists here. Choose another name.")},
        {QStringLiteral(".."), QStringLiteral("A folder can't be named “.” or “..”.")},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name.toStdString());
        field->setProperty("text", QString());
        typeText(window, r.name);
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_EQ(folders.newFolderError(), r.error);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->property("text").toString(), r.error);
        EXPECT_TRUE(folders.isNaming()) << "the name can be mended";
        EXPECT_FALSE(answer.has_value());
    }
    saveShot(window, QStringLiteral("dialog-folder-name-refused"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before) << "nothing made or replaced";
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("notes.txt"))).isFile());

    // Escape puts the name away first, and the dialog stays.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(folders.isNaming());
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(folders.newFolderError().isEmpty());
    EXPECT_FALSE(answer.has_value());

    click(window, *newFolder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, windowWait));
    EXPECT_EQ(field->property("text").toString(), QString()) << "a new name starts empty";
    typeText(window, QStringLiteral("Clips 2026"));
    saveShot(window, QStringLiteral("dialog-folder-naming"));
    QTest::keyClick(&window, Qt::Key_Return);
    const QUrl made = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Clips 2026")));
    EXPECT_TRUE(QFileInfo(made.toLocalFile()).isDir());
    EXPECT_FALSE(folders.isNaming());
    EXPECT_EQ(folders.selectedFolder(), made);
    EXPECT_FALSE(answer.has_value()) << "making a folder chooses nothing yet";
    QQuickItem *row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = folderRow(window, QStringLiteral("Clips 2026"))) != nullptr; }, windowWait));
    EXPECT_TRUE(row->property("highlighted").toBool());
    saveShot(window, QStringLiteral("dialog-folder-made"));
    click(window, *itemNamed(window, QStringLiteral("folderDialogAccept")));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, made);
}

// The Desktop shortcut's chooser: its texts, in the Desktop folder the
// user's folders name.
TEST_F(DialogServiceTest, TheDesktopShortcutChooserShowsItsMessageAndOpensInTheDesktopFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.filePath(QStringLiteral(".config"));
    const struct
    {
        const char *what;
        QByteArray userDirs; // empty: no file
        QString desktop;
    } cases[] = {
        {"below the home folder", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
            home.filePath(QStringLiteral("Schreibtisch"))},
        {"anywhere", "XDG_DESKTOP_DIR=\"" + home.filePath(QStringLiteral("elsewhere/Desk top")).toUtf8() + "\"\n",
            home.filePath(QStringLiteral("elsewhere/Desk top"))},
        {"no user folders", {}, home.filePath(QStringLiteral("Desktop"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnvironment environment {{"HOME", home.path().toUtf8()}, {"XDG_CONFIG_HOME", config.toUtf8()}};
        QFile::remove(config + QStringLiteral("/user-dirs.dirs"));
        if (!c.userDirs.isEmpty()) {
            ASSERT_TRUE(writeTestFile(config + QStringLiteral("/user-dirs.dirs"), c.userDirs));
        }
        ASSERT_TRUE(QDir().mkpath(c.desktop + QStringLiteral("/Games")));

        std::optional<std::optional<QUrl>> answer;
        service.folderChooser()(ApplicationIconController::desktopFolderChoice(), [&](std::optional<QUrl> url) { answer = url; });
        ASSERT_EQ(service.openDialogs().size(), 1);
        DialogRequest *request = service.openDialogs().first();
        EXPECT_EQ(request->kind(), DialogRequest::Kind::chooseFolder);
        EXPECT_EQ(request->parentWindow(), nullptr);
        EXPECT_EQ(request->title(), QStringLiteral("Create Ombrix shortcut"));
        EXPECT_EQ(request->message(), QStringLiteral("Choose Desktop to keep a shortcut in sync with your theme."));
        EXPECT_EQ(request->acceptLabel(), QStringLiteral("Create shortcut"));
        EXPECT_EQ(request->startFolder(), QUrl::fromLocalFile(c.desktop));
        EXPECT_EQ(request->folders()->folder(), QUrl::fromLocalFile(c.desktop));

        QQuickView &window = shownDialog();
        EXPECT_EQ(window.title(), QStringLiteral("Create Ombrix shortcut"));
        const struct
        {
            const char *item;
            QString text;
        } shown[] = {
            {"folderDialogTitle", QStringLiteral("Create Ombrix shortcut")},
            {"folderDialogMessage", QStringLiteral("Choose Desktop to keep a shortcut in sync with your theme.")},
            {"folderDialogAccept", QStringLiteral("Create shortcut")},
            {"folderDialogFolder", c.desktop},
        };
        for (const auto &item : shown) {
            QQuickItem *found = itemNamed(window, QString::fromLatin1(item.item));
            ASSERT_NE(found, nullptr) << item.item;
            EXPECT_TRUE(found->isVisible()) << item.item;
            EXPECT_EQ(found->property("text").toString(), item.text) << item.item;
            EXPECT_GT(found->height(), 0) << item.item;
        }
        EXPECT_EQ(itemNamed(window, QStringLiteral("folderDialogMessage"))->property("textFormat").toInt(), 0); // Text.PlainText
        if (c.userDirs.startsWith("XDG_DOCUMENTS")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return folderRow(window, QStringLiteral("Games")) != nullptr; }, windowWait));
            saveShot(window, QStringLiteral("dialog-desktop-shortcut-chooser"));
        }
        click(window, *itemNamed(window, QStringLiteral("folderDialogAccept")));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, QUrl::fromLocalFile(c.desktop));
    }
}

// The application chooser -----------------------------------------------------

struct ChooserCase
{
    const char *name;
    std::function<void(QQuickView &window, DialogRequest &request)> act;
    int answer;
};

void PrintTo(const ChooserCase &c, std::ostream *out)
{
    *out << c.name;
}

class ApplicationChooserTest : public DialogServiceTest, public ::testing::WithParamInterface<ChooserCase>
{
};

TEST_P(ApplicationChooserTest, TheChooserAnswersTheApplicationTaken)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(0xE0, 0x60, 0x20));
    ASSERT_TRUE(icon.save(folder.filePath(QStringLiteral("player.png"))));
    std::optional<int> answer;
    int answers = 0;
    DialogRequest *request = service.showApplicationDialog(
        {.title = QStringLiteral("Share clip"),
            .message = QStringLiteral("Choose an app to open “Game (edited 0F8E3C).mp4”."),
            .choices = {{.name = QStringLiteral("VLC media player"),
                            .detail = QStringLiteral("Default"),
                            .icon = QUrl::fromLocalFile(folder.filePath(QStringLiteral("player.png")))},
                {.name = QStringLiteral("mpv Media Player")}, {.name = QStringLiteral("<b>Quiet</b> Player")}}},
        &parent, [&](int chosen) {
            answer = chosen;
            ++answers;
        });
    EXPECT_EQ(request->kind(), DialogRequest::Kind::chooseApplication);
    EXPECT_EQ(request->acceptLabel(), QStringLiteral("Open"));
    EXPECT_EQ(request->currentChoice(), 0) << "the default is picked at first";
    EXPECT_TRUE(service.fileDialogOpen());
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    QList<QQuickItem *> rows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            rows.clear();
            for (QQuickItem *item : itemsIn(window)) {
                if (item->objectName() == QLatin1String("applicationDialogRow") && item->isVisible())
                    rows.append(item);
            }
            return rows.size() == 3;
        },
        windowWait));
    std::ranges::sort(rows, {}, [](const QQuickItem *row) { return row->y(); });
    EXPECT_EQ(rows[0]->property("text").toString(), QStringLiteral("VLC media player"));
    EXPECT_EQ(rows[2]->property("text").toString(), QStringLiteral("<b>Quiet</b> Player"));
    EXPECT_TRUE(rows[0]->property("highlighted").toBool());
    EXPECT_NE(itemWithText(window, QStringLiteral("Default")), nullptr);
    EXPECT_EQ(itemNamed(window, QStringLiteral("applicationDialogMessage"))->property("text").toString(), request->message());
    QQuickItem *image = itemNamed(window, QStringLiteral("applicationDialogIcon"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return image->property("status").toInt() == 1; }, windowWait)) << "the icon loads"; // Image.Ready
    if (std::string_view(GetParam().name) == "ReturnTakesTheDefault")
        saveShot(window, QStringLiteral("dialog-application-chooser"));

    GetParam().act(window, *request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(service.anyOpen());
}

QQuickItem *chooserRow(QQuickView &window, const QString &name)
{
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == QLatin1String("applicationDialogRow") && item->property("text").toString() == name)
            return item;
    }
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(Answers, ApplicationChooserTest,
    ::testing::Values(
        ChooserCase {"ReturnTakesTheDefault", [](QQuickView &window, DialogRequest &) { QTest::keyClick(&window, Qt::Key_Return); }, 0},
        ChooserCase {"AClickPicksAndOpenTakes",
            [](QQuickView &window, DialogRequest &request) {
                click(window, *chooserRow(window, QStringLiteral("<b>Quiet</b> Player")));
                EXPECT_EQ(request.currentChoice(), 2);
                click(window, *itemNamed(window, QStringLiteral("applicationDialogAccept")));
            },
            2},
        ChooserCase {"ADoubleClickTakes",
            [](QQuickView &window, DialogRequest &) {
                QQuickItem *row = chooserRow(window, QStringLiteral("mpv Media Player"));
                QTest::mouseDClick(&window, Qt::LeftButton, {}, row->mapToScene(row->boundingRect().center()).toPoint());
            },
            1},
        ChooserCase {"EscapeTakesNone", [](QQuickView &window, DialogRequest &) { QTest::keyClick(&window, Qt::Key_Escape); }, -1},
        ChooserCase {"CancelTakesNone",
            [](QQuickView &window, DialogRequest &) { click(window, *itemNamed(window, QStringLiteral("applicationDialogCancel"))); }, -1},
        ChooserCase {"ClosingTakesNone", [](QQuickView &window, DialogRequest &) { window.close(); }, -1}),
    [](const ::testing::TestParamInfo<ChooserCase> &info) { return info.param.name; });

TEST_F(DialogServiceTest, AChooserTakesOnlyARowItHas)
{
    std::optional<int> answer;
    DialogRequest *request
        = service.showApplicationDialog({.title = QStringLiteral("Share clip"), .choices = {{.name = QStringLiteral("One")}}}, &parent,
            [&](int chosen) { answer = chosen; });
    request->setCurrentChoice(5);
    EXPECT_EQ(request->currentChoice(), -1);
    EXPECT_FALSE(request->acceptChoice());
    request->accept(QUrl::fromLocalFile(QStringLiteral("/tmp"))); // no file dialog
    EXPECT_FALSE(request->choose(0)); // no alert
    EXPECT_FALSE(request->isFinished());
    request->setCurrentChoice(0);
    EXPECT_TRUE(request->acceptChoice());
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(request->acceptChoice());

    // Other kinds have no choices to take.
    DialogRequest *alert = service.showAlert({.title = QStringLiteral("Alert")}, &parent);
    EXPECT_EQ(alert->choiceModel(), nullptr);
    EXPECT_FALSE(alert->acceptChoice());
    alert->cancel();
}

} // namespace
