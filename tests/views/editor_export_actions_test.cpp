/*
 * Tests what the editor does around an export: naming the new file, exporting into the library or
 * to a chosen file, then copying, revealing or sharing the result. Tests that must decide when an
 * export reports or ends use a scripted one; the library test and the typed-name test cut a real
 * clip. Sharing tries the desktop portal, then an application chooser, then the file manager, and
 * fakes on a test bus show which step was reached. Answers arrive through the event loop, so a
 * check that nothing happened comes after draining it or after a later answer.
 */
#include "Kelvane/ui/clip_listing.h"
#include "Kelvane/ui/editor/editor_export_actions.h"

#include "Kelvane/app/dialog_host.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/dialogs/application_choice_model.h"
#include "Kelvane/app/dialogs/application_dialog_model.h"
#include "Kelvane/app/game_icon_provider.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/editor_export_activity.h"
#include "Kelvane/clips/output_folder_access.h"
#include "platform/desktop/file_manager.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_file_manager.h"
#include "tests/support/started_program.h"
#include "tests/support/test_applications.h"
#include "tests/support/test_files.h"
#include "tests/support/view_harness.h"
#include "tests/views/scripted_export.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>

namespace {

// The upper bound of a wait, not its usual length: the waits end as soon as their condition holds,
// so the whole time is spent only when a test fails.
constexpr int waitMs = Bounds::hangMs;

// The line under the share row while there is no copy message. Written out here so that a change
// of the wording shows up as a failure.
const QString hint
    = QStringLiteral("Apps that can open the file appear in Share. For WhatsApp or Discord, copy the file and paste it into your chat.");

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The desktop portal's OpenURI, keeping what it was handed: the file's
// identity and access mode as the descriptor shows them. It opens the
// file, refuses, or holds the call unanswered until told.
class FakePortal final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    enum class Answer { opens, refuses, holds };

    struct Request
    {
        QString parentWindow;
        dev_t device = 0;
        ino_t inode = 0;
        // Starts at -1 because O_RDONLY is 0: a request that came without a usable descriptor
        // would otherwise look like one opened for reading.
        int accessMode = -1;
        QVariantMap options;
    };

    FakePortal(TestBus &bus, Answer answer)
        : m_testBus(bus)
        , m_bus(bus.connect())
        , m_answer(answer)
    {
        // The object is registered before the name, so a caller that sees the name on the bus also
        // finds the object behind it.
        m_bus.registerObject(portalPath, this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(portalService);
    }

    QList<Request> requests;

    // Refuses the calls held so far, late.
    void refuseHeld()
    {
        // The replies go out on the portal's own connection, one error for each stored call. The
        // list is cleared afterwards so that calling this again answers nothing twice.
        for (const QDBusMessage &call : std::as_const(m_held))
            m_bus.send(call.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not here")));
        m_held.clear();
    }
    // Leaves the bus without answering them, as a portal that died: the bus
    // answers them with an error.
    void leave()
    {
        // The connection closes with its last holder.
        m_testBus.disconnect(std::exchange(m_bus, QDBusConnection(QStringLiteral("unconnected"))));
    }

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QDBusUnixFileDescriptor &fd, const QVariantMap &options)
    {
        Request request {.parentWindow = parentWindow, .options = options};
        struct stat status
        {
        };
        // Read while the call is being handled, since the descriptor belongs to the argument and
        // closes with its last copy. Device and inode together name the file whatever path led to
        // it, so a test can compare them with a stat of the exported file.
        if (fd.isValid() && ::fstat(fd.fileDescriptor(), &status) == 0) {
            request.device = status.st_dev;
            request.inode = status.st_ino;
            // F_GETFL also returns status flags; the mask leaves only whether the file was opened
            // for reading, writing or both.
            request.accessMode = ::fcntl(fd.fileDescriptor(), F_GETFL) & O_ACCMODE;
        }
        // Recorded and signalled before the answer is chosen, so refused and held calls are
        // counted too. A slot connected directly to called() runs before a held call is in m_held,
        // so calling refuseHeld() from there would miss it.
        requests.append(request);
        Q_EMIT called();
        if (m_answer == Answer::refuses) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not here"));
        } else if (m_answer == Answer::holds) {
            // Stops QtDBus from sending the return value as the reply. The message is kept because
            // the error reply sent later has to be created from it.
            setDelayedReply(true);
            m_held.append(message());
        }
        // Reaches the caller only when the portal opens the file: an error reply and a delayed
        // reply both suppress the automatic one.
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t"));
    }

Q_SIGNALS:
    void called();

private:
    TestBus &m_testBus;
    QDBusConnection m_bus;
    Answer m_answer;
    QList<QDBusMessage> m_held;
};

} // namespace

// Names ---------------------------------------------------------------------

