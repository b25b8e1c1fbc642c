#pragma once

#include "tests/support/bounds.h"
#include "tests/support/started_program.h"
#include "tests/support/test_files.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// The desktop's applications, as far as the freedesktop.org MIME rules go,
// made by a test: while the object lives the XDG data and configuration
// folders are its own (nothing of the machine's applications counts; the
// Trash and the other data of the home are there too), and it
// has none until the test adds them. A file manager added opens folders
// ("inode/directory") with a real program that records each folder it is
// given, and how it began, for the test to read back (StartedProgram).
class TestApplications final
{
public:
    TestApplications();
    ~TestApplications();

    TestApplications(const TestApplications &) = delete;
    TestApplications &operator=(const TestApplications &) = delete;

    bool isValid() const { return m_root.isValid() && m_recorder.isValid(); }

    // A file manager named `name`, as the default for folders when
    // `isDefault`; false when its files could not be written.
    bool addFileManager(const QString &name = QStringLiteral("Files"), bool isDefault = false);
    // A file manager whose program cannot start (its working folder is not
    // there).
    bool addBrokenFileManager(const QString &name, bool isDefault = false);

    // `count` game shortcuts in the user's applications folder, which has no
    // mimeinfo.cache: every entry is read, its program looked up in PATH.
    bool addShortcuts(int count);

    // The folders file managers were given, in order, each one argument.
    QStringList opened() const;
    // Until `count` folders were given; false after `timeoutMs`.
    bool waitForOpened(qsizetype count, int timeoutMs = Bounds::hangMs) const;
    // The program every file manager here runs.
    const StartedProgram &fileManagerProgram() const { return m_recorder; }

private:
    bool addEntry(const QString &id, const QString &text, bool isDefault);

    QTemporaryDir m_root;
    StartedProgram m_recorder;
    std::unique_ptr<ScopedEnvironment> m_environment;
    QStringList m_defaults;
    int m_entries = 0;
};

// The desktop's opener (xdg-open) of a test's own: while the object lives
// it comes first in PATH, and it records each URL it is given.
class TestOpener final
{
public:
    TestOpener();

    TestOpener(const TestOpener &) = delete;
    TestOpener &operator=(const TestOpener &) = delete;

    bool isValid() const { return m_program.isValid(); }

    // The URLs given, in order.
    QList<QUrl> opened() const;
    // Until `count` URLs were given; false after `timeoutMs`.
    bool waitForOpened(qsizetype count, int timeoutMs = Bounds::hangMs) const;
    const StartedProgram &program() const { return m_program; }

private:
    QTemporaryDir m_folder;
    StartedProgram m_program;
    ScopedEnvironment m_path;
};
