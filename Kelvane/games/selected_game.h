#pragma once

#include "Kelvane/app/json_record.h"

#include <QHashFunctions>
#include <QString>

// An application the user wants treated as a game. On Linux the identifier
// is the application's desktop-entry id ("org.example.Game", without
// ".desktop"), kept exactly as the system reports it.
struct SelectedGame
{
    QString bundleIdentifier;
    QString name;

    // Identity in lists; equality takes both fields.
    const QString &id() const { return bundleIdentifier; }

    bool operator==(const SelectedGame &) const = default;
};

size_t qHash(const SelectedGame &game, size_t seed = 0);

// Both keys required, both strings; other keys are ignored.
template<> struct JsonFields<SelectedGame>
{
    static constexpr std::tuple fields {
        JsonRecord::Field {"bundleIdentifier", &SelectedGame::bundleIdentifier},
        JsonRecord::Field {"name", &SelectedGame::name},
    };
};
