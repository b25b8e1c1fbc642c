/*
 * Opens the save dialog in a real window, works it with clicks and keys, and checks which file URL
 * the caller is given. Each window test shows the dialog on a temporary folder, lets the callback
 * fill `answer`, waits for the items it needs, then takes the name with Save or Return. Two
 * helpers wait for the name field and replace its text. A table test without a window calls
 * SaveDialogModel::typedFile directly, to pin down how a typed name becomes a URL.
 */
#include "tests/dialogs/dialog_test_support.h"

#include "tests/support/test_files.h"

#include <QDir>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <ostream>

namespace {

using namespace DialogTests;

class SaveDialogTest : public DialogTest
{
};

TEST_F(SaveDialogTest, SaveDialogProposesItsNameAndOffersItsFilters)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The outer optional stays empty until the callback runs; the inner one is what it was given.
    // This keeps "not answered yet" apart from "answered without a file".
    std::optional<std::optional<QUrl>> answer;
    service.showSaveDialog({.title = QStringLiteral("Save the selected range as a new recording."),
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
    // Checked without a wait, so the callback must have run by the time the click returns.
    ASSERT_TRUE(answer.has_value());
    // The "#" belongs to the file name. fromLocalFile keeps it in the path, where parsing the same
    // text as a URL would start a fragment at it.
    EXPECT_EQ(*answer, QUrl::fromLocalFile(QDir(folder.path()).filePath(QStringLiteral("Chess #1 (edited 0F8E3C).mp4"))));
}

// Saving under a typed name ------------------------------------------------------

// The name field of a save dialog, once it has the keys.
QQuickItem *nameFieldIn(QQuickView &window)
{
    QQuickItem *field = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            // Looked up again at each poll, as the item may not exist yet at the first one.
            field = itemNamed(window, QStringLiteral("saveDialogName"));
            return field && field->isVisible() && field->hasActiveFocus();
        },
        windowWait);
    // After a timeout `field` may still point to an item that is hidden or lacks focus, so the
    // result of the wait decides. Callers must check for null.
    return shown ? field : nullptr;
}

// Replaces what the field holds with `text`, typed.
void typeInto(QQuickView &window, QQuickItem &field, const QString &text)
{
    click(window, field);
    // The keys below are sent to the window, which passes them to the focused item, so the field
    // has to hold the focus first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return field.hasActiveFocus(); }, windowWait));
    // Selecting all and deleting makes the typed text replace a proposed name instead of being
    // added to it.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Delete);
    typeText(window, text);
}

TEST(SaveDialogNames, ATypedNameIsAFileInTheFolderWithTheFiltersExtension)
{
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/clips"));
    const QStringList mp4 {QStringLiteral("*.mp4")};
    // Only the filter's extension counts, in either letter case: "Replay.MP4" stays as it is,
    // while "v1.2 final" and "clip.mov" gain ".mp4" despite their dots. With no pattern "notes"
    // gains nothing. A leading space is kept, but spaces alone give no file. Slashes work as a
    // path: "sub/take" lands below the folder, and an absolute name replaces the folder.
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
        EXPECT_EQ(SaveDialogModel::typedFile(folder, c.name, c.patterns), c.file.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.file));
    }
    // A folder that is not a local one gives no file, even for a usable name.
    EXPECT_EQ(SaveDialogModel::typedFile(QUrl(QStringLiteral("https://example.org/")), QStringLiteral("x"), mp4), QUrl());
}

struct TypedNameCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores. It also ends the name of the screenshot.
    const char *name;
    // Empty: nothing is typed and the proposed name stays.
    QString typed;
    bool byReturn; // else the Save button
    QString subfolder; // entered first by a double click; empty: none
    QString saved; // relative to the folder shown first
};

// GoogleTest finds this by the argument's type and prints the case name in place of the struct's
// raw bytes.
void PrintTo(const TypedNameCase &c, std::ostream *out)
{
    *out << c.name;
}

class SaveDialogTypedNameTest : public DialogTest, public ::testing::WithParamInterface<TypedNameCase>
{
};

