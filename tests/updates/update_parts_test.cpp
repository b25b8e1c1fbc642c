// The updater's parts on their own: signatures, the feed, versions, the
// archive and the install layout.
#include "platform/core/install_layout.h"
#include "platform/updates/update_archive.h"
#include "platform/updates/update_feed.h"
#include "platform/updates/update_signature.h"
#include "tests/support/test_files.h"
#include "tests/updates/update_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

// Starts from one signature that holds, then spoils the key, the message or the signature one at a
// time, so each refusal has a single cause.
TEST(UpdateSignature, OnlyTheKeysOwnSignatureOfTheExactBytesHolds)
{
    ASSERT_TRUE(testKey().isValid());
    const QByteArray message = "{\"version\": \"1.0.1\"}\n";
    const QByteArray good = testKey().sign(message);
    EXPECT_TRUE(UpdateSignature::verify(message, good, testKey().publicKey()));
    // The .sig file may end in a line break.
    EXPECT_TRUE(UpdateSignature::verify(message, good + "\n", testKey().publicKey()));

    // `error` is a part of the expected message. It ties each case to its own reason, so a
    // signature refused for the wrong cause still fails the test.
    struct Case
    {
        const char *what;
        QByteArray message;
        QByteArray signature;
        const char *error;
    };
    // The length cases cut or extend the decoded 64 bytes and encode them again. They stay valid
    // Base64 and so get as far as the length check.
    const QByteArray raw = QByteArray::fromBase64(good);
    const Case cases[] = {
        {"another key", message, otherTestKey().sign(message), "does not match"},
        {"one byte changed", "{\"version\": \"1.0.2\"}\n", good, "does not match"},
        {"one byte more", message + ' ', good, "does not match"},
        {"not Base64", message, "not*base64!", "is not Base64"},
        {"empty", message, "", "is not Base64"},
        {"too short", message, raw.left(32).toBase64(), "32 bytes long instead of 64"},
        {"too long", message, (raw + raw.left(1)).toBase64(), "65 bytes long instead of 64"},
    };
    for (const Case &c : cases) {
        const auto verified = UpdateSignature::verify(c.message, c.signature, testKey().publicKey());
        // Has to be an ASSERT: error() may only be read when there is no value.
        ASSERT_FALSE(verified) << c.what;
        EXPECT_TRUE(verified.error().contains(QLatin1String(c.error))) << c.what << ": " << verified.error().toStdString();
    }
}

TEST(UpdateSignature, TheBuildKeyMustBeThirtyTwoBytesOfBase64)
{
    // Both sides start from the same text, so this holds decodePublicKey to the plain Base64
    // decoding in UpdateKey::publicKey().
    EXPECT_EQ(UpdateSignature::decodePublicKey(testKey().publicKeyText()), testKey().publicKey());
    // "AAAA" is valid Base64 but decodes to just 3 bytes, while "@@@@" has no character of the
    // Base64 alphabet.
    EXPECT_FALSE(UpdateSignature::decodePublicKey("AAAA"));
    EXPECT_FALSE(UpdateSignature::decodePublicKey("@@@@"));
    // verify() checks the key's length itself: the signature is a real one for "x", but the key
    // has 31 bytes.
    EXPECT_FALSE(UpdateSignature::verify("x", testKey().sign("x"), QByteArray(31, 'k')));
}

