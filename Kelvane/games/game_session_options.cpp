/*
 * Turns stored JSON into session options, using default-constructed ones when there is no object
 * or the record fails to decode.
 */
#include "Kelvane/games/game_session_options.h"

#include "platform/core/user_defaults.h"

GameSessionOptions GameSessionOptions::load(const UserDefaults &defaults)
{
    const auto document = defaults.json(defaultsKey);
    if (!document || !document->isObject())
        return {};
    return JsonRecord::fromJson<GameSessionOptions>(document->object()).value_or(GameSessionOptions {});
}
