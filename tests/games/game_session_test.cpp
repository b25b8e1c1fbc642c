/*
 * Pins down the rules for a single window and for the saved settings: which process counts as a
 * session, how a window is keyed, titled, judged eligible and turned into a capture target, and
 * how the options are written and read back. Most tests are tables whose rows carry an input and
 * the expected result, with a label or the input itself printed on failure. Two helpers supply an
 * eligible stream and an eligible Wine window, which the cases then alter. The settings test runs
 * against a temporary file, so nothing outside it is touched.
 */
#include "Kelvane/games/game_session_kind.h"
#include "Kelvane/games/game_session_options.h"
#include "Kelvane/games/game_session_window.h"
#include "platform/core/user_defaults.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = GameSessionKind;

// Window 97 of process 812; the two numbers differ so that a mix-up of window ID and pid shows in
// the key and the capture target.
GameSessionWindow streamWindow(const QString &title, const QString &bundleID = QStringLiteral("com.nvidia.gfnpc.streamer"))
{
    return GameSessionWindow {Kind::geforceNow, 97, 812, bundleID, title, 1280, 720, 0, true, false};
}

// The bundle ID is empty, which is acceptable for a Wine window but not for a stream, whose bundle
// ID is checked for eligibility.
GameSessionWindow wineWindow(const QString &title)
{
    return GameSessionWindow {Kind::whisky, 97, 812, QString(), title, 1280, 720, 0, true, false};
}

} // namespace

