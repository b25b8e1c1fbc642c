/*
 * Keeps one desktop file in a chosen folder pointing at the program and showing the current themed
 * icon. The link, a folder bookmark, a file name and an owner token, is kept in the settings and
 * mirrored in m_link, while the same token is written as a mark on the file itself. connect
 * creates the shortcut or reuses the linked one, and sync later finds it through the bookmark and
 * refreshes it. Both go through rebrand and then update for an existing shortcut, and the mark
 * must match the token before either changes the file.
 */
#include "Kelvane/app/desktop_shortcut.h"

#include "platform/applications/desktop_entry.h"
#include "platform/core/build_info.h"
#include "platform/core/folder_bookmark.h"
#include "platform/core/json_record.h"
#include "platform/core/user_defaults.h"
#include "platform/desktop/autostart_entry.h"
#include "platform/desktop/desktop_exec.h"
#include "platform/files/file_system.h"
#include "platform/files/marked_file.h"
#include "theme/product_icon.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>

// The saved form of a link under defaultsKey. The constructor reads and persist writes through
// this one table, so a changed key affects both sides, including links already in the settings.
template<> struct JsonFields<DesktopShortcut::Link>
{
    static constexpr std::tuple fields {
        JsonRecord::Field {"folderBookmark", &DesktopShortcut::Link::folderBookmark},
        JsonRecord::Field {"name", &DesktopShortcut::Link::name},
        JsonRecord::Field {"token", &DesktopShortcut::Link::token},
    };
};

namespace {

using ShortcutError = DesktopShortcut::ShortcutError;
using Error = DesktopShortcut::Error;

// Shown at startup when a link is stored. The constructor does not look at the disk, so this says
// nothing yet about whether the file is still there; sync finds that out.
const QString linkedText = QStringLiteral("Desktop shortcut linked.");
const QString chooseOnceText = QStringLiteral("Choose Desktop once to keep a shortcut in sync with your theme.");
const QString followsText = QStringLiteral("Desktop shortcut follows your theme.");
const QString stoppedText = QStringLiteral("Sync stopped. Your shortcut keeps its last icon.");

// A shortcut of this size or more is not one this object wrote.
constexpr qint64 locationSizeLimit = 16384;

// Created private; executable once it carries the mark, since launchers
// start only executable desktop files.
constexpr mode_t createdMode = 0600;
constexpr mode_t markedMode = 0700;

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The entry with its Icon key (in the "Desktop Entry" group) set to `icon`;
// none when the text has no such group.
std::optional<QByteArray> withIcon(const QByteArray &entry, const QString &icon)
{
    // Splitting and joining on the same character keeps the other lines as they were. An entry
    // ending in a newline gives an empty last element, which stays last, so the final newline
    // survives an insertion.
    QStringList lines = QString::fromUtf8(entry).split(u'\n');
    const QString iconLine = QStringLiteral("Icon=") + DesktopExec::escapedValue(icon);
    bool inMainGroup = false;
    qsizetype insertAfter = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = QStringView(lines[i]).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]";
            // The header itself is the first place to insert after, so a group without any keys
            // still gets its icon.
            if (inMainGroup)
                insertAfter = i;
            continue;
        }
        // Blank lines and comments do not move the insertion point. With "[Desktop Entry]",
        // "Name=A", a blank line and then another group, insertAfter stays 1 and a new Icon line
        // lands at index 2, directly below the name and inside the right group.
        if (!inMainGroup || line.isEmpty() || line.startsWith(u'#'))
            continue;
        insertAfter = i;
        // The whole key is compared, so a localized key such as "Icon[de]" is left alone. The
        // first match ends the search.
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && line.first(equals).trimmed() == u"Icon") {
            lines[i] = iconLine;
            return lines.join(u'\n').toUtf8();
        }
    }
    if (insertAfter < 0)
        return std::nullopt;
    lines.insert(insertAfter + 1, iconLine);
    return lines.join(u'\n').toUtf8();
}

