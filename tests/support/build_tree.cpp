/*
 * Locates the build and source folders at run time, starting from the running executable. source()
 * builds on root(), both keep their first result for the rest of the process, and a failed lookup
 * aborts the program.
 */
#include "tests/support/build_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace BuildTree {

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "BuildTree: %s\n", what);
    std::abort();
}

} // namespace

QString root()
{
    static const QString folder = [] {
        // Dropping the last path section leaves the program's folder: /b/tests/t gives /b/tests.
        // The loop then climbs until cdUp() fails at the top.
        QDir dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
        do {
            if (dir.exists(QStringLiteral("CMakeCache.txt")))
                return dir.absolutePath();
        } while (dir.cdUp());
        fail("the running program is not inside a build folder");
    }();
    return folder;
}

QString built(const QString &relative)
{
    return root() + u'/' + relative;
}

QString source(const QString &relative)
{
    static const QString sourceRoot = [] {
        QFile cache(root() + QStringLiteral("/CMakeCache.txt"));
        if (!cache.open(QIODevice::ReadOnly))
            fail("the build folder's CMakeCache.txt cannot be read");
        const QByteArray key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        while (!cache.atEnd()) {
            // Trimming removes the newline, which would otherwise end up in the path.
            const QByteArray line = cache.readLine().trimmed();
            if (line.startsWith(key))
                return QString::fromUtf8(line.mid(key.size()));
        }
        fail("CMakeCache.txt does not name the source folder");
    }();
    return relative.isEmpty() ? sourceRoot : sourceRoot + u'/' + relative;
}

} // namespace BuildTree