TEST(GameSessionKind, IdentifiesStreamingAndWineProcesses)
{
    struct Case
    {
        const char *bundleID, *owner, *path;
        bool allowApp;
        std::optional<Kind> kind;
    };
    // Bundle IDs match in any letter case, and the client's own ID needs allowApp. A Wine sign
    // alone is not enough: neither the owner "WINE helper" nor a loader in /opt/elsewhere
    // qualifies, whereas a loader under a known launcher's folder does. Some bundle IDs rule a
    // process out first: com.pelmor.whisky gives nullopt even with /usr/lib/wine/wine64, a path
    // that is accepted for notepad.exe.
    const Case cases[] = {
        {"COM.NVIDIA.GFNPC.Streamer", "", "", false, Kind::geforceNow}, {"com.nvidia.gfnpc.streamer", "", "", true, Kind::geforceNow},
        {"com.nvidia.gfnpc.mall", "", "", true, Kind::geforceNow}, {"com.nvidia.gfnpc.mall", "", "", false, std::nullopt},
        {"com.pelmor.whisky", "Wine", "/x/whisky/wine64", false, std::nullopt},
        {"com.quantelwrixby.whisky", "", "/whisky/wine64", false, std::nullopt}, {"org.example.Game.wineskin", "", "", false, Kind::whisky},
        {"", "Game", "/users/u/library/whisky/bottles/wine64-preloader", false, Kind::whisky},
        {"", "Game", "/opt/elsewhere/wine64-preloader", false, std::nullopt}, {"", "WINE helper", "/usr/bin/thing", false, std::nullopt},
        {"", "wine", "/opt/x/wineskin/bin/tool", false, Kind::whisky},
        // Linux launchers' Wine builds.
        {"", "Game.exe", "/home/u/.local/share/lutris/runners/wine/wine-ge-8/bin/wine64-preloader", false, Kind::whisky},
        {"", "", "/home/u/.config/heroic/tools/wine/Wine-GE/bin/wine64", false, Kind::whisky},
        {"", "", "/home/u/.local/share/bottles/runners/soda-7/bin/wine64-preloader", false, Kind::whisky},
        {"com.valvesoftware.steam.app.570", "", "/home/u/.steam/root/compatibilitytools.d/GE-Proton9/files/bin/wine64-preloader", false,
            Kind::whisky},
        // The distribution's Wine, whatever the process says of itself.
        {"", "notepad.exe", "/usr/lib/wine/wine64", false, Kind::whisky},
        {"", "", "/usr/lib/x86_64-linux-gnu/wine/wine64-preloader", false, Kind::whisky},
        {"wine-Programs-Hades", "Hades", "/opt/wine-stable/bin/wine", false, Kind::whisky},
        {"com.pelmor.whisky", "", "/usr/lib/wine/wine64", false, std::nullopt},
        {"", "wineserver", "/usr/lib/wine/wineserver64", false, std::nullopt}, {"", "", "/usr/lib/winemaker", false, std::nullopt},
        {"", "Game.exe", "/home/u/wine64", false, std::nullopt},
        // Valve's Proton: its games are Steam games, found through Steam's manifests.
        {"com.valvesoftware.steam.app.1091500", "Cyberpunk 2077",
            "/home/u/.local/share/Steam/steamapps/common/Proton 8.0/dist/bin/wine64-preloader", false, std::nullopt},
        {"", "", "/home/u/.local/share/lutris/runners/dosbox/bin/dosbox", false, std::nullopt}, // no sign of Wine
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed
    // fields tell which row it was.
    for (const auto &c : cases) {
        EXPECT_EQ(GameSessionKindRules::identify(
                      QString::fromUtf8(c.bundleID), QString::fromUtf8(c.owner), QString::fromUtf8(c.path), c.allowApp),
            c.kind)
            << c.bundleID << " / " << c.owner << " / " << c.path;
    }
    // These texts are also the stored form of a rule's kind, so renaming one would make saved
    // options with such rules unreadable.
    EXPECT_EQ(EnumText::toString(Kind::geforceNow), QStringLiteral("geforceNow"));
    EXPECT_EQ(EnumText::fromString<Kind>(QStringLiteral("whisky")), Kind::whisky);
}

TEST(GameSessionWindow, IdentityKeyAndDisplayTitle)
{
    // The key is built as kind, pid, window ID, so the 812 comes before the 97.
    EXPECT_EQ(wineWindow(QStringLiteral("x")).id(), QStringLiteral("whisky-812-97"));
    // Runs of spaces, tabs and line breaks become one space, the ends are trimmed and the letters
    // lowered, so a title that differs only in those ways gives the same key.
    EXPECT_EQ(wineWindow(QStringLiteral("  The\tWitcher   3:\nWILD  Hunt ")).titleKey(), QStringLiteral("the witcher 3: wild hunt"));
    EXPECT_EQ(wineWindow(QStringLiteral(" \t\n ")).titleKey(), QString());

    struct Case
    {
        const char *title;
        std::optional<QString> meaningful;
    };
    // The brand is removed from either end, in any letter case, along with a hyphen, a bar or a
    // dash; the byte escapes are UTF-8 for the em dash and en dash. If nothing remains, or just a
    // generic name such as Game or wine64-preloader, the result is nullopt. Markup stays as
    // literal text, so escaping it is up to whoever displays the title.
    const Case cases[] = {
        {"Cyberpunk 2077 - GeForce NOW", QStringLiteral("Cyberpunk 2077")},
        {"  Fortnite \xE2\x80\x94 NVIDIA GeForce NOW  ", QStringLiteral("Fortnite")},
        {"GeForce NOW | Destiny 2", QStringLiteral("Destiny 2")},
        {"geforce now \xE2\x80\x93 Hades", QStringLiteral("Hades")},
        {"GeForce NOW", std::nullopt},
        {"NVIDIA GeForce NOW", std::nullopt},
        {"   ", std::nullopt},
        {"wine64-preloader", std::nullopt},
        {"Game", std::nullopt},
        {"<b>Bold</b> & Co", QStringLiteral("<b>Bold</b> & Co")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(streamWindow(QString::fromUtf8(c.title)).meaningfulTitle(), c.meaningful) << c.title;

    // Plain letters take one unit each, so 200 of them are cut to exactly 160.
    const QString longTitle = QString(200, u'x');
    EXPECT_EQ(streamWindow(longTitle).meaningfulTitle()->size(), 160);
    // Cut at whole characters: 159 letters and an accented one that is two code points.
    const QString accented = QString(159, u'a') + QStringLiteral("e\u0301") + QStringLiteral("zzz");
    // The result is 161 units long, since the limit counts the letter and its accent as one
    // character: 159 + 1 = 160. A cut at 160 units would strip the accent from the e.
    EXPECT_EQ(*streamWindow(accented).meaningfulTitle(), QString(159, u'a') + QStringLiteral("e\u0301"));
}

TEST(GameSessionWindow, Eligibility)
{
    struct Case
    {
        const char *what;
        GameSessionWindow window;
        bool eligible;
    };
    // The three helpers take the window by value and return the changed copy, so a row can alter a
    // fresh window in place within the table.
    auto sized = [](GameSessionWindow w, double width, double height) {
        w.width = width;
        w.height = height;
        return w;
    };
    // Sets both fields together, because being off screen is acceptable only when the flag allows
    // it.
    auto offscreen = [](GameSessionWindow w, bool allowApp) {
        w.isOnScreen = false;
        w.allowsGeForceAppWindow = allowApp;
        return w;
    };
    auto layered = [](GameSessionWindow w) {
        w.layer = 3;
        return w;
    };
    // The minimum size is inclusive: 320 by 200 passes, while 319 wide or 199 high fails even with
    // the other side ample. Titles work as an exclusion list, compared after whitespace is tidied,
    // so "  Settings " and "Registry   Editor" are caught. A missing or brand-only title does not
    // exclude a window, and a geforceNow kind does not help if the bundle ID is not a streamer's.
    const Case cases[] = {
        {"a titled stream", streamWindow(QStringLiteral("Hades - GeForce NOW")), true},
        {"an untitled stream", streamWindow(QString()), true},
        {"a stream titled with the brand", streamWindow(QStringLiteral("NVIDIA GeForce NOW")), true},
        {"319 wide", sized(streamWindow(QStringLiteral("Hades")), 319, 720), false},
        {"199 high", sized(streamWindow(QStringLiteral("Hades")), 1280, 199), false},
        {"320 by 200", sized(streamWindow(QStringLiteral("Hades")), 320, 200), true},
        {"another layer", layered(streamWindow(QStringLiteral("Hades"))), false},
        {"off screen", offscreen(streamWindow(QStringLiteral("Hades")), false), false},
        {"the client's own window off screen",
            offscreen(streamWindow(QStringLiteral("Anything"), QStringLiteral("com.nvidia.gfnpc.mall")), true), true},
        {"a stream of a process that is no streamer", streamWindow(QStringLiteral("Hades"), QStringLiteral("org.example")), false},
        {"a settings screen", streamWindow(QStringLiteral("  Settings ")), false},
        {"Wine's configuration", wineWindow(QStringLiteral("Wine Configuration")), false},
        {"the registry editor", wineWindow(QStringLiteral("Registry   Editor")), false},
        {"a Steam page", wineWindow(QStringLiteral("Steam - News")), false},
        {"a launcher", wineWindow(QStringLiteral("Epic Games Launcher")), false},
        {"a Linux launcher", wineWindow(QStringLiteral("Lutris")), false},
        {"a Wine game", wineWindow(QStringLiteral("Hades")), true},
        {"an untitled Wine window", wineWindow(QString()), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.window.isEligible(), c.eligible) << c.what;
}

TEST(GameSessionWindow, CaptureTargets)
{
    const GameSessionWindow wine = wineWindow(QStringLiteral("Hades"));
    // The target's name is a fixed label for the type of session, not the window's title, so Hades
    // does not appear in it. The last argument is the off-screen permission.
    EXPECT_EQ(wine.captureTarget(), CaptureTarget::window(97, 812, QString(), QStringLiteral("Wine / Proton game"), false));
    EXPECT_FALSE(wine.allowsOffscreenCapture());

    GameSessionWindow client = streamWindow(QStringLiteral("x"), QStringLiteral("com.nvidia.gfnpc.mall"));
    client.allowsGeForceAppWindow = true;
    EXPECT_TRUE(client.allowsOffscreenCapture());
    EXPECT_EQ(client.captureTarget(),
        CaptureTarget::window(97, 812, QStringLiteral("com.nvidia.gfnpc.mall"), QStringLiteral("GeForce NOW window"), true));

    GameSessionWindow stream = streamWindow(QStringLiteral("Hades"));
    EXPECT_EQ(stream.captureTarget(),
        CaptureTarget::window(97, 812, QStringLiteral("com.nvidia.gfnpc.streamer"), QStringLiteral("GeForce NOW session"), false));
    // The flag changes the off-screen permission but not the label: the name follows the bundle
    // ID, so a streamer's window stays a session even with the flag set.
    stream.allowsGeForceAppWindow = true;
    EXPECT_TRUE(stream.allowsOffscreenCapture());
    EXPECT_EQ(std::get<CaptureTarget::Window>(stream.captureTarget().value).name, QStringLiteral("GeForce NOW session"));
}

TEST(GameSessionOptions, StoredFormAndTolerantReading)
{
    // Declared before the settings object and therefore destroyed after it, so the folder is
    // removed once nothing uses the file.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("settings.conf")));
    // Nothing has been stored yet, and that reads as the defaults.
    EXPECT_EQ(GameSessionOptions::load(defaults), GameSessionOptions {});

    // Given in lower case, while the stored form below has it in upper case; reading accepts both.
    const QUuid id = QUuid::fromString(QStringLiteral("0f3c2a8e-9d41-4c55-b1a2-7e6f5d4c3b2a"));
    const GameSessionOptions options {
        true, false, true, {GameSessionRule {id, Kind::whisky, QStringLiteral("hades"), QStringLiteral("Hades")}}};
    const QJsonObject json = JsonRecord::toJson(options).toObject();
    // QJsonObject keeps its keys sorted, which makes an exact text comparison stable. Switches
    // that are off and an empty rule list are written out too, as the next expectation shows.
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
        QByteArray(
            R"({"geforceNow":true,"geforceNowAppWindow":true,"rules":[{"gameName":"Hades","id":"0F3C2A8E-9D41-4C55-B1A2-7E6F5D4C3B2A","kind":"whisky","titleKey":"hades"}],"whisky":false})"));
    EXPECT_EQ(QJsonDocument(JsonRecord::toJson(GameSessionOptions {}).toObject()).toJson(QJsonDocument::Compact),
        QByteArray(R"({"geforceNow":false,"geforceNowAppWindow":false,"rules":[],"whisky":false})"));
    // Completes the round trip: what toJson wrote must load as an equal value.
    defaults.setJson(GameSessionOptions::defaultsKey, QJsonDocument(json));
    EXPECT_EQ(GameSessionOptions::load(defaults), options);

    struct Case
    {
        const char *what;
        QByteArray stored;
        GameSessionOptions expected;
    };
    // A missing or null field falls back to its own default and the others survive. A value that
    // is present but wrong discards the whole record: "yes" for geforceNow also loses whisky, and
    // one rule with an unknown kind or no gameName also loses the geforceNow switch. Unknown extra
    // keys are ignored.
    const Case cases[] = {
        {"without the app-window switch", R"({"geforceNow":true,"whisky":true,"rules":[]})", {true, true, false, {}}},
        {"without rules", R"({"whisky":true})", {false, true, false, {}}},
        {"nulls", R"({"geforceNow":null,"whisky":true,"rules":null})", {false, true, false, {}}},
        {"an unknown kind",
            R"({"geforceNow":true,"rules":[{"id":"0F3C2A8E-9D41-4C55-B1A2-7E6F5D4C3B2A","kind":"steam","titleKey":"a","gameName":"A"}]})",
            {}},
        {"a rule without a name",
            R"({"geforceNow":true,"rules":[{"id":"0F3C2A8E-9D41-4C55-B1A2-7E6F5D4C3B2A","kind":"whisky","titleKey":"a"}]})", {}},
        {"a switch of the wrong type", R"({"geforceNow":"yes","whisky":true})", {}},
        {"a lower-case id and extra keys",
            R"({"extra":1,"geforceNow":true,"rules":[{"id":"0f3c2a8e-9d41-4c55-b1a2-7e6f5d4c3b2a","kind":"whisky","titleKey":"hades","gameName":"Hades","more":[]}]})",
            {true, false, false, {GameSessionRule {id, Kind::whisky, QStringLiteral("hades"), QStringLiteral("Hades")}}}},
        {"not JSON", "{{not json", {}},
        {"an array", "[1,2]", {}},
    };
    for (const auto &c : cases) {
        // Stored as raw text instead of through setJson, since a QJsonDocument could not hold the
        // malformed row. Each pass overwrites the same key, so no row sees the one before.
        defaults.set(GameSessionOptions::defaultsKey, QString::fromUtf8(c.stored));
        EXPECT_EQ(GameSessionOptions::load(defaults), c.expected) << c.what;
    }
}
