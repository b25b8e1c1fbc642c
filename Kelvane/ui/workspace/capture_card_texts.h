#pragma once

#include "Kelvane/base/formatters.h"

// Helpers for the texts of the capture page's cards.
namespace CaptureCardTexts {

// Outside text (a game's, a window's or a clip's name) on a line of its
// own: line breaks and tabs become spaces, so a name cannot push the rest
// of a one- or two-line label out of sight.
using Formatters::oneLine;

} // namespace CaptureCardTexts
