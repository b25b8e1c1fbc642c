/*
 * Turns a login-start entry on and off by writing or deleting one .desktop file, and reads the
 * state back from that file. The factories fix the folder, file name and command. enable() builds
 * the Exec value through execValue() and writes the whole file anew, so keys another tool added do
 * not survive it; isEnabled() scans the text for the keys that switch an entry off.
 */
#include "platform/desktop/autostart_entry.h"

#include "platform/core/build_info.h"
#include "platform/core/install_layout.h"
#include "platform/desktop/desktop_exec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Characters that make an Exec argument need quotes.
bool isReserved(QChar c)
{
    return QStringView(u" \t\n\"'\\><~|&;$*?#`()").contains(c);
}

// Whether the [Desktop Entry] group of `text` switches the entry off:
// Hidden=true, or GNOME's own X-GNOME-Autostart-enabled=false (what its
// startup-applications tool writes).
bool isSwitchedOff(const QString &text)
{
    // Keys before the first header or in another group are ignored. Either switch is enough,
    // wherever it stands in the main group, and values compare exactly: "Hidden=True" does not
    // switch the entry off.
    bool inMainGroup = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView key = line.first(equals).trimmed();
        const QStringView value = line.sliced(equals + 1).trimmed();
        if ((key == u"Hidden" && value == u"true") || (key == u"X-GNOME-Autostart-enabled" && value == u"false"))
            return true;
    }
    return false;
}

} // namespace

AutostartEntry::AutostartEntry(QString folder, QString fileName, QStringList arguments, QList<Key> extraKeys)
    : m_folder(std::move(folder))
    , m_fileName(std::move(fileName))
    , m_arguments(std::move(arguments))
    , m_extraKeys(std::move(extraKeys))
{ }

AutostartEntry AutostartEntry::forThisProgram()
{
    return AutostartEntry(userFolder(), QString::fromLatin1(BuildInfo::bundleIdentifier().data()) + QStringLiteral(".desktop"),
        {InstallLayout::launcherPath()});
}

AutostartEntry AutostartEntry::forHelper(const QString &programName, const QString &identifier, QList<Key> extraKeys)
{
    return AutostartEntry(userFolder(), identifier + QStringLiteral(".desktop"), {InstallLayout::launcherFolder() + u'/' + programName},
        std::move(extraKeys));
}

QString AutostartEntry::userFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString AutostartEntry::filePath() const
{
    return m_folder + u'/' + m_fileName;
}

bool AutostartEntry::isEnabled() const
{
    QFile file(filePath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    return !isSwitchedOff(QString::fromUtf8(file.readAll()));
}

std::expected<QString, QString> AutostartEntry::execValue(const QStringList &arguments)
{
    // Two layers apply in this order: Exec quoting for each argument, then the general value
    // escapes over the joined line. The argument `a\b` becomes `"a\\b"` and is stored as
    // `"a\\\\b"`; a reader undoes the layers in reverse.
    QStringList quoted;
    for (const QString &argument : arguments) {
        QString word;
        // An empty argument has to be written as `""`, or it would vanish between two spaces.
        bool needsQuotes = argument.isEmpty();
        for (const QChar c : argument) {
            const bool escapable = c == u'\n' || c == u'\t' || c == u'\r';
            if ((c.unicode() < 0x20 && !escapable) || c.unicode() == 0x7f)
                return std::unexpected(QStringLiteral("The path \"%1\" holds a control character.").arg(argument));
            needsQuotes = needsQuotes || isReserved(c);
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                word += u'\\';
            // A single "%" would read as the start of a field code: `50%` is written as `50%%`,
            // and needs no quotes for it.
            if (c == u'%')
                word += u'%';
            word += c;
        }
        quoted << (needsQuotes ? u'"' + word + u'"' : word);
    }
    return DesktopExec::escapedValue(quoted.join(u' '));
}

std::expected<void, QString> AutostartEntry::enable() const
{
    // Built before the folder or file is touched, so an argument that cannot be written leaves the
    // disk unchanged.
    const auto exec = execValue(m_arguments);
    if (!exec)
        return std::unexpected(exec.error());
    if (!QDir().mkpath(m_folder))
        return std::unexpected(QStringLiteral("Could not create the folder \"%1\".").arg(m_folder));

    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(QStringLiteral("Could not write \"%1\": %2").arg(filePath(), file.errorString()));
    QList<Key> keys {
        {QStringLiteral("Type"), QStringLiteral("Application")},
        {QStringLiteral("Name"), QStringLiteral("Ombrix")},
        {QStringLiteral("Exec"), QString()},
        {QStringLiteral("Terminal"), QStringLiteral("false")},
    };
    // An extra Exec is dropped, so the command comes from m_arguments alone. Of two other extras
    // with the same name the later wins, because the first is already in the list by then.
    for (const Key &extra : m_extraKeys) {
        const auto same = std::ranges::find(keys, extra.first, &Key::first);
        if (same == keys.end())
            keys << extra;
        else if (extra.first != u"Exec")
            same->second = extra.second;
    }
    QString text = QStringLiteral("[Desktop Entry]\n");
    // The empty Exec above only holds the key's place in the order. Its real value goes in without
    // escapedValue(), which execValue() has already applied; a second pass would double the
    // backslashes.
    for (const auto &[key, value] : std::as_const(keys))
        text += key + u'=' + (key == u"Exec" ? *exec : DesktopExec::escapedValue(value)) + u'\n';
    file.write(text.toUtf8());
    if (!file.commit())
        return std::unexpected(QStringLiteral("Could not write \"%1\": %2").arg(filePath(), file.errorString()));
    return {};
}

std::expected<void, QString> AutostartEntry::disable() const
{
    QFile file(filePath());
    // exists() follows links and is false for a dangling one, so the link itself is tested too;
    // otherwise it would stay behind.
    if (!QFileInfo(file).exists() && !QFileInfo(file).isSymLink())
        return {};
    if (!file.remove())
        return std::unexpected(QStringLiteral("Could not remove \"%1\": %2").arg(filePath(), file.errorString()));
    return {};
}
