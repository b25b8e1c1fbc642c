/*
 * Drives alerts through the dialog service and checks the model and its window against each other.
 * A test asks the service for an alert, gets the AlertModel back, and finds the window through
 * shownDialog() and its items by object name. An answer can come from a click, a key, closing the
 * window or a call on the model; each ends in the callback given with the request, which stores
 * the button index for the test to compare. Indexes count from 0 in the order of the buttons, and
 * -1 stands for no button.
 */
#include "tests/dialogs/dialog_test_support.h"

#include "tests/support/test_display.h"

#include <QFontMetricsF>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>
#include <string_view>
#include <utility>

namespace {

using namespace DialogTests;

// Adds nothing to DialogTest but a suite name. The key cases need a fixture class of their own,
// since GoogleTest does not allow two fixture classes in one suite.
class AlertModelTest : public DialogTest
{
};

TEST_F(AlertModelTest, AlertShowsItsTextsInAWindowOfItsOwn)
{
    // Optional, so that "not answered yet" differs from every index, including 0 and -1.
    std::optional<int> answer;
    AlertModel *request = service.showAlert({.title = QStringLiteral("Delete clip?"),
                                                .message = QStringLiteral("The clip moves to the Trash."),
                                                .buttons = {QStringLiteral("Cancel"), QStringLiteral("Delete")},
                                                .defaultButton = 1,
                                                .cancelButton = 0},
        &parent, [&](int button) { answer = button; });

    // Readable by tests without QML.
    ASSERT_EQ(service.openAlerts().size(), 1);
    // The pointer returned by showAlert() is the same model the service lists, so either can be
    // used to follow the alert.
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
    // The parent is checked twice: above as Qt keeps it, here as a native window id, which is what
    // a window manager works with.
    EXPECT_EQ(transientFor(window), xcb_window_t(parent.winId()));
    // With a parent the alert blocks that window; without one it blocks the whole application, as
    // AlertWithoutButtonsGetsOk checks.
    EXPECT_EQ(window.modality(), Qt::WindowModal);
    EXPECT_GE(window.height(), 80);

    // What the window shows is what the model holds.
    ASSERT_NE(itemNamed(window, QStringLiteral("alertTitle")), nullptr);
    EXPECT_EQ(itemNamed(window, QStringLiteral("alertTitle"))->property("text").toString(), request->title());
    EXPECT_EQ(itemNamed(window, QStringLiteral("alertMessage"))->property("text").toString(), request->message());
    QQuickItem *deleteButton = itemNamed(window, QStringLiteral("alertButton1"));
    ASSERT_NE(deleteButton, nullptr);
    EXPECT_EQ(deleteButton->property("text").toString(), QStringLiteral("Delete"));
    // The highlight follows defaultButton, which is 1 here, so Delete has it and Cancel at index 0
    // does not.
    EXPECT_TRUE(deleteButton->property("highlighted").toBool());
    EXPECT_FALSE(itemNamed(window, QStringLiteral("alertButton0"))->property("highlighted").toBool());
    saveShot(window, QStringLiteral("dialog-alert"));

    // A click on a button answers it.
    QPointer<QQuickView> gone(&window);
    click(window, *deleteButton);
    // The answer and the empty list are there as soon as the click returns, while the window is
    // deleted later, in the event loop. Hence the wait below, on a QPointer that turns null on
    // deletion; the plain reference could not tell.
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(service.openAlerts().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, windowWait));
}

// One key press on a three-button alert and the answer it should give. A defaultButton or
// cancelButton of -1 means the alert has none.
struct KeyCase
{
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char *name;
    int defaultButton;
    int cancelButton;
    Qt::Key key;
    std::optional<int> answer; // none: the alert stays up
};

class AlertKeyTest : public DialogTest, public ::testing::WithParamInterface<KeyCase>
{
};

// Each case ends with exactly one answer. If the key gives it, the alert is closed by then; if
// not, the test closes the window to get it.
TEST_P(AlertKeyTest, KeyAnswersTheAlert)
{
    const KeyCase &c = GetParam();
    std::optional<int> answer;
    // Counts the calls, because a second call with the same button would leave the stored answer
    // unchanged.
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
    // Sent straight to the window inside the process, so neither the keyboard focus nor a wait for
    // the answer is needed.
    QTest::keyClick(&window, c.key);
    EXPECT_EQ(answer, c.answer);
    // An alert is open exactly when no answer is expected: Key_A gives nullopt, so anyOpen() must
    // be true, while Return gives 2, so it must be false.
    EXPECT_EQ(service.anyOpen(), !c.answer.has_value());
    if (!c.answer) {
        // Closing the window answers its cancel button (-1: none).
        window.close();
        // Closing answers 0 where Return had no default to pick, and -1 where the alert has no
        // cancel button. The callback runs in both cases, so a caller must be ready for -1.
        EXPECT_EQ(answer, c.cancelButton);
        EXPECT_FALSE(service.anyOpen());
    }
    EXPECT_EQ(answers, 1);
}

