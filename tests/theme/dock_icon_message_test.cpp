/*
 * Tests the JSON text that carries appearance settings to the dock icon. encode() turns settings
 * into text through a canonical form with sorted keys and no spaces, and decode() reads it back,
 * so the tests check exact text as well as round trips. Both directions share a limit of 2048
 * UTF-8 bytes, tested on either side of the edge. Decoding is strict about the envelope and the
 * value types, but falls back to defaults for names and colours it does not recognise.
 */
#include "theme/dock_icon_message.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// Keys are in byte order at both levels. The size tests below depend on this text being 152 bytes
// long with a 4-character theme name.
const QString defaultMessage = QStringLiteral(R"({"appearance":{"customContrast":"#E4A285","customMain":"#28684E",)"
                                              R"("density":"Comfortable","logoTreatment":"Single color","themeName":"Pine"},"version":1})");

// A valid message of the default appearance grown to exactly `bytes` UTF-8
// bytes by an ignored key, padded with `fill` (one or two UTF-8 bytes).
QString paddedMessage(qsizetype bytes, QChar fill = u'x')
{
    const QString frame = QStringLiteral(R"({"appearance":{"themeName":"Moss"},"pad":"%1","version":1})");
    // Two bytes holds for U+0080 to U+07FF. A higher fill character would take three, and the size
    // check below would fail.
    const qsizetype fillBytes = fill.unicode() < 0x80 ? 1 : 2;
    // The frame without padding is 56 bytes. For 2049 bytes that leaves 1993: 1993 one-byte
    // characters, or 996 two-byte ones and a single x for the odd byte.
    const qsizetype room = bytes - frame.arg(QString()).toUtf8().size();
    QString pad(room / fillBytes, fill);
    pad += QString(room % fillBytes, u'x');
    const QString message = frame.arg(pad);
    EXPECT_EQ(message.toUtf8().size(), bytes);
    return message;
}

// Gives a missing result a visible text, so a failed comparison shows that nothing was written.
std::string text(const std::optional<QByteArray> &bytes)
{
    return bytes ? bytes->toStdString() : std::string("<none>");
}

} // namespace

TEST(DockIconMessage, TheDefaultAppearanceIsTheKnown152ByteText)
{
    const auto message = DockIconMessage::encode(AppearanceSettings {});
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, defaultMessage);
    EXPECT_EQ(message->toUtf8().size(), 152);
    EXPECT_TRUE(message->startsWith(QStringLiteral("{\"appearance\":")));
    EXPECT_TRUE(message->endsWith(QStringLiteral(",\"version\":1}")));
    EXPECT_EQ(DockIconMessage::decode(*message), AppearanceSettings {});
}

TEST(DockIconMessage, EveryFieldChangesTheTextAndEncodingIsStable)
{
    const AppearanceSettings base;
    AppearanceSettings custom;
    ASSERT_TRUE(custom.applyCustom(QStringLiteral("#102030"), QStringLiteral("#A0B0C0")));
    // The custom colours count even while the theme is Pine: changing one alone still has to
    // change the text.
    const AppearanceSettings variants[] = {
        base,
        {.themeName = QStringLiteral("Ember")},
        {.customMain = QStringLiteral("#112233")},
        {.customContrast = QStringLiteral("#445566")},
        {.logoTreatment = LogoTreatment::contrastRing},
        {.density = WorkspaceDensity::compact},
        custom,
    };
    std::vector<QString> texts;
    for (const AppearanceSettings &appearance : variants) {
        const auto message = DockIconMessage::encode(appearance);
        ASSERT_TRUE(message);
        EXPECT_EQ(DockIconMessage::encode(appearance), message);
        EXPECT_EQ(DockIconMessage::decode(*message), appearance) << message->toStdString();
        // Comparing with all earlier texts checks every pair, so no two variants may share a
        // message.
        for (const QString &earlier : texts)
            EXPECT_NE(*message, earlier);
        texts.push_back(*message);
    }
}

TEST(DockIconMessage, TheSerializerEscapesAndSortsLikeTheStandardEncoder)
{
    struct Case
    {
        QJsonObject object;
        const char *expected; // nullptr: cannot be written
    };
    const Case cases[] = {
        {{{"a", "x/y"}}, R"({"a":"x\/y"})"},
        {{{"a", "say \"hi\" \\ there"}}, R"({"a":"say \"hi\" \\ there"})"},
        {{{"a", QStringLiteral("\b\f\n\r\t")}}, R"({"a":"\b\f\n\r\t"})"},
        {{{"a", QString(QChar(0x01)) + QChar(0x1f) + QChar(0x00) + QChar(0x0b)}}, R"({"a":"\u0001\u001f\u0000\u000b"})"},
        {{{"a", QStringLiteral("\x7f\u00e9\u2028\U0001F600")}}, "{\"a\":\"\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\"}"},
        // UTF-8 byte order: U+FF5A before U+1F600, although UTF-16 sorts the
        // surrogate pair first; upper case before lower case.
        {{{QStringLiteral("\U0001F600"), 1}, {QStringLiteral("\uFF5A"), 2}, {"b", 3}, {"B", 4}},
            "{\"B\":4,\"b\":3,\"\xef\xbd\x9a\":2,\"\xf0\x9f\x98\x80\":1}"},
        {{{"z", QJsonObject {{"y", true}, {"x", QJsonValue::Null}}}, {"a", QJsonArray {-3, 0, "/"}}},
            R"({"a":[-3,0,"\/"],"z":{"x":null,"y":true}})"},
        {{{"a", 1.5}}, nullptr},
        {{{"a", QString(QChar(0xD800))}}, nullptr},
        {{{QString(QChar(0xDC00)), "x"}}, nullptr},
    };
    for (const Case &c : cases) {
        const auto bytes = DockIconMessage::serialize(c.object);
        if (c.expected)
            EXPECT_EQ(text(bytes), std::string(c.expected));
        else
            EXPECT_FALSE(bytes) << text(bytes);
    }
}