// The length admits only the 36-character form without braces, and the null UUID is refused.
// writeThemedIcon puts the text into a file name and a wildcard pattern, so it must hold no slash
// or wildcard character.
bool isUuidText(const QString &text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

// Writes the themed picture for the shortcut at `shortcut` into `folder` and
// points the shortcut at it.
bool writeThemedIcon(const ProductIconImage &image, const QString &shortcut, const QString &folder)
{
    // The PNG is named after the owner token, so each shortcut keeps a picture
    // of its own; the content hash in the name makes file managers load the
    // new picture instead of a cached one.
    const auto mark = MarkedFile::attribute(shortcut, DesktopShortcut::ownerMarkName);
    const QString token = mark ? QString::fromUtf8(*mark) : QString();
    if (!isUuidText(token))
        return false;
    // locationTarget refuses an entry of 16384 bytes or more, so 16383 is the largest one worth
    // reading here.
    const auto entry = MarkedFile::contents(shortcut, locationSizeLimit - 1);
    if (!entry)
        return false;
    // The 512 picture is preferred and 256 is the fallback; with neither, the shortcut keeps the
    // icon it has.
    const QImage *picture = image.representation(512);
    if (!picture)
        picture = image.representation(256);
    if (!picture)
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture->save(&buffer, "PNG"))
        return false;

    // Sixteen hex digits are the first 8 bytes of the hash. The same picture gives the same name,
    // so repeating the call with an unchanged theme leaves the entry text equal and the shortcut
    // is not rewritten.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex().left(16));
    const QString name = token + u'.' + hash + QStringLiteral(".png");
    const QString iconPath = QDir(folder).filePath(name);
    // The picture is written before the shortcut names it. If a later step fails, the shortcut
    // still refers to its previous picture, which has not been removed yet.
    if (!QDir().mkpath(folder) || !MarkedFile::replace(iconPath, png, 0644))
        return false;
    const auto rewritten = withIcon(*entry, iconPath);
    if (!rewritten)
        return false;
    // The new file takes the name already marked: the shortcut is never
    // without its mark.
    if (*rewritten != *entry
        && !MarkedFile::replace(shortcut, *rewritten, markedMode, MarkedFile::Mark {DesktopShortcut::ownerMarkName, *mark}))
        return false;

    // Old pictures go only after the shortcut points at the new one. The pattern starts with this
    // shortcut's token, so pictures belonging to other shortcuts are not matched.
    const QDir icons(folder);
    for (const QString &old : icons.entryList({token + QStringLiteral(".*.png")}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (old != name)
            QFile::remove(icons.filePath(old));
    }
    return true;
}

} // namespace

const QString DesktopShortcut::defaultsKey = QStringLiteral("themedDesktopShortcut");
// mark writes the token under this name, and isOwned and writeThemedIcon look it up there. With
// another name, shortcuts marked before would no longer count as owned.
const QByteArray DesktopShortcut::ownerMarkName = QByteArrayLiteral("user.com.kelvane.shortcut-owner");

Error Error::system(int errorNumber)
{
    return system(FileSystem::errorText(errorNumber));
}

// Leaves m_shortcutError unset, which is how description knows to return this text instead of one
// of the fixed messages.
Error Error::system(QString description)
{
    Error error;
    error.m_systemDescription = std::move(description);
    return error;
}

QString Error::description() const
{
    if (!m_shortcutError)
        return m_systemDescription;
    switch (*m_shortcutError) {
    case ShortcutError::invalidFolder:
        return QStringLiteral("Choose a folder for the Desktop shortcut.");
    case ShortcutError::notOwned:
        return QStringLiteral("The shortcut was removed or replaced. Choose its folder to create a new linked shortcut.");
    case ShortcutError::stale:
        return QStringLiteral("Choose the shortcut folder again to renew access.");
    case ShortcutError::icon:
        return QStringLiteral("Linux couldn't update the shortcut icon. Choose its folder to try again.");
    case ShortcutError::marker:
        return QStringLiteral("Couldn't mark the shortcut for safe theme updates.");
    }
    return {};
}

