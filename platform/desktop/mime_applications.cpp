/*
 * Works out which installed applications open a MIME type, best choice first, and starts one of
 * them with a file. Places::fromEnvironment() gathers the folders, desktop names and search path.
 * forType() gives them to a Lookup that lives for one call, so the lists and entries are read
 * afresh each time. Lookup::run() walks the mimeapps.list files, then the listing of each folder,
 * and turns ids into entries through resolve(), whose cache makes an id mean the same entry
 * throughout. open() later expands the entry's Exec with the real file and finds its program by
 * the same executable() check that load() used.
 */
#include "platform/desktop/mime_applications.h"

#include "platform/applications/bounded_file.h"
#include "platform/applications/desktop_command_index.h"
#include "platform/applications/desktop_entry.h"
#include "platform/core/detached_program.h"
#include "platform/core/user_environment.h"
#include "platform/desktop/desktop_exec.h"

#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <algorithm>

namespace {

// mimeinfo.cache lists every type of every entry of a folder.
constexpr qint64 listSizeLimit = 4 * 1024 * 1024;
// Desktop entries read when a folder has no mimeinfo.cache.
constexpr int scanLimit = 4096;

const QString suffix = QStringLiteral(".desktop");

// The groups of a mimeapps.list or mimeinfo.cache: group → type → value.
using KeyFile = QHash<QString, QHash<QString, QString>>;

// Lenient: a line that is no entry is skipped, as the desktops' readers do.
KeyFile readKeyFile(const QString &path)
{
    KeyFile groups;
    const auto bytes = BoundedFile::read(path, listSizeLimit);
    // A file that can't be read, holds a NUL or is not valid UTF-8 counts as empty as a whole, so
    // callers get no associations from it rather than half of them.
    if (!bytes || bytes->contains('\0') || !QByteArrayView(*bytes).isValidUtf8())
        return groups;
    const QString text = QString::fromUtf8(*bytes);
    QString group;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // "[]" gives an empty group name, and the entries after it are dropped until the next
            // header, just like those before the first one.
            group = line.mid(1, line.size() - 2).toString();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (group.isEmpty() || equals <= 0)
            continue;
        // Types are matched in lower case: Lookup lowers its own type too, so "Image/PNG=" is
        // found for "image/png".
        const QString key = line.left(equals).trimmed().toString().toLower();
        QHash<QString, QString> &entries = groups[group];
        // The first value of a repeated key stays. A group that appears twice is merged into one
        // under the same rule.
        if (!entries.contains(key))
            entries.insert(key, line.mid(equals + 1).trimmed().toString());
    }
    return groups;
}

// The desktop ids of a list value ("a.desktop;b.desktop;"), without ".desktop".
QStringList idsOf(const KeyFile &file, const QString &group, const QString &type)
{
    QStringList ids;
    const QString value = file.value(group).value(type);
    for (const QString &item : value.split(u';', Qt::SkipEmptyParts)) {
        const QString id = item.trimmed();
        // An item without the suffix, or one that is nothing but ".desktop", is skipped;
        // "a.desktop; b ;.desktop" gives just "a".
        if (id.endsWith(suffix) && id.size() > suffix.size())
            ids.append(id.chopped(suffix.size()));
    }
    return ids;
}

// The executable file a program word names; empty when there is none.
QString executable(const QString &program, const QStringList &searchPath)
{
    if (program.isEmpty())
        return {};
    // A word with a slash must be an absolute path to an executable file; a relative one such as
    // "bin/viewer" is refused, since it would depend on the current folder. A bare name is
    // searched for, and Qt falls back to this process's own PATH when searchPath is empty.
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        return QDir::isAbsolutePath(program) && info.isFile() && info.isExecutable() ? program : QString();
    }
    return QStandardPaths::findExecutable(program, searchPath);
}

DesktopExec::LaunchFields fieldsFor(const MimeApplication &application, const QString &file)
{
    return {.file = file, .name = application.name, .icon = application.icon.value_or(QString()), .desktopFile = application.path};
}

// One mimeapps.list: where it is, and which entries its associations reach
// (-1: every folder's; else the folders from this index on).
struct ListFile
{
    QString path;
    int reach = -1;
    bool desktopSpecific = false; // defaults only
};

struct Entry
{
    MimeApplication application;
    int folder = 0; // index in the folders, highest precedence first
    QStringList mimeTypes;
};

// Answers one query for one type. It keeps a reference to the Places it is given, so it must not
// outlive them.
class Lookup
{
public:
    Lookup(const QString &type, const MimeApplications::Places &places)
        : m_type(type.toLower())
        , m_places(places)
        , m_folders(places.applications.user + places.applications.system)
    { }

    std::vector<MimeApplication> run();

private:
    QList<ListFile> listFiles() const;
    // The pointer holds only until the next resolve(): inserting into the hash may move its
    // values. Null means that the id has no usable entry.
    const Entry *resolve(const QString &id);
    std::optional<Entry> load(const QString &id, const QString &path, int folder) const;
    QStringList listing(int folder) const;
    bool lists(const Entry &entry) const;

