/*
 * Checks the two readers of Exec values. arguments() takes only literal command lines and refuses
 * anything that would need expanding, while launchArguments() fills in field codes for a file to
 * open. The first test sends paths through AutostartEntry::execValue() and a parsed desktop file
 * back into arguments(), so writer and reader must agree; the others use tables in which nullopt
 * means the value is refused.
 */
#include "platform/applications/desktop_entry.h"
#include "platform/desktop/autostart_entry.h"
#include "platform/desktop/desktop_exec.h"

#include <gtest/gtest.h>

namespace {

// The arguments a desktop file holding `exec` as its Exec value reads back to.
std::expected<QStringList, QString> readBack(const QString &exec)
{
    // The inserted text is not searched for place markers again, so percent signs in the value
    // stay as they are.
    const auto entry = DesktopEntry::parse(QStringLiteral("[Desktop Entry]\nExec=%1\n").arg(exec).toUtf8());
    if (!entry)
        return std::unexpected(QStringLiteral("no entry"));
    // Escapes are undone in the reverse order of writing: string() resolves the general string
    // escapes, then arguments() resolves quoting and doubled percent signs. The Exec line was
    // written just above, so the optional is dereferenced unchecked.
    return DesktopExec::arguments(*entry->string(QStringLiteral("Exec")));
}

} // namespace

TEST(DesktopExec, EveryCommandLineTheEntryWritesReadsBackToItsArguments)
{
    // Each path is a single argument and must come back as exactly one. "/opt/%f %%U/ombrix" is
    // written with every percent sign doubled, so that it does not read back as field codes.
    const QStringList paths {
        QStringLiteral("/usr/bin/ombrix"),
        QStringLiteral("/opt/My Apps/ombrix"),
        QStringLiteral("/opt/a\"b/ombrix"),
        QStringLiteral("/opt/$HOME/ombrix"),
        QStringLiteral("/opt/a`b/ombrix"),
        QStringLiteral("/opt/a\\b/ombrix"),
        QStringLiteral("/opt/100%/ombrix"),
        QStringLiteral("/opt/%f %%U/ombrix"),
        QStringLiteral("/opt/it's/ombrix"),
        QStringLiteral("/opt/a\nb\tc\rd/ombrix"),
        QStringLiteral("/opt/\u00E9t\u00E9/ombrix"),
        QStringLiteral("/opt/ends with space /ombrix "),
        QStringLiteral("/opt/\\\\\"$`%%\"/x"),
        QStringLiteral("/opt/a=b;c#d(e)|f&g<h>i~j*k?l/ombrix"),
    };
    for (const QString &path : paths) {
        const auto exec = AutostartEntry::execValue({path});
        ASSERT_TRUE(exec.has_value()) << path.toStdString();
        const auto arguments = readBack(*exec);
        ASSERT_TRUE(arguments.has_value()) << path.toStdString() << ": " << arguments.error().toStdString();
        EXPECT_EQ(*arguments, QStringList {path}) << exec->toStdString();
    }

    // The empty last argument has to be written as a pair of quotes, or it would vanish and three
    // arguments would come back instead of four.
    const QStringList several {QStringLiteral("/usr/bin/ombrix"), QStringLiteral("--flag"), QStringLiteral("two words"), QString()};
    EXPECT_EQ(readBack(*AutostartEntry::execValue(several)), several);
}