TEST(EditorExportNames, LibraryExportsCarryTheWholeUuidInCapitals)
{
    // A fixed id makes the whole name predictable. It is given in small letters, and the name must
    // carry it in capitals with its hyphens but without the braces.
    const QUuid id = QUuid::fromString(QStringLiteral("{0f8e3c1a-52b7-4d9e-a6f1-c3b2d4e5f607}"));
    EXPECT_EQ(EditorExportActions::libraryExportFileName(QStringLiteral("Game 2026-01-02 at 10.11.12.mp4"), id),
        "Game 2026-01-02 at 10.11.12 (edited 0F8E3C1A-52B7-4D9E-A6F1-C3B2D4E5F607).mp4");
    // Only the last extension goes.
    EXPECT_EQ(EditorExportActions::libraryExportFileName(QStringLiteral("v1.2 final.MP4"), id),
        "v1.2 final (edited 0F8E3C1A-52B7-4D9E-A6F1-C3B2D4E5F607).mp4");

    // Without an id the function makes one of its own, so only the shape can be checked, and two
    // exports of the same clip must get different names.
    const QRegularExpression shape(
        QStringLiteral("^Clip \\(edited [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\)\\.mp4$"));
    const QString first = EditorExportActions::libraryExportFileName(QStringLiteral("Clip.mp4"));
    const QString second = EditorExportActions::libraryExportFileName(QStringLiteral("Clip.mp4"));
    EXPECT_TRUE(shape.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(shape.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

TEST(EditorExportNames, SaveAsProposesSixCapitalHexDigits)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{0f8e3c1a-52b7-4d9e-a6f1-c3b2d4e5f607}"));
    // The six digits are the first six of the id: 0f8e3c1a-… becomes 0F8E3C.
    EXPECT_EQ(EditorExportActions::saveAsFileName(QStringLiteral("Game.mp4"), id), "Game (edited 0F8E3C).mp4");
    const QString made = EditorExportActions::saveAsFileName(QStringLiteral("Game.mp4"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Game \\(edited [0-9A-F]{6}\\)\\.mp4$")).match(made).hasMatch()) << made.toStdString();
}

// A clip whose name is already near the limit still gives a name the file
// system takes: the clip's part is shortened by whole characters.
TEST(EditorExportNames, LongClipNamesAreShortenedToAValidFileName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAE"); // 4 bytes, two UTF-16 units
    // In UTF-8 these take 250, 125 * 2 = 250, 62 * 4 = 248 and 200 bytes. The library's addition
    // takes 9 + 36 + 5 = 50 bytes and the one for Save as 9 + 6 + 5 = 20, so against a limit of
    // 255 the first three are too long in both forms, by as little as 268 to 255. The last one
    // just fits, with 200 + 50 = 250.
    const QStringList bases {
        QString(250, QLatin1Char('a')), QString(125, QChar(0x00E9)), emoji.repeated(62), QString(200, QLatin1Char('b'))};
    for (const QString &base : bases) {
        for (const bool library : {true, false}) {
            const QString clip = base + QStringLiteral(".mp4");
            const QString name = library ? EditorExportActions::libraryExportFileName(clip) : EditorExportActions::saveAsFileName(clip);
            SCOPED_TRACE(name.toStdString());
            EXPECT_LE(name.toUtf8().size(), 255);
            // Each emoji is a surrogate pair, so a cut between its two halves would leave text
            // that is not valid UTF-16.
            EXPECT_TRUE(QStringView(name).isValidUtf16());
            const qsizetype kept = name.lastIndexOf(QStringLiteral(" (edited "));
            ASSERT_GT(kept, 0);
            // Shortening may only drop characters from the end of the clip's name; what is left
            // has to be an unchanged beginning of it.
            EXPECT_TRUE(base.startsWith(name.left(kept)));
            EXPECT_TRUE(name.endsWith(QStringLiteral(").mp4")));
            if (base.toUtf8().size() <= 200) {
                EXPECT_EQ(name.left(kept), base); // short enough: kept whole
            }
            // Creating the file lets the file system itself judge the name. NewOnly fails on a
            // file that already exists, so the names also have to differ from one another within
            // the folder.
            QFile file(folder.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << file.errorString().toStdString();
        }
    }
}

// Actions -------------------------------------------------------------------

class EditorExportActionsTest : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        // A skip in the base class does not end this function, so it has to return by itself
        // instead of setting up on a bus that may not be there.
        if (IsSkipped())
            return;
        // The export activity is shared by the whole process. An export still running from an
        // earlier test would show up in this one's checks, which is also why TearDown waits for it
        // to end.
        ASSERT_FALSE(EditorExportActivity::shared().isActive());
        views = std::make_unique<ViewHarness>(
            connection, ModelHarness::Options {.makesClipsFolder = true, .folderAccessError = folderError()});
        actionsBus = bus.connect();
    }

    void TearDown() override
    {
        // The actions refer to the exporter, so they go first. The scripted operations are ended
        // once their controller is gone, and only then can the wait for the shared activity
        // succeed.
        actions.reset();
        exporter.reset();
        if (script)
            script->endAll();
        EXPECT_TRUE(QTest::qWaitFor([] { return !EditorExportActivity::shared().isActive(); }, waitMs));
        // Objects handed to deleteLater() are deleted now, while the harness they may belong to
        // still exists, and not during a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Asked from SetUp, not from a constructor, so an override in a derived fixture takes effect
    // before the harness is built.
    virtual bool folderError() const { return false; }

    // Actions over the real export service, or over a scripted one.
    void makeActions(bool scripted)
    {
        if (scripted)
            script = std::make_unique<ScriptedExport>();
        // An empty operation selects the real export service. The script has to be made before
        // this line, as the controller takes its operation from it.
        exporter = std::make_unique<ClipExportController>(scripted ? script->operation() : ClipExportController::Operation {});
        actions = std::make_unique<EditorExportActions>(*exporter, views->model(), *views->shell().dialogs(), actionsBus);
    }

    QString clipsFolder() const { return views->modelHarness().clipsFolder; }

    // A real clip in the clips folder, made on first use.
    QUrl makeClip(const QString &name = QStringLiteral("Game.mp4"), double seconds = 4)
    {
        const QString path = QDir(clipsFolder()).filePath(name);
        // A second call with the same name returns the same file without copying it again, so
        // `seconds` counts only the first time a name is used in a test.
        if (!QFileInfo::exists(path))
            ClipFixtures::copyRealClip(path, seconds);
        return QUrl::fromLocalFile(path);
    }

    // A scripted export that ends with `file` as its result.
    void exportScripted(const QUrl &clip, const QUrl &file)
    {
        actions->startExport(clip, {.start = 0, .end = 1}, file, false);
        // The number counts the calls since the script was made, so this helper is for the first
        // export of a test; a second one waits for 2. A failed ASSERT leaves only this helper, and
        // the calling test goes on.
        ASSERT_TRUE(script->waitForCalls(1));
        ASSERT_TRUE(endDelivered(*script, file));
        ASSERT_TRUE(actions->showsShareRow());
    }

    // The user's and the system's folders, for the applications that open a
    // clip, in `root`: the data folder "sys", the user's "data" and "config".
    static ScopedEnvironment applicationsIn(const QString &root)
    {
        // With these folders redirected, applications and defaults installed on the machine that
        // runs the tests do not mix with the entries a test writes. The caller keeps the result in
        // a variable for as long as the redirection is needed.
        return ScopedEnvironment {{"XDG_DATA_DIRS", (root + QStringLiteral("/sys")).toUtf8()},
            {"XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8()}, {"XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8()},
            {"XDG_CONFIG_DIRS", (root + QStringLiteral("/etc")).toUtf8()}, {"XDG_CURRENT_DESKTOP", {}}};
    }

    // The order follows who uses whom: destruction runs backwards, so the actions go before the
    // exporter, the exporter before the script, and the harness last.
    std::unique_ptr<ViewHarness> views;
    // Unconnected until SetUp. Tests that need something to happen after the actions' own calls
    // send on this same connection, because its messages keep their order.
    QDBusConnection actionsBus {QStringLiteral("unconnected")};
    std::unique_ptr<ScriptedExport> script;
    std::unique_ptr<ClipExportController> exporter;
    std::unique_ptr<EditorExportActions> actions;
};

TEST_F(EditorExportActionsTest, ExportingToTheLibraryMakesANewClipThere)
{
    makeActions(false);
    const QUrl clip = makeClip();
    for (const bool forSharing : {false, true}) {
        // The two rounds differ only in `forSharing`, which changes the message and nothing about
        // the file. The clip is the same both times, so the second file must get a name of its
        // own.
        actions->exportToLibrary(clip, {.start = 1, .end = 3}, forSharing);
        ASSERT_TRUE(exporter->isExporting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !exporter->isExporting(); }, Bounds::hangMs));

        EXPECT_EQ(exporter->message(),
            forSharing ? QStringLiteral("Ready to share — choose Share clip below.") : QStringLiteral("Edited clip saved"));
        const QFileInfo made(exporter->completedURL().toLocalFile());
        // Canonical paths are compared, so a symbolic link somewhere above the temporary folder
        // makes no difference.
        EXPECT_EQ(QFileInfo(made.absolutePath()).canonicalFilePath(), QFileInfo(clipsFolder()).canonicalFilePath());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Game \\(edited [0-9A-F-]{36}\\)\\.mp4$")).match(made.fileName()).hasMatch())
            << made.fileName().toStdString();
        EXPECT_TRUE(made.isFile());
        // The library lists it once the export has ended.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return ClipFixtures::fileNames(views->model().clips().clips()).contains(made.fileName()); }, waitMs));
    }
}

class EditorExportWithoutFolderTest : public EditorExportActionsTest
{
protected:
    bool folderError() const override { return true; }
};

TEST_F(EditorExportWithoutFolderTest, NothingIsExportedWhileTheFolderIsOutOfReach)
{
    makeActions(true);
    // Confirms the setup first: without a folder problem, the absence of an export below would
    // mean something else.
    ASSERT_TRUE(views->settings().outputFolder().accessProblem().has_value());
    actions->exportToLibrary(QUrl::fromLocalFile(QStringLiteral("/clips/Game.mp4")), {.start = 0, .end = 1}, false);
    EXPECT_FALSE(exporter->isExporting());
    EXPECT_FALSE(EditorExportActivity::shared().isActive());
    // A call queued for the main thread would show only after it has run, so the queue is emptied
    // before the script's list is checked. The export is scripted so that a call made by mistake
    // would be on record.
    ASSERT_TRUE(drainMainThread());
    EXPECT_TRUE(script->calls().empty());
}

TEST_F(EditorExportActionsTest, TheStatusFollowsTheExport)
{
    makeActions(true);
    QSignalSpy status(actions.get(), &EditorExportActions::statusTextChanged);
    EXPECT_EQ(actions->statusText(), "");
    EXPECT_FALSE(actions->showsShareRow());

    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    actions->startExport(makeClip(), {.start = 0, .end = 1}, file, false);
    ASSERT_TRUE(script->waitForCalls(1));
    EXPECT_EQ(actions->statusText(), "Exporting…");
    EXPECT_FALSE(actions->showsShareRow());
    struct Step
    {
        double report;
        QString text;
    };
    // The wording changes at 0.9: a report of 0.89 still reads as exporting, and 0.9 as checking.
    // Each report is followed by a drain because it reaches the status through the event loop.
    for (const Step &step :
        {Step {0.5, "Exporting…"}, Step {0.89, "Exporting…"}, Step {0.9, "Checking export…"}, Step {1, "Checking export…"}}) {
        ASSERT_TRUE(script->report(step.report));
        ASSERT_TRUE(drainMainThread());
        EXPECT_EQ(actions->statusText(), step.text) << step.report;
    }
    // Four reports but two changes, since the signal is due only when the text differs from the
    // one before.
    EXPECT_EQ(status.size(), 2); // "Exporting…", then "Checking export…"
    EXPECT_EQ(actions->cancelTitle(), "Cancel");

    ASSERT_TRUE(endDelivered(*script, file));
    EXPECT_EQ(actions->statusText(), "");
    EXPECT_TRUE(actions->showsShareRow());
    EXPECT_EQ(actions->footnote(), hint);
    EXPECT_EQ(actions->shareTitle(), "Share clip");
    EXPECT_EQ(actions->copyTitle(), "Copy file");
    EXPECT_EQ(actions->revealTitle(), "Show in File Manager");

    // A failed export after it takes the row away.
    actions->startExport(makeClip(), {.start = 0, .end = 1}, file, false);
    ASSERT_TRUE(script->waitForCalls(2));
    // The row goes as soon as the next export starts, not only once it fails, so the earlier
    // result cannot be shared while a new one is being made.
    EXPECT_FALSE(actions->showsShareRow());
    ASSERT_TRUE(endDelivered(
        *script, std::unexpected(ClipExportService::ExportError::of(ClipExportService::ExportError::Kind::unsafeDestination))));
    EXPECT_FALSE(actions->showsShareRow());
    EXPECT_EQ(actions->statusText(), "");
}

TEST_F(EditorExportActionsTest, CancelExportStopsTheRunningExport)
{
    makeActions(true);
    actions->startExport(makeClip(), {.start = 0, .end = 1}, QUrl::fromLocalFile(QDir(clipsFolder()).filePath("Out.mp4")), false);
    ASSERT_TRUE(script->waitForCalls(1));
    // The test never ends the scripted export itself, so the cancellation alone has to bring the
    // exporter to rest and leave its message.
    actions->cancelExport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exporter->isExporting(); }, waitMs));
    EXPECT_EQ(exporter->message(), "Export cancelled");
    EXPECT_FALSE(actions->showsShareRow());
}