    QString m_type;
    const MimeApplications::Places &m_places;
    QStringList m_folders;
    // Failed ids are kept as well, as nullopt, so a bad entry named by several lists is read once.
    QHash<QString, std::optional<Entry>> m_resolved;
};

// Gives candidate paths, highest precedence first, whether or not the files exist. With 2
// desktops, 2 config folders and 3 application folders that is (2 + 1) × (2 + 3) = 15 paths. run()
// depends on this order for both defaults and removals.
QList<ListFile> Lookup::listFiles() const
{
    QList<ListFile> files;
    const auto add = [&](const QString &folder, int reach) {
        for (const QString &desktop : m_places.desktops)
            files.append({folder + u'/' + desktop + QStringLiteral("-mimeapps.list"), reach, true});
        files.append({folder + QStringLiteral("/mimeapps.list"), reach, false});
    };
    for (const QString &folder : m_places.configFolders)
        add(folder, -1);
    for (int i = 0; i < m_folders.size(); ++i)
        add(m_folders[i], i);
    return files;
}

const Entry *Lookup::resolve(const QString &id)
{
    const auto known = m_resolved.constFind(id);
    if (known != m_resolved.cend())
        return known->has_value() ? &**known : nullptr;
    std::optional<Entry> entry;
    if (const auto path = m_places.applications.find(id)) {
        // The added slash keeps "/usr/share/applications" from matching a path under
        // "/usr/share/applications-extra". The index found here is the precedence that removals
        // are compared with.
        const auto folder = std::ranges::find_if(m_folders, [&](const QString &f) { return path->startsWith(f + u'/'); });
        if (folder != m_folders.end())
            entry = load(id, *path, int(folder - m_folders.begin()));
    }
    const auto stored = m_resolved.insert(id, std::move(entry));
    return stored->has_value() ? &**stored : nullptr;
}

// Returns nullopt for an entry that can't be used. resolve() does not go on to a lower folder
// then, so an unusable entry still shadows others with its id.
std::optional<Entry> Lookup::load(const QString &id, const QString &path, int folder) const
{
    const auto entry = DesktopEntry::read(path);
    // A Hidden entry is a deleted one, and hides those of its id below it.
    if (!entry || entry->type() != QStringLiteral("Application") || entry->hidden() || entry->boolean(QStringLiteral("Terminal")))
        return std::nullopt;
    if (const auto tryExec = entry->string(QStringLiteral("TryExec")); tryExec && executable(*tryExec, m_places.searchPath).isEmpty())
        return std::nullopt;
    Entry result;
    result.folder = folder;
    result.mimeTypes = entry->list(QStringLiteral("MimeType"));
    MimeApplication &application = result.application;
    application.desktopID = id;
    application.path = path;
    application.name = entry->name().value_or(id);
    application.icon = entry->icon();
    application.exec = entry->string(QStringLiteral("Exec")).value_or(QString());
    application.workingDirectory = entry->string(QStringLiteral("Path"));
    // An empty Path is turned into no value, so callers have a single form of "no working
    // directory" to handle.
    if (application.workingDirectory && application.workingDirectory->isEmpty())
        application.workingDirectory.reset();
    // A trial expansion: "/file" is never opened and just fills the file field, to learn whether
    // Exec reads as a command and its program exists. open() repeats this with the real path.
    const auto command = DesktopExec::launchArguments(application.exec, fieldsFor(application, QStringLiteral("/file")));
    if (!command || executable(command->constFirst(), m_places.searchPath).isEmpty())
        return std::nullopt;
    return result;
}