TEST(UpdateFeed, ParsesTheFiveFieldsAndResolvesTheArchiveAgainstTheFeed)
{
    // The archive's relative name replaces the last part of this address, so "feed.json" gives way
    // to "ombrix-1.2.0.tar.gz" in the same folder.
    const QUrl feedUrl(QStringLiteral("https://updates.example.org/ombrix/feed.json"));
    const auto feed = UpdateFeed::parse(
        R"({"version": "1.2.0", "url": "ombrix-1.2.0.tar.gz", "length": 1234, "signature": "c2ln", "notes": "<b>New</b>"})", feedUrl);
    ASSERT_TRUE(feed) << feed.error().toStdString();
    EXPECT_EQ(feed->version, QStringLiteral("1.2.0"));
    EXPECT_EQ(feed->url, QUrl(QStringLiteral("https://updates.example.org/ombrix/ombrix-1.2.0.tar.gz")));
    EXPECT_EQ(feed->length, 1234);
    EXPECT_EQ(feed->signature, QByteArray("c2ln"));
    EXPECT_EQ(feed->notes, QStringLiteral("<b>New</b>"));

    // First come texts that are no JSON object, then objects with one field missing, of the wrong
    // type or out of range. A length must be a whole number above zero: 1.5 has a fraction, and
    // 1e300 is far beyond a 64-bit integer. The last three are well formed but name an archive
    // that may not be fetched: http to another machine, file and ftp.
    const char *refused[] = {
        "",
        "{\"version\": \"1.2.0\", \"url\": ",
        "[]",
        "\"1.2.0\"",
        R"({"url": "a.tar.gz", "length": 1, "signature": "c2ln"})",
        R"({"version": 2, "url": "a.tar.gz", "length": 1, "signature": "c2ln"})",
        R"({"version": "1.2.beta", "url": "a.tar.gz", "length": 1, "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": 5, "length": 1, "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": "a.tar.gz", "length": "1", "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": "a.tar.gz", "length": 0, "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": "a.tar.gz", "length": -5, "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": "a.tar.gz", "length": 1.5, "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": "a.tar.gz", "length": 1e300, "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": "a.tar.gz", "length": 1, "signature": ["c2ln"]})",
        R"({"version": "1.2.0", "url": "a.tar.gz", "length": 1, "signature": "c2ln", "notes": 7})",
        R"({"version": "1.2.0", "url": "http://updates.example.org/a.tar.gz", "length": 1, "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": "file:///tmp/a.tar.gz", "length": 1, "signature": "c2ln"})",
        R"({"version": "1.2.0", "url": "ftp://updates.example.org/a.tar.gz", "length": 1, "signature": "c2ln"})",
    };
    for (const char *json : refused)
        EXPECT_FALSE(UpdateFeed::parse(json, feedUrl)) << json;
}