TEST_F(EditorExportActionsTest, SaveAsExportsToTheChosenFileOnlyForTheSameLoad)
{
    makeActions(true);
    const QUrl clip = makeClip();
    const QUrl chosen = QUrl::fromLocalFile(QDir(clipsFolder()).filePath(QStringLiteral("Chosen.mp4")));
    const ClipTrimRange selection {.start = 0.5, .end = 2};
    QWindow parent;

    enum class Answer { accept, acceptAfterReload, acceptEmpty, cancel };
    // The accepted answer comes last on purpose. The three before it must start nothing, so when
    // exactly one call is on record at the end, none of them left a call behind.
    for (const Answer answer : {Answer::cancel, Answer::acceptAfterReload, Answer::acceptEmpty, Answer::accept}) {
        QUuid load = QUuid::createUuid();
        // The function passed last tells which load is current. It reads the local variable by
        // reference, so changing that variable before accepting acts as a reload while the dialog
        // was open, and the selection made for the earlier load must then not be exported.
        SaveDialogModel *request = actions->saveAs(clip, selection, &parent, [&load] { return load; });
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->title(), "Save the selected range as a new recording.");
        EXPECT_EQ(request->startFolder(), QUrl::fromLocalFile(QFileInfo(clipsFolder()).absoluteFilePath()));
        ASSERT_NE(views->shell().dialogs()->hostOf(request), nullptr);
        EXPECT_EQ(views->shell().dialogs()->hostOf(request)->parentWindow(), &parent);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Game \\(edited [0-9A-F]{6}\\)\\.mp4$")).match(request->proposedName()).hasMatch())
            << request->proposedName().toStdString();
        EXPECT_EQ(request->nameFilters(), QStringList {QStringLiteral("MPEG-4 movie (*.mp4)")});

        switch (answer) {
        case Answer::cancel:
            request->cancel();
            break;
        case Answer::acceptAfterReload:
            load = QUuid::createUuid();
            request->accept(chosen);
            break;
        case Answer::acceptEmpty:
            // An empty address is treated like a cancelled dialog: accepting it starts no export.
            request->accept({});
            break;
        case Answer::accept:
            request->accept(chosen);
            break;
        }
        if (answer != Answer::accept) {
            EXPECT_FALSE(exporter->isExporting()) << int(answer);
            continue;
        }
        ASSERT_TRUE(exporter->isExporting());
        ASSERT_TRUE(script->waitForCalls(1));
        const auto calls = script->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].source, clip);
        // The range and the source are the ones handed to saveAs() when the dialog opened, passed
        // on unchanged.
        EXPECT_EQ(calls[0].range, selection);
        EXPECT_EQ(calls[0].destination, chosen);
        ASSERT_TRUE(endDelivered(*script, chosen));
        EXPECT_EQ(exporter->message(), "Edited clip saved"); // never for sharing
    }
}

