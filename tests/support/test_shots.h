#pragma once

#include <QImage>
#include <QString>

// Pictures a test keeps for a person to look at: <name>.png in the folder
// OMBRIX_SHOTS_DIR names (made when missing), as the view tests keep
// theirs; nowhere when it is unset, so a test writes nothing outside its
// own folders.
namespace TestShots {

// False only when a folder is named and the picture could not be written
// there (or is empty).
bool keep(const QImage &image, const QString &name);

} // namespace TestShots
