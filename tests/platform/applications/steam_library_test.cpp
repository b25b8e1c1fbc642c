/*
 * Runs the key-value parser and the Steam lookups on text and folders that the tests make
 * themselves, so no Steam installation is needed. The parser tests pass bytes straight from
 * memory, while the manifest and library tests first write files below a temporary folder and then
 * hand over a file path or a home directory. Results are compared field by field or as whole
 * lists, and broken input by its error code. The temporary folders are local to their tests, so
 * the tests share no state and can run in any order.
 */
#include "platform/applications/key_values.h"
#include "platform/applications/steam_library.h"

#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The install folder is derived from the ID ("620" gives "Dir 620") so that it differs from the
// name and a mix-up of the two shows. The arguments go in unescaped, so a quote or backslash in
// one would change the structure of the text.
QByteArray manifest(const QByteArray &appID, const QByteArray &name)
{
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appID + "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" + name
        + "\"\n\t\"installdir\"\t\t\"Dir " + appID + "\"\n\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n";
}

} // namespace

TEST(KeyValues, ParsesSteamsTextFormat)
{
    const auto entries = KeyValues::parse("// written by Steam\n"
                                          "\"AppState\"\n{\n"
                                          "\t\"appid\"\t\"620\"\n"
                                          "\t\"NAME\"\t\"Portal \\\"2\\\"\\\\\"\n"
                                          "\tunquoted value\n"
                                          "\t\"win\"\t\"1\" [$WIN32]\n"
                                          "\t\"Nested\" { \"a\" \"b\" }\n"
                                          "}\n");
    ASSERT_TRUE(entries.has_value());
    // The leading comment adds no entry. This has to stop the test on failure, since front() needs
    // an element.
    ASSERT_EQ(entries->size(), 1u);
    const KeyValues &state = entries->front();
    EXPECT_TRUE(state.isGroup);
    EXPECT_EQ(state.text(QStringLiteral("appid")), QStringLiteral("620"));
    EXPECT_EQ(state.text(QStringLiteral("name")), QStringLiteral("Portal \"2\"\\")) << "keys compare without letter case";
    EXPECT_EQ(state.text(QStringLiteral("unquoted")), QStringLiteral("value"));
    EXPECT_EQ(state.text(QStringLiteral("win")), QStringLiteral("1"));
    ASSERT_NE(state.find(QStringLiteral("nested")), nullptr);
    EXPECT_EQ(state.find(QStringLiteral("nested"))->text(QStringLiteral("a")), QStringLiteral("b"));
    EXPECT_TRUE(state.text(QStringLiteral("nested")).isEmpty()) << "a group has no text";
}

TEST(KeyValues, RefusesBrokenAndHostileText)
{
    // Both loops run depthLimit + 2 times, so a limit of 3 would give 5 nested groups. The braces
    // balance, which leaves depth as the reason for refusal rather than an unclosed group.
    QByteArray deep;
    for (int level = 0; level <= KeyValues::depthLimit + 1; ++level)
        deep += "\"k\" { ";
    for (int level = 0; level <= KeyValues::depthLimit + 1; ++level)
        deep += "} ";
    struct Case
    {
        const char *what;
        QByteArray text;
        KeyValues::Error error;
    };
    // The NUL case passes its length, 8 bytes, because a QByteArray made from a plain literal
    // would end at the NUL and lose the closing quote. The size case is one byte over the limit.
    const Case cases[] = {
        {"an unclosed group", "\"AppState\" { \"appid\" \"1\"", KeyValues::Error::malformed},
        {"a stray brace", "\"AppState\" { } }", KeyValues::Error::malformed},
        {"an unterminated string", "\"AppState\" { \"appid\" \"1 }", KeyValues::Error::malformed},
        {"a key without value", "\"AppState\"", KeyValues::Error::malformed},
        {"NUL bytes", QByteArray("\"a\" \"b\0\"", 8), KeyValues::Error::malformed},
        {"invalid UTF-8", "\"a\" \"\xff\"", KeyValues::Error::malformed},
        {"nesting without end", deep, KeyValues::Error::tooDeep},
        {"more than 1 MiB", QByteArray(KeyValues::sizeLimit + 1, ' '), KeyValues::Error::tooLarge},
    };
    for (const auto &c : cases) {
        const auto entries = KeyValues::parse(c.text);
        ASSERT_FALSE(entries.has_value()) << c.what;
        EXPECT_EQ(entries.error(), c.error) << c.what;
    }
}