TEST_F(EditorExportActionsTest, CopyFilePutsTheExportOnTheClipboard)
{
    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    exportScripted(makeClip(), file);
    // Watched only from here on, so the one change counted is the copy's and not one from the
    // export before it.
    QSignalSpy changed(actions.get(), &EditorExportActions::copyMessageChanged);

    actions->copyFile();
    EXPECT_EQ(actions->copyMessage(), "File copied. Paste it into your chat to attach it.");
    EXPECT_EQ(actions->footnote(), actions->copyMessage());
    EXPECT_EQ(changed.size(), 1);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The clipboard gets the file's address and not its contents, which is what lets a chat attach
    // it as a file.
    EXPECT_EQ(data->urls(), QList<QUrl> {file});

    // The next export starts without it.
    actions->startExport(makeClip(), {.start = 0, .end = 1}, file, false);
    // Cleared at the start of the export and not at its end, so the note about the earlier file is
    // gone while the new one is made.
    EXPECT_EQ(actions->copyMessage(), "");
    EXPECT_EQ(actions->footnote(), hint);
    ASSERT_TRUE(script->waitForCalls(2));
    ASSERT_TRUE(endDelivered(*script, file));
}

TEST_F(EditorExportActionsTest, ShowInFileManagerRevealsTheExport)
{
    FakeFileManager fileManager(bus);
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);
    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    exportScripted(makeClip(), file);

    actions->showInFileManager();
    ASSERT_TRUE(shown.wait(waitMs));
    // Compared in encoded form, the form in which an address is sent over the bus.
    EXPECT_EQ(shown.first().at(0).toStringList(), QStringList {QString::fromUtf8(file.toEncoded())});
}

// No file manager answers on the bus and nothing opens folders: the line
// under the share row says so, and what to do.
TEST_F(EditorExportActionsTest, ShowInFileManagerWithoutAFileManagerSaysWhatToDo)
{
    TestApplications applications;
    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    exportScripted(makeClip(), file);
    const QString expected = QStringLiteral("No file manager found. Install one, or open “%1” yourself.")
                                 .arg(ClipListing::shownFolder(QFileInfo(file.toLocalFile()).absolutePath(), QDir::homePath()));

    actions->showInFileManager();
    // Nothing is said until both the bus and the look-up for an application have come back empty,
    // so the message is waited for. Later in this test it is cleared before each new action, which
    // makes sure a wait ends on a new message and not on the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions->copyMessage().isEmpty(); }, waitMs));
    EXPECT_EQ(actions->copyMessage(), expected);
    EXPECT_EQ(actions->footnote(), expected);

    // Share without a portal or an application for the clip ends in the
    // same reveal, and says the same.
    actions->clearCopyMessage();
    actions->share();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions->copyMessage().isEmpty(); }, waitMs));
    EXPECT_EQ(actions->copyMessage(), expected);

    // With one, the folder opens and nothing more is said.
    actions->clearCopyMessage();
    ASSERT_TRUE(applications.addFileManager());
    actions->showInFileManager();
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {QFileInfo(file.toLocalFile()).absolutePath()});
    EXPECT_EQ(actions->copyMessage(), QString());
}

// The editor may close while no file manager answers on the bus and the
// folder's application is looked up: the folder opens all the same.
TEST_F(EditorExportActionsTest, ARevealAskedForOpensTheFolderAfterTheEditorWentAway)
{
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    exportScripted(makeClip(), file);

    actions->showInFileManager();
    // Awaited through a watcher of its own, which goes with it.
    EXPECT_EQ(actions->findChildren<QFutureWatcherBase *>().size(), 1);
    // The watcher counted above shows that the look-up is still open at this moment. Destroying
    // the actions takes the watcher with them, so opening the folder must not depend on either.
    actions.reset();
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {QFileInfo(file.toLocalFile()).absolutePath()});
    // The turn its answer comes in, with nobody left to take it.
    QCoreApplication::processEvents();
}

TEST_F(EditorExportActionsTest, ShareFallsBackToRevealWithoutAPortal)
{
    // No application opens a clip here either.
    QTemporaryDir empty;
    const ScopedEnvironment environment = applicationsIn(empty.path());
    FakeFileManager fileManager(bus);
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);
    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    exportScripted(makeClip(), file);

    // No portal is on the bus and the application folders are empty, so sharing falls through both
    // steps and ends with the file manager.
    actions->share();
    ASSERT_TRUE(shown.wait(waitMs));
    EXPECT_EQ(shown.first().at(0).toStringList(), QStringList {QString::fromUtf8(file.toEncoded())});
}

TEST_F(EditorExportActionsTest, ShareFallsBackToRevealWhenThePortalRefuses)
{
    QTemporaryDir empty;
    const ScopedEnvironment environment = applicationsIn(empty.path());
    FakeFileManager fileManager(bus);
    FakePortal portal(bus, FakePortal::Answer::refuses);
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);
    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    exportScripted(makeClip(), file);

    actions->share();
    ASSERT_TRUE(shown.wait(waitMs));
    // The refusal is final: the portal was asked once, and the share moved on without trying it
    // again.
    EXPECT_EQ(portal.requests.size(), 1);
    EXPECT_EQ(shown.first().at(0).toStringList(), QStringList {QString::fromUtf8(file.toEncoded())});
}

