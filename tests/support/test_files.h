#pragma once

#include <QByteArray>
#include <QString>

#include <map>

// Writes a file for a test, making its folders; false when it could not.
bool writeTestFile(const QString &path, const QByteArray &content);

// Sets environment variables for the life of the object and puts the old
// values back afterwards (HOME and the XDG folders of a fake home).
class ScopedEnvironment final
{
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char *, QByteArray>> values);
    ~ScopedEnvironment();

    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::map<QByteArray, std::pair<bool, QByteArray>> m_saved; // name → (was set, value)
};
