#pragma once

#include <QChar>
#include <QString>

// Helpers for the texts of the capture page's cards.
namespace CaptureCardTexts {

// Outside text (a game's, a window's or a clip's name) on a line of its
// own: line breaks and tabs become spaces, so a name cannot push the rest
// of a one- or two-line label out of sight.
inline QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

} // namespace CaptureCardTexts
