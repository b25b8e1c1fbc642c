/*
 * Works out which application a process belongs to from what /proc shows of it: environment,
 * sandbox file, cgroup, program link and command line. read() gathers these clues into separate
 * fields, checking each id before it is stored. bundleIdentifier() ranks them afterwards, and
 * name() takes the winner to the bundle on disk, falling back to the window class and the names
 * read from the process. The browser and Wine tests work on the same fields by comparing them with
 * fixed tables.
 */
#include "platform/applications/application_identity.h"

#include "platform/applications/application_bundle.h"
#include "platform/applications/application_folders.h"
#include "platform/applications/bounded_file.h"
#include "platform/applications/steam_library.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr qint64 readLimit = 64 * 1024;
constexpr qsizetype pathLimit = 4096;
constexpr qsizetype nameLimit = 255;

QString validID(const QString &candidate)
{
    return ApplicationFolders::isValidID(candidate) ? candidate : QString();
}

// A name is shown and compared, never run: control characters go.
QString cleanName(QString text)
{
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (text.size() > nameLimit)
        text.truncate(nameLimit);
    return text;
}

// systemd escapes unit name characters as \xNN ("-" is \x2d).
QString unescapeUnit(const QString &text)
{
    // Works on bytes because a letter outside ASCII is escaped once per UTF-8 byte: "\xc3\xa9" is
    // one "é" and decodes only when both bytes are together. An escape that is cut short or not
    // hexadecimal stays as it is.
    QByteArray out;
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

QString flatpakIDFromInfo(const QByteArray &info)
{
    // A "name=" line counts only inside [Application], and the first one there decides: if its
    // value is no valid id, the result is empty.
    bool inApplication = false;
    for (const QByteArray &rawLine : info.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inApplication = line == "[Application]";
            continue;
        }
        if (inApplication && line.startsWith("name="))
            return validID(QString::fromUtf8(line.mid(5).trimmed()));
    }
    return {};
}

// The launcher's unit of a process: "0::/user.slice/.../app-gnome-foo-123.scope" → "app-gnome-foo-123.scope".
QString unitOf(const QByteArray &cgroup)
{
    // With cgroup v1 there is one line per hierarchy, so the first line whose last path part reads
    // as an application unit wins.
    for (const QByteArray &line : cgroup.split('\n')) {
        const QString unit = QString::fromUtf8(line.mid(line.lastIndexOf('/') + 1)).trimmed();
        if (!ApplicationIdentity::applicationIDFromUnit(unit).isEmpty())
            return unit;
    }
    return {};
}

QByteArray environmentValue(const QByteArray &environment, const QByteArray &name)
{
    // The "=" belongs to the key: without it GIO_LAUNCHED_DESKTOP_FILE would also match the entry
    // of GIO_LAUNCHED_DESKTOP_FILE_PID. A missing variable and an empty one both give an empty
    // result.
    const QByteArray key = name + '=';
    for (const QByteArray &entry : environment.split('\0')) {
        if (entry.startsWith(key))
            return entry.mid(key.size());
    }
    return {};
}

// "pid (comm) state ppid ...": the name may hold spaces and parentheses.
pid_t parentFromStat(const QByteArray &stat)
{
    // The last parenthesis ends the name even if the name holds one: "42 (a) b) S 7 1" leaves "S 7
    // 1", whose second field, 7, is the parent. Zero stands for no known parent.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 1).trimmed().split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    const int parent = fields[1].toInt(&ok);
    return ok && parent > 0 ? pid_t(parent) : 0;
}

QString linkTarget(const QString &path)
{
    char buffer[pathLimit];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    // readlink() cuts a long path without an error and adds no final zero, so a result that fills
    // the buffer may be incomplete and is dropped.
    if (length <= 0 || length >= qsizetype(sizeof buffer))
        return {};
    QString target = QFile::decodeName(QByteArray(buffer, qsizetype(length)));
    if (target.endsWith(QStringLiteral(" (deleted)")))
        target.chop(10); // the program was replaced on disk while running
    target.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return QDir::isAbsolutePath(target) ? target : QString();
}

