#pragma once

#include "platform/core/json_record.h"

#include <QHashFunctions>
#include <QIcon>
#include <QObject>
#include <QString>

#include <optional>

// An application the user wants treated as a game. On Linux the identifier
// is the application's desktop-entry id ("org.example.Game", without
// ".desktop"), kept exactly as the system reports it.
struct SelectedGame
{
    Q_GADGET
    Q_PROPERTY(QString bundleIdentifier MEMBER bundleIdentifier)
    Q_PROPERTY(QString name MEMBER name)

public:
    QString bundleIdentifier;
    QString name;

    // Identity in lists; equality takes both fields.
    const QString &id() const { return bundleIdentifier; }

    // A record for an application bundle the user picked (a desktop entry
    // or a Steam app manifest): its identifier and its name for the user's
    // language, else the file's name. None for a file that is no bundle.
    static std::optional<SelectedGame> fromApplication(const QString &path);

    // Whether this computer knows an application with the identifier.
    // Asked afresh on every call; nothing is cached.
    bool isInstalled() const;
    // The installed application's icon: its desktop entry's icon (a theme
    // name or a file), a Steam game's icon, else a generic program icon;
    // none when the application is not installed.
    std::optional<QIcon> icon() const;
    // The icon a desktop entry's Icon value names (a theme name or a file),
    // else a generic program icon.
    static QIcon iconNamed(const QString &value);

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