DesktopShortcut::DesktopShortcut(UserDefaults &defaults, MakeFolderBookmark makeFolderBookmark, ResolveFolderBookmark resolveFolderBookmark,
    SetIcon setIcon, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_setIcon(std::move(setIcon))
    , m_makeFolderBookmark(std::move(makeFolderBookmark))
    , m_resolveFolderBookmark(std::move(resolveFolderBookmark))
{
    // A missing value, or one that is not a JSON object, leaves m_link empty, and the user is then
    // asked to choose a folder.
    if (const auto stored = m_defaults.json(defaultsKey); stored && stored->isObject())
        m_link = JsonRecord::fromJson<Link>(stored->object());
    m_message = m_link ? linkedText : chooseOnceText;
}

DesktopShortcut::MakeFolderBookmark DesktopShortcut::defaultMakeFolderBookmark()
{
    // Any failure to make a bookmark is reported as ENOENT, whatever its cause was.
    return [](const QString &folder) -> std::expected<QByteArray, Error> {
        auto bookmark = FolderBookmark::make(folder);
        if (!bookmark)
            return std::unexpected(Error::system(ENOENT));
        return *bookmark;
    };
}

DesktopShortcut::ResolveFolderBookmark DesktopShortcut::defaultResolveFolderBookmark()
{
    return [](const QByteArray &bookmark) -> std::expected<QString, Error> {
        const auto resolved = FolderBookmark::resolve(bookmark);
        // A stale bookmark is refused even though it resolved to a path, so sync does not follow
        // it to a folder the user did not choose. Only a folder that was not found gets the
        // system's own error text.
        if (resolved && !resolved->isStale)
            return resolved->path;
        if (!resolved && resolved.error() == FolderBookmark::Error::notFound)
            return std::unexpected(Error::system(ENOENT));
        // Moved, replaced by another folder, or no bookmark: choosing the
        // folder again makes a new one.
        return std::unexpected(ShortcutError::stale);
    };
}

DesktopShortcut::SetIcon DesktopShortcut::defaultSetIcon()
{
    return [](const ProductIconImage &image, const QString &shortcut) { return writeThemedIcon(image, shortcut, iconFolder()); };
}

QString DesktopShortcut::iconFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kelvane/shortcut-icons");
}

void DesktopShortcut::setMessage(const QString &text)
{
    if (m_message == text)
        return;
    m_message = text;
    Q_EMIT messageChanged();
}

// Changes only the link in memory and signals only a real difference. Saving is up to persist, and
// removing the saved link to disconnectShortcut.
void DesktopShortcut::setLink(std::optional<Link> link)
{
    if (m_link == link)
        return;
    m_link = std::move(link);
    Q_EMIT linkChanged();
}

// The name comes from the settings and is joined to a folder path. Refusing a slash, "." and ".."
// keeps the result directly inside that folder.
bool DesktopShortcut::validName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/');
}

// A file is ours only if it is a regular file, ends in ".desktop" and carries exactly this token.
// A shortcut made for another link fails on the token, and a file put in its place without the
// mark fails as well.
bool DesktopShortcut::isOwned(const QString &path, const QString &token)
{
    const auto status = FileSystem::status(path);
    if (!status || !status->isRegularFile || QFileInfo(path).suffix() != u"desktop")
        return false;
    const auto mark = MarkedFile::attribute(path, ownerMarkName);
    return mark && *mark == token.toUtf8();
}

std::expected<void, Error> DesktopShortcut::mark(const QString &path, const QString &token)
{
    if (!MarkedFile::setAttribute(path, {ownerMarkName, token.toUtf8()}))
        return std::unexpected(ShortcutError::marker);
    return {};
}

// The first name has no number and the next is "(2)", so with both taken the result is "(3)". The
// name is only free at the time of asking: callers must claim it with an operation that refuses an
// existing file. After nameLimit names the folder is reported as unusable.
std::expected<QString, Error> DesktopShortcut::freeName(const QString &folder)
{
    const QDir directory(folder);
    for (int number = 1; number <= nameLimit; ++number) {
        const QString name = number == 1 ? QStringLiteral("Ombrix.desktop") : QStringLiteral("Ombrix (%1).desktop").arg(number);
        // Anything at the name takes it, a dangling link included.
        const QString path = directory.filePath(name);
        if (!FileSystem::exists(path))
            return path;
    }
    return std::unexpected(ShortcutError::invalidFolder);
}

// Builds the entry text for a target, which must be the absolute path of an existing executable
// file. Exec gets that path as its single argument, the form locationTarget expects when it reads
// the entry back.
std::expected<QByteArray, Error> DesktopShortcut::locationData(const QString &target)
{
    const QFileInfo program(target);
    if (!target.startsWith(u'/') || !program.isFile() || !program.isExecutable())
        return std::unexpected(ShortcutError::notOwned);
    const auto exec = AutostartEntry::execValue({target});
    if (!exec)
        return std::unexpected(ShortcutError::notOwned);
    // The icon helper's themed icon until the shortcut gets a picture of its own.
    const QString icon = QString::fromLatin1(BuildInfo::bundleIdentifier().data(), qsizetype(BuildInfo::bundleIdentifier().size()));
    return (QStringLiteral("[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Ombrix\n"
                           "Exec=")
        + *exec + QStringLiteral("\nIcon=") + icon + QStringLiteral("\nTerminal=false\n"))
        .toUtf8();
}

