#pragma once

#include "platform/core/enum_text.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

// One mechanism for every value record stored as JSON.
//
// Specialise JsonFields<R> with a `fields` tuple naming each JSON key, the
// member it fills and how the key reads; JsonRecord::toJson and fromJson
// then code the record, lists of it and records nesting it:
//
//   template<> struct JsonFields<SelectedGame> {
//       static constexpr std::tuple fields {
//           JsonRecord::Field {"bundleIdentifier", &SelectedGame::bundleIdentifier},
//           JsonRecord::Field {"name", &SelectedGame::name}};
//   };
//
// A record whose fields need tidying after reading (a name mapped to a known
// one, a colour normalised) adds `static void normalise(R &)`.
//
// Values: bool, int, qint64, QString, QUuid (canonical text, upper case; read in either case), QByteArray
// (Base64 text), enumerations with RawValues<E>, records, std::vector of any
// of these. Reading is strict about JSON types and whole numbers; unknown
// keys are ignored.
template<typename R> struct JsonFields;

namespace JsonRecord {

// How one key reads.
enum class Presence {
    required, // missing, null or undecodable fails the record
    optional, // missing or null keeps the default; anything undecodable fails
    lenient, // missing, null or an unknown raw value keeps the default; a wrong JSON type fails
};

template<typename R, typename V> struct Field
{
    const char *key;
    V R::*member;
    Presence presence = Presence::required;
};

enum class Problem { wrongType, unknownValue };

template<typename V> using Decoded = std::expected<V, Problem>;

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

template<typename V> struct IsVector : std::false_type
{
};
template<typename V> struct IsVector<std::vector<V>> : std::true_type
{
};

template<typename V>
concept Record = requires
{
    JsonFields<V>::fields;
};
template<typename V>
concept RawEnum = std::is_enum_v<V> && requires
{
    RawValues<V>::cases;
};

template<typename V> QJsonValue toJson(const V &value);
template<typename V> Decoded<V> decode(const QJsonValue &json);

namespace detail {

inline bool isCanonicalUuid(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    return true;
}

template<typename R, typename V> void write(QJsonObject &object, const R &record, const Field<R, V> &field)
{
    object.insert(QLatin1StringView(field.key), toJson(record.*field.member));
}

template<typename R, typename V> bool read(const QJsonObject &object, R &record, const Field<R, V> &field)
{
    const QJsonValue value = object.value(QLatin1StringView(field.key));
    if (value.isUndefined() || value.isNull())
        return field.presence != Presence::required;
    Decoded<V> decoded = decode<V>(value);
    if (decoded) {
        record.*field.member = std::move(*decoded);
        return true;
    }
    return field.presence == Presence::lenient && decoded.error() == Problem::unknownValue;
}

} // namespace detail

template<typename V> QJsonValue toJson(const V &value)
{
    if constexpr (Record<V>) {
        QJsonObject object;
        std::apply([&](const auto &...field) { (detail::write(object, value, field), ...); }, JsonFields<V>::fields);
        return object;
    } else if constexpr (IsVector<V>::value) {
        QJsonArray array;
        for (const auto &element : value)
            array.append(toJson(element));
        return array;
    } else if constexpr (RawEnum<V>) {
        return EnumText::toJson(value);
    } else if constexpr (std::is_same_v<V, QUuid>) {
        return value.toString(QUuid::WithoutBraces).toUpper(); // the canonical text writes upper-case digits
    } else if constexpr (std::is_same_v<V, QByteArray>) {
        return QString::fromLatin1(value.toBase64());
    } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, qint64>) {
        return QJsonValue(qint64(value));
    } else {
        return QJsonValue(value);
    }
}

template<typename V> Decoded<V> decode(const QJsonValue &json)
{
    if constexpr (Record<V>) {
        if (!json.isObject())
            return std::unexpected(Problem::wrongType);
        const QJsonObject object = json.toObject();
        V record {};
        const bool ok
            = std::apply([&](const auto &...field) { return (detail::read(object, record, field) && ...); }, JsonFields<V>::fields);
        if (!ok)
            return std::unexpected(Problem::wrongType);
        if constexpr (requires { JsonFields<V>::normalise(record); })
            JsonFields<V>::normalise(record);
        return record;
    } else if constexpr (IsVector<V>::value) {
        if (!json.isArray())
            return std::unexpected(Problem::wrongType);
        V list;
        for (const QJsonValue &element : json.toArray()) {
            auto decoded = decode<typename V::value_type>(element);
            if (!decoded)
                return std::unexpected(decoded.error());
            list.push_back(std::move(*decoded));
        }
        return list;
    } else if constexpr (RawEnum<V>) {
        const bool textual = std::is_same_v<EnumText::Raw<V>, std::string_view>;
        if (textual ? !json.isString() : !json.isDouble())
            return std::unexpected(Problem::wrongType);
        if (const auto value = EnumText::fromJson<V>(json))
            return *value;
        return std::unexpected(Problem::unknownValue);
    } else if constexpr (std::is_same_v<V, QUuid>) {
        if (!json.isString() || !detail::isCanonicalUuid(json.toString()))
            return std::unexpected(Problem::wrongType);
        return QUuid::fromString(json.toString());
    } else if constexpr (std::is_same_v<V, QByteArray>) {
        if (!json.isString())
            return std::unexpected(Problem::wrongType);
        auto bytes = QByteArray::fromBase64Encoding(json.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return std::unexpected(Problem::wrongType);
        return *bytes;
    } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, qint64>) {
        const auto number = integer(json);
        if (!number || *number < std::numeric_limits<V>::min() || *number > std::numeric_limits<V>::max())
            return std::unexpected(Problem::wrongType);
        return static_cast<V>(*number);
    } else if constexpr (std::is_same_v<V, bool>) {
        if (!json.isBool())
            return std::unexpected(Problem::wrongType);
        return json.toBool();
    } else if constexpr (std::is_same_v<V, QString>) {
        if (!json.isString())
            return std::unexpected(Problem::wrongType);
        return json.toString();
    } else {
        static_assert(!sizeof(V), "no JSON coding for this type");
    }
}

// The value, or nullopt when the JSON does not decode.
template<typename V> std::optional<V> fromJson(const QJsonValue &json)
{
    auto decoded = decode<V>(json);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

} // namespace JsonRecord
