/*
 * Writes files for tests and changes environment variables for the life of an object, remembering
 * what each held before.
 */
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool writeTestFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char *, QByteArray>> values)
{
    for (const auto &[name, value] : values) {
        // try_emplace() keeps the first entry, so a name listed twice still gets back its value
        // from before the object.
        m_saved.try_emplace(name, qEnvironmentVariableIsSet(name), qgetenv(name));
        qputenv(name, value);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (const auto &[name, saved] : m_saved) {
        if (saved.first)
            qputenv(name.constData(), saved.second);
        else
            qunsetenv(name.constData());
    }
}