TEST_F(EditorExportActionsTest, ShareHandsTheOpenFileToThePortal)
{
    FakeFileManager fileManager(bus);
    FakePortal portal(bus, FakePortal::Answer::opens);
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);
    QSignalSpy called(&portal, &FakePortal::called);
    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    exportScripted(makeClip(), file);

    actions->share();
    ASSERT_TRUE(called.wait(waitMs));
    ASSERT_EQ(portal.requests.size(), 1);
    const FakePortal::Request &request = portal.requests.first();
    struct stat status
    {
    };
    // The path is looked up independently and compared with what the portal saw through its
    // descriptor. Equal device and inode numbers mean that the portal was handed the exported file
    // itself and not a copy.
    ASSERT_EQ(::stat(QFile::encodeName(file.toLocalFile()).constData(), &status), 0);
    // Empty because the share was started without a window.
    EXPECT_EQ(request.parentWindow, "");
    EXPECT_EQ(request.device, status.st_dev);
    EXPECT_EQ(request.inode, status.st_ino);
    EXPECT_EQ(request.accessMode, O_RDONLY);
    // The option tells the portal to let the user choose an application instead of opening the
    // file with the usual one straight away.
    EXPECT_EQ(request.options, (QVariantMap {{QStringLiteral("ask"), true}}));

    // The portal's answer comes back before a later call's on the same
    // connection, and a fallback would reach the file manager first: only
    // the later reveal arrives.
    const QUrl other = QUrl::fromLocalFile(QStringLiteral("/clips/other.mp4"));
    // Needs no slot in FakePortal: QtDBus answers the standard Peer interface itself.
    QDBusMessage ping
        = QDBusMessage::createMethodCall(portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    QDBusPendingCallWatcher pinged(actionsBus.asyncCall(ping));
    QSignalSpy pingAnswered(&pinged, &QDBusPendingCallWatcher::finished);
    ASSERT_TRUE(pingAnswered.wait(waitMs));
    FileManager::reveal(other, actionsBus);
    ASSERT_TRUE(shown.wait(waitMs));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().at(0).toStringList(), QStringList {QString::fromUtf8(other.toEncoded())});
    EXPECT_TRUE(views->shell().dialogs()->openDialogs().isEmpty()) << "the portal chose; no chooser of ours";
}

// What a late answer of the portal may still do, and what the user did
// meanwhile. The portal may answer only after a while (the bus gives up
// after 25 s) or die without answering; its refusal then leads to the
// applications' chooser.
struct LateShareCase
{
    // Closing and destroying are separate cases: a closed window still exists as an object but is
    // no longer shown, while a destroyed one leaves any pointer to it without a target. Destroying
    // the editor removes the actions that were waiting for the answer.
    enum class Meanwhile { nothing, closeWindow, destroyWindow, destroyEditor };
    enum class Portal { refuses, leaves };

    const char *name;
    bool fromWindow; // else a share of no window
    Meanwhile meanwhile;
    Portal portal;
    // True for the three cases in which nothing happened meanwhile, a share without a window
    // included. A window that was closed or destroyed gets no chooser, and neither does an editor
    // that is gone.
    bool offersChooser;
};

// GoogleTest finds this through the parameter's namespace and prints the case by its name; without
// it a failure would show raw bytes.
void PrintTo(const LateShareCase &c, std::ostream *out)
{
    *out << c.name;
}

// Share for an editor's window.
class ShareWindowTest : public EditorExportActionsTest
{
protected:
    // Applications that open a clip, so a share the portal refuses leads to
    // the chooser, not to the file manager.
    static bool writePlayer(const QString &root)
    {
        // The MIME type makes this entry a candidate for an MP4 file. Its command does nothing and
        // exits, and the tests that use it never start it: they look only at whether a chooser
        // opens.
        return writeTestFile(QDir(root).filePath(QStringLiteral("sys/applications/player.desktop")),
            "[Desktop Entry]\nType=Application\nName=Player\nExec=true %f\nMimeType=video/mp4;\n");
    }

    // A shown window with an item in it, as the editor's Share button is.
    struct EditorWindow
    {
        // The window is declared first because the button is created inside its content item. The
        // button belongs to that item, so its pointer is no longer valid once the window has been
        // reset.
        std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
        QQuickItem *button = new QQuickItem(window->contentItem());
    };

    static bool show(EditorWindow &editor)
    {
        editor.window->resize(320, 200);
        editor.window->show();
        return QTest::qWaitForWindowExposed(editor.window.get(), waitMs);
    }

    // Waits until the applications' look-ups the actions started have ended
    // and what they lead to has run: each is watched by a child of the
    // actions that goes once its answer is handled.
    bool lookUpsEnded()
    {
        // With the actions gone there is no look-up left to wait for, which counts as ended. The
        // drain afterwards runs whatever a handled answer has queued, such as the opening of a
        // dialog.
        return QTest::qWaitFor([&] { return !actions || actions->findChildren<QFutureWatcherBase *>().isEmpty(); }, waitMs)
            && drainMainThread();
    }

    // Share's windows on screen: the chooser's is the only one so named.
    static qsizetype shownChoosers()
    {
        // Looks at the windows themselves, as a second check beside the service's list: a dialog
        // can be off the list while its window is still on screen. Hidden windows do not count.
        return std::ranges::count_if(QGuiApplication::topLevelWindows(),
            [](const QWindow *window) { return window->isVisible() && window->title() == EditorExportActions::shareTitle(); });
    }
};

class LateShareTest : public ShareWindowTest, public ::testing::WithParamInterface<LateShareCase>
{
};