// The name typed is the file saved, in the folder shown, whether Save or
// Return takes it; an existing name is answered too (the export refuses it).
TEST_P(SaveDialogTypedNameTest, TheTypedNameIsTheFileSaved)
{
    const TypedNameCase &c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Both must exist before the dialog opens: the file for the ExistingName case, the folder for
    // the one that enters "Sub".
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("Existing.mp4")), "clip"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Sub")));
    std::optional<std::optional<QUrl>> answer;
    service.showSaveDialog({.title = QStringLiteral("Save the selected range as a new recording."),
                               .startFolder = QUrl::fromLocalFile(folder.path()),
                               .proposedName = QStringLiteral("Game (edited 0F8E3C).mp4"),
                               .nameFilters = {QStringLiteral("MPEG-4 movie (*.mp4)")}},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    // value(0) gives null when no dialog is open, so this fails cleanly before the next line
    // dereferences it.
    ASSERT_NE(service.openDialogs().value(0), nullptr);
    SaveDialogModel *request = service.openDialogs().value(0)->model<SaveDialogModel>();
    ASSERT_NE(request, nullptr);
    QQuickView &window = shownDialog();
    // The field gets active focus, and the keys get through, only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    QQuickItem *field = nameFieldIn(window);
    ASSERT_NE(field, nullptr) << "the name field takes the keys";
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Game (edited 0F8E3C).mp4"));
    // The field and the model are both compared, here and after typing, since the dialog could
    // show one name and save another.
    EXPECT_EQ(request->text(), QStringLiteral("Game (edited 0F8E3C).mp4"));

    if (!c.subfolder.isEmpty()) {
        QQuickItem *sub = nullptr;
        // The list shows a folder with a slash after its name, so "Sub" is looked for as "Sub/".
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sub = itemWithText(window, c.subfolder + u'/')) != nullptr; }, windowWait));
        QTest::mouseDClick(&window, Qt::LeftButton, {}, sub->mapToScene(sub->boundingRect().center()).toPoint());
        const QUrl inside = QUrl::fromLocalFile(QDir(folder.path()).filePath(c.subfolder));
        // Waits until the model is inside the folder. A name taken earlier would belong to the
        // first folder: "boss short.mp4" instead of "Sub/boss short.mp4".
        ASSERT_TRUE(QTest::qWaitFor([&] { return request->folders()->folder() == inside; }, windowWait));
    }
    if (!c.typed.isEmpty()) {
        typeInto(window, *field, c.typed);
        EXPECT_EQ(field->property("text").toString(), c.typed);
        EXPECT_EQ(request->text(), c.typed);
    }
    saveShot(window, QStringLiteral("dialog-save-typed-") + QString::fromLatin1(c.name));
    // Typing or entering a folder must not answer by itself; only the step below may.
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
    // `saved` is joined to the folder shown first, so a case that enters a subfolder names it
    // there too.
    EXPECT_EQ(*answer, QUrl::fromLocalFile(QDir(folder.path()).filePath(c.saved)));
    EXPECT_FALSE(service.anyOpen());
}

// The two "Marks" cases use characters that a URL or a shell treats specially; they must reach the
// path unchanged, with ".mp4" added after the final "?" or "#2". The lambda names each test after
// its case.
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

TEST_F(SaveDialogTest, ReturnWithoutANameSavesNothingAndAClickedFileGivesItsName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("Taken.mp4")), "clip"));
    ASSERT_TRUE(writeTestFile(folder.filePath(QStringLiteral("notes.txt")), "x"));
    std::optional<std::optional<QUrl>> answer;
    SaveDialogModel *request = service.showSaveDialog({.title = QStringLiteral("Save"),
                                                          .startFolder = QUrl::fromLocalFile(folder.path()),
                                                          .nameFilters = {QStringLiteral("MPEG-4 movie (*.mp4)")}},
        &parent, [&](std::optional<QUrl> url) { answer = url; });
    QQuickView &window = shownDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, windowWait));
    QQuickItem *field = nameFieldIn(window);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(request->text(), QString()) << "nothing proposed";
    // Three spaces are text in the field but count as no name, so Return leaves the dialog open
    // and the accept button is disabled.
    typeInto(window, *field, QStringLiteral("   "));
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(service.anyOpen());
    EXPECT_FALSE(itemNamed(window, QStringLiteral("saveDialogAccept"))->isEnabled());
    // A click on a file takes its name.
    QQuickItem *taken = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (taken = itemWithText(window, QStringLiteral("Taken.mp4"))) != nullptr; }, windowWait));
    // Means something only after the wait above: with "Taken.mp4" listed, the folder has been
    // read, so a missing "notes.txt" was filtered out.
    EXPECT_EQ(itemWithText(window, QStringLiteral("notes.txt")), nullptr) << "the filter leaves other files out";
    click(window, *taken);
    // The clicked name replaces the spaces typed before, in the model and in the field.
    EXPECT_EQ(request->text(), QStringLiteral("Taken.mp4"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Taken.mp4"));
    EXPECT_TRUE(field->hasActiveFocus()) << "the field keeps the keys";
    // A dialog of another kind takes no name.
    static_assert(TakesAName<SaveDialogModel> && !TakesAName<FilesDialogModel> && !TakesAName<FolderDialogModel>);
    // The name taken from the list is answered like a typed one (an export
    // then refuses it, as it exists).
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QUrl::fromLocalFile(folder.filePath(QStringLiteral("Taken.mp4"))));
}

} // namespace