// The default and cancel indexes vary so that a fixed choice would show: Escape has to answer 0 in
// one case and 1 in another, where the cancel button is not the first.
INSTANTIATE_TEST_SUITE_P(Keys, AlertKeyTest,
    ::testing::Values(KeyCase {"ReturnPicksDefault", 2, 0, Qt::Key_Return, 2}, KeyCase {"EnterPicksDefault", 2, 0, Qt::Key_Enter, 2},
        KeyCase {"EscapePicksCancel", 2, 0, Qt::Key_Escape, 0}, KeyCase {"EscapePicksCancelNotFirst", 0, 1, Qt::Key_Escape, 1},
        KeyCase {"ReturnWithoutDefaultDoesNothing", -1, 0, Qt::Key_Return, std::nullopt},
        KeyCase {"EscapeWithoutCancelDoesNothing", 2, -1, Qt::Key_Escape, std::nullopt},
        KeyCase {"OtherKeysDoNothing", 2, 0, Qt::Key_A, std::nullopt}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return info.param.name; });

TEST_F(AlertModelTest, AlertTakesTheKeyboardFocus)
{
    std::optional<int> answer;
    service.showAlert({.title = QStringLiteral("Stop buffering?"),
                          .buttons = {QStringLiteral("Cancel"), QStringLiteral("Stop")},
                          .defaultButton = 1,
                          .cancelButton = 0},
        &parent, [&](int button) { answer = button; });
    QQuickView &window = shownDialog();
    // The X server hands keys to the focused window, so the alert must be active before the key is
    // sent, or another window could get it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    // A user's key, through the X server to the focused window.
    XClient user(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(user.isConnected());
    user.tap(XKB_KEY_Escape);
    // The key comes back through the server as an event, so the event loop has to run before the
    // answer can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(answer, 0);
}

TEST_F(AlertModelTest, AlertTextsAreShownAsPlainText)
{
    // Tags, a link and an entity, spread over the three kinds of text an alert shows. Rendered as
    // rich text, each would lose characters.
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
        // Names the label in a failure message, as the three share the same expectations.
        SCOPED_TRACE(label.name);
        QQuickItem *item = itemNamed(window, QString::fromLatin1(label.name));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->property("text").toString(), label.text);
        EXPECT_EQ(item->property("textFormat").toInt(), 0); // Text.PlainText
        // Shown as written: as wide as the markup itself, not its rendering.
        const QFontMetricsF metrics(item->property("font").value<QFont>());
        // Interpreted as markup, "<u>OK</u>" would be about as wide as "OK", without the seven
        // characters of its tags. The 1 leaves room for rounding.
        EXPECT_GE(item->property("implicitWidth").toReal(), metrics.horizontalAdvance(label.text) - 1);
    }
}

TEST_F(AlertModelTest, ButtonsArePressedByIndexFromCode)
{
    std::optional<int> answer;
    AlertModel *request = service.showAlert(
        {.title = QStringLiteral("Title"), .buttons = {QStringLiteral("One"), QStringLiteral("Two")}}, &parent, [&](int b) { answer = b; });
    // Fetched before the answer, since hostOf() returns null for an answered alert. The host
    // itself is still there afterwards and has let go of its window.
    DialogHost *host = service.hostOf(request);
    ASSERT_NE(host, nullptr);
    QSignalSpy finished(request, &AlertModel::finished);
    // With two buttons the valid indexes are 0 and 1. The values just outside are refused, and the
    // alert stays open and can still be answered.
    EXPECT_FALSE(request->choose(2));
    EXPECT_FALSE(request->choose(-1));
    static_assert(TakesAButton<AlertModel> && !TakesAFile<AlertModel>, "not a file dialog");
    EXPECT_FALSE(request->isFinished());
    EXPECT_TRUE(request->choose(1));
    EXPECT_EQ(answer, 1);
    // One signal in total: the two refused calls sent none, and the later choose(0) adds none
    // either.
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(request->chosenButton(), 1);
    EXPECT_FALSE(request->choose(0)); // answered once
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(host->window(), nullptr);
    EXPECT_EQ(service.hostOf(request), nullptr);
}

TEST_F(AlertModelTest, AlertWithoutButtonsGetsOk)
{
    std::optional<int> answer;
    AlertModel *request = service.showAlert({.title = QStringLiteral("Saved")}, nullptr, [&](int b) { answer = b; });
    // An empty button list is filled in by the model, so an alert always has a button to end it.
    EXPECT_EQ(request->buttons(), QStringList {QStringLiteral("OK")});
    QQuickView &window = shownDialog();
    // Without a parent it is the application's.
    EXPECT_EQ(window.transientParent(), nullptr);
    EXPECT_EQ(window.modality(), Qt::ApplicationModal);
    QTest::keyClick(&window, Qt::Key_Return);
    // No defaultButton was given, yet Return answers 0: the added OK button acts as the default.
    EXPECT_EQ(answer, 0);
}

// Alerts that ask for a text ----------------------------------------------------