TEST(DockIconMessage, EncodingAllowsExactly2048Bytes)
{
    // The default is 152 bytes with the 4-character theme name.
    AppearanceSettings fits {.themeName = QString(4 + 2048 - 152, u'x')};
    const auto message = DockIconMessage::encode(fits);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->toUtf8().size(), 2048);

    AppearanceSettings tooLong {.themeName = QString(4 + 2049 - 152, u'x')};
    EXPECT_FALSE(DockIconMessage::encode(tooLong));
    // A slash counts as the two bytes it is written as.
    AppearanceSettings slashes {.themeName = QString(4 + 2048 - 152 - 1, u'x') + u'/'};
    EXPECT_FALSE(DockIconMessage::encode(slashes));
    AppearanceSettings notUnicode {.themeName = QString(QChar(0xD800))};
    EXPECT_FALSE(DockIconMessage::encode(notUnicode));
}

TEST(DockIconMessage, DecodingAllowsExactly2048BytesOfUtf8)
{
    const AppearanceSettings moss {.themeName = QStringLiteral("Moss")};
    EXPECT_EQ(DockIconMessage::decode(paddedMessage(2048)), moss);
    EXPECT_FALSE(DockIconMessage::decode(paddedMessage(2049)));
    // Counted in bytes, not characters: 2049 bytes in far fewer characters.
    const QString wide = paddedMessage(2049, QChar(0x00e9));
    // Here 56 + 996 + 1 = 1053 characters, so a limit that counted characters would let the
    // message through.
    ASSERT_LT(wide.size(), 2048);
    EXPECT_FALSE(DockIconMessage::decode(wide));
    EXPECT_EQ(DockIconMessage::decode(paddedMessage(2048, QChar(0x00e9))), moss);
    EXPECT_FALSE(DockIconMessage::decode(paddedMessage(20000)));
}

TEST(DockIconMessage, DecodingRefusesAnythingButAVersion1Envelope)
{
    // A field of the wrong type, such as a number for themeName, refuses the whole message, unlike
    // a string with an unknown value.
    const char *refused[] = {
        "",
        "not json",
        R"([{"appearance":{},"version":1}])",
        R"({"appearance":{},"version":2})",
        R"({"appearance":{},"version":0})",
        R"({"appearance":{},"version":"1"})",
        R"({"appearance":{},"version":1.5})",
        R"({"appearance":{},"version":null})",
        R"({"appearance":{}})",
        R"({"version":1})",
        R"({"appearance":null,"version":1})",
        R"({"appearance":"Pine","version":1})",
        R"({"appearance":{"themeName":5},"version":1})",
        R"({"appearance":{"density":["Compact"]},"version":1})",
        R"({"appearance":{},"version":1} trailing)",
    };
    for (const char *message : refused)
        EXPECT_FALSE(DockIconMessage::decode(QString::fromUtf8(message))) << message;
    // A lone surrogate has no UTF-8 form.
    const QString loneSurrogate = QStringLiteral(R"({"appearance":{"themeName":"Moss%1"},"version":1})").arg(QChar(0xD800));
    EXPECT_FALSE(DockIconMessage::decode(loneSurrogate));
}

TEST(DockIconMessage, DecodingIsForgivingInsideTheEnvelope)
{
    struct Case
    {
        const char *message;
        AppearanceSettings expected;
    };
    // Unknown keys are skipped at both levels and missing fields keep their defaults. A theme name
    // matches in any letter case and comes back in its stored spelling, a valid colour comes back
    // in upper case, and 1.0 counts as version 1.
    const Case cases[] = {
        {R"({"version":1,"appearance":{}})", {}},
        {" { \"version\" : 1 , \"appearance\" : { \"density\" : \"Compact\" } } ", {.density = WorkspaceDensity::compact}},
        {R"({"appearance":{"themeName":"ember","future":true},"version":1,"extra":[1,{}]})", {.themeName = QStringLiteral("Ember")}},
        {R"({"appearance":{"themeName":"Nowhere","customMain":"#abc"},"version":1.0})", {}},
        {R"({"appearance":{"themeName":"Custom Theme","customMain":"#aabbcc"},"version":1})",
            {.themeName = QStringLiteral("Custom Theme"), .customMain = QStringLiteral("#AABBCC")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DockIconMessage::decode(QString::fromUtf8(c.message)), c.expected) << c.message;
}
