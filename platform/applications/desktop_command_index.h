#pragma once

#include "platform/applications/application_folders.h"
#include "platform/applications/exec_command.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

struct ApplicationIdentity;
class DesktopEntry;

// Which desktop entry runs which program: for a process started without a
// launcher that names its entry (from a shell, or a menu that runs the
// command itself), its executable is the only trace of the application.
// Built once per pass over the running processes, not per process. Any
// thread; reads the application folders when built.
class DesktopCommandIndex final
{
public:
    // At most this many desktop files are read per build.
    static constexpr int entryLimit = 4096;

    // Every visible application entry (Type "Application", neither NoDisplay
    // nor Hidden) of `folders`, the user's first so their entries shadow the
    // system's of the same id, keyed by its program().
    static DesktopCommandIndex build(const ApplicationFolders &folders, const QStringList &searchPath);
    // The folders and searchPath() of this program's environment.
    static DesktopCommandIndex fromEnvironment(const QString &home);

    // The id of the one entry whose program is `executable` (an absolute
    // path with links resolved, as /proc/<pid>/exe gives it); empty when no
    // entry or several run it, or when it is an interpreter or a wrapper,
    // which run whatever they are given.
    QString desktopID(const QString &executable) const;

    // Gives a process without a Flatpak, Steam or desktop id the id of the
    // entry that runs its executable.
    void identify(ApplicationIdentity &identity) const;

    // sh, bash, python3.11, env, wine ...: the program says nothing of the application.
    static bool isInterpreter(const QString &executable);

    // The program a desktop entry runs, the one answer everything that
    // matches processes to entries uses: TryExec, else the first word of
    // Exec; a bare name looked up in `searchPath` in order; the file with
    // links resolved, as /proc/<pid>/exe names it. Empty when that is no
    // executable file, a relative path or holds a field code.
    static QString program(const DesktopEntry &entry, const QStringList &searchPath = DesktopCommandIndex::searchPath());

    // The entry's Exec from the word that runs `program` (its program())
    // on; the words before it are a wrapper's ("env VAR=1 dosbox ..." with
    // TryExec=dosbox). None when Exec is malformed or no word of it runs
    // that program: then it says nothing of the program's arguments.
    static std::optional<ExecCommand> command(
        const DesktopEntry &entry, const QString &program, const QStringList &searchPath = DesktopCommandIndex::searchPath());

    // Where a bare program name is looked for: the directories of $PATH,
    // then the standard folders of programs that $PATH leaves out. A menu
    // finds /usr/games through its own PATH; ours may lack it.
    static QStringList searchPath();
    // The same of a value of PATH ("/usr/local/bin:/usr/bin...").
    static QStringList searchPath(const QString &path);
    static inline const QStringList standardFolders {QStringLiteral("/usr/local/games"), QStringLiteral("/usr/games"),
        QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin")};

private:
    std::map<QString, QStringList> m_ids; // program → ids of the entries that run it
};
