/*
 * Drives the dialog that lets the user choose an application, from the service call to the index
 * its callback receives. A parameterized test opens one chooser with three applications and lets
 * each case end it in its own way; the remaining tests use the model alone to check which rows it
 * accepts. The picked row and the answer are separate: picking sets currentChoice(), and the
 * answer follows when the choice is accepted. An answer of -1 means that no application was taken.
 */
#include "tests/dialogs/dialog_test_support.h"

#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

namespace {

using namespace DialogTests;

// The chooser's visible rows, top to bottom.
QList<QQuickItem *> shownRows(const QQuickWindow &window)
{
    // Items come in the order of the item tree, which need not be the order on screen, so they are
    // sorted by y. That compares positions within a parent, which suits rows sharing one list.
    QList<QQuickItem *> rows;
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == QLatin1String("applicationDialogRow") && item->isVisible())
            rows.append(item);
    }
    std::ranges::sort(rows, {}, [](const QQuickItem *row) { return row->y(); });
    return rows;
}

using Choices = QList<ApplicationChoiceModel::Choice>;

// For tests that need no parameter. It is separate from ApplicationChooserTest because a suite can
// have one fixture class.
class ApplicationDialogTest : public DialogTest
{
};

// One way to end the chooser and the index it should answer, or -1 for none. The act gets both the
// window and the model, so that a case can also check the model between two steps.
struct ChooserCase
{
    const char *name;
    std::function<void(QQuickView &window, ApplicationDialogModel &request)> act;
    int answer;
};

// GoogleTest finds this by its name and argument type when it prints a parameter. Without it the
// struct would be printed as raw bytes, so it must stay in the namespace of ChooserCase.
void PrintTo(const ChooserCase &c, std::ostream *out)
{
    *out << c.name;
}

class ApplicationChooserTest : public DialogTest, public ::testing::WithParamInterface<ChooserCase>
{
};

TEST_P(ApplicationChooserTest, TheChooserAnswersTheApplicationTaken)
{
    // Holds the icon file and must live as long as the chooser may load from it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A real image written to disk, so that the test can wait for the icon to load and does not
    // depend on the icons installed on the machine.
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(0xE0, 0x60, 0x20));
    ASSERT_TRUE(icon.save(folder.filePath(QStringLiteral("player.png"))));
    std::optional<int> answer;
    int answers = 0;
    ApplicationDialogModel *request = service.showApplicationDialog(
        {.title = QStringLiteral("Share clip"),
            .message = QStringLiteral("Choose an app to open “Game (edited 0F8E3C).mp4”."),
            .choices = Choices {{.name = QStringLiteral("VLC media player"),
                                    .detail = QStringLiteral("Default"),
                                    .icon = QUrl::fromLocalFile(folder.filePath(QStringLiteral("player.png")))},
                {.name = QStringLiteral("mpv Media Player")}, {.name = QStringLiteral("<b>Quiet</b> Player")}}},
        &parent, [&](int chosen) {
            answer = chosen;
            ++answers;
        });
    EXPECT_EQ(request->acceptLabel(), QStringLiteral("Open"));
    EXPECT_EQ(request->currentChoice(), 0) << "the default is picked at first";
    // The service counts the chooser among its file dialogs, although the model itself takes no
    // file, as the static_assert further down checks.
    EXPECT_TRUE(service.fileDialogOpen());
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    QList<QQuickItem *> rows;
    // The rows may appear some time after the window. They are stored within the condition, so the
    // list used below is the one that had three entries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (rows = shownRows(window)).size() == 3; }, windowWait));
    EXPECT_EQ(rows[0]->property("text").toString(), QStringLiteral("VLC media player"));
    // The tags must come through unchanged in the row's text.
    EXPECT_EQ(rows[2]->property("text").toString(), QStringLiteral("<b>Quiet</b> Player"));
    EXPECT_TRUE(rows[0]->property("highlighted").toBool());
    EXPECT_NE(itemWithText(window, QStringLiteral("Default")), nullptr);
    EXPECT_EQ(itemNamed(window, QStringLiteral("applicationDialogMessage"))->property("text").toString(), request->message());
    QQuickItem *image = itemNamed(window, QStringLiteral("applicationDialogIcon"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return image->property("status").toInt() == 1; }, windowWait)) << "the icon loads"; // Image.Ready
    // The window looks the same at this point in all the cases, so one of them is enough for the
    // picture.
    if (std::string_view(GetParam().name) == "ReturnTakesTheDefault")
        saveShot(window, QStringLiteral("dialog-application-chooser"));

    // The act may close the window and finish the request, so neither is used after it.
    GetParam().act(window, *request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(answer, GetParam().answer);
    // A guard against answering twice, for example once for each click of a double click.
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(service.anyOpen());
}

