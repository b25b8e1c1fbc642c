#pragma once

#include "tests/support/bounds.h"
#include "tests/support/test_files.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The desktop's applications, as far as the freedesktop.org MIME rules go,
// made by a test: while the object lives the XDG data and configuration
// folders are its own (nothing of the machine's applications counts; the
// Trash and the other data of the home are there too), and it
// has none until the test adds them. A file manager added opens folders
// ("inode/directory") with a real program that writes each folder it is
// given to a log the test reads back.
class TestApplications final
{
public:
    TestApplications();
    ~TestApplications();

    TestApplications(const TestApplications &) = delete;
    TestApplications &operator=(const TestApplications &) = delete;

    bool isValid() const { return m_root.isValid(); }

    // A file manager named `name`, as the default for folders when
    // `isDefault`; false when its files could not be written.
    bool addFileManager(const QString &name = QStringLiteral("Files"), bool isDefault = false);
    // A file manager whose program cannot start (its working folder is not
    // there).
    bool addBrokenFileManager(const QString &name, bool isDefault = false);

    // The folders file managers were given, in order, each one argument.
    QStringList opened() const;
    // Until `count` folders were given; false after `timeoutMs`.
    bool waitForOpened(qsizetype count, int timeoutMs = Bounds::hangMs) const;

private:
    bool addEntry(const QString &id, const QString &text, bool isDefault);

    QTemporaryDir m_root;
    std::unique_ptr<ScopedEnvironment> m_environment;
    QStringList m_defaults;
    int m_entries = 0;
};