TEST_P(LateShareTest, AChooserOpensOnlyForAWindowStillThere)
{
    const LateShareCase &c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(writePlayer(root.path()));
    const ScopedEnvironment environment = applicationsIn(root.path());
    FakePortal portal(bus, FakePortal::Answer::holds);
    makeActions(true);
    exportScripted(makeClip(), makeClip(QStringLiteral("Done.mp4")));
    EditorWindow editor;
    ASSERT_TRUE(show(editor));
    DialogService &dialogs = *views->shell().dialogs();

    actions->share(c.fromWindow ? editor.button : nullptr);
    // The portal must already hold the call before anything happens to the window; otherwise the
    // case would test a window that was gone before the share reached the portal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.requests.size() == 1; }, waitMs));
    switch (c.meanwhile) {
    case LateShareCase::Meanwhile::nothing:
        break;
    case LateShareCase::Meanwhile::closeWindow:
        editor.window->close();
        break;
    case LateShareCase::Meanwhile::destroyWindow:
        editor.window.reset();
        break;
    case LateShareCase::Meanwhile::destroyEditor:
        actions.reset();
        break;
    }
    // Gives a chooser that opens too early the chance to appear, so that the check for none means
    // something.
    ASSERT_TRUE(drainMainThread());
    EXPECT_TRUE(dialogs.openDialogs().isEmpty()) << "nothing before the portal's answer";

    if (c.portal == LateShareCase::Portal::refuses) {
        portal.refuseHeld();
        // The refusal reaches the share before the answer to a later call
        // to the portal on the same connection.
        QDBusMessage ping = QDBusMessage::createMethodCall(
            portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        QDBusPendingCallWatcher pinged(actionsBus.asyncCall(ping));
        QSignalSpy pingAnswered(&pinged, &QDBusPendingCallWatcher::finished);
        ASSERT_TRUE(pingAnswered.wait(waitMs));
        // An error here would mean that the ping was not answered by the portal, and then its
        // reply would say nothing about whether the refusal has arrived.
        ASSERT_FALSE(pinged.isError()) << pinged.error().message().toStdString();
    } else {
        portal.leave();
        // The bus answers the call it held with an error as it lets the
        // portal's name go, before it tells anyone the name is free.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !actionsBus.interface()->isServiceRegistered(portalService).value(); }, waitMs));
    }
    ASSERT_TRUE(drainMainThread());
    // The refusal only starts the look-up for applications, which ends later. Checking before that
    // would find no chooser in any case, expected or not.
    ASSERT_TRUE(lookUpsEnded());

    if (!c.offersChooser) {
        EXPECT_TRUE(dialogs.openDialogs().isEmpty());
        EXPECT_EQ(shownChoosers(), 0);
        return;
    }
    ASSERT_EQ(dialogs.openDialogs().size(), 1);
    DialogHost *host = dialogs.openDialogs().first();
    ASSERT_NE(host->model<ApplicationDialogModel>(), nullptr);
    // The chooser belongs to the window the share came from, found through the button that was
    // passed in; a share without a window gives a chooser without a parent.
    EXPECT_EQ(host->parentWindow(), c.fromWindow ? editor.window.get() : nullptr);
    ASSERT_NE(host->window(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host->window(), waitMs));
    EXPECT_EQ(shownChoosers(), 1);
    // Closed by the test itself, so that no dialog is left open when the window and the portal are
    // destroyed.
    host->cancel();
    EXPECT_TRUE(dialogs.openDialogs().isEmpty());
}

using Meanwhile = LateShareCase::Meanwhile;
using LatePortal = LateShareCase::Portal;

// The last argument turns each case's name into the end of its test name, so the names must be
// unique and made of letters, digits and underscores. The cases pair what happened to the window
// with how the portal failed to answer, as both ways lead to the same look-up.
INSTANTIATE_TEST_SUITE_P(Share, LateShareTest,
    ::testing::Values(LateShareCase {"WindowStaysThenPortalRefuses", true, Meanwhile::nothing, LatePortal::refuses, true},
        LateShareCase {"WindowStaysThenPortalLeaves", true, Meanwhile::nothing, LatePortal::leaves, true},
        LateShareCase {"NoWindowThenPortalRefuses", false, Meanwhile::nothing, LatePortal::refuses, true},
        LateShareCase {"WindowClosedThenPortalRefuses", true, Meanwhile::closeWindow, LatePortal::refuses, false},
        LateShareCase {"WindowClosedThenPortalLeaves", true, Meanwhile::closeWindow, LatePortal::leaves, false},
        LateShareCase {"WindowDestroyedThenPortalRefuses", true, Meanwhile::destroyWindow, LatePortal::refuses, false},
        LateShareCase {"WindowDestroyedThenPortalLeaves", true, Meanwhile::destroyWindow, LatePortal::leaves, false},
        LateShareCase {"EditorDestroyedThenPortalRefuses", true, Meanwhile::destroyEditor, LatePortal::refuses, false}),
    [](const ::testing::TestParamInfo<LateShareCase> &info) { return info.param.name; });

// The applications are read off the main thread: a window closed or
// destroyed before they come gets no chooser.
TEST_F(ShareWindowTest, AWindowClosedDuringTheLookUpGetsNoChooser)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(writePlayer(root.path()));
    const ScopedEnvironment environment = applicationsIn(root.path());
    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    DialogService &dialogs = *views->shell().dialogs();
    // Asks for the applications directly, without a share through the portal, so the window
    // changes exactly during the look-up. In the second round the pointer passed in no longer has
    // a window behind it when the answer comes.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "closed");
        EditorWindow editor;
        ASSERT_TRUE(show(editor));
        // The answer comes in a later turn of the event loop, after this.
        actions->offerApplications(file, editor.window.get());
        if (destroyed)
            editor.window.reset();
        else
            editor.window->close();
        // Without this wait the checks would run before the answer and pass whatever it leads to.
        ASSERT_TRUE(lookUpsEnded());
        EXPECT_TRUE(dialogs.openDialogs().isEmpty());
        EXPECT_EQ(shownChoosers(), 0);
    }
}

