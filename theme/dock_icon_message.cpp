/*
 * Writes an appearance as one JSON text and reads such a text back. Encoding wraps the appearance
 * and version in an envelope object, which recursive writers append to a single byte array; the
 * first value they cannot express makes each of them return false up to serialize, which drops the
 * partial bytes. Decoding runs its size checks before the parser, then requires an object and the
 * right version before it reads the appearance.
 */
#include "theme/dock_icon_message.h"

#include "platform/core/build_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <vector>

namespace {

const QString versionKey = QStringLiteral("version");
const QString appearanceKey = QStringLiteral("appearance");

// Declared ahead because values nest: writeObject calls write for each member, and write calls
// writeObject for an object inside.
bool write(QByteArray &out, const QJsonValue &value);

void writeHex(QByteArray &out, unsigned char byte)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u00";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

// The escapes of the standard encoder: quote, backslash and slash take a
// backslash; control characters use their short form where JSON has one,
// else \u00xx with lower-case digits; everything else stays as UTF-8.
bool writeString(QByteArray &out, const QString &text)
{
    // Checked first because toUtf8 reports no error for a lone surrogate; the text would go out
    // altered.
    if (!QStringView(text).isValidUtf16())
        return false;
    out += '"';
    for (const char byte : text.toUtf8()) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass the
        // test for control characters below.
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
                writeHex(out, c);
            else
                out += byte;
        }
    }
    out += '"';
    return true;
}

bool writeObject(QByteArray &out, const QJsonObject &object)
{
    // Sorted by the keys' UTF-8 bytes, which is not QString's UTF-16 order
    // once characters beyond the Basic Multilingual Plane take part.
    std::vector<std::pair<QByteArray, QString>> keys;
    keys.reserve(std::size_t(object.size()));
    // Each key is kept twice: the bytes give the order, the QString looks the value up again.
    // U+FFFD (EF BF BD) sorts before U+10000 (F0 90 80 80) here, while in UTF-16 its unit FFFD
    // would come after D800.
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.emplace_back(it.key().toUtf8(), it.key());
    std::ranges::sort(keys, {}, &std::pair<QByteArray, QString>::first);

    out += '{';
    bool first = true;
    for (const auto &[bytes, key] : keys) {
        if (!first)
            out += ',';
        first = false;
        if (!writeString(out, key))
            return false;
        out += ':';
        if (!write(out, object.value(key)))
            return false;
    }
    out += '}';
    return true;
}

bool write(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        out += "null";
        return true;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QJsonValue::Double: {
        const auto number = JsonRecord::integer(value);
        if (!number)
            return false;
        out += QByteArray::number(*number);
        return true;
    }
    case QJsonValue::String:
        return writeString(out, value.toString());
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue &element : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            if (!write(out, element))
                return false;
        }
        out += ']';
        return true;
    }
    case QJsonValue::Object:
        return writeObject(out, value.toObject());
    case QJsonValue::Undefined:
        break;
    }
    return false;
}

// The UTF-8 length of `text`, counted only up to just past `limit`; none
// when it holds a lone surrogate, which has no UTF-8 form.
std::optional<qsizetype> utf8Length(QStringView text, qsizetype limit)
{
    // Counting stops at the first character that passes the limit, so a huge text costs little and
    // the result is at most limit + 4. A lone surrogate after that point goes unseen, but decode
    // rejects such a text by its length anyway.
    qsizetype length = 0;
    for (qsizetype i = 0; i < text.size() && length <= limit; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(c)) {
            // The end is tested first, so a high surrogate in last place is rejected without
            // reading past the text.
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return std::nullopt;
            ++i;
            length += 4;
        } else if (QChar::isLowSurrogate(c)) {
            return std::nullopt;
        } else {
            length += 3;
        }
    }
    return length;
}

} // namespace

namespace DockIconMessage {

QString helperIdentifier()
{
    // A string_view need not end in a null character, so the size is passed along.
    const std::string_view identifier = BuildInfo::bundleIdentifier();
    return QString::fromLatin1(identifier.data(), qsizetype(identifier.size())) + QStringLiteral(".docktile");
}

std::optional<QByteArray> serialize(const QJsonObject &object)
{
    QByteArray out;
    if (!writeObject(out, object))
        return std::nullopt;
    return out;
}

std::optional<QString> encode(const AppearanceSettings &appearance)
{
    QJsonObject envelope;
    envelope.insert(appearanceKey, JsonRecord::toJson(appearance));
    envelope.insert(versionKey, version);
    const auto bytes = serialize(envelope);
    if (!bytes || bytes->size() > maximumBytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<AppearanceSettings> decode(const QString &message)
{
    // Every UTF-16 unit is at least one UTF-8 byte: a longer text is out
    // before it is even counted.
    if (message.size() > maximumBytes)
        return std::nullopt;
    // The unit count alone is not enough: 1000 euro signs are 1000 units but 3000 bytes.
    const auto length = utf8Length(message, maximumBytes);
    if (!length || *length > maximumBytes)
        return std::nullopt;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject envelope = document.object();
    // An optional without a value is unequal to version, so a missing or non-integer version fails
    // the same test.
    if (JsonRecord::integer(envelope.value(versionKey)) != version)
        return std::nullopt;
    return JsonRecord::fromJson<AppearanceSettings>(envelope.value(appearanceKey));
}

} // namespace DockIconMessage
