/*
 * Checks how a clip's trim range is judged against its length and how a table of clip metadata is
 * turned into JSON and back. The trim tests feed rows of ranges to restored, which may shorten a
 * range, and to isValid, which only judges it. The codec tests pass entries through encode or
 * entryToJson and compare the outcome, or hand decode literal bytes. Damage is graded: bytes that
 * do not parse as a JSON object give no result, a malformed entry is named in unreadable while its
 * neighbours load, and a bad folder record leaves its entry in place.
 */
#include "Kelvane/clips/clip_metadata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// An end past the clip is pulled back to the clip's length, so 0 to 75 of 60 becomes 0 to 60. A
// bad start is not repaired: -1 and 60 both give no range. An infinite end is refused as well, not
// cut to 60.
TEST(ClipTrimRange, RestoredAgainstTheClipLength)
{
    const struct
    {
        ClipTrimRange range;
        double duration;
        std::optional<ClipTrimRange> expected;
    } cases[] = {
        {{0, 75}, 60, ClipTrimRange {0, 60}},
        {{5, 10}, 60, ClipTrimRange {5, 10}},
        {{0, 10}, 0, std::nullopt},
        {{0, 10}, -1, std::nullopt},
        {{0, 10}, infinity, std::nullopt},
        {{0, 10}, notANumber, std::nullopt},
        {{60, 70}, 60, std::nullopt}, // starts at the very end
        {{-1, 10}, 60, std::nullopt},
        {{0, infinity}, 60, std::nullopt},
        {{notANumber, 10}, 60, std::nullopt},
        {{10, 10}, 60, std::nullopt},
        {{10, 5}, 60, std::nullopt},
    };
    for (const auto &item : cases)
        EXPECT_EQ(item.range.restored(item.duration), item.expected)
            << item.range.start << "..." << item.range.end << " of " << item.duration;
}

// Stricter than restored about the end: 60.001 of 60 is invalid here, where restored cuts an
// overlong end back. An end equal to the duration still counts as inside.
TEST(ClipTrimRange, ValidOnlyForANonEmptySelectionWithinAFiniteClip)
{
    const struct
    {
        const char *name;
        ClipTrimRange range;
        double duration;
        bool valid;
    } cases[] = {
        {"whole clip", {0, 60}, 60, true},
        {"inner stretch", {10, 20}, 60, true},
        {"empty", {10, 10}, 60, false},
        {"inverted", {20, 10}, 60, false},
        {"past the end", {50, 60.001}, 60, false},
        {"negative start", {-0.5, 10}, 60, false},
        {"NaN start", {notANumber, 10}, 60, false},
        {"NaN end", {0, notANumber}, 60, false},
        {"infinite end", {0, infinity}, 60, false},
        {"infinite start", {-infinity, 10}, 60, false},
        {"zero duration", {0, 0}, 0, false},
        {"negative duration", {0, 1}, -5, false},
        {"NaN duration", {0, 1}, notANumber, false},
        {"infinite duration", {0, 1}, infinity, false},
    };
    for (const auto &item : cases)
        EXPECT_EQ(item.range.isValid(item.duration), item.valid) << item.name;
}

TEST(ClipMetadataFile, RoundTripKeepsEveryField)
{
    ClipMetadataFile::Table table;
    ClipMetadata full;
    full.isFavorite = true;
    full.gameName = QStringLiteral("Racer");
    // The times run from 12.5 down to 3.25, so a codec that sorted bookmarks by time would fail
    // the comparison. Quotes and angle brackets in a label must come back unchanged, and so must
    // the empty label.
    full.bookmarks = {
        Bookmark {QUuid::createUuid(), 12.5, QStringLiteral("Overtake <b>\"there\"</b>")}, Bookmark {QUuid::createUuid(), 3.25, QString()}};
    full.trimRange = ClipTrimRange {1.5, 9.75};
    table.insert(QStringLiteral("Racer 2025-03-09 at 21.04.17.mp4"), full);
    ClipMetadata emptyName;
    // QString's == treats null and empty strings as equal, so this passes whichever of the two
    // decode returns, but a name left unset does not match.
    emptyName.gameName = QString(); // an empty game name is still a game name
    table.insert(QStringLiteral("other.mp4"), emptyName);

    const auto bytes = ClipMetadataFile::encode(table);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->contains('\n')) << "compact JSON";
    const auto decoded = ClipMetadataFile::decode(*bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->entries, table);
    EXPECT_TRUE(decoded->unreadable.isEmpty());
}

