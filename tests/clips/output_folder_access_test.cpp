/*
 * Checks how OutputFolderAccess picks the clip folder at start, takes a new choice from the user,
 * and reports a folder it can no longer use. A test writes settings through `defaults`, builds an
 * access with make(), and reads back its directory and two error texts. restart() swaps in a new
 * UserDefaults over the same file, so what a later run sees has to come from storage. The scope
 * calls go to the real platform through counting wrappers, which lets a test tell an access left
 * open from one closed again.
 */
#include "Kelvane/clips/output_folder_access.h"

#include "platform/core/user_defaults.h"
#include "tests/support/read_only_path.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString grantKey = QStringLiteral("outputFolderAccess.v1");
const QString pathKey = QStringLiteral("outputDirectory");

// The real platform steps, counted.
struct CountedOperations
{
    // Only starts that succeeded are counted, while each stop call is, so `started - stopped` is
    // the number of accesses still open.
    int started = 0;
    int stopped = 0;

    // The returned callbacks keep a pointer to this object, so it must outlive the access built
    // from them. As a fixture member it outlives the locals of a test body, and `counted = {}`
    // resets the numbers in place without breaking that pointer.
    OutputFolderAccess::Operations operations()
    {
        auto platform = OutputFolderAccess::Operations::platform();
        // The capture copies the platform's own function before the member is overwritten; calling
        // `platform.startScope` from inside the wrapper would reach the wrapper itself.
        platform.startScope = [this, start = platform.startScope](const QString &folder) {
            const bool ok = start(folder);
            started += ok;
            return ok;
        };
        platform.stopScope = [this, stop = platform.stopScope](const QString &folder) {
            ++stopped;
            stop(folder);
        };
        return platform;
    }
};

struct OutputFolderAccessTest : ::testing::Test
{
    // Must stay declared before `defaults`, whose initializer calls settingsPath() and so needs
    // the temporary folder to exist.
    QTemporaryDir root;
    CountedOperations counted;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(settingsPath());

    QString settingsPath() const { return root.filePath(QStringLiteral("settings/Kelvane.conf")); }
    // Creates the folder as well as naming it. Tests that need a missing path call root.filePath()
    // directly.
    QString folder(const QString &name) const
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    QString fallback() const { return root.filePath(QStringLiteral("Videos/Ombrix")); }

    std::unique_ptr<OutputFolderAccess> make() { return std::make_unique<OutputFolderAccess>(*defaults, fallback(), counted.operations()); }
    // Another run of the program over the same settings file.
    std::unique_ptr<OutputFolderAccess> restart()
    {
        defaults = std::make_unique<UserDefaults>(settingsPath());
        return make();
    }
    // A missing grant, or one that is not a JSON object, comes back as an empty object, so a
    // comparison in a test fails plainly instead of dereferencing nothing.
    QJsonObject storedGrant() const
    {
        const auto document = UserDefaults(settingsPath()).json(grantKey);
        return document ? document->object() : QJsonObject {};
    }
};

} // namespace

TEST_F(OutputFolderAccessTest, FirstStartUsesTheFallbackAndWritesNothing)
{
    const auto access = make();
    EXPECT_EQ(access->directory(), fallback());
    EXPECT_EQ(access->accessError(), QString());
    EXPECT_EQ(access->selectionError(), QString());
    EXPECT_EQ(counted.started, 0);
    // Merely starting must not store the fallback, or it would later look like a choice the user
    // had made.
    EXPECT_FALSE(QFile::exists(settingsPath()));
}

TEST_F(OutputFolderAccessTest, AnOlderPathOnlyChoiceAsksForOneChoose)
{
    // Cleaned up, this path is Videos/Ombrix, the same as fallback(). Paths therefore have to be
    // compared after normalizing, or the user would be asked to choose a folder that is already
    // the default.
    defaults->set(pathKey, root.filePath(QStringLiteral("Videos/./Other/../Ombrix/")));
    EXPECT_EQ(make()->accessError(), QString()) << "the fallback, spelled differently";

    const QString elsewhere = folder(QStringLiteral("Elsewhere"));
    // A path with no grant beside it: the folder is kept as the directory, but the user is asked
    // to choose it once so that a grant can be stored.
    defaults->set(pathKey, elsewhere);
    const auto access = make();
    EXPECT_EQ(access->directory(), elsewhere);
    EXPECT_EQ(access->accessError(), OutputFolderAccess::chooseOnceText);

    // A relative path would put clips wherever the program started.
    defaults->set(pathKey, QStringLiteral("clips"));
    EXPECT_EQ(make()->directory(), fallback());
}