// The reverse of locationData: returns the program path from an entry. Exactly one absolute
// argument is accepted, so an Exec of "/opt/app/run --hidden" splits into two and counts as not
// owned, which keeps update from overwriting an entry that was edited to do something else.
std::expected<QString, Error> DesktopShortcut::locationTarget(const QByteArray &data)
{
    if (data.size() >= locationSizeLimit)
        return std::unexpected(ShortcutError::notOwned);
    const auto entry = DesktopEntry::parse(data);
    const auto exec = entry ? entry->string(QStringLiteral("Exec")) : std::nullopt;
    if (!exec)
        return std::unexpected(ShortcutError::notOwned);
    const auto arguments = DesktopExec::arguments(*exec);
    if (!arguments || arguments->size() != 1 || !arguments->front().startsWith(u'/'))
        return std::unexpected(ShortcutError::notOwned);
    return arguments->front();
}

// Saves first and changes m_link only on success, so a failed save leaves the link in memory as it
// was.
std::expected<void, Error> DesktopShortcut::persist(const Link &link)
{
    if (!m_defaults.setJson(defaultsKey, QJsonDocument(JsonRecord::toJson(link).toObject())))
        return std::unexpected(Error::system(QStringLiteral("Couldn't save the shortcut link in the settings file.")));
    setLink(link);
    return {};
}

// Moves a shortcut whose linked name matches legacyName to the first free current name and saves
// the link under it. Other names return the path unchanged, without checking the owner; update
// does that next. The number is not carried over: "(3)" becomes the plain name if that is free.
std::expected<QString, Error> DesktopShortcut::rebrand(const QString &path, const Link &link)
{
    static const QRegularExpression legacyName(QStringLiteral("^Kelvane( \\(\\d+\\))?\\.desktop$"));
    if (!legacyName.match(link.name).hasMatch())
        return path;
    if (!isOwned(path, link.token))
        return std::unexpected(ShortcutError::notOwned);
    const auto destination = freeName(QFileInfo(path).path());
    if (!destination)
        return std::unexpected(destination.error());
    // Something may have taken the name since freeName looked. The rename then fails instead of
    // replacing it.
    if (const auto moved = FileSystem::renameNoReplace(path, *destination); !moved)
        return std::unexpected(Error::system(moved.error()));
    // The token and the old bookmark stay, since the file only changed its name within the same
    // folder.
    if (const auto stored = persist(Link {link.folderBookmark, fileName(*destination), link.token}); !stored)
        return std::unexpected(stored.error());
    return *destination;
}

std::expected<void, Error> DesktopShortcut::update(
    const QString &shortcut, const QString &token, const QString &target, const ProductIconImage &image)
{
    if (!isOwned(shortcut, token))
        return std::unexpected(ShortcutError::notOwned);
    const auto old = MarkedFile::contents(shortcut, locationSizeLimit);
    // A file too large to read is one this object did not write, so it gets the same answer as an
    // oversized entry in locationTarget.
    if (!old)
        return std::unexpected(old.error() == EFBIG ? Error(ShortcutError::notOwned) : Error::system(old.error()));
    const auto current = locationTarget(*old);
    if (!current)
        return std::unexpected(current.error());

    // Paths are compared cleaned, so "/opt/app/./run" equals "/opt/app/run" and the entry is kept.
    // Only a program that moved makes the entry be written anew, and its icon is then filled in by
    // the step below.
    if (QDir::cleanPath(*current) != QDir::cleanPath(target)) {
        const auto data = locationData(target);
        if (!data)
            return std::unexpected(data.error());
        // The new file carries the mark before it takes the name; a failed
        // replacement leaves the old file, mark and all, where it was.
        MarkedFile::Mark owner {ownerMarkName, token.toUtf8()};
        if (const auto written = MarkedFile::replace(shortcut, *data, markedMode, owner); !written)
            return std::unexpected(written.error().whileMarking ? Error(ShortcutError::marker) : Error::system(written.error().error));
    }

    // Ownership is asked again because the file may have changed since the first check, and the
    // icon step rewrites the file. The order of the two conditions keeps m_setIcon from running on
    // a file that is no longer ours.
    if (!isOwned(shortcut, token) || !m_setIcon(image, shortcut))
        return std::unexpected(ShortcutError::icon);
    return {};
}

