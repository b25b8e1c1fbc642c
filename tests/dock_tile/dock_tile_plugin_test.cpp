/*
 * Checks what the dock tile helper decides without a bus or a running program: which names may
 * serve as its channel, which channel its autostart entry yields, and which icon name and paths it
 * uses. The first two belong together, as an entry's channel is taken only if it is a valid bus
 * name.
 */
#include "KelvaneDockTile/icon_theme_tile.h"
#include "KelvaneDockTile/kelvane_dock_tile_plugin.h"
#include "platform/applications/desktop_entry.h"
#include "tests/support/build_tree.h"
#include "tests/support/test_files.h"
#include "theme/dock_icon_message.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(KelvaneDockTilePlugin, OnlyAWellKnownBusNameIsAChannel)
{
    struct Case
    {
        QString name;
        bool valid;
    };
    // A valid name has two or more parts joined by dots, none empty or starting with a digit, in
    // ASCII, and at most 255 characters: "a." with 253 more just fits.
    const Case cases[] = {
        {QStringLiteral("com.ombrix.app.dock-theme"), true},
        {QStringLiteral("org.example.theme_2"), true},
        {QStringLiteral("a.b"), true},
        {QStringLiteral("a.") + QString(253, u'b'), true},
        {QStringLiteral("a.") + QString(254, u'b'), false}, // 256 characters
        {QStringLiteral("single"), false},
        {QStringLiteral(":1.42"), false}, // a unique name
        {QStringLiteral("com..ombrix"), false},
        {QStringLiteral(".com.ombrix"), false},
        {QStringLiteral("com.ombrix."), false},
        {QStringLiteral("com.1ombrix"), false},
        {QStringLiteral("com.ombrix app"), false},
        {QStringLiteral("com.ombrix/app"), false},
        {QStringLiteral("com.\u00f6mbrix"), false},
        {QString(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KelvaneDockTilePlugin::isWellKnownBusName(c.name), c.valid) << c.name.toStdString();
}

TEST(KelvaneDockTilePlugin, TheChannelComesFromItsAutostartEntryWhenValid)
{
    QTemporaryDir folder;
    const QString entry = folder.filePath(QStringLiteral("app.kelvane.Kelvane.docktile.desktop"));
    struct Case
    {
        QByteArray text; // empty: no entry at all
        QString channel;
    };
    const QString fallback = DockIconMessage::channel;
    // The key counts only inside [Desktop Entry]; under [Other] it is ignored. "42" falls back
    // because it has a single part.
    const Case cases[] = {
        {{}, fallback},
        {"[Desktop Entry]\nExec=x\n", fallback},
        {"[Desktop Entry]\nExec=x\nX-KelvaneDockTileChannel=org.example.theme\n", QStringLiteral("org.example.theme")},
        {"[Desktop Entry]\nExec=x\nX-KelvaneDockTileChannel=42\n", fallback},
        {"[Desktop Entry]\nExec=x\nX-KelvaneDockTileChannel=\n", fallback},
        {"[Desktop Entry]\nExec=x\nX-KelvaneDockTileChannel=not a name\n", fallback},
        {"[Desktop Entry]\nExec=x\n[Other]\nX-KelvaneDockTileChannel=org.example.theme\n", fallback},
        {"not a desktop entry\n", fallback},
    };
    for (const Case &c : cases) {
        // Removes the previous case's file, so a case with empty text really meets a missing
        // entry.
        QFile::remove(entry);
        if (!c.text.isEmpty()) {
            ASSERT_TRUE(writeTestFile(entry, c.text));
        }
        EXPECT_EQ(KelvaneDockTilePlugin::channelFrom(entry), c.channel) << c.text.constData();
    }
}

TEST(IconThemeTile, TheIconNameIsTheOneTheDesktopEntryShows)
{
    // Read from the source tree, so renaming the icon in only one of the two places fails here.
    const auto entry = DesktopEntry::read(BuildTree::source(QStringLiteral("Kelvane/app/desktop/app.kelvane.Kelvane.desktop")));
    ASSERT_TRUE(entry.has_value());
    const IconThemeTile tile = IconThemeTile::forUser();
    EXPECT_EQ(entry->icon(), tile.iconName());
    // The start of the path depends on the user running the test, so only its end is compared.
    EXPECT_TRUE(tile.themeFolder().endsWith(QStringLiteral("/icons/hicolor")));
    EXPECT_EQ(tile.filePath(64), tile.themeFolder() + QStringLiteral("/64x64/apps/app.kelvane.Kelvane.png"));
}
