#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QUrl>

// Application icons for Image items: "image://gameicon/<bundle identifier,
// percent-encoded>" gives the icon of the installed application with that
// identifier (SelectedGame::icon); "image://gameicon/named/<Icon value,
// percent-encoded>" the icon a desktop entry's Icon value names, as read
// with the entry (SelectedGame::iconNamed). Drawn at the requested size (64
// px square when none is asked for).
//
// An identifier no installed application has loads as a transparent
// picture, so a row whose application went away meanwhile shows nothing
// and the log stays quiet.
//
// The icon theme is not safe off the main thread, so the provider answers
// synchronously: Image items that use it must not be asynchronous.
class GameIconProvider final : public QQuickImageProvider
{
public:
    static constexpr const char *name = "gameicon";
    static constexpr int defaultSize = 64;

    GameIconProvider();
    ~GameIconProvider() override;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The identifier an id names; empty for an empty or undecodable id.
    static QString bundleIdentifier(const QString &id);
    // The image URL of the icon an Icon value names.
    static QUrl namedIcon(const QString &value);
};