std::expected<QString, Error> DesktopShortcut::connect(const QString &folder, const QString &target, const ProductIconImage &image)
{
    if (!folder.startsWith(u'/'))
        return std::unexpected(ShortcutError::invalidFolder);
    const auto isDirectory = FolderBookmark::isDirectory(folder);
    if (!isDirectory)
        return std::unexpected(Error::system(isDirectory.error()));
    if (!*isDirectory)
        return std::unexpected(ShortcutError::invalidFolder);
    // Made before any file is touched, so a folder that cannot be bookmarked is left unchanged.
    const auto bookmark = m_makeFolderBookmark(folder);
    if (!bookmark)
        return std::unexpected(bookmark.error());

    // The linked shortcut is in this folder and still ours: reuse it.
    if (m_link && validName(m_link->name) && isOwned(QDir(folder).filePath(m_link->name), m_link->token)) {
        // A copy, because rebrand may replace m_link through persist while the token is still
        // needed below.
        const Link link = *m_link;
        const auto shortcut = rebrand(QDir(folder).filePath(link.name), link);
        if (!shortcut)
            return std::unexpected(shortcut.error());
        if (const auto updated = update(*shortcut, link.token, target, image); !updated)
            return std::unexpected(updated.error());
        // Stores the bookmark just made for the chosen folder, since rebrand would have kept the
        // old one. If nothing differs, setLink gives no signal.
        if (const auto stored = persist(Link {*bookmark, fileName(*shortcut), link.token}); !stored)
            return std::unexpected(stored.error());
        setMessage(followsText);
        return *shortcut;
    }

    // Otherwise a new shortcut; whatever the old link named stays as it is.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto path = freeName(folder);
    if (!path)
        return std::unexpected(path.error());
    const auto data = locationData(target);
    if (!data)
        return std::unexpected(data.error());
    // Creation fails if the name was taken after freeName looked, so an existing file is not
    // overwritten.
    if (const auto created = MarkedFile::createExclusively(*path, createdMode); !created)
        return std::unexpected(Error::system(created.error()));

    // The order matters: the contents go in first, then the mark, then the icon, because
    // writeThemedIcon reads the token from the mark and the entry from the file. Any step that
    // fails ends the sequence with its error.
    const auto made = [&]() -> std::expected<void, Error> {
        if (const auto written = MarkedFile::replace(*path, *data, createdMode); !written)
            return std::unexpected(Error::system(written.error().error));
        if (const auto marked = mark(*path, token); !marked)
            return marked;
        // Launchers start only executable desktop files; without the bit the
        // shortcut still shows its icon, so a failure here is not one of the link.
        (void)MarkedFile::setPermissions(*path, markedMode);
        if (!m_setIcon(image, *path))
            return std::unexpected(ShortcutError::icon);
        // Saved last, so the settings name a new shortcut only once it has its contents, mark and
        // icon. If saving fails, the file is removed again below.
        return persist(Link {*bookmark, fileName(*path), token});
    }();
    if (!made) {
        // Only a file that carries our mark is ours to delete.
        if (isOwned(*path, token))
            QFile::remove(*path);
        return std::unexpected(made.error());
    }
    setMessage(followsText);
    return *path;
}

// Brings the linked shortcut up to date with the program path and the themed icon; without a link
// it does nothing, not even change the message. The outcome is reported only through the message.
void DesktopShortcut::sync(const QString &target, const ProductIconImage &image)
{
    if (!m_link)
        return;
    // As in connect, a copy, since rebrand can replace m_link before update uses the token.
    const Link link = *m_link;
    const auto synced = [&]() -> std::expected<void, Error> {
        // An unusable name or an empty token is turned down before the bookmark is resolved, so no
        // path is built from it.
        if (!validName(link.name) || link.token.isEmpty())
            return std::unexpected(ShortcutError::notOwned);
        const auto folder = m_resolveFolderBookmark(link.folderBookmark);
        if (!folder)
            return std::unexpected(folder.error());
        const auto shortcut = rebrand(QDir(*folder).filePath(link.name), link);
        if (!shortcut)
            return std::unexpected(shortcut.error());
        return update(*shortcut, link.token, target, image);
    }();
    // A failure changes only the message. The link stays in memory and in the settings, so the
    // next sync tries again, for example once a missing folder is back.
    setMessage(synced ? followsText : synced.error().description());
}

// Forgets the link but does not touch the file or its picture. The shortcut still starts the
// program, and a later connect makes a new one with a new token instead of taking this one up
// again.
void DesktopShortcut::disconnectShortcut()
{
    m_defaults.remove(defaultsKey);
    setLink(std::nullopt);
    setMessage(stoppedText);
}