TEST(UpdateFeed, OnlyHttpsOrThisMachinesHttpMayBeFetched)
{
    const struct
    {
        const char *url;
        bool fetchable;
    } cases[] = {
        {"https://updates.example.org/feed.json", true},
        {"http://127.0.0.1:8080/feed.json", true},
        {"http://[::1]/feed.json", true},
        {"http://localhost/feed.json", true},
        {"http://updates.example.org/feed.json", false},
        {"http://127.0.0.1.example.org/feed.json", false},
        {"file:///etc/passwd", false},
        {"https:///feed.json", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdateFeed::isFetchable(QUrl(QString::fromLatin1(c.url))), c.fetchable) << c.url;
}

TEST(UpdateFeed, VersionsCompareByNumbers)
{
    const struct
    {
        const char *a;
        const char *b;
        int order;
    } cases[] = {
        {"1.10", "1.9", 1},
        {"1.0", "1.0.0", 0},
        {"2", "1.9.9", 1},
        {"1.0.0", "1.0.1", -1},
        {"0.9.9.9", "1", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdateFeed::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order) << c.a << " vs " << c.b;
    // A version that does not parse gives no order at all, not "equal" or "older", so callers have
    // a third outcome to handle.
    EXPECT_EQ(UpdateFeed::compareVersions(QStringLiteral("1.0-beta"), QStringLiteral("1.0")), std::nullopt);
    EXPECT_EQ(UpdateFeed::compareVersions(QStringLiteral("1.0"), QString()), std::nullopt);
}

TEST(UpdateArchive, UnpacksFilesAndFoldersWithTheirExecutableBits)
{
    QTemporaryDir work;
    const QString archive = work.filePath(QStringLiteral("a.tar.gz"));
    // The entries cover several shapes at once: the archive's own root "./", a folder with its own
    // entry, a file whose folder "share" has none and must be created on the way, and a file
    // without data.
    ASSERT_TRUE(writeTestFile(archive,
        makeTarGz({
            {.name = "./", .type = '5', .mode = 0755},
            {.name = "./bin/", .type = '5', .mode = 0755},
            {.name = "./bin/ombrix", .data = "#!/bin/sh\n", .mode = 04755},
            {.name = "./share/notes.txt", .data = QByteArray(1000, 'n'), .mode = 0644},
            {.name = "./empty", .data = {}},
        })));
    const QString destination = work.filePath(QStringLiteral("out"));
    const auto unpacked = UpdateArchive::unpack(archive, destination);
    ASSERT_TRUE(unpacked) << unpacked.error().toStdString();
    // The "./" prefix is gone from the names, and the root entry adds no path of its own.
    EXPECT_EQ(folderTree(destination), (QStringList {"bin", "bin/ombrix", "empty", "share", "share/notes.txt"}));
    const QFileInfo program(destination + QStringLiteral("/bin/ombrix"));
    EXPECT_TRUE(program.isExecutable());
    // No set-user-id bit survives.
    EXPECT_EQ(program.permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);
    QFile::Permissions mode = QFile::permissions(program.filePath());
    EXPECT_FALSE(mode & 04000);
    // Masks out the bits for other users and expects read and enter without write, so the unpacked
    // folder is open to every user but changeable by none of those others.
    EXPECT_EQ(QFileInfo(destination).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
        QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile notes(destination + QStringLiteral("/share/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    // The 1000 bytes take up two blocks in the archive, so an exact match also shows that the 24
    // bytes of padding were not written to the file.
    EXPECT_EQ(notes.readAll(), QByteArray(1000, 'n'));
}

// Each case holds an entry that unpack() must refuse, judged by its path or its type. The whole
// archive is refused for it, the harmless entries included.
TEST(UpdateArchive, RefusesWhatCouldReachOutsideOrIsNoFileBeforeWritingAnything)
{
    const QByteArray good = "ok";
    // In "bin/../../escape" the first step back only cancels "bin" and the second leaves the
    // folder, so looking at the start of a path is not enough. The link to "bin" stays inside and
    // is still refused, since links are not accepted even then. Type 'L' is the GNU extension
    // whose data names the entry after it, which could bring in a path its own header does not
    // show.
    const struct
    {
        const char *what;
        QList<TarEntry> entries;
    } cases[] = {
        {"a parent step", {{.name = "./bin/", .type = '5'}, {.name = "../escape", .data = good}}},
        {"a parent step inside", {{.name = "bin/../../escape", .data = good}}},
        {"an absolute path", {{.name = "/tmp/escape", .data = good}}},
        {"a link leaving the folder", {{.name = "bin", .type = '2', .linkTarget = "/etc"}, {.name = "bin/passwd", .data = good}}},
        {"a link inside", {{.name = "current", .type = '2', .linkTarget = "bin"}}},
        {"a hard link", {{.name = "hard", .type = '1', .linkTarget = "/etc/passwd"}}},
        {"a character device", {{.name = "tty", .type = '3'}}},
        {"a block device", {{.name = "disk", .type = '4'}}},
        {"a fifo", {{.name = "pipe", .type = '6'}}},
        {"a long-name extension", {{.name = "././@LongLink", .type = 'L', .data = "../../x"}}},
    };
    for (const auto &c : cases) {
        // A fresh folder for each case keeps one case's leftovers from showing up in the next.
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("a.tar.gz"));
        QList<TarEntry> entries = c.entries;
        // The bad entry comes last, after a good file, so nothing may be written early.
        entries.prepend({.name = "first.txt", .data = good});
        ASSERT_TRUE(writeTestFile(archive, makeTarGz(entries)));
        const auto unpacked = UpdateArchive::unpack(archive, work.filePath(QStringLiteral("out")));
        EXPECT_FALSE(unpacked) << c.what;
        // Lists the parent of "out", not "out" itself. That catches an early "out/first.txt" and
        // also a "../escape", which would land beside the archive.
        EXPECT_EQ(folderTree(work.path()), QStringList {"a.tar.gz"}) << c.what;
    }
}

TEST(UpdateArchive, RefusesDamagedArchives)
{
    // 5000 bytes of data, so that half of the compressed archive ends before the stream is
    // complete.
    const QByteArray archive = makeTarGz({{.name = "bin/ombrix", .data = QByteArray(5000, 'x')}});
    QByteArray badChecksum = makeTarGz({{.name = "bin/ombrix", .data = "x"}});
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"cut short", archive.left(archive.size() / 2)},
        {"not gzip", QByteArray(2048, 'x')},
        {"empty", QByteArray()},
        {"a plain tar with no header", makeTarGz({}).left(10)},
    };
    for (const auto &c : cases) {
        QTemporaryDir work;
        ASSERT_TRUE(writeTestFile(work.filePath(QStringLiteral("a.tar.gz")), c.bytes));
        EXPECT_FALSE(UpdateArchive::unpack(work.filePath(QStringLiteral("a.tar.gz")), work.filePath(QStringLiteral("out")))) << c.what;
        // A failed unpack leaves no destination folder behind, not even an empty one.
        EXPECT_EQ(folderTree(work.path()), QStringList {"a.tar.gz"}) << c.what;
    }
}

TEST(InstallLayout, AVersionFolderBesideACurrentLinkIsAnInstall)
{
    QTemporaryDir work;
    // Canonical, because the temporary folder may itself lie behind a link and the results below
    // are compared with this path as text.
    const QString root = QFileInfo(work.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("1.0.0/bin")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("1.0.1/bin")));
    // A build tree beside the versions: "current" is there for it too, so only the folder's name
    // can rule it out.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("build/Kelvane/app")));
    ASSERT_TRUE(QFile::link(QStringLiteral("1.0.1"), root + QStringLiteral("/current")));

    // The link names 1.0.1 while the program asked about is in 1.0.0: a copy still belongs to the
    // install when "current" points to another version. Only folders were made, so the answer does
    // not need the program file to exist.
    const auto installed = InstallLayout::of(root + QStringLiteral("/1.0.0/bin/ombrix"));
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, (InstallLayout {.root = root, .version = QStringLiteral("1.0.0"), .program = QStringLiteral("bin/ombrix")}));
    // This path goes through the link, so it leads to whichever version is current and not to the
    // one that was asked about.
    EXPECT_EQ(installed->currentProgram(), root + QStringLiteral("/current/bin/ombrix"));
    // `program` is the path below the version folder, so without a "bin" it is the bare file name.
    EXPECT_EQ(InstallLayout::of(root + QStringLiteral("/1.0.1/ombrix"))->program, QStringLiteral("ombrix"));
    // A build tree, a relative path and a folder that is no version are no install.
    EXPECT_FALSE(InstallLayout::of(root + QStringLiteral("/build/Kelvane/app/ombrix")));
    EXPECT_FALSE(InstallLayout::of(QStringLiteral("1.0.0/bin/ombrix")));

    // "current" must be a link to a plain version name.
    QTemporaryDir other;
    // A second root with a valid version folder, so that "current" alone decides the two refusals
    // below.
    const QString elsewhere = QFileInfo(other.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(elsewhere).mkpath(QStringLiteral("2.0/bin")));
    // The target is a real version folder, but it is given as an absolute path into another root
    // instead of a bare name beside the link.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/1.0.1"), elsewhere + QStringLiteral("/current")));
    EXPECT_FALSE(InstallLayout::of(elsewhere + QStringLiteral("/2.0/bin/ombrix")));
    ASSERT_TRUE(QFile::remove(elsewhere + QStringLiteral("/current")));
    // Now "current" is an ordinary folder. The name alone is not enough either.
    ASSERT_TRUE(QDir(elsewhere).mkpath(QStringLiteral("current")));
    EXPECT_FALSE(InstallLayout::of(elsewhere + QStringLiteral("/2.0/bin/ombrix")));
}
