#pragma once

#include <QJsonValue>

#include <cmath>
#include <cstdint>
#include <optional>

namespace JsonRecord {

// A JSON number that is a whole number within the 64-bit range; anything
// else (a fraction, a text, a number too large to be exact) is no integer.
inline std::optional<std::int64_t> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 is exactly representable; every double below it converts safely.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

} // namespace JsonRecord
