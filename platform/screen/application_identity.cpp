/*
 * Works out which application a process belongs to from text in its procfs directory. `read`
 * collects a Flatpak id, a desktop id and a program name, trying several sources for each in a
 * fixed order, and a later source fills a field only while it is still empty. The parsers turn
 * missing, malformed or refused input into an empty string, so a failed read leaves a gap instead
 * of an error. `bundleIdentifier` then picks the first field that is not empty.
 */
#include "platform/screen/application_identity.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

constexpr qint64 readLimit = 64 * 1024;
constexpr int idLengthLimit = 255;

// A file that cannot be opened gives the same empty bytes as an empty file, and anything past
// `readLimit` is cut off.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(readLimit);
}

// Application ids are reverse-DNS names; anything else read from a process
// is refused rather than cleaned up.
QString validID(const QString &candidate)
{
    if (candidate.isEmpty() || candidate.size() > idLengthLimit)
        return {};
    for (const QChar c : candidate) {
        const bool allowed
            = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        if (!allowed)
            return {};
    }
    return candidate;
}

// systemd escapes unit name characters as \xNN ("-" is \x2d).
QString unescapeUnit(const QString &text)
{
    QByteArray out;
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An escape takes four bytes, so i + 3 must still be a valid index: a final "\x2d" is
        // decoded, a cut-off "\x2" is copied as it stands. The work is done on UTF-8 bytes because
        // a character of several bytes is escaped as several \xNN, which make sense only once
        // joined.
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
    bool inApplication = false;
    for (const QByteArray &rawLine : info.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Any other section header switches this off again, so a "name=" key in another
            // section is not taken.
            inApplication = line == "[Application]";
            continue;
        }
        if (inApplication && line.startsWith("name="))
            return validID(QString::fromUtf8(line.mid(5).trimmed()));
    }
    return {};
}

QString desktopIDFromEnvironment(const QByteArray &environment)
{
    static const QByteArray key = "GIO_LAUNCHED_DESKTOP_FILE=";
    for (const QByteArray &entry : environment.split('\0')) {
        if (!entry.startsWith(key))
            continue;
        // The first entry with the key decides, even when its name is then refused. A path ending
        // in "/org.foo.Bar.desktop" gives "org.foo.Bar".
        QString name = QFileInfo(QString::fromUtf8(entry.mid(key.size()))).fileName();
        if (!name.endsWith(QStringLiteral(".desktop")))
            return {};
        name.chop(8);
        return validID(name);
    }
    return {};
}

} // namespace

QString ApplicationIdentity::bundleIdentifier() const
{
    if (!flatpakID.isEmpty())
        return flatpakID;
    if (!desktopID.isEmpty())
        return desktopID;
    return executableName;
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
    // "app-flatpak-org.foo.Bar-123.scope" arrives here as flatpak, org.foo.Bar and 123, and goes
    // on as launcher and id. A service has its random part after "@", already cut, so it loses
    // nothing here.
    if (isScope && parts.size() >= 2)
        parts.removeLast(); // the random suffix
    if (parts.isEmpty() || parts.size() > 2)
        return {};
    // Set before the id is checked, so it may hold a value although the result is empty; `read`
    // tests the id first.
    if (parts.size() == 2 && launcher)
        *launcher = parts.front();
    // Unescaping must follow the split: decoded earlier, the dash in "my\x2dapp" would count as a
    // separator.
    return validID(unescapeUnit(parts.back()));
}

ApplicationIdentity ApplicationIdentity::read(pid_t pid, const QString &procRoot)
{
    ApplicationIdentity identity;
    if (pid <= 0)
        return identity;
    const QString base = procRoot + u'/' + QString::number(pid) + u'/';

    identity.flatpakID = flatpakIDFromInfo(readSmallFile(base + QStringLiteral("root/.flatpak-info")));

    // The launcher's unit names the application: "0::/user.slice/.../app-flatpak-org.foo.Bar-123.scope".
    const QByteArray cgroup = readSmallFile(base + QStringLiteral("cgroup"));
    // The file can hold several lines, one per hierarchy; the first usable unit wins for each
    // field.
    for (const QByteArray &line : cgroup.split('\n')) {
        const QString unit = QString::fromUtf8(line.mid(line.lastIndexOf('/') + 1)).trimmed();
        QString launcher;
        const QString id = applicationIDFromUnit(unit, &launcher);
        if (id.isEmpty())
            continue;
        if (launcher == QStringLiteral("flatpak")) {
            if (identity.flatpakID.isEmpty())
                identity.flatpakID = id;
        } else if (identity.desktopID.isEmpty()) {
            identity.desktopID = id;
        }
    }
    if (identity.desktopID.isEmpty())
        identity.desktopID = desktopIDFromEnvironment(readSmallFile(base + QStringLiteral("environ")));

    QString executable = QFileInfo(base + QStringLiteral("exe")).symLinkTarget();
    if (executable.endsWith(QStringLiteral(" (deleted)")))
        executable.chop(10); // the program was replaced on disk while running
    if (!executable.isEmpty())
        identity.executableName = QFileInfo(executable).fileName();
    // Reached when the exe link gives no name, as for a process whose link the caller may not
    // read.
    if (identity.executableName.isEmpty())
        identity.executableName = QString::fromUtf8(readSmallFile(base + QStringLiteral("comm"))).trimmed();
    // A name is shown and compared, never run: control characters go.
    identity.executableName.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (identity.executableName.size() > idLengthLimit)
        identity.executableName.truncate(idLengthLimit);
    return identity;
}