// Without a portal, the applications whose entries open the clip are
// offered, the default first, and the one taken gets the file as one
// argument.
TEST_F(EditorExportActionsTest, ShareOffersTheApplicationsThatOpenTheClipWithoutAPortal)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const StartedProgram recorder(root.filePath(QStringLiteral("bin/record-args")));
    ASSERT_TRUE(recorder.isValid());
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(QColor(0x6A, 0x2C, 0x91));
    ASSERT_TRUE(icon.save(root.filePath(QStringLiteral("mpv.png"))));
    // Writes an entry whose "%1" is replaced by the recording program. QString::arg() replaces
    // numbered places only, so the field codes %f and %U stay in the text for the code that starts
    // the application.
    const auto entry = [&](const QString &file, const QString &text) {
        return writeTestFile(
            root.filePath(file), (QStringLiteral("[Desktop Entry]\nType=Application\n") + text).arg(recorder.path()).toUtf8());
    };
    ASSERT_TRUE(entry(QStringLiteral("sys/applications/mpv.desktop"),
        QStringLiteral("Name=mpv Media Player\nExec=%1 --player-operation-mode=pseudo-gui -- %U\nMimeType=video/mp4;audio/mpeg;\nIcon=")
            + root.filePath(QStringLiteral("mpv.png")) + u'\n'));
    ASSERT_TRUE(entry(QStringLiteral("sys/applications/vlc.desktop"),
        QStringLiteral("Name=VLC media player\nExec=%1 --started-from-file %U\nMimeType=video/mp4;\n")));
    // Hidden from menus but still able to open the clip, so it is offered under its name. The next
    // entry, with Hidden=true, counts as deleted and is left out, and the viewer after it is left
    // out because it does not name the clip's type.
    ASSERT_TRUE(entry(QStringLiteral("sys/applications/helper.desktop"),
        QStringLiteral("Name=Thumbnailer\nExec=%1 %f\nMimeType=video/mp4;\nNoDisplay=true\n")));
    ASSERT_TRUE(entry(
        QStringLiteral("sys/applications/gone.desktop"), QStringLiteral("Name=Gone\nExec=%1 %f\nMimeType=video/mp4;\nHidden=true\n")));
    ASSERT_TRUE(entry(QStringLiteral("sys/applications/viewer.desktop"), QStringLiteral("Name=Viewer\nExec=%1 %f\nMimeType=image/png;\n")));
    // Listed, but it cannot start: its working folder is not there.
    ASSERT_TRUE(entry(QStringLiteral("sys/applications/broken.desktop"),
        QStringLiteral("Name=Broken\nExec=%1 %f\nMimeType=video/mp4;\nPath=/nowhere/at/all\n")));
    // Makes one entry the default for MP4 files, which puts it first in the chooser and marks it
    // "Default".
    ASSERT_TRUE(writeTestFile(root.filePath(QStringLiteral("config/mimeapps.list")), "[Default Applications]\nvideo/mp4=vlc.desktop;\n"));
    const ScopedEnvironment environment = applicationsIn(root.path());

    // A file manager is present although none is needed, so that a reveal made by mistake would be
    // seen at the end.
    FakeFileManager fileManager(bus);
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);
    makeActions(true);
    // The name holds spaces, both kinds of quotes and characters that a shell would act on. It has
    // to reach the program as one unchanged argument and appear unchanged in the chooser's
    // message.
    const QUrl file = makeClip(QStringLiteral("Done $(touch pwned); 'a' \"b\" & c.mp4"));
    exportScripted(makeClip(), file);
    QWindow parent;
    actions->share(&parent);
    DialogService &dialogs = *views->shell().dialogs();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.openDialogs().isEmpty(); }, waitMs));
    DialogHost *host = dialogs.openDialogs().first();
    ApplicationDialogModel *request = host->model<ApplicationDialogModel>();
    ASSERT_NE(request, nullptr) << "an application chooser";
    EXPECT_EQ(host->parentWindow(), &parent);
    EXPECT_EQ(request->title(), "Share clip");
    EXPECT_EQ(request->message(), QStringLiteral("Choose an app to open “Done $(touch pwned); 'a' \"b\" & c.mp4”."));
    EXPECT_EQ(request->acceptLabel(), "Open");
    ASSERT_NE(request->choices(), nullptr);
    QStringList names;
    QStringList details;
    for (const ApplicationChoiceModel::Choice &choice : request->choices()->choices()) {
        names << choice.name;
        details << choice.detail;
    }
    // Four of the six entries are left, the default first. The positions matter further down: row
    // 3 is the one started, and row 1 is the one that cannot start.
    EXPECT_EQ(names,
        (QStringList {QStringLiteral("VLC media player"), QStringLiteral("Broken"), QStringLiteral("Thumbnailer"),
            QStringLiteral("mpv Media Player")}));
    EXPECT_EQ(details, (QStringList {QStringLiteral("Default"), QString(), QString(), QString()}));
    EXPECT_EQ(request->currentChoice(), 0);
    QQuickView *window = host->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, waitMs));
    // Picks a row other than the default, so that starting the right program shows the choice was
    // followed and not the default taken.
    request->setCurrentChoice(3);
    // A list's rows are items under it, not its children.
    const std::function<bool(QQuickItem *)> chosenRowShown = [&](QQuickItem *item) {
        if (item->objectName() == QStringLiteral("applicationDialogRow") && item->property("index").toInt() == 3)
            return item->property("highlighted").toBool();
        // The function calls itself for the items below, which is why it is held in a
        // std::function and captured by reference.
        return std::ranges::any_of(item->childItems(), chosenRowShown);
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return chosenRowShown(window->contentItem()); }, waitMs));
    ViewHarness::keepShot(*window, QStringLiteral("share_application_chooser"));

    // Nothing of this process's signal state reaches the player.
    {
        // Kept alive until the start has been recorded, since the signal state is passed on at the
        // moment the program starts. The name hides the parent window inside this block only.
        const SignalsNotToPassOn parent;
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_TRUE(dialogs.openDialogs().isEmpty());
        ASSERT_TRUE(recorder.waitForStarts(1, waitMs));
    }
    // The "%U" of the entry has become a single argument, the plain path, after the entry's own
    // two. Quotes, "$(…)" and "&" are still in it, so no shell has read the command line.
    EXPECT_EQ(recorder.arguments(),
        (QStringList {QStringLiteral("--player-operation-mode=pseudo-gui"), QStringLiteral("--"), file.toLocalFile()}));
    EXPECT_EQ(recorder.starts(), QList<StartedSignals> {StartedSignals {}});
    // A shell would have run the touch command in its working folder and left this file there, so
    // both likely folders are checked.
    EXPECT_FALSE(QFileInfo::exists(QDir(clipsFolder()).filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    EXPECT_EQ(actions->copyMessage(), QString());
    // A reveal might still be queued at this point, so the queue is run before the file manager's
    // record is read.
    ASSERT_TRUE(drainMainThread());
    EXPECT_TRUE(shown.isEmpty()) << "nothing revealed";

    // An application that does not start says so under the row.
    actions->share(&parent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.openDialogs().isEmpty(); }, waitMs));
    ApplicationDialogModel *chooser = dialogs.openDialogs().first()->model<ApplicationDialogModel>();
    ASSERT_NE(chooser, nullptr);
    chooser->setCurrentChoice(1);
    // Accepting the choice succeeds even though the program cannot start. The failure is told
    // through the copy message, which names the application and points to another way.
    ASSERT_TRUE(chooser->acceptChoice());
    EXPECT_EQ(actions->copyMessage(), QStringLiteral("Couldn't open the file in Broken. Try Show in File Manager."));
    EXPECT_EQ(actions->footnote(), actions->copyMessage());
}