TEST_F(OutputFolderAccessTest, AChosenFolderIsRestoredOnTheNextStart)
{
    const QString chosen = folder(QStringLiteral("My Clips"));
    {
        const auto access = make();
        QSignalSpy directoryChanged(access.get(), &OutputFolderAccess::directoryChanged);
        EXPECT_TRUE(access->select(QUrl::fromLocalFile(chosen)));
        EXPECT_EQ(access->directory(), chosen);
        EXPECT_EQ(directoryChanged.count(), 1);
    }
    // The path is stored twice, inside the grant and under its own key, and the two must agree.
    EXPECT_EQ(storedGrant().value(QStringLiteral("path")).toString(), chosen);
    EXPECT_EQ(UserDefaults(settingsPath()).string(pathKey), chosen);

    // Drops the counts of the first run, so the numbers below belong to the restart alone.
    counted = {};
    const auto access = restart();
    EXPECT_EQ(access->directory(), chosen);
    EXPECT_EQ(access->accessError(), QString());
    EXPECT_EQ(counted.started, 1);
    EXPECT_EQ(counted.stopped, 0) << "the access stays open";
}

TEST_F(OutputFolderAccessTest, ADeletedFolderAsksToReconnectAndKeepsItsPath)
{
    const QString chosen = folder(QStringLiteral("Gone"));
    ASSERT_TRUE(make()->select(QUrl::fromLocalFile(chosen)));
    // Taken before the folder goes, to show that the failed restore rewrites nothing.
    const QJsonObject grant = storedGrant();
    ASSERT_TRUE(QDir(chosen).removeRecursively());

    const auto access = restart();
    EXPECT_EQ(access->directory(), chosen);
    EXPECT_EQ(access->accessError(), OutputFolderAccess::reconnectText);
    EXPECT_EQ(storedGrant(), grant) << "the stored keys stay untouched";
}

TEST_F(OutputFolderAccessTest, AReplacedFolderIsNoticed)
{
    const QString chosen = folder(QStringLiteral("Clips"));
    ASSERT_TRUE(make()->select(QUrl::fromLocalFile(chosen)));
    ASSERT_TRUE(QDir(chosen).removeRecursively());
    // The path is valid again, so checking only that it exists would accept the new folder. The
    // grant has to identify the folder itself.
    folder(QStringLiteral("Clips")); // same name, another folder

    const auto access = restart();
    EXPECT_EQ(access->directory(), chosen);
    EXPECT_EQ(access->accessError(), OutputFolderAccess::reconnectText);
}

TEST_F(OutputFolderAccessTest, ARenamedFolderIsFoundAndRememberedAnew)
{
    const QString chosen = folder(QStringLiteral("Clips"));
    ASSERT_TRUE(make()->select(QUrl::fromLocalFile(chosen)));
    const QString renamed = root.filePath(QStringLiteral("Clips 2024"));
    ASSERT_TRUE(QDir().rename(chosen, renamed));

    const auto access = restart();
    EXPECT_EQ(access->directory(), renamed);
    EXPECT_EQ(access->accessError(), QString());
    // Finding the folder under its new name must update both stored copies of the path, not just
    // the directory held in memory.
    EXPECT_EQ(storedGrant().value(QStringLiteral("path")).toString(), renamed);
    EXPECT_EQ(UserDefaults(settingsPath()).string(pathKey), renamed);
    // The new bookmark resolves without the rename step.
    restart();
    EXPECT_EQ(restart()->directory(), renamed);
}

TEST_F(OutputFolderAccessTest, AFolderThatBecameReadOnlyAsksToReconnect)
{
    const QString chosen = folder(QStringLiteral("Clips"));
    ASSERT_TRUE(make()->select(QUrl::fromLocalFile(chosen)));
    // Made read-only after the choice, because select() refuses a folder that cannot be written
    // to.
    const ReadOnlyPath readOnly(chosen);
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "this file system cannot make a folder read-only";
    counted = {};

    const auto access = restart();
    EXPECT_EQ(access->accessError(), OutputFolderAccess::reconnectText);
    EXPECT_EQ(access->directory(), chosen);
    EXPECT_EQ(counted.started, 1);
    EXPECT_EQ(counted.stopped, 1) << "the access was opened and closed again";
}

TEST_F(OutputFolderAccessTest, UndecodableGrantsAskToReconnect)
{
    const QString elsewhere = folder(QStringLiteral("Elsewhere"));
    // The entries fail at different depths: broken JSON, JSON that is no object, a bookmark that
    // is absent, of the wrong type, not decodable or empty inside, and last a relative path.
    const QString cases[] = {
        QStringLiteral("{\"path\":\"/tmp\""), // truncated
        QStringLiteral("[1,2]"),
        QStringLiteral("{\"path\":\"%1\"}").arg(elsewhere), // no bookmark
        QStringLiteral("{\"path\":\"%1\",\"bookmark\":42}").arg(elsewhere),
        QStringLiteral("{\"path\":\"%1\",\"bookmark\":\"not base64 !!\"}").arg(elsewhere),
        QStringLiteral("{\"path\":\"%1\",\"bookmark\":\"e30=\"}").arg(elsewhere), // "{}": no bookmark inside
        QStringLiteral("{\"path\":\"relative\",\"bookmark\":\"e30=\"}"),
    };
    for (const QString &grant : cases) {
        defaults->set(grantKey, grant);
        const auto access = make();
        EXPECT_EQ(access->accessError(), OutputFolderAccess::reconnectText) << grant.toStdString();
        // Compared as raw text, since storedGrant() would turn both the truncated entry and the
        // array into the same empty object.
        EXPECT_EQ(UserDefaults(settingsPath()).string(grantKey), grant) << "left for the user to replace";
    }
}

