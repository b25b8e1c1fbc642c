#pragma once

#include <QString>

// The files of this build, found from the running program rather than
// compiled in: no object then names the folder it was built in, so a
// clone in another folder takes every object from the compiler cache.
namespace BuildTree {

// The build folder: the nearest folder above the running program that
// holds a CMakeCache.txt.
QString root();
// A file the build made, by its path inside the build folder.
QString built(const QString &relative);
// A file of the sources, by its path from the source root; the root itself
// for an empty path.
QString source(const QString &relative = {});

} // namespace BuildTree
