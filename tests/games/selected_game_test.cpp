#include "Kelvane/games/selected_game.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(decodeList(R"([{"bundleIdentifier":"a","name":"A","icon":"ignored"}])"),
        (std::vector<SelectedGame> {{QStringLiteral("a"), QStringLiteral("A")}}));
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
    EXPECT_NE(qHash(a), qHash(b));
}
