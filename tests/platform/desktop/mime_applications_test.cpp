/*
 * Checks which applications are offered for a file type, in what order, and how the chosen one is
 * started. The fixture builds a set of XDG folders inside a temporary directory and points the
 * environment at them, so the entries and lists a test writes are the ones its expectations rest
 * on. Places::fromEnvironment() turns that environment into folders, forType() reads entries,
 * caches and mimeapps.list files from them, and open() runs an entry's command. Starting is
 * checked with a script that records its working folder and arguments beside itself, which a test
 * waits for and then compares.
 */
#include "platform/desktop/mime_applications.h"

#include "tests/support/bounds.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString mp4 = QStringLiteral("video/mp4");

// Records its working folder and its arguments, NUL-separated, beside itself.
const QByteArray recorder = "#!/bin/sh\nprintf '%s\\0' \"$PWD\" \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.args\"\n";

// A private set of XDG folders: the user's configuration and data, two
// system data folders and a configuration folder of the system.
class MimeApplicationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Written before any entry refers to it, since an entry whose program does not exist is
        // not offered.
        ASSERT_TRUE(writeScript(program()));
    }

    QString path(const QString &relative) const { return root.filePath(relative); }
    // The program named by the Exec line of each entry that entry() writes, so such an entry is
    // left out for the reason a test gives it and not for a missing program.
    QString program() const { return path(QStringLiteral("bin/record-args")); }

    bool writeScript(const QString &file) const
    {
        // The file needs its execute permission to count as a program. The script writes to a
        // .part file and renames it, so a .args file is complete as soon as it exists.
        return writeTestFile(file, recorder)
            && QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    }

    // An application entry; `more` adds lines.
    bool entry(const QString &file, const QString &name, const QString &mimeTypes, const QString &more = {}) const
    {
        // The four values are filled in together in one pass, so a percent sign inside a value is
        // not taken for a place marker, and %U stays in the text for the entry. The extra lines
        // come last and must bring their own newline.
        return writeTestFile(path(file),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %U\nMimeType=%3\n%4")
                .arg(name, program(), mimeTypes, more)
                .toUtf8());
    }

    // The environment of a user with these folders.
    ScopedEnvironment environment(const QByteArray &desktops = {}) const
    {
        // The variables hold for as long as the returned object lives, so a caller has to keep it
        // in a variable while it reads them. The data folders are joined by a colon in order of
        // precedence, sys1 before sys2.
        return ScopedEnvironment {{"XDG_CONFIG_HOME", path(QStringLiteral("config")).toUtf8()},
            {"XDG_CONFIG_DIRS", path(QStringLiteral("etc")).toUtf8()}, {"XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8()},
            {"XDG_DATA_DIRS", (path(QStringLiteral("sys1")) + u':' + path(QStringLiteral("sys2"))).toUtf8()},
            {"XDG_CURRENT_DESKTOP", desktops}};
    }

    QStringList ids(const QByteArray &desktops = {}) const
    {
        // Stays alive until the function returns, so the folders are worked out and the entries
        // read under the same environment. Each call reads everything again, which is what lets a
        // test change files between calls.
        const ScopedEnvironment env = environment(desktops);
        QStringList result;
        for (const MimeApplication &application : MimeApplications::forType(mp4, MimeApplications::Places::fromEnvironment(root.path())))
            result << application.desktopID;
        return result;
    }

    QTemporaryDir root;
};

