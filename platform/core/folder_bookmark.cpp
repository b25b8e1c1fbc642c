/*
 * Identifies a folder by device, inode and, where known, birth time, and stores these with its
 * path as compact JSON. make() writes that record; resolve() parses it, tries the stored path and
 * then searches the sibling folders. Both read identities through folderIdentity(), so a stored
 * and a current folder compare alike. The remaining functions are single queries that keep no
 * state.
 */
#include "platform/core/folder_bookmark.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Device and inode name a folder while it exists; a deleted folder's inode
// number can be reused at once, so the birth time (where the file system
// records one) tells a new folder from the old.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    std::optional<quint64> birthNanoseconds;

    // A birth time missing on either side is no mismatch; device and inode then decide alone.
    bool sameFolder(const Identity &other) const
    {
        if (device != other.device || inode != other.inode)
            return false;
        return !birthNanoseconds || !other.birthNanoseconds || *birthNanoseconds == *other.birthNanoseconds;
    }
};

// With flags 0 statx follows symbolic links, so a link to a folder yields the identity of its
// target.
std::optional<Identity> folderIdentity(const QString &path)
{
    struct statx status
    {
    };
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0
        || !S_ISDIR(status.stx_mode))
        return std::nullopt;
    Identity identity {::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, std::nullopt};
    // The kernel sets this bit only when it filled in the birth time. 5 s and 7 ns become
    // 5000000007.
    if (status.stx_mask & STATX_BTIME)
        identity.birthNanoseconds = quint64(status.stx_btime.tv_sec) * 1000000000u + status.stx_btime.tv_nsec;
    return identity;
}

// JSON numbers are exact up to 2^53; device and inode numbers travel as text.
QString number(quint64 value)
{
    return QString::number(value);
}

// toString() gives an empty string for a missing key or a JSON number, which fails to parse, so
// only decimal text is accepted.
std::optional<quint64> number(const QJsonValue &value)
{
    bool ok = false;
    const quint64 result = value.toString().toULongLong(&ok);
    return ok ? std::optional(result) : std::nullopt;
}

} // namespace

namespace FolderBookmark {

std::expected<QByteArray, Error> make(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return std::unexpected(Error::notFound);
    // Drops a trailing slash, among other things: resolve() takes the parent from this path, and
    // for "/a/b/" QFileInfo would name "/a/b" itself as the parent.
    const QString clean = QDir::cleanPath(path);
    const auto identity = folderIdentity(clean);
    if (!identity)
        return std::unexpected(Error::notFound);
    QJsonObject object {
        {QStringLiteral("path"), clean},
        {QStringLiteral("device"), number(identity->device)},
        {QStringLiteral("inode"), number(identity->inode)},
    };
    if (identity->birthNanoseconds)
        object.insert(QStringLiteral("birth"), number(*identity->birthNanoseconds));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::expected<Resolution, Error> resolve(const QByteArray &bookmark)
{
    const QJsonDocument document = QJsonDocument::fromJson(bookmark);
    const QJsonObject object = document.object();
    const QString path = object.value(QStringLiteral("path")).toString();
    const auto device = number(object.value(QStringLiteral("device")));
    const auto inode = number(object.value(QStringLiteral("inode")));
    // Bytes that are not JSON give an empty object, so they end here as well.
    if (!document.isObject() || !QDir::isAbsolutePath(path) || !device || !inode)
        return std::unexpected(Error::malformed);
    const QJsonValue birth = object.value(QStringLiteral("birth"));
    Identity wanted {*device, *inode, number(birth)};
    // An absent birth time is valid, but one that is present and unreadable makes the whole
    // bookmark malformed.
    if (!birth.isUndefined() && !wanted.birthNanoseconds)
        return std::unexpected(Error::malformed);

    const auto atPath = folderIdentity(path);
    if (atPath && atPath->sameFolder(wanted))
        return Resolution {path, false};

    // Renamed within its parent: look for the same folder beside the old name.
    const QFileInfo info(path);
    const QDir parent = info.dir();
    // Links are left out because folderIdentity() would follow one to the wanted folder and report
    // the link's name as its new path. Hidden folders count, since a rename may add a leading dot.
    for (const QString &name : parent.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QString candidate = parent.filePath(name);
        if (const auto identity = folderIdentity(candidate); identity && identity->sameFolder(wanted))
            return Resolution {candidate, true};
    }
    // A different folder at the old path means replaced; nothing there, or something that is no
    // folder, means notFound.
    return std::unexpected(atPath ? Error::replaced : Error::notFound);
}

std::expected<bool, int> isDirectory(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::unexpected(errno);
    return S_ISDIR(status.st_mode);
}

bool isWritable(const QString &path)
{
    // access() checks against the real user and group IDs, and also refuses on a read-only file
    // system.
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

bool canEnter(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

} // namespace FolderBookmark
