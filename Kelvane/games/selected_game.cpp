#include "Kelvane/games/selected_game.h"

size_t qHash(const SelectedGame &game, size_t seed)
{
    return qHashMulti(seed, game.bundleIdentifier, game.name);
}
