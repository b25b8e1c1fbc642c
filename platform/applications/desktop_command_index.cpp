/*
 * Maps the executables of programs to the desktop entries that start them. build() walks the
 * application folders, reduces each visible entry to one resolved program path and files its id
 * under that path; desktopID() and identify() then answer from that map without reading the disk
 * again. command() resolves words the same way to find where in an Exec line the program begins.
 * Matching is plain string equality, so both sides must be absolute paths with links resolved.
 */
#include "platform/applications/desktop_command_index.h"

#include "platform/applications/application_identity.h"
#include "platform/applications/desktop_entry.h"
#include "platform/applications/exec_command.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace {

const QString suffix = QStringLiteral(".desktop");

// isInterpreter() compares names after lowering case and cutting trailing digits and dots, so
// names here must have that form: "wine64" could never match, "wine64-preloader" can. The array
// size must equal the number of names, or the empty rest would match a program called "7".
constexpr std::array<std::string_view, 31> interpreters {"sh", "bash", "dash", "zsh", "ksh", "mksh", "csh", "tcsh", "fish", "busybox",
    "env", "python", "pypy", "perl", "ruby", "node", "nodejs", "java", "mono", "dotnet", "lua", "luajit", "tclsh", "wish", "php", "gjs",
    "wine", "wine-preloader", "wine64-preloader", "flatpak", "xdg-open"};

// The program's file with links resolved; empty when it is not an executable file.
QString resolved(const QString &program, const QStringList &searchPath)
{
    if (program.isEmpty() || program.contains(u'%'))
        return {};
    QStringList candidates;
    if (program.contains(u'/')) {
        // A relative path would be looked up from this program's working folder, which says
        // nothing of where a launcher would start it.
        if (!QDir::isAbsolutePath(program))
            return {};
        candidates.append(program);
    } else {
        for (const QString &dir : searchPath)
            candidates.append(dir + u'/' + program);
    }
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        // The first hit in folder order wins, as in a shell. isFile() is needed because folders
        // carry the execute bit too.
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return {};
}

// "<folder>/<name>.desktop" and one subfolder down, as ids are found.
QStringList desktopFiles(const QString &folder, int &budget)
{
    QStringList files;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // The budget is shared by all folders of a build, so folders visited first are served
        // first, and the sort by name keeps the choice stable when it runs out.
        if (budget <= 0)
            break;
        if (entry.isDir()) {
            const QFileInfoList inner = QDir(entry.filePath()).entryInfoList(QDir::Files, QDir::Name);
            for (const QFileInfo &file : inner) {
                if (budget > 0 && file.fileName().endsWith(suffix)) {
                    files.append(file.filePath());
                    --budget;
                }
            }
        } else if (entry.fileName().endsWith(suffix)) {
            files.append(entry.filePath());
            --budget;
        }
    }
    return files;
}

} // namespace

DesktopCommandIndex DesktopCommandIndex::build(const ApplicationFolders &folders, const QStringList &searchPath)
{
    DesktopCommandIndex index;
    std::set<QString> seen;
    int budget = entryLimit;
    for (const QStringList *group : {&folders.user, &folders.system}) {
        for (const QString &folder : *group) {
            for (const QString &path : desktopFiles(folder, budget)) {
                const QString id = ApplicationFolders::desktopID(path);
                // The id is claimed before the entry is read, so a user's entry that is hidden or
                // malformed still suppresses the system's entry of the same id.
                if (!ApplicationFolders::isValidID(id) || !seen.insert(id).second)
                    continue; // shadowed by an entry of the same id found first
                const auto entry = DesktopEntry::read(path);
                if (!entry || entry->type() != QStringLiteral("Application") || entry->noDisplay() || entry->hidden())
                    continue;
                const QString program = DesktopCommandIndex::program(*entry, searchPath);
                if (!program.isEmpty() && !isInterpreter(program))
                    index.m_ids[program].append(id);
            }
        }
    }
    return index;
}

DesktopCommandIndex DesktopCommandIndex::fromEnvironment(const QString &home)
{
    return build(ApplicationFolders::fromEnvironment(home), searchPath());
}

QString DesktopCommandIndex::desktopID(const QString &executable) const
{
    if (executable.isEmpty() || isInterpreter(executable))
        return {};
    const auto found = m_ids.find(executable);
    // Two entries that run the same program leave no way to tell which was meant, so the answer is
    // empty rather than a guess.
    return found != m_ids.end() && found->second.size() == 1 ? found->second.front() : QString();
}

void DesktopCommandIndex::identify(ApplicationIdentity &identity) const
{
    if (identity.bundleIdentifier().isEmpty())
        identity.desktopID = desktopID(identity.executablePath);
}

bool DesktopCommandIndex::isInterpreter(const QString &executable)
{
    QString name = QFileInfo(executable).fileName().toLower();
    // python3.11, perl5.36.0, lua5.4, wine64: the version says nothing more.
    while (!name.isEmpty() && (name.back().isDigit() || name.back() == u'.'))
        name.chop(1);
    const QByteArray utf8 = name.toUtf8();
    // The view points into `utf8`, which must stay alive until the search is done.
    const std::string_view key(utf8.constData(), std::size_t(utf8.size()));
    return std::ranges::find(interpreters, key) != interpreters.end();
}

QString DesktopCommandIndex::program(const DesktopEntry &entry, const QStringList &searchPath)
{
    // A TryExec that is present decides alone: when it resolves to nothing the result is empty,
    // and Exec is not tried.
    const QString word = entry.string(QStringLiteral("TryExec"))
                             .value_or(ExecCommand::firstWord(entry.string(QStringLiteral("Exec")).value_or(QString())));
    return resolved(word, searchPath);
}

std::optional<ExecCommand> DesktopCommandIndex::command(const DesktopEntry &entry, const QString &program, const QStringList &searchPath)
{
    const auto exec = ExecCommand::parse(entry.string(QStringLiteral("Exec")).value_or(QString()));
    // resolved() gives an empty string for a word that is no program, so an empty `program` would
    // match the first such word.
    if (program.isEmpty() || !exec)
        return std::nullopt;
    for (qsizetype i = 0; i < exec->words().size(); ++i) {
        // For "env VAR=1 dosbox -conf x" and /usr/bin/dosbox, word 0 resolves to env, word 1 to
        // nothing and word 2 matches, so the command starts at index 2.
        if (resolved(exec->words()[i], searchPath) == program)
            return exec->from(i);
    }
    return std::nullopt;
}

QStringList DesktopCommandIndex::searchPath()
{
    return searchPath(qEnvironmentVariable("PATH"));
}

QStringList DesktopCommandIndex::searchPath(const QString &path)
{
    QStringList result;
    // A relative entry would make the answer depend on the working folder.
    for (const QString &dir : path.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            result.append(QDir::cleanPath(dir));
    }
    result += standardFolders;
    // Keeps the first of equal folders, so the order of PATH wins: "/usr/bin:/opt/x/" gives
    // /usr/bin, /opt/x, /usr/local/games, /usr/games, /usr/local/bin, /bin.
    result.removeDuplicates();
    return result;
}
