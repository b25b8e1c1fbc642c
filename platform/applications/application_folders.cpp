/*
 * Maps between desktop file paths and ids over two ordered lists of folders built from the XDG
 * variables. fromEnvironment() fills the lists, find() walks them and stops at the first regular
 * file, and desktopID() goes the other way, from path to id. The order of a list is its
 * precedence, so a folder named twice keeps its first place. Only find() touches the disk.
 */
#include "platform/applications/application_folders.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr qsizetype idLengthLimit = 255;
const QString suffix = QStringLiteral(".desktop");

QString dataHome(const QString &home)
{
    const QString value = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable counts as relative too, so it also ends in the default.
    return QDir::isAbsolutePath(value) ? value : home + QStringLiteral("/.local/share");
}

QStringList dataDirs()
{
    QStringList result;
    for (const QString &dir : qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            result.append(QDir::cleanPath(dir));
    }
    if (result.isEmpty())
        result = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return result;
}

void appendOnce(QStringList &list, const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    if (!list.contains(clean))
        list.append(clean);
}

bool isFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile();
}

} // namespace

ApplicationFolders ApplicationFolders::fromEnvironment(const QString &home)
{
    ApplicationFolders folders;
    const QString userData = dataHome(home);
    appendOnce(folders.user, userData + QStringLiteral("/applications"));
    appendOnce(folders.user, userData + QStringLiteral("/flatpak/exports/share/applications"));
    for (const QString &dir : dataDirs())
        appendOnce(folders.system, dir + QStringLiteral("/applications"));
    appendOnce(folders.system, QStringLiteral("/var/lib/flatpak/exports/share/applications"));
    // A folder in both lists, as when XDG_DATA_DIRS repeats the user's data folder, keeps only its
    // place among the user's.
    folders.system.removeIf([&](const QString &folder) { return folders.user.contains(folder); });
    return folders;
}

bool ApplicationFolders::isValidID(const QString &id)
{
    if (id.isEmpty() || id.size() > idLengthLimit || id == QStringLiteral(".") || id == QStringLiteral(".."))
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
    });
}

std::optional<QString> ApplicationFolders::find(const QString &desktopID) const
{
    // "..-foo" is a valid id, but its dash would become a slash below and give "../foo.desktop",
    // so two dots in a row are refused.
    if (!isValidID(desktopID) || desktopID.contains(QStringLiteral("..")))
        return std::nullopt;
    QStringList names {desktopID + suffix};
    // Each candidate turns one dash into a slash: "a-b-c" tries "a-b-c", "a/b-c" and "a-b/c", in
    // that order. A leading dash ends the loop at once and a trailing one is skipped, since either
    // would leave an empty part.
    for (qsizetype dash = desktopID.indexOf(u'-'); dash > 0; dash = desktopID.indexOf(u'-', dash + 1)) {
        if (dash + 1 < desktopID.size())
            names.append(desktopID.left(dash) + u'/' + desktopID.mid(dash + 1) + suffix);
    }
    for (const QStringList *group : {&user, &system}) {
        for (const QString &folder : *group) {
            for (const QString &name : names) {
                const QString path = folder + u'/' + name;
                if (isFile(path))
                    return path;
            }
        }
    }
    return std::nullopt;
}

QString ApplicationFolders::desktopID(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    QString relative = QFileInfo(clean).fileName();
    static const QString marker = QStringLiteral("/applications/");
    if (const qsizetype at = clean.lastIndexOf(marker); at >= 0)
        relative = clean.mid(at + marker.size()).replace(u'/', u'-');
    if (relative.endsWith(suffix))
        relative.chop(suffix.size());
    return relative;
}
