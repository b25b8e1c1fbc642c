/*
 * Converts colours between hexadecimal text and components from 0 to 1, and measures their
 * luminance and contrast. Contrast builds on luminance, which first turns each gamma-encoded
 * component into linear light.
 */
#include "theme/theme_color.h"

#include <algorithm>
#include <cmath>

namespace {

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Rounded to the nearest integer, halves away from zero.
int byte(double component)
{
    return int(std::round(std::clamp(component * 255.0, 0.0, 255.0)));
}

} // namespace

std::optional<ThemeColor> ThemeColor::fromHex(QStringView text)
{
    if (text.isEmpty() || text.front() != u'#' || (text.size() != 7 && text.size() != 9))
        return std::nullopt;
    quint32 number = 0;
    for (const QChar c : text.mid(1)) {
        const int digit = hexDigit(c.unicode());
        if (digit < 0)
            return std::nullopt;
        // Eight digits fill the 32 bits exactly; the length check above keeps more from shifting
        // the first ones out.
        number = number << 4 | quint32(digit);
    }
    double alpha = 1;
    if (text.size() == 9) {
        // For "#80aa7220" the low byte 0x20 gives the alpha, and the shift leaves 0x80aa72, laid
        // out like a seven-character colour.
        alpha = (number & 0xFF) / 255.0;
        number >>= 8;
    }
    return ThemeColor {((number >> 16) & 0xFF) / 255.0, ((number >> 8) & 0xFF) / 255.0, (number & 0xFF) / 255.0, alpha};
}

QString ThemeColor::hex() const
{
    QString text = QString::asprintf("#%02X%02X%02X", byte(red), byte(green), byte(blue));
    if (alpha != 1)
        text += QString::asprintf("%02X", byte(alpha));
    return text;
}

double ThemeColor::linear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double ThemeColor::luminance() const
{
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double ThemeColor::contrast(const ThemeColor &other) const
{
    const double a = luminance();
    const double b = other.luminance();
    // Putting the lighter colour on top makes the order irrelevant; white against black gives 1.05
    // / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}
