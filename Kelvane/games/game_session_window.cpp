/*
 * Judges one listed window from its own fields: whether it may stand for a game, what its title
 * says, and how it is captured. Eligibility and title are separate questions, so a stream window
 * showing only the brand is eligible although meaningfulTitle finds no name in it. The app-window
 * flag alone does not mark the client's window, because stream windows listed in that mode carry
 * it too; the bundle identifier tells them apart.
 */
#include "Kelvane/games/game_session_window.h"

#include "Kelvane/base/platform_texts.h"
#include "Kelvane/games/game_detection_rules.h"
#include "Kelvane/games/game_text.h"

#include <array>
#include <string_view>

namespace {

// Between a game title and the streaming brand, in order.
constexpr std::array<std::u16string_view, 4> titleSeparators {u" - ", u" \u2013 ", u" \u2014 ", u" | "};

constexpr std::array<std::u16string_view, 2> streamingBrands {u"GeForce NOW", u"NVIDIA GeForce NOW"};

// A cleaned title equal to one of these is no title.
constexpr std::array<std::string_view, 9> rejectedTitles {
    "", "geforce now", "geforcenow", "nvidia geforce now", "wine", "wine64", "wine64-preloader", "whisky", "game"};

// Launchers, settings, log-in, queue and loading screens.
constexpr std::array<std::string_view, 18> genericTitles {"settings", "preferences", "steam", "ea", "ea app", "wine configuration",
    "winecfg", "registry editor", "sign in", "login", "statistics", "session statistics", "network test", "connection test", "connecting",
    "loading", "preparing your rig", "queue"};

// Titles of a stream window that carry only the brand, or nothing.
constexpr std::array<std::string_view, 4> brandTitles {"", "geforcenow", "geforce now", "nvidia geforce now"};

QString text(std::u16string_view view)
{
    return QString(reinterpret_cast<const QChar *>(view.data()), qsizetype(view.size()));
}

} // namespace

QString GameSessionWindow::id() const
{
    return EnumText::toString(kind) + u'-' + QString::number(processID) + u'-' + QString::number(windowID);
}

QString GameSessionWindow::titleKey() const
{
    return GameText::key(title);
}

std::optional<QString> GameSessionWindow::meaningfulTitle() const
{
    QString cleaned = title.trimmed();
    for (const std::u16string_view separator : titleSeparators) {
        for (const std::u16string_view brand : streamingBrands) {
            // The separator is part of the match, so the short brand cannot bite into the long
            // one: "Portal 2 - NVIDIA GeForce NOW" does not end in " - GeForce NOW", and the
            // second brand then leaves "Portal 2".
            const QString suffix = text(separator) + text(brand);
            if (cleaned.endsWith(suffix, Qt::CaseInsensitive))
                cleaned.chop(suffix.size());
            const QString prefix = text(brand) + text(separator);
            if (cleaned.startsWith(prefix, Qt::CaseInsensitive))
                cleaned.remove(0, prefix.size());
        }
    }
    // A bare brand has no separator and passes the loop unchanged, so this table has to catch it.
    if (GameText::contains(rejectedTitles, cleaned.toLower()))
        return std::nullopt;
    return GameText::firstCharacters(cleaned, GameText::nameLimit);
}

bool GameSessionWindow::isEligible() const
{
    if (!isOnScreen && !allowsOffscreenCapture())
        return false;
    if (layer != 0 || width < 320 || height < 200)
        return false;
    if (kind == GameSessionKind::geforceNow) {
        // The kind is checked against the bundle identifier again, under the flag stored with the
        // window; a GeForce NOW window with a foreign identifier is refused.
        if (GameSessionKindRules::identify(bundleID, {}, {}, allowsGeForceAppWindow) != GameSessionKind::geforceNow)
            return false;
        // Returns before the title tests, so the client's window stays eligible even when titled
        // "Settings".
        if (isGeForceClientWindow())
            return true;
    }
    const QString key = titleKey();
    if (GameText::contains(genericTitles, key))
        return false;
    if (key.startsWith(QStringLiteral("steam - ")))
        return false;
    // Applies to streams only, and comes before the launcher test so that a title without a game
    // name does not rule out a running stream.
    if (kind == GameSessionKind::geforceNow && GameText::contains(brandTitles, key))
        return true;
    return !GameDetectionRules::isLauncherName(title.toLower());
}

bool GameSessionWindow::isGeForceClientWindow() const
{
    return kind == GameSessionKind::geforceNow && allowsGeForceAppWindow
        && bundleID.toLower()
        == QLatin1StringView(GameSessionKindRules::geforceNowClientID.data(), qsizetype(GameSessionKindRules::geforceNowClientID.size()));
}

bool GameSessionWindow::allowsOffscreenCapture() const
{
    // Covers both the streamer's and the client's windows once the flag is set; a Wine window has
    // to be on screen.
    return kind == GameSessionKind::geforceNow && allowsGeForceAppWindow
        && GameSessionKindRules::identify(bundleID, {}, {}, true) == GameSessionKind::geforceNow;
}

CaptureTarget GameSessionWindow::captureTarget() const
{
    // The label depends on the kind of session, not on the window's title; the ids passed below
    // identify the window.
    QString name;
    if (kind == GameSessionKind::whisky)
        name = PlatformTexts::wineGame.shown();
    else if (isGeForceClientWindow())
        name = QStringLiteral("GeForce NOW window");
    else
        name = QStringLiteral("GeForce NOW session");
    return CaptureTarget::window(windowID, processID, bundleID, name, allowsOffscreenCapture());
}
