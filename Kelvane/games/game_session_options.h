#pragma once

#include "Kelvane/games/game_session_kind.h"
#include "platform/core/json_record.h"

#include <QString>
#include <QUuid>

#include <vector>

class UserDefaults;

// A remembered mapping from a session window's title to a game name.
// Equal when all fields are equal.
struct GameSessionRule
{
    QUuid id; // random, made with the rule
    GameSessionKind kind = GameSessionKind::geforceNow;
    QString titleKey;
    QString gameName; // trimmed, at most 160 characters

    bool operator==(const GameSessionRule &) const = default;
};

// The switches of session detection and the titles the user taught it.
// Equal when the switches are equal and the rules are equal in order.
struct GameSessionOptions
{
    bool geforceNow = false; // GeForce NOW streaming sessions
    bool whisky = false; // Windows games under Wine
    bool geforceNowAppWindow = false; // with geforceNow: the client's own window and off-screen windows too
    std::vector<GameSessionRule> rules; // oldest first

    // Where the options are stored: JSON {"geforceNow", "whisky",
    // "geforceNowAppWindow", "rules": [{"id", "kind", "titleKey", "gameName"}]}.
    static inline const QString defaultsKey = QStringLiteral("gameSessionDetection.v1");

    // The stored options; all off and no rules when the key is missing or
    // does not decode as a whole. Read once, when the detector is made.
    static GameSessionOptions load(const UserDefaults &defaults);

    // The switch of one kind of session.
    bool isOn(GameSessionKind kind) const { return kind == GameSessionKind::geforceNow ? geforceNow : whisky; }

    bool operator==(const GameSessionOptions &) const = default;
};

// All four keys required.
template<> struct JsonFields<GameSessionRule>
{
    static constexpr std::tuple fields {
        JsonRecord::Field {"id", &GameSessionRule::id},
        JsonRecord::Field {"kind", &GameSessionRule::kind},
        JsonRecord::Field {"titleKey", &GameSessionRule::titleKey},
        JsonRecord::Field {"gameName", &GameSessionRule::gameName},
    };
};

// Missing or null keys read as off and no rules; a wrong type anywhere
// fails the whole value.
template<> struct JsonFields<GameSessionOptions>
{
    static constexpr std::tuple fields {
        JsonRecord::Field {"geforceNow", &GameSessionOptions::geforceNow, JsonRecord::Presence::optional},
        JsonRecord::Field {"whisky", &GameSessionOptions::whisky, JsonRecord::Presence::optional},
        JsonRecord::Field {"geforceNowAppWindow", &GameSessionOptions::geforceNowAppWindow, JsonRecord::Presence::optional},
        JsonRecord::Field {"rules", &GameSessionOptions::rules, JsonRecord::Presence::optional},
    };
};