TEST(ClipMetadataFile, WrittenShape)
{
    ClipMetadata entry;
    entry.bookmarks = {Bookmark {QUuid::fromString(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}")), 2, QStringLiteral("x")}};
    const auto json = ClipMetadataFile::entryToJson(entry);
    ASSERT_TRUE(json.has_value());
    // The true passed to toBool is what comes back for a missing or non-boolean value, so this
    // check fails unless a real false was written.
    EXPECT_EQ(json->value("isFavorite").toBool(true), false) << "always written";
    EXPECT_FALSE(json->contains("gameName")) << "left out when unset";
    EXPECT_FALSE(json->contains("trimRange")) << "left out when unset";
    const QJsonObject bookmark = json->value("bookmarks").toArray().at(0).toObject();
    // The id was parsed from lower case with braces, yet it is written in upper case without them.
    // The decoder refuses the braced form, so writer and reader have to agree.
    EXPECT_EQ(bookmark.value("id").toString(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(bookmark.value("time").toDouble(), 2);
    EXPECT_EQ(bookmark.value("label").toString(), "x");
}

// JSON has no notation for NaN or infinity. One such number makes encode fail for the whole table,
// so a caller gets no bytes instead of a file with that value lost or altered.
TEST(ClipMetadataFile, NonFiniteNumbersCannotBeWritten)
{
    ClipMetadata entry;
    entry.bookmarks = {Bookmark {QUuid::createUuid(), notANumber, "x"}};
    EXPECT_FALSE(ClipMetadataFile::encode({{"a.mp4", entry}}).has_value());
    // Without this the NaN bookmark would still make encode fail, and the trim range would go
    // untested.
    entry.bookmarks.clear();
    entry.trimRange = ClipTrimRange {0, infinity};
    EXPECT_FALSE(ClipMetadataFile::encode({{"a.mp4", entry}}).has_value());
}

TEST(ClipMetadataFile, NullMembersAndUnknownMembersAreAccepted)
{
    const auto contents = ClipMetadataFile::decode(R"({"a.mp4": {"isFavorite": false, "gameName": null, "bookmarks": [], "trimRange": null,
        "futureField": [1, 2, 3]}, "b.mp4": {"isFavorite": true, "bookmarks": []}})");
    ASSERT_TRUE(contents.has_value());
    const ClipMetadataFile::Table *table = &contents->entries;
    // value returns a default entry for a missing key, so without this count the isDefault check
    // below would pass even if a.mp4 had been dropped.
    ASSERT_EQ(table->size(), 2);
    EXPECT_TRUE(table->value("a.mp4").isDefault()) << "a default entry read from disk is kept";
    EXPECT_TRUE(table->value("b.mp4").isFavorite);
    EXPECT_FALSE(table->value("b.mp4").gameName.has_value());
}

TEST(ClipMetadataFile, ABrokenEntryIsLeftOutAlone)
{
    const QByteArray good
        = R"({"isFavorite": false, "bookmarks": [{"id": "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "time": 1, "label": "x"}]})";
    // Shows that the sample is accepted by itself, so a failure further down comes from the part
    // put next to it.
    ASSERT_TRUE(ClipMetadataFile::decode("{\"ok.mp4\": " + good + "}").has_value());

    // Files that are no JSON object at all: nothing of them is used.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += '[';
    const QByteArray unusable[] = {
        "",
        "not json",
        "[]",
        "42",
        R"({"a.mp4": )" + good.left(good.size() / 2), // truncated
        R"({"a.mp4": {"isFavorite": false, "bookmarks": [{"id": "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "time": 1e999, "label": ""}]}})", // no JSON number
        deep,
    };
    for (const QByteArray &bytes : unusable)
        EXPECT_FALSE(ClipMetadataFile::decode(bytes).has_value()) << bytes.left(120).toStdString();

    // One entry that breaks the shape: it alone is left out, by name.
    const QByteArray broken[] = {
        "1",
        R"({"bookmarks": []})", // isFavorite missing
        R"({"isFavorite": "yes", "bookmarks": []})",
        R"({"isFavorite": false})", // bookmarks missing
        R"({"isFavorite": false, "bookmarks": {}})",
        R"({"isFavorite": false, "gameName": 7, "bookmarks": []})",
        R"({"isFavorite": false, "bookmarks": [{"id": "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "time": 1}]})", // no label
        R"({"isFavorite": false, "bookmarks": [{"id": "not-a-uuid-at-all-not-a-uuid-at-all!", "time": 1, "label": ""}]})",
        R"({"isFavorite": false, "bookmarks": [{"id": "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "time": 1, "label": ""}]})",
        R"({"isFavorite": false, "bookmarks": [{"id": "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "time": "1", "label": ""}]})",
        R"({"isFavorite": false, "bookmarks": [], "trimRange": {"start": 1}})",
        R"({"isFavorite": false, "bookmarks": [], "trimRange": [1, 2]})",
        R"({"isFavorite": null, "bookmarks": []})",
    };
    for (const QByteArray &entry : broken) {
        // The good entry travels in the same document as the broken one, so both outcomes are seen
        // together: ok.mp4 decoded in full, bad.mp4 reported by name.
        const auto contents = ClipMetadataFile::decode(R"({"ok.mp4": )" + good + R"(, "bad.mp4": )" + entry + "}");
        ASSERT_TRUE(contents.has_value()) << entry.toStdString();
        EXPECT_EQ(contents->entries.keys(), QStringList {"ok.mp4"}) << entry.toStdString();
        EXPECT_EQ(contents->entries.value("ok.mp4").bookmarks.size(), 1);
        EXPECT_EQ(contents->unreadable, QStringList {"bad.mp4"}) << entry.toStdString();
    }
}

TEST(ClipMetadataFile, AnEntrysFolderIsWrittenBesideItAndReadBack)
{
    ClipMetadata entry;
    entry.isFavorite = true;
    // The inode is 2^64 - 59. Doubles of that size are 2048 apart, so a plain JSON number read as
    // a double would become 2^64 and the equality below would fail.
    const ClipFolderStamp folder {QStringLiteral("/media/disk/Clips"), 66306, 18446744073709551557ull};
    const auto bytes = ClipMetadataFile::encode({{"a.mp4", entry}, {"b.mp4", entry}}, {{"a.mp4", folder}});
    ASSERT_TRUE(bytes.has_value());
    const auto contents = ClipMetadataFile::decode(*bytes);
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->entries.size(), 2);
    EXPECT_EQ(contents->folders.value("a.mp4"), folder) << "a 64-bit inode survives exactly";
    EXPECT_FALSE(contents->folders.contains("b.mp4"));

    // A broken folder record costs the record, not the entry.
    const auto odd = ClipMetadataFile::decode(R"({"a.mp4": {"isFavorite": true, "bookmarks": [], "folder": {"path": 3}}})");
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(odd->entries.value("a.mp4").isFavorite);
    EXPECT_TRUE(odd->folders.isEmpty());
}

} // namespace
