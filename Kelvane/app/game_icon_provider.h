#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

// Application icons for Image items: "image://gameicon/<bundle identifier,
// percent-encoded>" gives the icon of the installed application with that
// identifier (SelectedGame::icon), drawn at the requested size (64 px
// square when none is asked for). An id that decodes to an absolute path
// gives the icon of the application file there, wherever it lies
// (SelectedGame::iconOfApplication): identifiers never start with "/".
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

    // The identifier (or path) an id names; empty for an empty or
    // undecodable id.
    static QString bundleIdentifier(const QString &id);
    // The id of the application file at an absolute path.
    static QString idOfApplicationFile(const QString &path);
};
