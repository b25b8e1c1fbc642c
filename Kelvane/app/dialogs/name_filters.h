#pragma once

#include <QStringList>

// The name filters file dialogs offer, as Qt writes them: "MPEG-4 movie
// (*.mp4)".
namespace NameFilters {

// The file name patterns of the first filter ("Applications (*.desktop)"
// gives "*.desktop"); empty: every file.
QStringList firstPatterns(const QStringList &filters);

} // namespace NameFilters
