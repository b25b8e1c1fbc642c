/*
 * Drives UserDefaults against real settings files and checks what it promises its callers: typed
 * reads, immediate storage, and a clear answer when a write fails. Nearly every test writes
 * through one object and then judges the result through a second one on the same path, or through
 * the raw file, so a value that lived only in the first object's memory would not pass. Typed
 * reads give an empty optional both for a missing key and for text that does not decode. The path
 * comes from a fixture, except in the test of the default location.
 */
#include "platform/core/user_defaults.h"

#include "tests/support/read_only_path.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so no settings file carries over. The folder is
// deleted with the fixture, after the objects local to the test body are gone.
struct UserDefaultsTest : ::testing::Test
{
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("settings.conf")); }
};

} // namespace

TEST_F(UserDefaultsTest, ValuesSurviveAReopenWithTheirTypesReadBack)
{
    {
        // The inner scope destroys the writer before the second object opens the file.
        UserDefaults defaults(path());
        defaults.set(QStringLiteral("replayDuration"), 90);
        defaults.set(QStringLiteral("showNotifications"), false);
        defaults.set(QStringLiteral("captureMode"), QStringLiteral("entireDisplay"));
        defaults.set(QStringLiteral("gain"), 0.75);
    }
    UserDefaults reopened(path());
    EXPECT_EQ(reopened.integer(QStringLiteral("replayDuration")), 90);
    // The comparison is with an optional, so a lost key would give nullopt and fail here instead
    // of passing as false.
    EXPECT_EQ(reopened.boolean(QStringLiteral("showNotifications")), false);
    EXPECT_EQ(reopened.string(QStringLiteral("captureMode")), QStringLiteral("entireDisplay"));
    EXPECT_EQ(reopened.number(QStringLiteral("gain")), 0.75);
    EXPECT_FALSE(reopened.contains(QStringLiteral("missing")));
    EXPECT_EQ(reopened.integer(QStringLiteral("missing")), std::nullopt);
}

TEST_F(UserDefaultsTest, EveryWriteReachesTheFileAtOnce)
{
    UserDefaults defaults(path());
    defaults.set(QStringLiteral("frameRate"), 60);
    // A second reader sees the value while the first is still open.
    UserDefaults other(path());
    EXPECT_EQ(other.integer(QStringLiteral("frameRate")), 60);
    defaults.remove(QStringLiteral("frameRate"));
    // The reader was opened while the key existed. It is told to reload first, so the test does
    // not promise that an open reader notices another's change by itself.
    other.reload();
    EXPECT_FALSE(other.contains(QStringLiteral("frameRate")));
}

TEST_F(UserDefaultsTest, JsonValuesAreStoredAsReadableText)
{
    {
        UserDefaults defaults(path());
        defaults.setJson(QStringLiteral("compressionSettings"),
            QJsonDocument(QJsonObject {{QStringLiteral("mode"), QStringLiteral("targetSize")}, {QStringLiteral("targetMegabytes"), 25}}));
    }
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw bytes are searched, so a binary or base64 form would fail even if it read back
    // correctly.
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("targetSize")) << text.constData();

    UserDefaults reopened(path());
    const auto document = reopened.json(QStringLiteral("compressionSettings"));
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->object().value(QStringLiteral("targetMegabytes")).toInt(), 25);
}

TEST_F(UserDefaultsTest, UndecodableValuesReadAsMissing)
{
    UserDefaults defaults(path());
    defaults.set(QStringLiteral("replayDuration"), QStringLiteral("sixty"));
    defaults.set(QStringLiteral("flag"), QStringLiteral("yes please"));
    defaults.set(QStringLiteral("record"), QStringLiteral("{not json"));
    // QString's own conversion accepts "inf" as infinity, so number() has to turn down more than
    // text that fails to parse.
    defaults.set(QStringLiteral("gain"), QStringLiteral("inf"));
    EXPECT_EQ(defaults.integer(QStringLiteral("replayDuration")), std::nullopt);
    EXPECT_EQ(defaults.boolean(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(defaults.json(QStringLiteral("record")), std::nullopt);
    EXPECT_EQ(defaults.number(QStringLiteral("gain")), std::nullopt);
}

TEST(UserDefaults, DefaultFileLivesUnderTheConfigHome)
{
    UserDefaults defaults;
    EXPECT_TRUE(defaults.filePath().endsWith(QStringLiteral("/Kelvane/Kelvane.conf"))) << defaults.filePath().toStdString();
}

TEST_F(UserDefaultsTest, AWriteTheFileCannotTakeIsReportedAndForgotten)
{
    UserDefaults defaults(path());
    // This creates the file before it is made read-only, and 90 is the value that must outlive the
    // three failed changes below.
    ASSERT_TRUE(defaults.set(QStringLiteral("replayDuration"), 90));
    {
        const ReadOnlyPath readOnlyFolder(dir.path());
        // Both are locked because a writable folder would still let the file be replaced by a new
        // one, and a writable file could be changed in place.
        const ReadOnlyPath readOnlyFile(path());
        if (!readOnlyFolder.isReadOnly() || !readOnlyFile.isReadOnly())
            GTEST_SKIP() << "this file system cannot make a folder read-only";
        EXPECT_FALSE(defaults.set(QStringLiteral("replayDuration"), 120));
        EXPECT_FALSE(defaults.set(QStringLiteral("codec"), QStringLiteral("h264")));
        EXPECT_FALSE(defaults.remove(QStringLiteral("replayDuration")));
        // The backend still answers with what the file holds.
        EXPECT_EQ(defaults.integer(QStringLiteral("replayDuration")), 90);
    }
    // Once writable again, later writes land and the failed ones never do.
    EXPECT_TRUE(defaults.set(QStringLiteral("frameRate"), 30));
    UserDefaults reopened(path());
    // 90 rules out two late effects at once: the failed set would have left 120, the failed remove
    // nothing.
    EXPECT_EQ(reopened.integer(QStringLiteral("replayDuration")), 90);
    EXPECT_FALSE(reopened.contains(QStringLiteral("codec")));
    EXPECT_EQ(reopened.integer(QStringLiteral("frameRate")), 30);
}

TEST_F(UserDefaultsTest, AFileWithGarbageStillTakesWrites)
{
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is given because the first byte is NUL, where a plain C string would end. The
        // 40 bytes run through the last newline.
        file.write(QByteArray("\x00\x01junk=[\n=\n\xff\xfe\n[broken\nreplayDuration=45\n", 40));
    }
    UserDefaults defaults(path());
    EXPECT_TRUE(defaults.set(QStringLiteral("frameRate"), 120));
    EXPECT_TRUE(defaults.set(QStringLiteral("codec"), QStringLiteral("h264")));
    UserDefaults reopened(path());
    EXPECT_EQ(reopened.integer(QStringLiteral("frameRate")), 120);
    EXPECT_EQ(reopened.string(QStringLiteral("codec")), QStringLiteral("h264"));
}