// The entries that open the type, read from the data folders, with the
// default first, as each mimeapps.list changes it.
TEST_F(MimeApplicationsTest, TheApplicationsOfATypeComeFromTheEntriesAndTheListsWithTheDefaultFirst)
{
    // The user's folder: an entry that deletes a system one of its id.
    ASSERT_TRUE(
        entry(QStringLiteral("data/applications/retired.desktop"), QStringLiteral("Retired"), mp4, QStringLiteral("Hidden=true\n")));
    // The first system folder has no mimeinfo.cache: every entry is read.
    ASSERT_TRUE(entry(QStringLiteral("sys1/applications/retired.desktop"), QStringLiteral("Retired"), mp4));
    // Hidden in the system folder itself, whereas "retired" is valid there and is masked by the
    // hidden entry of the same id in the user's folder, which comes first.
    ASSERT_TRUE(entry(QStringLiteral("sys1/applications/gone.desktop"), QStringLiteral("Gone"), mp4, QStringLiteral("Hidden=true\n")));
    // NoDisplay keeps an application out of menus, not from opening files, so this one is expected
    // in the result.
    ASSERT_TRUE(
        entry(QStringLiteral("sys1/applications/quiet.desktop"), QStringLiteral("Quiet Player"), mp4, QStringLiteral("NoDisplay=true\n")));
    // An entry in a subfolder takes the folder into its id: kde/dragon.desktop becomes kde-dragon.
    // Its type is second in the list, so the whole MimeType value has to be searched.
    ASSERT_TRUE(
        entry(QStringLiteral("sys1/applications/kde/dragon.desktop"), QStringLiteral("Dragon"), QStringLiteral("audio/ogg;video/mp4;")));
    ASSERT_TRUE(entry(QStringLiteral("sys1/applications/editor.desktop"), QStringLiteral("Editor"), QStringLiteral("text/plain;")));
    ASSERT_TRUE(
        entry(QStringLiteral("sys1/applications/console.desktop"), QStringLiteral("Console"), mp4, QStringLiteral("Terminal=true\n")));
    // Written out by hand because entry() would fill in a program that exists.
    ASSERT_TRUE(writeTestFile(path(QStringLiteral("sys1/applications/missing.desktop")),
        "[Desktop Entry]\nType=Application\nName=Missing\nExec=/nowhere/player %f\nMimeType=video/mp4;\n"));
    // The Exec program does exist here; the missing TryExec program alone rules the entry out.
    ASSERT_TRUE(
        entry(QStringLiteral("sys1/applications/untried.desktop"), QStringLiteral("Untried"), mp4, QStringLiteral("TryExec=/nowhere/x\n")));
    // %x is no field code, so the command cannot be read. arg() replaces %1 and leaves %x as it
    // is.
    ASSERT_TRUE(writeTestFile(path(QStringLiteral("sys1/applications/odd.desktop")),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Odd\nExec=%1 %x\nMimeType=video/mp4;\n").arg(program()).toUtf8()));
    ASSERT_TRUE(writeTestFile(path(QStringLiteral("sys1/applications/link.desktop")),
        QStringLiteral("[Desktop Entry]\nType=Link\nName=Link\nURL=file:///\nMimeType=video/mp4;\n").toUtf8()));
    // The second one has a cache: it names the entries that list a type.
    ASSERT_TRUE(entry(
        QStringLiteral("sys2/applications/vlc.desktop"), QStringLiteral("VLC media player"), mp4 + u';', QStringLiteral("Icon=vlc\n")));
    ASSERT_TRUE(entry(
        QStringLiteral("sys2/applications/mpv.desktop"), QStringLiteral("mpv Media Player"), QStringLiteral("video/mp4;audio/mpeg;")));
    // Lists the type but is absent from the cache below, and is expected to be left out: where a
    // cache exists, it decides which entries are looked at.
    ASSERT_TRUE(entry(QStringLiteral("sys2/applications/uncached.desktop"), QStringLiteral("Uncached"), mp4));
    ASSERT_TRUE(writeTestFile(path(QStringLiteral("sys2/applications/mimeinfo.cache")),
        "[MIME Cache]\naudio/mpeg=mpv.desktop;\nvideo/mp4=vlc.desktop;mpv.desktop;\n"));

    // The order without any mimeapps.list: sys1 before sys2, and within sys2 the order of the
    // cache line, vlc then mpv. In sys1 the entry directly in the folder precedes the one in a
    // subfolder.
    const QStringList plain {QStringLiteral("quiet"), QStringLiteral("kde-dragon"), QStringLiteral("vlc"), QStringLiteral("mpv")};
    EXPECT_EQ(ids(), plain) << "NoDisplay opens files; Hidden, Terminal, a missing program, a bad Exec, a Link, another type do not";

    using Files = std::vector<std::pair<QString, QByteArray>>;
    // Each case adds its list files to the same entries. A default moves to the front and the rest
    // keep their order: with "absent;mpv", absent has no entry, so mpv leads and quiet, kde-dragon
    // and vlc follow. An added association makes the list one longer, a removed one shortens it.
    const struct
    {
        const char *what;
        Files files;
        // The value of XDG_CURRENT_DESKTOP, a colon-separated list. "X-Cinnamon:XFCE" makes
        // xfce-mimeapps.list count, so the names are compared in lower case; under "GNOME" the
        // same file is ignored.
        QByteArray desktops;
        // In the data folder cases, the removal in sys2 drops mpv but not quiet, whose entry lies
        // in sys1 above it. The default set in sys2 can still bring forward kde-dragon from sys1.
        QStringList expected;
    } cases[] = {
        {"a default the user set, after one not installed",
            {{QStringLiteral("config/mimeapps.list"), "[Default Applications]\nvideo/mp4=absent.desktop;mpv.desktop;\n"}}, {},
            {QStringLiteral("mpv"), QStringLiteral("quiet"), QStringLiteral("kde-dragon"), QStringLiteral("vlc")}},
        {"the desktop's own list before the plain one",
            {{QStringLiteral("config/mimeapps.list"), "[Default Applications]\nvideo/mp4=mpv.desktop;\n"},
                {QStringLiteral("config/xfce-mimeapps.list"), "[Default Applications]\nvideo/mp4=vlc.desktop\n"}},
            "X-Cinnamon:XFCE", {QStringLiteral("vlc"), QStringLiteral("quiet"), QStringLiteral("kde-dragon"), QStringLiteral("mpv")}},
        {"another desktop's list is not read",
            {{QStringLiteral("config/mimeapps.list"), "[Default Applications]\nvideo/mp4=mpv.desktop;\n"},
                {QStringLiteral("config/xfce-mimeapps.list"), "[Default Applications]\nvideo/mp4=vlc.desktop\n"}},
            "GNOME", {QStringLiteral("mpv"), QStringLiteral("quiet"), QStringLiteral("kde-dragon"), QStringLiteral("vlc")}},
        {"a default not associated with the type counts for nothing",
            {{QStringLiteral("config/mimeapps.list"), "[Default Applications]\nvideo/mp4=editor.desktop;\n"}}, {}, plain},
        {"an added association, and it may be the default",
            {{QStringLiteral("config/mimeapps.list"),
                "[Added Associations]\nvideo/mp4=editor.desktop;\n[Default Applications]\nvideo/mp4=editor.desktop;\n"}},
            {},
            {QStringLiteral("editor"), QStringLiteral("quiet"), QStringLiteral("kde-dragon"), QStringLiteral("vlc"),
                QStringLiteral("mpv")}},
        {"a removed association",
            {{QStringLiteral("config/mimeapps.list"), "[Removed Associations]\nvideo/mp4=kde-dragon.desktop;vlc.desktop\n"}}, {},
            {QStringLiteral("quiet"), QStringLiteral("mpv")}},
        {"the user's removal wins over the system's addition",
            {{QStringLiteral("config/mimeapps.list"), "[Removed Associations]\nvideo/mp4=editor.desktop;\n"},
                {QStringLiteral("etc/mimeapps.list"), "[Added Associations]\nvideo/mp4=editor.desktop;\n"}},
            {}, plain},
        {"the system's defaults", {{QStringLiteral("etc/mimeapps.list"), "[Default Applications]\nvideo/mp4=vlc.desktop;\n"}}, {},
            {QStringLiteral("vlc"), QStringLiteral("quiet"), QStringLiteral("kde-dragon"), QStringLiteral("mpv")}},
        // A data folder's list reaches its own entries and those below.
        {"a data folder's removal below the entry",
            {{QStringLiteral("sys2/applications/mimeapps.list"), "[Removed Associations]\nvideo/mp4=quiet.desktop;mpv.desktop;\n"}}, {},
            {QStringLiteral("quiet"), QStringLiteral("kde-dragon"), QStringLiteral("vlc")}},
        {"a data folder's default",
            {{QStringLiteral("sys2/applications/mimeapps.list"), "[Default Applications]\nvideo/mp4=kde-dragon.desktop;\n"}}, {},
            {QStringLiteral("kde-dragon"), QStringLiteral("quiet"), QStringLiteral("vlc"), QStringLiteral("mpv")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[file, text] : c.files)
            ASSERT_TRUE(writeTestFile(path(file), text));
        EXPECT_EQ(ids(c.desktops), c.expected);
        // The lists have to go again, since the next case expects to start from the bare entries
        // and would otherwise see this case's defaults and removals too.
        for (const auto &[file, text] : c.files)
            ASSERT_TRUE(QFile::remove(path(file)));
    }

    // What a listed application carries.
    const ScopedEnvironment env = environment();
    const auto applications = MimeApplications::forType(mp4, MimeApplications::Places::fromEnvironment(root.path()));
    const auto vlc = std::ranges::find(applications, QStringLiteral("vlc"), &MimeApplication::desktopID);
    // Fatal, because the checks below dereference the iterator.
    ASSERT_NE(vlc, applications.end());
    EXPECT_EQ(vlc->name, QStringLiteral("VLC media player"));
    EXPECT_EQ(vlc->icon, QStringLiteral("vlc"));
    EXPECT_EQ(vlc->path, path(QStringLiteral("sys2/applications/vlc.desktop")));
    // No entry names this type, so the result is empty; there is no fallback to other
    // applications.
    EXPECT_TRUE(MimeApplications::forType(QStringLiteral("image/png"), MimeApplications::Places::fromEnvironment(root.path())).empty());
}

TEST_F(MimeApplicationsTest, ThePlacesComeFromTheEnvironment)
{
    const ScopedEnvironment env = environment("X-Cinnamon:XFCE");
    const MimeApplications::Places places = MimeApplications::Places::fromEnvironment(root.path());
    EXPECT_EQ(places.configFolders, (QStringList {path(QStringLiteral("config")), path(QStringLiteral("etc"))}));
    // value(0) gives an empty string if the list is empty, so a missing user folder fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(places.applications.user.value(0), path(QStringLiteral("data/applications")));
    // Compares the first two folders and leaves open whether others follow them.
    EXPECT_EQ(places.applications.system.mid(0, 2),
        (QStringList {path(QStringLiteral("sys1/applications")), path(QStringLiteral("sys2/applications"))}));
    // Lower case, in the order given, ready to be put in front of "-mimeapps.list".
    EXPECT_EQ(places.desktops, (QStringList {QStringLiteral("x-cinnamon"), QStringLiteral("xfce")}));

    // A variable set to nothing counts as not set: the configuration folder is then .config under
    // the home passed in, and the system's is /etc/xdg.
    const ScopedEnvironment defaults {{"XDG_CONFIG_HOME", ""}, {"XDG_CONFIG_DIRS", ""}};
    EXPECT_EQ(MimeApplications::Places::fromEnvironment(root.path()).configFolders,
        (QStringList {root.path() + QStringLiteral("/.config"), QStringLiteral("/etc/xdg")}));
}

// The chosen application gets the file as one argument, whatever its name
// holds, and no shell ever reads it.
TEST_F(MimeApplicationsTest, OpeningRunsTheEntrysCommandWithTheFileAsOneArgument)
{
    const QString spaced = path(QStringLiteral("with space/record-args"));
    ASSERT_TRUE(writeScript(spaced));
    const QString workFolder = path(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(workFolder));
    const QString clips = path(QStringLiteral("clips"));
    // One ordinary name, one full of characters a shell would act on, and one with a dash, a line
    // break and a letter outside ASCII.
    const QStringList files {clips + QStringLiteral("/clip.mp4"),
        clips + QStringLiteral("/my clip $(touch pwned); `touch pwned` 'a' \"b\" & c | d > e * ? ~ #.mp4"),
        clips + QStringLiteral("/-dash\nnew line\u00e9.mp4")};

    // "FILE" stands for the file in the arguments expected.
    const struct
    {
        const char *what;
        QString exec;
        // Without a value, the folder the program ran in is not checked.
        std::optional<QString> workingDirectory;
        // The script that is expected to run. It writes its record beside itself, so this also
        // tells where to look.
        QString script;
        // The %U and %u cases expect the plain path, not a file URL. A command without any file
        // code gets the file as an extra last argument, so " --new" yields "--new" and then the
        // path.
        QStringList expected;
    } cases[] = {
        {"a list of URLs", program() + QStringLiteral(" --started-from-file %U"), std::nullopt, program(),
            {QStringLiteral("--started-from-file"), QStringLiteral("FILE")}},
        {"a file inside an argument", program() + QStringLiteral(" --file=%f --x"), std::nullopt, program(),
            {QStringLiteral("--file=FILE"), QStringLiteral("--x")}},
        {"a quoted program in a folder with a space, in its working folder", u'"' + spaced + QStringLiteral("\" -- %u"), workFolder, spaced,
            {QStringLiteral("--"), QStringLiteral("FILE")}},
        {"no file code", program() + QStringLiteral(" --new"), std::nullopt, program(), {QStringLiteral("--new"), QStringLiteral("FILE")}},
    };
    for (const auto &c : cases) {
        for (const QString &file : files) {
            SCOPED_TRACE(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.what), file).toStdString());
            ASSERT_TRUE(writeTestFile(file, "clip"));
            const QString record = c.script + QStringLiteral(".args");
            // Three of the four cases run the same script for three files each, so an old record
            // would satisfy the wait below at once and be compared in place of the new one.
            QFile::remove(record);
            const MimeApplication application {.desktopID = QStringLiteral("recorder"),
                .path = path(QStringLiteral("data/applications/recorder.desktop")),
                .name = QStringLiteral("Recorder"),
                .icon = std::nullopt,
                .exec = c.exec,
                .workingDirectory = c.workingDirectory};
            // The last argument is the list of folders to search for a program named without one;
            // these commands all hold full paths, so it can be empty.
            ASSERT_TRUE(MimeApplications::open(application, file, {}));
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, Bounds::hangMs));
            QFile recorded(record);
            ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
            // NUL cannot occur in an argument, while a line break can, as in the third file name.
            // A record of "folder NUL --new NUL file NUL" splits into folder, --new, file and an
            // empty piece, which is dropped next.
            QList<QByteArray> words = recorded.readAll().split('\0');
            words.removeLast(); // after the last NUL
            QStringList arguments;
            for (const QByteArray &word : words)
                arguments << QFile::decodeName(word);
            // The script records its working folder first, so even a start without arguments
            // leaves one word; first() and removeFirst() below need it.
            ASSERT_FALSE(arguments.isEmpty());
            if (c.workingDirectory) {
                EXPECT_EQ(arguments.first(), *c.workingDirectory);
            }
            // From here on the list holds the arguments alone.
            arguments.removeFirst();
            QStringList expected = c.expected;
            // The marker is replaced within an argument as well, so "--file=FILE" becomes
            // "--file=" followed by the path, still as one argument.
            for (QString &argument : expected)
                argument.replace(QStringLiteral("FILE"), file);
            EXPECT_EQ(arguments, expected);
        }
    }
    // The places where a command hidden in the file name would have left its file: the working
    // folder of the entry, the folder of the clips, that of this process, and the root of the
    // test.
    for (const QString &folder : {workFolder, clips, QDir::currentPath(), root.path()})
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pwned"))) << folder.toStdString();

    // A command that does not read, or a program that is not there, starts nothing.
    EXPECT_FALSE(MimeApplications::open({.desktopID = QStringLiteral("odd"), .exec = program() + QStringLiteral(" %x")}, files[0], {}));
    EXPECT_FALSE(MimeApplications::open({.desktopID = QStringLiteral("gone"), .exec = QStringLiteral("/nowhere/player %f")}, files[0], {}));
    // The program exists and the command reads well, but the file is given by a relative path, and
    // that is refused.
    EXPECT_FALSE(MimeApplications::open(
        {.desktopID = QStringLiteral("rel"), .exec = program() + QStringLiteral(" %f")}, QStringLiteral("clip.mp4"), {}));
}

