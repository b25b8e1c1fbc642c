#pragma once

#include "theme/product_icon.h"

#include <QString>

#include <vector>

// Where the helper draws: the application's icon in the user's icon theme,
// one PNG per pixel size at <theme>/<N>x<N>/apps/<icon name>.png, the name
// the application's desktop entry gives as Icon=. Launchers and taskbars
// that look the icon up show these instead of the installed plain one.
// Only these files are ever written or removed; anything else at their
// place (a link, a folder) is left alone. Main thread.
class IconThemeTile final
{
public:
    IconThemeTile(QString themeFolder, QString iconName);

    // $XDG_DATA_HOME/icons/hicolor, under the application's identifier.
    static IconThemeTile forUser();

    // The renderer's application sizes an icon theme holds, smallest first.
    static std::vector<int> pixelSizes();

    const QString &themeFolder() const { return m_themeFolder; }
    const QString &iconName() const { return m_iconName; }
    QString filePath(int pixels) const;

    // Writes every size the image has, each file replaced atomically, then
    // touches the theme folder so icon caches look again. False when any
    // file could not be written.
    bool display(const ProductIconImage &image) const;
    // Removes our PNG files. False when one that is there stays.
    bool clear() const;

private:
    void touchThemeFolder() const;

    QString m_themeFolder;
    QString m_iconName;
};
