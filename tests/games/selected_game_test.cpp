/*
 * Checks how a selected game is stored as JSON, compared, read from a file and looked up again as
 * an installed application. The JSON tests go through JsonRecord in both directions; the last test
 * builds a private home with desktop entries and a Steam manifest, then points the environment at
 * it so that lookups see those files.
 */
#include "Kelvane/games/selected_game.h"

#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Text that does not parse to a JSON array reaches fromJson as an empty array, so each case has to
// be a well-formed array to test the record itself.
std::optional<std::vector<SelectedGame>> decodeList(const char *json)
{
    return JsonRecord::fromJson<std::vector<SelectedGame>>(QJsonDocument::fromJson(json).array());
}

} // namespace

TEST(SelectedGame, ListRoundTripKeepsOrderAndCase)
{
    const std::vector<SelectedGame> games {
        {QStringLiteral("com.valvesoftware.Steam"), QStringLiteral("Steam")},
        {QStringLiteral("steam_app_1091500"), QStringLiteral("Cyberpunk 2077 \u00e9dition")},
    };
    const QJsonValue json = JsonRecord::toJson(games);
    ASSERT_TRUE(json.isArray());
    EXPECT_EQ(json.toArray().at(0).toObject(),
        (QJsonObject {{QStringLiteral("bundleIdentifier"), QStringLiteral("com.valvesoftware.Steam")},
            {QStringLiteral("name"), QStringLiteral("Steam")}}));
    EXPECT_EQ(JsonRecord::fromJson<std::vector<SelectedGame>>(json), games);
}

TEST(SelectedGame, OneBadRecordRejectsTheWholeList)
{
    // An unknown key is ignored; the cases below each break a required field or the record's
    // shape.
    EXPECT_EQ(decodeList(R"([{"bundleIdentifier":"a","name":"A","icon":"ignored"}])"),
        (std::vector<SelectedGame> {{QStringLiteral("a"), QStringLiteral("A")}}));
    // The first case starts with a valid record, which shows that nothing before the bad one is
    // kept.
    const char *cases[] = {
        R"([{"bundleIdentifier":"a","name":"A"},{"bundleIdentifier":"b"}])",
        R"([{"name":"A"}])",
        R"([{"bundleIdentifier":"a","name":5}])",
        R"([{"bundleIdentifier":null,"name":"A"}])",
        R"([["a","A"]])",
    };
    for (const char *json : cases)
        EXPECT_EQ(decodeList(json), std::nullopt) << json;
    EXPECT_EQ(JsonRecord::fromJson<std::vector<SelectedGame>>(QJsonObject {}), std::nullopt);
}

TEST(SelectedGame, SameIdentityIsNotSameValue)
{
    const SelectedGame a {QStringLiteral("org.example.Game"), QStringLiteral("Game")};
    const SelectedGame b {QStringLiteral("org.example.Game"), QStringLiteral("Game (Beta)")};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    // id() ignores the name while equality and hash include it, so a hash set keeps both values.
    EXPECT_NE(qHash(a), qHash(b));
}

TEST(SelectedGame, FromAnApplicationBundleAndWhetherItIsInstalled)
{
    QTemporaryDir home;
    // Set before any file is looked up. Both data variables point into the temporary folder, so
    // games installed on the machine cannot match.
    const ScopedEnvironment environment {{"HOME", home.path().toUtf8()}, {"XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8()},
        {"XDG_DATA_DIRS", home.filePath(QStringLiteral("system")).toUtf8()}};
    const auto write = [&](const QString &relative, const QByteArray &content) {
        const QString path = home.filePath(relative);
        writeTestFile(path, content);
        return path;
    };
    // Writing an empty file first creates the icons folder, which QImage::save would not do.
    const QString iconFile = write(QStringLiteral("icons/tower.png"), QByteArray());
    {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        image.save(iconFile);
    }
    const QString tower = write(QStringLiteral("data/applications/org.example.Tower.desktop"),
        "[Desktop Entry]\nType=Application\nName=Tower\nIcon=" + iconFile.toUtf8() + "\n");
    // This lies outside the data folders: fromApplication works from the path it is given and
    // needs no search.
    const QString unnamed = write(QStringLiteral("elsewhere/org.example.Unnamed.desktop"), "[Desktop Entry]\nType=Application\nName=\n");
    const QString portal = write(
        QStringLiteral(".local/share/Steam/steamapps/appmanifest_620.acf"), "\"AppState\" { \"appid\" \"620\" \"name\" \"Portal 2\" }");
    // The content is a valid desktop entry, so the refusal below comes from the file's name.
    const QString notABundle = write(QStringLiteral("notes.txt"), "[Desktop Entry]\nType=Application\nName=Notes\n");

    EXPECT_EQ(SelectedGame::fromApplication(tower), (SelectedGame {QStringLiteral("org.example.Tower"), QStringLiteral("Tower")}));
    EXPECT_EQ(SelectedGame::fromApplication(unnamed), (SelectedGame {QStringLiteral("org.example.Unnamed"), QString()}))
        << "a present empty name is used unchanged";
    EXPECT_EQ(SelectedGame::fromApplication(portal),
        (SelectedGame {QStringLiteral("com.valvesoftware.steam.app.620"), QStringLiteral("Portal 2")}));
    EXPECT_FALSE(SelectedGame::fromApplication(notABundle).has_value());
    EXPECT_FALSE(SelectedGame::fromApplication(home.filePath(QStringLiteral("missing.desktop"))).has_value());

    // The name differs from the entry's, so the match rests on the identifier.
    const SelectedGame installed {QStringLiteral("org.example.Tower"), QStringLiteral("Any name")};
    EXPECT_TRUE(installed.isInstalled());
    ASSERT_TRUE(installed.icon().has_value());
    EXPECT_FALSE(installed.icon()->isNull());
    // Red shows that the pixmap came from the file named by Icon and not from a fallback.
    EXPECT_EQ(installed.icon()->pixmap(16, 16).toImage().pixelColor(4, 4), QColor(Qt::red));
    // Found below HOME/.local/share although XDG_DATA_HOME points elsewhere.
    EXPECT_TRUE((SelectedGame {QStringLiteral("com.valvesoftware.steam.app.620"), QStringLiteral("Portal 2")}).isInstalled());

    const SelectedGame gone {QStringLiteral("org.example.Gone"), QStringLiteral("Gone")};
    EXPECT_FALSE(gone.isInstalled());
    EXPECT_FALSE(gone.icon().has_value());
    EXPECT_FALSE((SelectedGame {QStringLiteral("ORG.EXAMPLE.TOWER"), QStringLiteral("Tower")}).isInstalled())
        << "identifiers match exactly";

    // Asked afresh every time: an uninstalled game says so at once.
    QFile::remove(tower);
    EXPECT_FALSE(installed.isInstalled());
}