// Looks a row up by its exact text, so that the cases do not depend on its position. Returns null
// if no row has that text.
QQuickItem *chooserRow(QQuickView &window, const QString &name)
{
    for (QQuickItem *item : itemsIn(window)) {
        if (item->objectName() == QLatin1String("applicationDialogRow") && item->property("text").toString() == name)
            return item;
    }
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(Answers, ApplicationChooserTest,
    ::testing::Values(ChooserCase {"ReturnTakesTheDefault",
                          [](QQuickView &window, ApplicationDialogModel &) { QTest::keyClick(&window, Qt::Key_Return); }, 0},
        ChooserCase {"AClickPicksAndOpenTakes",
            [](QQuickView &window, ApplicationDialogModel &request) {
                // A single click moves the choice from 0 to 2 and leaves the chooser open; the
                // answer comes with the accept button.
                click(window, *chooserRow(window, QStringLiteral("<b>Quiet</b> Player")));
                EXPECT_EQ(request.currentChoice(), 2);
                click(window, *itemNamed(window, QStringLiteral("applicationDialogAccept")));
            },
            2},
        ChooserCase {"ADoubleClickTakes",
            [](QQuickView &window, ApplicationDialogModel &) {
                QQuickItem *row = chooserRow(window, QStringLiteral("mpv Media Player"));
                // The mouse event needs window coordinates, so the centre of the row is mapped
                // from the row's own to the scene's.
                QTest::mouseDClick(&window, Qt::LeftButton, {}, row->mapToScene(row->boundingRect().center()).toPoint());
            },
            1},
        ChooserCase {"EscapeTakesNone", [](QQuickView &window, ApplicationDialogModel &) { QTest::keyClick(&window, Qt::Key_Escape); }, -1},
        ChooserCase {"CancelTakesNone",
            [](QQuickView &window, ApplicationDialogModel &) {
                click(window, *itemNamed(window, QStringLiteral("applicationDialogCancel")));
            },
            -1},
        ChooserCase {"ClosingTakesNone", [](QQuickView &window, ApplicationDialogModel &) { window.close(); }, -1}),
    [](const ::testing::TestParamInfo<ChooserCase> &info) { return info.param.name; });

TEST_F(ApplicationDialogTest, AChooserTakesOnlyARowItHas)
{
    std::optional<int> answer;
    ApplicationDialogModel *request
        = service.showApplicationDialog({.title = QStringLiteral("Share clip"), .choices = Choices {{.name = QStringLiteral("One")}}},
            &parent, [&](int chosen) { answer = chosen; });
    request->setCurrentChoice(5);
    // An index outside the list clears the choice and is not cut to the nearest row: with one row,
    // 5 gives -1 and not 0.
    EXPECT_EQ(request->currentChoice(), -1);
    // With nothing picked there is nothing to accept. The refusal leaves the request open, so a
    // valid row can still be picked and accepted below.
    EXPECT_FALSE(request->acceptChoice());
    // Checked when the test is compiled, so a chooser that could be answered like another kind of
    // dialog stops the build.
    static_assert(!TakesAFile<ApplicationDialogModel>, "no file dialog");
    static_assert(!TakesAButton<ApplicationDialogModel>, "no alert");
    EXPECT_FALSE(request->isFinished());
    request->setCurrentChoice(0);
    EXPECT_TRUE(request->acceptChoice());
    EXPECT_EQ(answer, 0);
    // The first accept has finished the request, so the second is refused although row 0 was a
    // valid choice.
    EXPECT_FALSE(request->acceptChoice());

    // Other kinds have no choices to take.
    static_assert(TakesAChoice<ApplicationDialogModel> && !TakesAChoice<AlertModel>);
}

// None given: nothing to take, and the chooser can only be cancelled.
TEST_F(ApplicationDialogTest, AChooserGivenNoApplicationsTakesNone)
{
    std::optional<int> answer;
    ApplicationDialogModel *request
        = service.showApplicationDialog({.title = QStringLiteral("Share clip")}, &parent, [&](int chosen) { answer = chosen; });
    EXPECT_EQ(request->choices()->rowCount(), 0);
    // With no rows even index 0 is out of range, so the initial choice is -1, and setting 0 below
    // leaves it there.
    EXPECT_EQ(request->currentChoice(), -1);
    EXPECT_FALSE(request->acceptChoice());
    request->setCurrentChoice(0);
    EXPECT_EQ(request->currentChoice(), -1);
    request->cancel();
    // Cancelling still runs the callback, with -1, so the caller hears of the end in this case
    // too.
    EXPECT_EQ(answer, -1);
}

} // namespace
