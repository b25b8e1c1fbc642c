#pragma once

#include <QString>

// Makes a file, or a folder's list of entries, refuse changes for the life
// of the object, so tests can see write failures. Tests run as root set the
// immutable attribute (root ignores permission bits); others drop the write
// bits. isReadOnly() is false where neither works; such a test should skip.
class ReadOnlyPath final
{
public:
    explicit ReadOnlyPath(const QString &path);
    ~ReadOnlyPath();
    ReadOnlyPath(const ReadOnlyPath &) = delete;
    ReadOnlyPath &operator=(const ReadOnlyPath &) = delete;

    bool isReadOnly() const;

private:
    QString m_path;
    bool m_immutable = false;
    bool m_chmodded = false;
    unsigned m_mode = 0;
};
