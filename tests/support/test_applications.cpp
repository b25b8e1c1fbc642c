/*
 * Builds a small desktop of its own in a temporary folder: application entries, a list of defaults
 * and programs that record what they are asked to open. The environment is pointed there first,
 * and the add methods then write the files that a lookup of applications will read. What was
 * opened comes from the recording programs' own logs, so a test waits for a count before it looks
 * at the list.
 */
#include "tests/support/test_applications.h"

#include <QDir>
#include <QFile>
#include <QTest>

TestApplications::TestApplications()
    : m_recorder(m_root.filePath(QStringLiteral("bin/record-folder")))
{
    const QString root = m_root.path();
    // Both the system and the user folders are redirected, so applications installed on the
    // machine do not show up in the lookup.
    m_environment = std::make_unique<ScopedEnvironment>(std::initializer_list<std::pair<const char *, QByteArray>> {
        {"XDG_DATA_DIRS", (root + QStringLiteral("/sys")).toUtf8()},
        {"XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8()},
        {"XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8()},
        {"XDG_CONFIG_DIRS", (root + QStringLiteral("/etc")).toUtf8()},
        {"XDG_CURRENT_DESKTOP", {}},
    });
    // Its data folder exists, as a home's does: what the test trashes
    // meanwhile goes there.
    QDir().mkpath(root + QStringLiteral("/data"));
}

TestApplications::~TestApplications() = default;

bool TestApplications::addEntry(const QString &id, const QString &text, bool isDefault)
{
    // Each entry claims inode/directory, which makes it a candidate for opening folders; `text`
    // supplies the name, the command and further keys.
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nMimeType=inode/directory;\n") + text;
    if (!isValid() || !writeTestFile(m_root.filePath(QStringLiteral("sys/applications/%1.desktop").arg(id)), entry.toUtf8()))
        return false;
    // The newest default goes first: after files1 and then files2 the line reads
    // "inode/directory=files2.desktop;files1.desktop;".
    if (isDefault)
        m_defaults.prepend(id + QStringLiteral(".desktop"));
    // The list is rewritten as a whole on every call, also for an entry that is not a default.
    return writeTestFile(m_root.filePath(QStringLiteral("config/mimeapps.list")),
        (QStringLiteral("[Default Applications]\ninode/directory=") + m_defaults.join(u';') + QStringLiteral(";\n")).toUtf8());
}

bool TestApplications::addFileManager(const QString &name, bool isDefault)
{
    // The counter is raised before use, so ids run files1, files2 and so on, and two managers may
    // share a display name. arg() replaces only numbered places and leaves %f for the launcher to
    // fill in.
    return addEntry(
        QStringLiteral("files%1").arg(++m_entries), QStringLiteral("Name=%1\nExec=%2 %f\n").arg(name, m_recorder.path()), isDefault);
}

bool TestApplications::addBrokenFileManager(const QString &name, bool isDefault)
{
    // Path is the entry's working directory, here a folder this class does not create; the command
    // itself is the same as a working manager's.
    return addEntry(QStringLiteral("files%1").arg(++m_entries),
        QStringLiteral("Name=%1\nExec=%2 %f\nPath=%3\n").arg(name, m_recorder.path(), m_root.filePath(QStringLiteral("nowhere"))),
        isDefault);
}

bool TestApplications::addShortcuts(int count)
{
    for (int i = 0; i < count; ++i) {
        // Written to the user's data folder without a MimeType, so these add to the number of
        // entries but do not claim folders. The first failed write ends the loop, and earlier
        // files stay.
        if (!writeTestFile(m_root.filePath(QStringLiteral("data/applications/game-%1.desktop").arg(i)),
                QStringLiteral(
                    "[Desktop Entry]\nType=Application\nName=Game %1\nExec=game-%1 --fullscreen\nIcon=game-%1\nCategories=Game;\n")
                    .arg(i)
                    .toUtf8()))
            return false;
    }
    return true;
}

QStringList TestApplications::opened() const
{
    return m_recorder.arguments();
}

bool TestApplications::waitForOpened(qsizetype count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return opened().size() >= count; }, timeoutMs);
}

TestOpener::TestOpener()
    : m_program(m_folder.filePath(QStringLiteral("xdg-open")))
    , m_path({{"PATH", QFile::encodeName(m_folder.path()) + ':' + qgetenv("PATH")}})
{ }

QList<QUrl> TestOpener::opened() const
{
    QList<QUrl> urls;
    for (const QString &argument : m_program.arguments())
        urls.append(QUrl::fromEncoded(argument.toUtf8(), QUrl::StrictMode));
    return urls;
}

bool TestOpener::waitForOpened(qsizetype count, int timeoutMs) const
{
    // Returns true as soon as at least `count` are recorded, so later ones may still follow.
    return QTest::qWaitFor([&] { return opened().size() >= count; }, timeoutMs);
}