// A program named without a folder is the one of the search path the
// entry was checked in, whatever the PATH of this process says by now; not
// found there, it does not start.
TEST_F(MimeApplicationsTest, OpeningFindsTheProgramInTheSearchPathItWasCheckedIn)
{
    // Two programs of the same name in different folders; whichever runs leaves its record beside
    // itself, which tells them apart.
    const QString checked = path(QStringLiteral("checked/player"));
    const QString other = path(QStringLiteral("other/player"));
    ASSERT_TRUE(writeScript(checked));
    ASSERT_TRUE(writeScript(other));
    const QString file = path(QStringLiteral("clips/clip.mp4"));
    ASSERT_TRUE(writeTestFile(file, "clip"));
    const MimeApplication application {
        .desktopID = QStringLiteral("player"), .name = QStringLiteral("Player"), .exec = QStringLiteral("player %f")};

    // Puts the wrong program first in this process's PATH. The system folders stay in it because
    // the script calls mv, which has to be found there.
    const ScopedEnvironment changed {{"PATH", (path(QStringLiteral("other")) + QStringLiteral(":/usr/bin:/bin")).toUtf8()}};
    ASSERT_TRUE(MimeApplications::open(application, file, {path(QStringLiteral("checked"))}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(checked + QStringLiteral(".args")); }, Bounds::hangMs));
    // Checked once the right program has left its record, so the start is known to have happened.
    EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral(".args"))) << "the program of this process's PATH ran";

    // The PATH still holds a matching program in "other", so a failure here shows that it is not
    // used as a fallback.
    EXPECT_FALSE(MimeApplications::open(application, file, {path(QStringLiteral("nowhere"))}));
}

} // namespace