TEST(DesktopExec, OnlyLiteralCommandLinesRead)
{
    struct Case
    {
        QString exec; // as the reader gives it, general escapes resolved
        std::optional<QStringList> arguments;
    };
    // An empty value gives no arguments, while a pair of quotes gives one empty argument. A run of
    // spaces separates like a single one. In the last row the value holds two backslashes inside
    // quotes, which read as one.
    const Case cases[] = {
        {QString(), QStringList {}},
        {QStringLiteral("a  b"), QStringList {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("\"\""), QStringList {QString()}},
        {QStringLiteral("/bin/ombrix %U"), std::nullopt}, // a field code
        {QStringLiteral("\"/bin/om %f\""), std::nullopt}, // a field code in quotes
        {QStringLiteral("/bin/om%"), std::nullopt}, // a lone % at the end
        {QStringLiteral("/bin/$HOME"), std::nullopt}, // reserved outside quotes
        {QStringLiteral("/bin/a\\ b"), std::nullopt}, // backslash outside quotes
        {QStringLiteral("'/bin/a b'"), std::nullopt}, // single quotes are no quoting
        {QStringLiteral("\"/bin/a b"), std::nullopt}, // never closed
        {QStringLiteral("\"/bin/a\"b"), std::nullopt}, // runs on after the quote
        {QStringLiteral("\"/bin/a\\nb\""), std::nullopt}, // an escape quoting does not know
        {QStringLiteral("\"/bin/a$b\""), std::nullopt}, // $ unescaped in quotes
        {QStringLiteral("\"/bin/a\\\\b\""), QStringList {QStringLiteral("/bin/a\\b")}},
    };
    for (const Case &c : cases) {
        const auto arguments = DesktopExec::arguments(c.exec);
        if (c.arguments) {
            ASSERT_TRUE(arguments.has_value()) << c.exec.toStdString();
            EXPECT_EQ(*arguments, *c.arguments) << c.exec.toStdString();
        } else {
            EXPECT_FALSE(arguments.has_value()) << c.exec.toStdString();
        }
    }
}

TEST(DesktopExec, FieldCodesExpandIntoWholeArguments)
{
    // The file name is full of spaces, quotes and shell characters on purpose: it must arrive as
    // one argument, unsplit and unchanged, which fails if the command line is split or unquoted
    // after the file is put in.
    const DesktopExec::LaunchFields fields {.file = QStringLiteral("/clips/my clip $(id); 'a' \"b\" & c.mp4"),
        .name = QStringLiteral("Player & Co"),
        .icon = QStringLiteral("player"),
        .desktopFile = QStringLiteral("/apps/player.desktop")};
    const QString &file = fields.file;
    struct Case
    {
        QString exec;
        std::optional<QStringList> arguments;
    };
    // In these rows %u and %U give the plain path, just as %f and %F do. %i becomes two arguments,
    // --icon and the icon name, so it is refused inside another argument. %c may sit inside one,
    // and the spaces of "Player & Co" do not split it. A doubled percent sign is allowed in
    // quotes, a field code is not.
    const Case cases[] = {
        {QStringLiteral("player %f"), QStringList {QStringLiteral("player"), file}},
        {QStringLiteral("player %u"), QStringList {QStringLiteral("player"), file}},
        {QStringLiteral("player --open %F"), QStringList {QStringLiteral("player"), QStringLiteral("--open"), file}},
        {QStringLiteral("\"/opt/my player/run\" -- %U"), QStringList {QStringLiteral("/opt/my player/run"), QStringLiteral("--"), file}},
        {QStringLiteral("player --file=%f"), QStringList {QStringLiteral("player"), QStringLiteral("--file=") + file}},
        // No place for the file: it comes last.
        {QStringLiteral("player --new-window"), QStringList {QStringLiteral("player"), QStringLiteral("--new-window"), file}},
        {QStringLiteral("player %i --title=%c %k %f"),
            QStringList {QStringLiteral("player"), QStringLiteral("--icon"), QStringLiteral("player"),
                QStringLiteral("--title=Player & Co"), QStringLiteral("/apps/player.desktop"), file}},
        // Deprecated codes go; "%%" is a percent sign.
        {QStringLiteral("player %d %m 100%% %f"), QStringList {QStringLiteral("player"), QStringLiteral("100%"), file}},
        {QStringLiteral("player \"100%% sure\" %f"), QStringList {QStringLiteral("player"), QStringLiteral("100% sure"), file}},
        {QStringLiteral("player %f %U"), std::nullopt}, // the file twice
        {QStringLiteral("player --files=%F"), std::nullopt}, // a list inside an argument
        {QStringLiteral("player --x%i"), std::nullopt}, {QStringLiteral("player %x"), std::nullopt}, // unknown
        {QStringLiteral("player \"%f\""), std::nullopt}, // in quotes
        {QStringLiteral("player %"), std::nullopt}, {QStringLiteral("player $HOME %f"), std::nullopt}, // reserved outside quotes
        {QStringLiteral("%d"), std::nullopt}, // nothing left to run
    };
    for (const Case &c : cases) {
        const auto arguments = DesktopExec::launchArguments(c.exec, fields);
        if (c.arguments) {
            // Streams the error as well, so a row refused by mistake says why.
            ASSERT_TRUE(arguments.has_value()) << c.exec.toStdString() << ": " << arguments.error().toStdString();
            EXPECT_EQ(*arguments, *c.arguments) << c.exec.toStdString();
        } else {
            EXPECT_FALSE(arguments.has_value()) << c.exec.toStdString();
        }
    }
    // Without an icon, %i gives nothing.
    EXPECT_EQ(DesktopExec::launchArguments(u"player %i %f", {.file = file}), (QStringList {QStringLiteral("player"), file}));
}