constexpr std::array<std::string_view, 4> wineLoaders {"wine", "wine64", "wine-preloader", "wine64-preloader"};

constexpr std::array<std::string_view, 18> browserIDs {"firefox", "firefox-esr", "org.mozilla.firefox", "google-chrome",
    "com.google.chrome", "chromium", "chromium-browser", "org.chromium.chromium", "microsoft-edge", "com.microsoft.edge", "brave-browser",
    "com.brave.browser", "vivaldi-stable", "com.vivaldi.vivaldi", "opera", "com.opera.opera", "librewolf", "io.gitlab.librewolf-community"};

constexpr std::array<std::string_view, 12> browserExecutables {"firefox", "firefox-esr", "firefox-bin", "chrome", "google-chrome",
    "chromium", "chromium-browser", "msedge", "brave", "vivaldi-bin", "opera", "librewolf"};

// Unlike the tables above, these are compared without regard to case. One spelling of Edge holds
// an invisible zero-width space, which the title must hold too.
constexpr std::array<std::string_view, 10> browserBrands {"Google Chrome", "Chromium", "Mozilla Firefox", "Firefox", "Microsoft Edge",
    "Microsoft\u200b Edge", "Brave", "Vivaldi", "Opera", "LibreWolf"};

// Compares byte for byte, so the caller lowers the text first and the tables passed here must be
// in lower case; an entry with a capital would never match.
bool listed(const auto &table, const QString &lowered)
{
    const QByteArray utf8 = lowered.toUtf8();
    return std::ranges::any_of(
        table, [&](std::string_view entry) { return std::string_view(utf8.constData(), std::size_t(utf8.size())) == entry; });
}

} // namespace

QString ApplicationIdentity::bundleIdentifier() const
{
    // A process can carry several ids, such as a game run by a Steam that is itself a Flatpak; the
    // game's own id then wins over the sandbox's.
    if (!steamAppID.isEmpty())
        return SteamLibrary::bundleIdentifier(steamAppID);
    if (!flatpakID.isEmpty())
        return flatpakID;
    return desktopID;
}

QString ApplicationIdentity::name(const QString &windowClass) const
{
    // Finds and reads the bundle afresh on each call, so this costs disk access. If the bundle is
    // gone, unreadable or nameless, the names below take over; the last two were already cleaned
    // in read().
    if (const QString identifier = bundleIdentifier(); !identifier.isEmpty()) {
        if (const auto path = ApplicationBundle::locate(identifier, QDir::homePath())) {
            const auto bundle = ApplicationBundle::open(*path);
            if (bundle && !bundle->name.isEmpty())
                return cleanName(bundle->name);
        }
    }
    if (!windowClass.isEmpty())
        return cleanName(windowClass);
    if (!windowsProgramName.isEmpty())
        return windowsProgramName;
    return processName;
}

bool ApplicationIdentity::isWine() const
{
    // Looks at the file name only, so a loader in any folder counts; isDistributionWineLoader() is
    // the one that also tests the folder.
    return listed(wineLoaders, QFileInfo(executablePath).fileName().toLower());
}

bool ApplicationIdentity::isDistributionWineLoader(const QString &executablePath)
{
    // The kernel gives a process's program as a clean absolute path; anything
    // else ("..", "//") could only be made to pass.
    if (!executablePath.startsWith(u'/') || QDir::cleanPath(executablePath) != executablePath)
        return false;
    // "/opt/wine-stable/bin/wine64" splits into "", "opt", "wine-stable", "bin" and "wine64". The
    // loader's name is taken off, then "bin", and the three parts left match the last rule.
    QStringList folders = executablePath.split(u'/');
    if (!listed(wineLoaders, folders.takeLast()))
        return false;
    if (folders.size() > 2 && folders.last() == QStringLiteral("bin"))
        folders.removeLast();
    // folders[0] is the empty text before the first slash.
    const auto is = [&](qsizetype index, const char *name) { return folders[index] == QLatin1StringView(name); };
    // In each rule the size is tested first, which keeps the indexes after it inside the list.
    if (folders.size() == 4 && is(1, "usr") && is(2, "lib") && is(3, "wine"))
        return true;
    if (folders.size() == 5 && is(1, "usr") && is(2, "lib") && is(4, "wine"))
        return true; // /usr/lib/<arch>/wine
    return folders.size() == 3 && is(1, "opt") && folders[2].startsWith(QStringLiteral("wine"));
}

