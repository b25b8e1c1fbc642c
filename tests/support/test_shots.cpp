/*
 * Saves a test's picture as PNG when OMBRIX_SHOTS_DIR names a folder, and otherwise reports
 * success without writing.
 */
#include "tests/support/test_shots.h"

#include <QDir>

namespace TestShots {

bool keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("OMBRIX_SHOTS_DIR");
    if (folder.isEmpty())
        return true;
    return !image.isNull() && QDir().mkpath(folder) && image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace TestShots
