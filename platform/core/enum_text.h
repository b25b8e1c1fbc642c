#pragma once

#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

// One mechanism for every enumeration persisted by its raw value.
//
// Specialise RawValues<E> with a `cases` array of {case, raw value} pairs in
// the enumeration's documented order; the raw value is text
// (std::string_view) or an integer. Parsing is exact and case-sensitive.
//
//   template<> struct RawValues<VideoCodec> {
//       static constexpr std::array cases{std::pair{VideoCodec::hevc, std::string_view("hevc")}, ...};
//   };
template<typename E> struct RawValues;

namespace EnumText {

template<typename E> using Raw = typename std::remove_cvref_t<decltype(RawValues<E>::cases[0])>::second_type;

// Every case, in the documented order.
template<typename E> constexpr auto allCases()
{
    std::array<E, RawValues<E>::cases.size()> result {};
    std::ranges::transform(RawValues<E>::cases, result.begin(), [](const auto &pair) { return pair.first; });
    return result;
}

template<typename E> constexpr Raw<E> rawValue(E value)
{
    for (const auto &[item, raw] : RawValues<E>::cases) {
        if (item == value)
            return raw;
    }
    return RawValues<E>::cases[0].second; // unreachable for a valid case
}

template<typename E> constexpr std::optional<E> fromRawValue(const Raw<E> &raw)
{
    for (const auto &[item, text] : RawValues<E>::cases) {
        if (text == raw)
            return item;
    }
    return std::nullopt;
}

// Text forms for settings and views.
template<typename E> QString toString(E value) requires std::is_same_v<Raw<E>, std::string_view>
{
    const std::string_view raw = rawValue(value);
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

template<typename E> std::optional<E> fromString(const QString &text) requires std::is_same_v<Raw<E>, std::string_view>
{
    const QByteArray utf8 = text.toUtf8();
    return fromRawValue<E>(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// JSON coding by raw value: a string, or an integer for integer raw values.
template<typename E> QJsonValue toJson(E value)
{
    if constexpr (std::is_same_v<Raw<E>, std::string_view>)
        return toString(value);
    else
        return QJsonValue(qint64(rawValue(value)));
}

template<typename E> std::optional<E> fromJson(const QJsonValue &json)
{
    if constexpr (std::is_same_v<Raw<E>, std::string_view>) {
        if (!json.isString())
            return std::nullopt;
        return fromString<E>(json.toString());
    } else {
        if (!json.isDouble())
            return std::nullopt;
        const double number = json.toDouble();
        // Out-of-range numbers would make the conversion undefined.
        if (!(number >= double(std::numeric_limits<Raw<E>>::min()) && number <= double(std::numeric_limits<Raw<E>>::max())))
            return std::nullopt;
        const auto whole = static_cast<Raw<E>>(number);
        if (static_cast<double>(whole) != number)
            return std::nullopt;
        return fromRawValue<E>(whole);
    }
}

} // namespace EnumText