TEST(SteamLibrary, AppIDsAndBundleIdentifiers)
{
    EXPECT_EQ(SteamLibrary::bundleIdentifier(QStringLiteral("620")), QStringLiteral("com.valvesoftware.steam.app.620"));
    EXPECT_EQ(SteamLibrary::appID(QStringLiteral("com.valvesoftware.steam.app.620")), QStringLiteral("620"));
    // The number must be present, nonzero and all digits, and the prefix must match in letter
    // case, unlike the keys of KeyValues.
    for (const char *notSteam : {"com.valvesoftware.steam", "com.valvesoftware.steam.app.", "com.valvesoftware.steam.app.0",
             "com.valvesoftware.steam.app.62x", "COM.VALVESOFTWARE.STEAM.APP.620", "org.example.Game"}) {
        EXPECT_FALSE(SteamLibrary::appID(QString::fromLatin1(notSteam)).has_value()) << notSteam;
    }
    EXPECT_TRUE(SteamLibrary::isManifestFileName(QStringLiteral("appmanifest_620.acf")));
    for (const char *name : {"appmanifest_.acf", "appmanifest_620.acf.bak", "appmanifest_x.acf", "libraryfolders.vdf"})
        EXPECT_FALSE(SteamLibrary::isManifestFileName(QString::fromLatin1(name))) << name;
}

TEST(SteamLibrary, ReadsManifestsAndRefusesMalformedOnes)
{
    QTemporaryDir folder;
    // The steps below reuse this path, so each relies on writeTestFile replacing the earlier text.
    const QString path = folder.filePath(QStringLiteral("appmanifest_620.acf"));
    writeTestFile(path, manifest("620", "Portal 2"));
    const auto portal = SteamAppManifest::read(path);
    ASSERT_TRUE(portal.has_value());
    EXPECT_EQ(*portal, (SteamAppManifest {QStringLiteral("620"), QStringLiteral("Portal 2"), QStringLiteral("Dir 620")}));

    writeTestFile(path, "\"AppState\" { \"appid\" \"620\" \"installdir\" \"Portal 2\" }");
    EXPECT_EQ(SteamAppManifest::read(path)->name, QStringLiteral("Portal 2")) << "without a name, the install folder";
    writeTestFile(path, "\"AppState\" { \"appid\" \"620\" }");
    // With neither name nor install folder, the file name without its extension is the last
    // resort.
    EXPECT_EQ(SteamAppManifest::read(path)->name, QStringLiteral("appmanifest_620"));

    for (const QByteArray &bad : {QByteArray("\"AppState\" { \"name\" \"No id\" }"), QByteArray("\"AppState\" { \"appid\" \"abc\" }"),
             QByteArray("\"AppState\" { \"appid\" \"0\" }"), QByteArray("\"Other\" { \"appid\" \"620\" }"),
             QByteArray("\"AppState\" \"620\""), QByteArray("\"AppState\" { \"appid\" { } }"), QByteArray("{{{{"), QByteArray()}) {
        writeTestFile(path, bad);
        EXPECT_EQ(SteamAppManifest::read(path).error(), SteamAppManifest::Error::malformed) << bad.constData();
    }
    // A missing file is told apart from an empty one, which counts as malformed above.
    EXPECT_EQ(SteamAppManifest::read(folder.filePath(QStringLiteral("appmanifest_1.acf"))).error(), SteamAppManifest::Error::unreadable);
}

TEST(SteamLibrary, FindsTheInstallationsAndTheirListedLibraries)
{
    QTemporaryDir home;
    const QString steam = home.path() + QStringLiteral("/.local/share/Steam");
    const QString second = home.path() + QStringLiteral("/games/SteamLibrary");
    writeTestFile(steam + QStringLiteral("/steamapps/appmanifest_620.acf"), manifest("620", "Portal 2"));
    writeTestFile(second + QStringLiteral("/steamapps/appmanifest_570.acf"), manifest("570", "Dota 2"));
    // Entry "0" repeats the installation itself and must not be listed twice. The relative path in
    // "2" is skipped without losing the other entries.
    writeTestFile(steam + QStringLiteral("/steamapps/libraryfolders.vdf"),
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.toUtf8() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\""
            + second.toUtf8() + "\"\n\t}\n\t\"2\"\n\t{\n\t\t\"path\"\t\t\"relative/not/allowed\"\n\t}\n}\n");
    // The usual link to the installation counts once.
    QDir().mkpath(home.path() + QStringLiteral("/.steam"));
    QFile::link(steam, home.path() + QStringLiteral("/.steam/steam"));

    // Expected paths are canonical because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(SteamLibrary::installations(home.path()), QStringList {QFileInfo(steam).canonicalFilePath()});
    EXPECT_EQ(SteamLibrary::libraries(home.path()),
        (QStringList {QFileInfo(steam + QStringLiteral("/steamapps")).canonicalFilePath(),
            QFileInfo(second + QStringLiteral("/steamapps")).canonicalFilePath()}));
    // Only the second library holds 570, so the search has to go past the first.
    EXPECT_EQ(SteamLibrary::findManifest(QStringLiteral("570"), home.path()),
        QFileInfo(second + QStringLiteral("/steamapps")).canonicalFilePath() + QStringLiteral("/appmanifest_570.acf"));
    EXPECT_FALSE(SteamLibrary::findManifest(QStringLiteral("440"), home.path()).has_value());
    EXPECT_FALSE(SteamLibrary::findManifest(QStringLiteral("../../x"), home.path()).has_value());

    QTemporaryDir empty;
    EXPECT_TRUE(SteamLibrary::libraries(empty.path()).isEmpty());
}