bool ApplicationIdentity::streamsCloudGame(const QString &windowTitle) const
{
    // Either clue is enough: a browser started from a terminal gets no desktop id in read(), but
    // its program's name still tells.
    const bool isBrowser = listed(browserIDs, bundleIdentifier().toLower()) || listed(browserExecutables, processName.toLower());
    return isBrowser && withoutBrowserSuffix(windowTitle).contains(QStringLiteral("geforce now"), Qt::CaseInsensitive);
}

QString ApplicationIdentity::withoutBrowserSuffix(const QString &title)
{
    // Cuts one suffix at most: "Play - Opera - Brave" becomes "Play - Opera".
    for (const QString &separator : {QStringLiteral(" - "), QStringLiteral(" \u2014 "), QStringLiteral(" \u2013 ")}) {
        for (std::string_view brand : browserBrands) {
            const QString suffix = separator + QString::fromUtf8(brand.data(), qsizetype(brand.size()));
            if (title.endsWith(suffix, Qt::CaseInsensitive))
                return title.left(title.size() - suffix.size());
        }
    }
    return title;
}

QString ApplicationIdentity::programPath(pid_t pid, const QString &procRoot)
{
    if (pid <= 0)
        return {};
    // The kernel refuses this link for most processes of other users, so an empty path is an
    // ordinary result.
    return linkTarget(procRoot + u'/' + QString::number(pid) + QStringLiteral("/exe"));
}

QStringList ApplicationIdentity::commandLine(pid_t pid, const QString &procRoot)
{
    if (pid <= 0)
        return {};
    // Asks for one byte more than allowed, so that a longer command line shows itself and is
    // refused whole instead of ending in a cut argument.
    QByteArray bytes = BoundedFile::readPrefix(procRoot + u'/' + QString::number(pid) + QStringLiteral("/cmdline"), readLimit + 1);
    if (bytes.isEmpty() || bytes.size() > readLimit)
        return {};
    // The last argument ends in a zero byte too, and the split would make an extra empty argument
    // of it. Only one is removed, so a truly empty last argument stays.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList arguments;
    for (const QByteArray &argument : bytes.split('\0'))
        arguments.append(QFile::decodeName(argument));
    return arguments;
}

QString ApplicationIdentity::applicationIDFromUnit(const QString &unit, QString *launcher)
{
    QString name = unit;
    if (name.endsWith(QStringLiteral(".scope")))
        name.chop(6);
    else if (name.endsWith(QStringLiteral(".service")))
        name.chop(8);
    else
        return {};
    const bool isScope = unit.endsWith(QStringLiteral(".scope"));
    if (!name.startsWith(QStringLiteral("app-")))
        return {};
    name = name.mid(4);
    if (const qsizetype at = name.indexOf(u'@'); at >= 0)
        name.truncate(at);

    // Escaped ids hold no "-", so the dashes left separate the parts.
    QStringList parts = name.split(u'-');
    if (isScope && parts.size() >= 2)
        parts.removeLast(); // the random suffix
    if (parts.isEmpty() || parts.size() > 2)
        return {};
    // Left untouched when the unit names no launcher, so the caller's text must start out empty.
    // It is set before the id is checked and can come with an empty result.
    if (parts.size() == 2 && launcher)
        *launcher = parts.front();
    return validID(unescapeUnit(parts.back()));
}