TEST_F(OutputFolderAccessTest, SelectingAnUnusableFolderFailsAndChangesNothing)
{
    const QString file = root.filePath(QStringLiteral("not-a-folder.mp4"));
    // The temporary QFile creates an empty file and closes it at the end of the statement, leaving
    // a path that exists but is no folder.
    QFile(file).open(QIODevice::WriteOnly);
    const QString readOnlyFolder = folder(QStringLiteral("ReadOnly"));
    const ReadOnlyPath readOnly(readOnlyFolder);

    const auto access = make();
    QSignalSpy selectionErrorChanged(access.get(), &OutputFolderAccess::selectionErrorChanged);
    std::vector<QUrl> bad {QUrl::fromLocalFile(file), QUrl::fromLocalFile(root.filePath(QStringLiteral("missing"))),
        QUrl(QStringLiteral("https://example.com/clips")), QUrl()};
    if (readOnly.isReadOnly())
        bad.push_back(QUrl::fromLocalFile(readOnlyFolder));
    for (const QUrl &url : bad) {
        counted = {};
        EXPECT_FALSE(access->select(url)) << url.toString().toStdString();
        EXPECT_EQ(access->selectionError(), OutputFolderAccess::selectionFailedText);
        EXPECT_EQ(access->directory(), fallback());
        // Holds both when no access was started and when one was started and then given back.
        EXPECT_EQ(counted.started, counted.stopped) << "no access is left open";
    }
    // Four or five choices fail in a row, but the text changes only at the first, from empty to
    // the failure text, so one signal is right.
    EXPECT_EQ(selectionErrorChanged.count(), 1);
    EXPECT_FALSE(UserDefaults(settingsPath()).contains(grantKey));
}

TEST_F(OutputFolderAccessTest, ASuccessfulChoiceClearsBothTexts)
{
    defaults->set(pathKey, folder(QStringLiteral("Elsewhere")));
    const auto access = make();
    ASSERT_EQ(access->accessError(), OutputFolderAccess::chooseOnceText);
    EXPECT_FALSE(access->select(QUrl::fromLocalFile(root.filePath(QStringLiteral("missing")))));
    EXPECT_EQ(access->accessError(), OutputFolderAccess::chooseOnceText) << "a failed choice leaves it";

    // Created after the failed choice, so the one signal counted below is the clearing of the
    // text.
    QSignalSpy accessErrorChanged(access.get(), &OutputFolderAccess::accessErrorChanged);
    EXPECT_TRUE(access->select(QUrl::fromLocalFile(folder(QStringLiteral("Clips")))));
    EXPECT_EQ(access->accessError(), QString());
    EXPECT_EQ(access->selectionError(), QString());
    EXPECT_EQ(accessErrorChanged.count(), 1);
}

TEST_F(OutputFolderAccessTest, ChoosingTheFolderInUseKeepsOneAccess)
{
    const QString chosen = folder(QStringLiteral("Clips"));
    const auto access = make();
    ASSERT_TRUE(access->select(QUrl::fromLocalFile(chosen)));
    QSignalSpy directoryChanged(access.get(), &OutputFolderAccess::directoryChanged);
    // The trailing slash spells the same folder differently, which must not count as a change of
    // directory.
    EXPECT_TRUE(access->select(QUrl::fromLocalFile(chosen + QStringLiteral("/"))));
    // One start for each select(). With one stop, 2 - 1 leaves a single access open for the folder
    // in use.
    EXPECT_EQ(counted.started, 2);
    EXPECT_EQ(counted.stopped, 1) << "the second access ends at once";
    EXPECT_EQ(directoryChanged.count(), 0);
}

TEST_F(OutputFolderAccessTest, AChoiceTheSettingsFileCannotHoldIsNotRemembered)
{
    const QString first = folder(QStringLiteral("First"));
    const QString second = folder(QStringLiteral("Second"));
    const auto access = make();
    ASSERT_TRUE(access->select(QUrl::fromLocalFile(first)));
    {
        // Both are locked because a settings file can be saved by writing into it, which needs the
        // file, or by replacing it, which needs the folder.
        const ReadOnlyPath settingsFolder(QFileInfo(settingsPath()).path());
        const ReadOnlyPath settingsFile(settingsPath());
        if (!settingsFolder.isReadOnly() || !settingsFile.isReadOnly())
            GTEST_SKIP() << "this file system cannot make a file read-only";
        // `second` is an ordinary writable folder, so only the failed save can be the reason for
        // the refusal.
        EXPECT_FALSE(access->select(QUrl::fromLocalFile(second)));
        EXPECT_EQ(access->selectionError(), OutputFolderAccess::selectionFailedText);
        EXPECT_EQ(access->directory(), first);
    }
    // The refused choice must not surface on the next start either.
    EXPECT_EQ(restart()->directory(), first);
}