// A user's applications folder full of game shortcuts and without a
// mimeinfo.cache (4,000 entries, each program looked up in PATH) is read
// off the main thread; the chooser still opens with the player among them,
// its icon the one its entry names, and the player opens the clip.
TEST_F(EditorExportActionsTest, ShareFindsThePlayerAmongThousandsOfEntries)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString recorder = root.filePath(QStringLiteral("bin/record-args"));
    // Writes its arguments, each ended by a zero byte, to a side file and then renames it. The
    // final file therefore appears only when it is complete, and waiting for its existence is
    // enough.
    ASSERT_TRUE(writeTestFile(recorder, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.args\"\n"));
    // Without the right to execute, the program could not be started from its entry.
    ASSERT_TRUE(QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    for (int i = 0; i < 4000; ++i) {
        // The number is padded to four digits in the file name only, so 7 gives
        // "game-0007.desktop" with the name "Game 7". These entries name no MIME type, so none of
        // them can open the clip.
        ASSERT_TRUE(writeTestFile(root.filePath(QStringLiteral("data/applications/game-%1.desktop").arg(i, 4, 10, QLatin1Char('0'))),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Game %1\nExec=game-%1 --fullscreen\nIcon=game-%1\nCategories=Game;\n")
                .arg(i)
                .toUtf8()));
    }
    const QString icon = root.filePath(QStringLiteral("player.png"));
    QImage picture(48, 48, QImage::Format_ARGB32);
    // One flat colour, so that a single pixel from the middle of the icon is enough to tell
    // whether this picture was drawn.
    picture.fill(QColor(0x2C, 0x91, 0x6A));
    ASSERT_TRUE(picture.save(icon));
    ASSERT_TRUE(writeTestFile(root.filePath(QStringLiteral("data/applications/player.desktop")),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Player\nExec=%1 %f\nMimeType=video/mp4;\nIcon=%2\n")
            .arg(recorder, icon)
            .toUtf8()));
    const ScopedEnvironment environment = applicationsIn(root.path());

    makeActions(true);
    const QUrl file = makeClip(QStringLiteral("Done.mp4"));
    exportScripted(makeClip(), file);
    actions->share();
    DialogService &dialogs = *views->shell().dialogs();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.openDialogs().isEmpty(); }, Bounds::hangMs));
    DialogHost *host = dialogs.openDialogs().first();
    ApplicationDialogModel *request = host->model<ApplicationDialogModel>();
    ASSERT_NE(request, nullptr);
    ASSERT_NE(request->choices(), nullptr);
    // Only the player names the clip's type, so the 4,000 games must all have been read and left
    // out.
    ASSERT_EQ(request->choices()->choices().size(), 1);
    const ApplicationChoiceModel::Choice &player = request->choices()->choices().first();
    EXPECT_EQ(player.name, "Player");
    EXPECT_EQ(player.icon, GameIconProvider::namedIcon(icon)) << player.icon.toString().toStdString();
    QQuickView *window = host->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, waitMs));
    QQuickItem *iconItem = ViewHarness::item(*window, QStringLiteral("applicationDialogIcon"));
    ASSERT_NE(iconItem, nullptr);
    // Items are placed in logical units but the grabbed image is in device pixels, hence the
    // factor: at a ratio of 2, the point (24, 24) is the pixel (48, 48).
    const QPointF middle = iconItem->mapToScene(iconItem->boundingRect().center()) * window->devicePixelRatio();
    QImage shown;
    // Grabs the window anew on each try, because the icon may be loaded after the window is first
    // shown. The image is kept outside the function so that the failure message can name the
    // colour last seen.
    const auto iconDrawn = [&] {
        shown = window->grabWindow();
        return shown.pixelColor(middle.toPoint()).rgb() == QColor(0x2C, 0x91, 0x6A).rgb();
    };
    EXPECT_TRUE(QTest::qWaitFor(iconDrawn, waitMs))
        << "the entry's own icon is drawn, not " << shown.pixelColor(middle.toPoint()).name().toStdString();
    ViewHarness::keepShot(*window, QStringLiteral("share_chooser_among_thousands"));

    // No row is selected first: the only choice is already the current one.
    ASSERT_TRUE(request->acceptChoice());
    const QString record = recorder + QStringLiteral(".args");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, waitMs));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // The whole record is compared, so there must be exactly one argument, and it must match the
    // path byte for byte.
    EXPECT_EQ(recorded.readAll(), QFile::encodeName(file.toLocalFile()) + QByteArray(1, '\0'));
}

// Save as: the name typed is the file written, the filter's extension added;
// an existing file, the recording itself included, is refused and kept.
TEST_F(EditorExportActionsTest, SaveAsWritesTheFileUnderTheTypedName)
{
    makeActions(false);
    const QUrl clip = makeClip();
    const QFileInfo original(clip.toLocalFile());
    const qint64 originalSize = original.size();
    const QString refused = QStringLiteral("Choose a new MP4 filename. Existing files and the original recording cannot be overwritten.");
    // The order matters. The last case types "boss-short", which becomes "boss-short.mp4" once the
    // extension is added, and that file exists because the first case wrote it. "Game.mp4" is the
    // recording being exported, so it is refused as well.
    const struct
    {
        QString typed;
        bool byReturn; // else the Save button
        QString written; // empty: refused
    } cases[] = {
        {QStringLiteral("boss-short.mp4"), false, QStringLiteral("boss-short.mp4")},
        {QStringLiteral("my clip"), true, QStringLiteral("my clip.mp4")},
        {QStringLiteral("Game.mp4"), true, {}},
        {QStringLiteral("boss-short"), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // No window and no function for the current load are given here; the first two cases show
        // that an export still starts without them.
        SaveDialogModel *request = actions->saveAs(clip, {.start = 0.5, .end = 1.5}, nullptr, {});
        ASSERT_NE(request, nullptr);
        ASSERT_NE(views->shell().dialogs()->hostOf(request), nullptr);
        QQuickView *window = views->shell().dialogs()->hostOf(request)->window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, waitMs));
        request->setText(c.typed);
        // The Return key and the Save button must give the same result, so both are used for a
        // name that is written and for one that is refused.
        if (c.byReturn) {
            QTest::keyClick(window, Qt::Key_Return);
        } else {
            QQuickItem *save = nullptr;
            for (QQuickItem *item : window->contentItem()->findChildren<QQuickItem *>()) {
                if (item->objectName() == QLatin1String("saveDialogAccept"))
                    save = item;
            }
            ASSERT_NE(save, nullptr);
            ASSERT_TRUE(save->isEnabled());
            QTest::mouseClick(window, Qt::LeftButton, {}, save->mapToScene(save->boundingRect().center()).toPoint());
        }
        // Answered (and on its way out).
        ASSERT_TRUE(views->shell().dialogs()->openDialogs().isEmpty());
        // A refusal also leaves a message, so this one wait covers both outcomes. The dialog is
        // answered by now, but the real export runs on after it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !exporter->isExporting() && !exporter->message().isEmpty(); }, Bounds::hangMs));
        if (c.written.isEmpty()) {
            EXPECT_EQ(exporter->message(), refused);
            // A refused export must leave the recording as it was; its size was noted before the
            // first case ran.
            EXPECT_EQ(QFileInfo(clip.toLocalFile()).size(), originalSize);
            continue;
        }
        EXPECT_EQ(exporter->message(), "Edited clip saved");
        const QString path = QDir(clipsFolder()).filePath(c.written);
        EXPECT_EQ(QFileInfo(exporter->completedURL().toLocalFile()).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
        const auto written = Mp4Reader::open(path);
        ASSERT_TRUE(written.has_value()) << path.toStdString();
        // The selection runs from 0.5 s to 1.5 s, so the new file has to last 1 s. A tenth of a
        // second either way is accepted, as a cut need not fall exactly on those times.
        EXPECT_NEAR(written->duration(), 1.0, 0.1);
    }
}

#include "editor_export_actions_test.moc"