std::optional<ApplicationIdentity> ApplicationIdentity::read(pid_t pid, const QString &procRoot)
{
    if (pid <= 0)
        return std::nullopt;
    const QString base = procRoot + u'/' + QString::number(pid) + u'/';
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(base).constData(), &status) != 0)
        return std::nullopt;
    const QByteArray stat = BoundedFile::readPrefix(base + QStringLiteral("stat"), readLimit);
    if (stat.isEmpty())
        return std::nullopt; // gone while we looked

    ApplicationIdentity identity;
    identity.pid = pid;
    identity.parentPID = parentFromStat(stat);
    // The process's folder in /proc normally belongs to its effective user, hence the comparison
    // with this program's effective user.
    identity.isSameUser = status.st_uid == ::geteuid();

    // The environment and the sandbox are private to the process's user,
    // even where this program could read them.
    QByteArray environment;
    // For another user's process the environment stays empty, which also rules out the
    // GIO_LAUNCHED test further down, as an empty value equals no pid.
    if (identity.isSameUser) {
        environment = BoundedFile::readPrefix(base + QStringLiteral("environ"), readLimit);
        const QString appID = QString::fromLatin1(environmentValue(environment, "SteamAppId"));
        if (SteamLibrary::isAppID(appID))
            identity.steamAppID = appID;
        // The path goes through the process's own root because the file exists only inside the
        // sandbox.
        identity.flatpakID = flatpakIDFromInfo(BoundedFile::readPrefix(base + QStringLiteral("root/.flatpak-info"), readLimit));
        identity.display = SessionDisplay::fromName(environmentValue(environment, "DISPLAY"), base + QStringLiteral("root"));
    }

    // The launcher's unit names the application. Every process of the unit
    // lives in it, so a desktop id from it belongs only to the process that
    // leads the unit; its children (a game started by Steam, a program run
    // in a terminal) are not that application.
    const QString unit = unitOf(BoundedFile::readPrefix(base + QStringLiteral("cgroup"), readLimit));
    QString launcher;
    const QString unitID = applicationIDFromUnit(unit, &launcher);
    // A Flatpak's unit is only a fallback for the sandbox file, and its id is taken without the
    // parent test used for other launchers.
    if (launcher == QStringLiteral("flatpak")) {
        if (identity.flatpakID.isEmpty())
            identity.flatpakID = unitID;
    } else if (!unitID.isEmpty()) {
        // The leader is the process whose parent is in a different unit. A parent without an
        // application unit gives an empty text, which differs as well, so a program started
        // straight from the session gets the id while its children, which find their own unit at
        // the parent, do not.
        const QString parentUnit = identity.parentPID > 0
            ? unitOf(BoundedFile::readPrefix(procRoot + u'/' + QString::number(identity.parentPID) + QStringLiteral("/cgroup"), readLimit))
            : QString();
        if (parentUnit != unit)
            identity.desktopID = unitID;
    }
    // A launcher that starts a program itself names the desktop file and the
    // process it started; descendants inherit both and are not it.
    if (identity.desktopID.isEmpty() && environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE_PID") == QByteArray::number(qint64(pid))) {
        QString file = QFileInfo(QString::fromUtf8(environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE"))).fileName();
        if (file.endsWith(QStringLiteral(".desktop"))) {
            file.chop(8);
            identity.desktopID = validID(file);
        }
    }

    // The program's file name is preferred to "comm", which the kernel cuts to 15 characters and a
    // process can change. "comm" serves when the link cannot be read.
    identity.executablePath = programPath(pid, procRoot);
    if (!identity.executablePath.isEmpty())
        identity.processName = cleanName(QFileInfo(identity.executablePath).fileName());
    if (identity.processName.isEmpty())
        identity.processName = cleanName(QString::fromUtf8(BoundedFile::readPrefix(base + QStringLiteral("comm"), 256)).trimmed());

    // isWine() reads executablePath, so this must come after the path is set.
    if (identity.isWine()) {
        // Wine keeps the Windows program's path as the first argument.
        const QByteArray commandLine = BoundedFile::readPrefix(base + QStringLiteral("cmdline"), pathLimit);
        QString program = QString::fromUtf8(commandLine.left(commandLine.indexOf('\0')));
        // Both separators count, as the path may be in Windows or Unix form: "C:\Games\foo.exe"
        // gives "foo.exe". With neither, both searches give -1 and the text is kept from position
        // 0.
        program = program.mid(std::max(program.lastIndexOf(u'\\'), program.lastIndexOf(u'/')) + 1);
        if (program.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
            identity.windowsProgramName = cleanName(program);
    }
    return identity;
}