TEST_F(AlertModelTest, TextAlertAnswersTheChosenButtonWithTheTypedText)
{
    // A text alert passes two values to its callback, the button and the text, and they are kept
    // together to show that they come from one answer.
    std::optional<std::pair<int, QString>> answer;
    QString textAfterAnswer;
    // Declared ahead of the call because the callback uses it. It is captured by reference, so the
    // callback sees the pointer assigned once showTextAlert() has returned.
    AlertModel *request = nullptr;
    request = service.showTextAlert({.title = QStringLiteral("Save Profile"),
                                        .message = QStringLiteral("Stores the current settings together."),
                                        .placeholder = QStringLiteral("Name"),
                                        .text = QStringLiteral("Raid"),
                                        .buttons = {QStringLiteral("Cancel"), QStringLiteral("Save")},
                                        .defaultButton = 1,
                                        .cancelButton = 0},
        &parent, [&](int button, const QString &text) {
            answer.emplace(button, text);
            // The model lives on until the next turn of the event loop.
            request->setText(QStringLiteral("later"));
            // Read back inside the callback, while the model still exists. The expected value is
            // the typed text and not "later", as setText() has no effect once the alert is
            // answered.
            textAfterAnswer = request->text();
        });
    const QPointer<AlertModel> watched(request);
    EXPECT_FALSE(service.fileDialogOpen()) << "an alert";
    EXPECT_TRUE(request->hasTextField());
    EXPECT_EQ(request->placeholder(), QStringLiteral("Name"));
    EXPECT_EQ(request->text(), QStringLiteral("Raid"));
    // Counted among the open dialogs, which keeps the tray popup up meanwhile.
    EXPECT_TRUE(service.anyOpen());
    EXPECT_EQ(service.openAlerts(), QList<AlertModel *> {request});
    EXPECT_TRUE(service.sheetAttachedTo(&parent));

    QQuickView &window = shownDialog();
    QQuickItem *field = itemNamed(window, QStringLiteral("alertField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Raid"));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Name"));
    // The window must be active before its field can be expected to hold the focus. Both are
    // waited for, as activation comes from the X server.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, windowWait)) << "the field takes the keys";
    saveShot(window, QStringLiteral("dialog-text-alert"));

    // What is typed replaces the text; Return answers the default button with it.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    // A string_view leaves out the literal's closing zero, which a loop over the literal itself
    // would send as a key. The text starts with two spaces and holds tags, so trimming or markup
    // handling would show in the answer.
    for (const char key : std::string_view("  <b>Arena</b>"))
        QTest::keyClick(&window, key);
    EXPECT_EQ(request->text(), QStringLiteral("  <b>Arena</b>"));
    // Typing alone answers nothing, although the text has spaces, which would press a button that
    // held the focus.
    EXPECT_FALSE(answer.has_value());
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 1);
    EXPECT_EQ(answer->second, QStringLiteral("  <b>Arena</b>"));
    EXPECT_FALSE(service.anyOpen());
    EXPECT_EQ(textAfterAnswer, QStringLiteral("  <b>Arena</b>")) << "fixed once answered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, windowWait)) << "the answered alert goes away";
}

TEST_F(AlertModelTest, TextAlertCancelledKeepsTheTextInItsAnswer)
{
    std::optional<std::pair<int, QString>> answer;
    AlertModel *request = service.showTextAlert({.title = QStringLiteral("Save Profile"),
                                                    .placeholder = QStringLiteral("Name"),
                                                    .buttons = {QStringLiteral("Cancel"), QStringLiteral("Save")},
                                                    .defaultButton = 1,
                                                    .cancelButton = 0},
        &parent, [&](int button, const QString &text) { answer.emplace(button, text); });
    // Without a given text the field starts empty, and the placeholder is not taken as its value.
    EXPECT_EQ(request->text(), QString());
    request->setText(QStringLiteral("Draft"));
    QQuickView &window = shownDialog();
    // Text set on the model reaches the field, the opposite direction to typing, which the test
    // before this one covers.
    EXPECT_EQ(itemNamed(window, QStringLiteral("alertField"))->property("text").toString(), QStringLiteral("Draft"));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 0);
    // The text comes along with the cancel button too, so a caller has to look at the button
    // before using it.
    EXPECT_EQ(answer->second, QStringLiteral("Draft"));
}

TEST_F(AlertModelTest, PlainAlertHasNoTextField)
{
    AlertModel *request = service.showAlert({.title = QStringLiteral("Saved")}, &parent);
    EXPECT_FALSE(request->hasTextField());
    // Without a text field there is nothing to store it in, so text() stays empty.
    request->setText(QStringLiteral("ignored"));
    EXPECT_EQ(request->text(), QString());
    QQuickItem *field = itemNamed(shownDialog(), QStringLiteral("alertField"));
    // The item exists in a plain alert as well but is hidden, so its visibility is what tells the
    // two kinds apart.
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->isVisible());
    request->cancel();
}

} // namespace