// The ids of the folder's entries that may list the type: from its
// mimeinfo.cache, else from every entry in it.
QStringList Lookup::listing(int folder) const
{
    const QString &root = m_folders[folder];
    const QString cache = root + QStringLiteral("/mimeinfo.cache");
    // Once a cache file exists its answer is final: if it is unreadable or lacks the type, the
    // entries themselves are not scanned.
    if (QFileInfo(cache).isFile())
        return idsOf(readKeyFile(cache), QStringLiteral("MIME Cache"), m_type);
    QStringList ids;
    // One budget covers the folder and its direct subfolders together, so a huge folder costs at
    // most 4096 ids. Deeper levels are not visited.
    int budget = scanLimit;
    const auto addFiles = [&](const QString &dir) {
        for (const QFileInfo &file : QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
            if (budget-- <= 0)
                return;
            ids.append(ApplicationFolders::desktopID(file.filePath()));
        }
    };
    addFiles(root);
    for (const QFileInfo &sub : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        addFiles(sub.filePath());
    return ids;
}

// Checks the entry's own MimeType, because a scan returns ids of every type and a cache may be
// older than the entry.
bool Lookup::lists(const Entry &entry) const
{
    return std::ranges::any_of(entry.mimeTypes, [&](const QString &type) { return type.compare(m_type, Qt::CaseInsensitive) == 0; });
}

std::vector<MimeApplication> Lookup::run()
{
    struct Removal
    {
        QString id;
        int reach;
    };
    QList<Removal> removed;
    // A removal reaches the entries of its own folder and those below.
    const auto reaches = [](int reach, int folder) { return reach < 0 || folder >= reach; };
    const auto isRemoved = [&](const QString &id, int folder) {
        return std::ranges::any_of(removed, [&](const Removal &r) { return r.id == id && reaches(r.reach, folder); });
    };

    QStringList associated;
    QList<QStringList> defaults; // each list's defaults, in order
    for (const ListFile &list : listFiles()) {
        if (!QFileInfo(list.path).isFile())
            continue;
        const KeyFile file = readKeyFile(list.path);
        // Defaults are kept one list at a time and judged only at the end, when the full set of
        // associations is known.
        defaults.append(idsOf(file, QStringLiteral("Default Applications"), m_type));
        if (list.desktopSpecific)
            continue;
        for (const QString &id : idsOf(file, QStringLiteral("Added Associations"), m_type)) {
            const Entry *entry = resolve(id);
            if (entry && reaches(list.reach, entry->folder) && !isRemoved(id, entry->folder) && !associated.contains(id))
                associated.append(id);
        }
        // Recorded after this list's additions, so an id both added and removed in the same list
        // stays. Removals act on later lists and on the folder entries below, and don't take back
        // what is already associated.
        for (const QString &id : idsOf(file, QStringLiteral("Removed Associations"), m_type))
            removed.append({id, list.reach});
    }
    for (int folder = 0; folder < m_folders.size(); ++folder) {
        for (const QString &id : listing(folder)) {
            // Only an entry of this folder: one of the same id above shadows it.
            const Entry *entry = resolve(id);
            if (entry && entry->folder == folder && lists(*entry) && !isRemoved(id, folder) && !associated.contains(id))
                associated.append(id);
        }
    }

    // A default names its entry by id wherever it is found, but counts only
    // when that entry is associated with the type.
    QString chosen;
    // The first list naming an associated id decides. With associations a, b, c and defaults {x},
    // then {b, a}: x is not associated, b is chosen, and the result is b, a, c.
    for (const QStringList &ids : std::as_const(defaults)) {
        const auto found = std::ranges::find_if(ids, [&](const QString &id) { return associated.contains(id); });
        if (found != ids.end()) {
            chosen = *found;
            break;
        }
    }
    if (!chosen.isEmpty()) {
        associated.removeOne(chosen);
        associated.prepend(chosen);
    }

    std::vector<MimeApplication> result;
    // resolve() can't return null here: an id joined the list only after it resolved, and that
    // answer is cached.
    for (const QString &id : std::as_const(associated))
        result.push_back(resolve(id)->application);
    return result;
}

} // namespace

namespace MimeApplications {

// Reads the process's environment, so FileManager::openFolder() calls it before handing the work
// to its worker.
Places Places::fromEnvironment(const QString &home)
{
    Places places;
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME falls back to ".config" in the home folder.
    places.configFolders.append(QDir::isAbsolutePath(configHome) ? QDir::cleanPath(configHome) : home + QStringLiteral("/.config"));
    QStringList configDirs;
    for (const QString &dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            configDirs.append(QDir::cleanPath(dir));
    }
    places.configFolders += configDirs.isEmpty() ? QStringList {QStringLiteral("/etc/xdg")} : configDirs;
    // The first occurrence is kept, so a folder listed twice holds its higher precedence.
    places.configFolders.removeDuplicates();
    places.applications = ApplicationFolders::fromEnvironment(home);
    for (const QString &desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts)) {
        // Each name becomes part of a file name in listFiles(), so one with a slash, which would
        // point into another folder, is dropped.
        if (!desktop.contains(u'/') && desktop != u"." && desktop != u"..")
            places.desktops.append(desktop.toLower());
    }
    places.searchPath = DesktopCommandIndex::searchPath(UserEnvironment::get().value(QStringLiteral("PATH")));
    return places;
}

std::vector<MimeApplication> forType(const QString &mimeType, const Places &places)
{
    if (mimeType.isEmpty())
        return {};
    return Lookup(mimeType, places).run();
}

bool open(const MimeApplication &application, const QString &file, const QStringList &searchPath)
{
    return open(application, file, searchPath, UserEnvironment::get());
}

// True means that the program started, not that it could show the file.
bool open(const MimeApplication &application, const QString &file, const QStringList &searchPath, const QProcessEnvironment &environment)
{
    if (!QDir::isAbsolutePath(file))
        return false;
    const auto command = DesktopExec::launchArguments(application.exec, fieldsFor(application, file));
    if (!command)
        return false;
    // The program is looked up again because it may have gone since the list was made. A command
    // of {"viewer", "/home/u/a"} becomes the full path of viewer, with "/home/u/a" as its only
    // argument.
    const QString program = executable(command->constFirst(), searchPath);
    if (program.isEmpty())
        return false;
    const DetachedProgram::Command started {
        .program = program,
        .arguments = command->mid(1),
        .workingDirectory = application.workingDirectory.value_or(QString()),
        .environment = environment,
    };
    return DetachedProgram::start(started).has_value();
}

} // namespace MimeApplications
