/*
 * Unpacks one gzip-compressed tar in two passes over the file. unpack first calls list, which
 * parses the headers up to the first all-zero block and returns the named entries, then makes the
 * destination and calls extract, which reads the archive again from the start and writes. Both
 * passes go through parseHeader, so the same rules apply twice, and extract also compares each
 * path with the list from the first pass. A failure once the destination exists removes it again.
 * Errors travel back as sentences ready to be shown.
 */
#include "platform/updates/update_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace UpdateArchive {

namespace {

// A tar is a row of 512-byte blocks: each header fills one, and file data is padded to a whole
// number of them.
constexpr int blockSize = 512;

struct Entry
{
    QString path; // relative, without "./"
    bool folder = false;
    qint64 size = 0;
    mode_t mode = 0644;
};

using GzFile = std::unique_ptr<gzFile_s, decltype(&gzclose)>;

GzFile openArchive(const QString &path)
{
    return GzFile(gzopen(QFile::encodeName(path).constData(), "rb"), gzclose);
}

// A short count, at the end of the data or on a decompression error, is a failure, so a partly
// filled block is not parsed.
bool readBlock(gzFile file, std::array<char, blockSize> &block)
{
    return gzread(file, block.data(), blockSize) == blockSize;
}

// Reads a tar number field: leading spaces, octal digits, then a space, a NUL or the end of the
// field. "0000644" followed by a NUL gives 420, which is 0644. A field without digits or with
// another character after them gives none.
std::optional<qint64> octal(const char *field, int width)
{
    qint64 value = 0;
    int i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + (field[i] - '0');
        any = true;
        // Tested after each digit, so the value is at most 2^40 before the next multiplication by
        // 8 and cannot overflow.
        if (value > (qint64(1) << 40))
            return std::nullopt;
    }
    if (!any || (i < width && field[i] != ' ' && field[i] != '\0'))
        return std::nullopt;
    return value;
}

QString text(const char *field, int width)
{
    // A name that fills its field has no closing NUL, so the length is bounded by the field's
    // width.
    return QFile::decodeName(QByteArray(field, qsizetype(strnlen(field, size_t(width)))));
}

bool checksumHolds(const std::array<char, blockSize> &block)
{
    // The sum covers the whole header with its own field, bytes 148 to 155, counted as eight
    // spaces. Bytes are added unsigned: where char is signed, 0xC3 would otherwise count as -61
    // instead of 195.
    const auto stored = octal(block.data() + 148, 8);
    qint64 sum = 0;
    for (int i = 0; i < blockSize; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[size_t(i)]);
    return stored && *stored == sum;
}

// The relative path inside the destination, or an error for anything that
// could reach outside it.
std::expected<QString, QString> relativePath(const QString &name)
{
    if (name.startsWith(u'/'))
        return std::unexpected(QStringLiteral("The update archive holds an absolute path."));
    // Rebuilds the name from its parts, dropping empty ones and ".": "./lib//a.so" becomes
    // "lib/a.so", and "./" becomes an empty path. A ".." is refused even where the path would stay
    // inside, as in "a/../b".
    QStringList parts;
    for (const QString &part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::unexpected(QStringLiteral("The update archive holds a path that leaves its folder."));
        if (part != QLatin1String("."))
            parts.append(part);
    }
    return parts.join(u'/');
}

struct Header
{
    std::optional<Entry> entry {}; // none: the archive's own root folder
    qint64 dataSize = 0;
};

// One header, checked: an error for anything that is no file or folder at a
// relative path inside the destination.
std::expected<Header, QString> parseHeader(const std::array<char, blockSize> &block)
{
    if (std::memcmp(block.data() + 257, "ustar", 5) != 0 || !checksumHolds(block))
        return std::unexpected(QStringLiteral("The update archive is not a ustar archive."));
    const char type = block[156];
    const auto size = octal(block.data() + 124, 12);
    const auto mode = octal(block.data() + 100, 8);
    if (!size || !mode)
        return std::unexpected(QStringLiteral("The update archive has a damaged header."));
    // '0' and the older NUL mark a regular file, '5' a folder. Extension headers, such as the pax
    // type 'x', are refused too, so the archive must be written without them.
    if (type != '0' && type != '\0' && type != '5')
        return std::unexpected(QStringLiteral("The update archive holds a link, a device or another entry that is no file or folder."));
    QString name = text(block.data(), 100);
    // ustar splits a long path in two: prefix "a/b" and name "c" mean "a/b/c". They are joined
    // before relativePath runs, so a ".." or a leading slash in either part is seen.
    const QString prefix = text(block.data() + 345, 155);
    if (!prefix.isEmpty())
        name = prefix + u'/' + name;
    auto path = relativePath(name);
    if (!path)
        return std::unexpected(path.error());
    const bool folder = type == '5';
    // An empty path is accepted for a folder alone, where it means the destination itself.
    if (path->isEmpty() && !folder)
        return std::unexpected(QStringLiteral("The update archive holds a file without a name."));
    Header header {.dataSize = *size};
    // The mask drops set-user-ID, set-group-ID and sticky bits and write access for group and
    // others: 0777 becomes 0755 and 0664 becomes 0644.
    if (!path->isEmpty())
        header.entry = Entry {.path = *path, .folder = folder, .size = folder ? 0 : *size, .mode = mode_t(*mode & 0755)};
    return header;
}

bool skip(gzFile file, qint64 size)
{
    // Rounds up to whole blocks: 1 gives 512, 512 stays 512, 513 gives 1024. zlib may put off a
    // forward seek until the next read, so a truncated archive can also show up there.
    const qint64 padded = (size + blockSize - 1) / blockSize * blockSize;
    return padded == 0 || gzseek(file, z_off_t(padded), SEEK_CUR) >= 0;
}

// Reads every header, checking each before anything is written.
std::expected<std::vector<Entry>, QString> list(const QString &archive)
{
    const GzFile file = openArchive(archive);
    if (!file)
        return std::unexpected(QStringLiteral("The update archive cannot be opened."));
    std::vector<Entry> entries;
    std::array<char, blockSize> block {};
    for (;;) {
        if (!readBlock(file.get(), block))
            return std::unexpected(QStringLiteral("The update archive is not a complete gzip-compressed tar."));
        // The first all-zero block ends the archive; a file that runs out before one is reported
        // as incomplete above.
        if (block == std::array<char, blockSize> {})
            break;
        const auto header = parseHeader(block);
        if (!header)
            return std::unexpected(header.error());
        if (header->entry)
            entries.push_back(*header->entry);
        if (!skip(file.get(), header->dataSize))
            return std::unexpected(QStringLiteral("The update archive is truncated."));
    }
    // The loop sees byte counts alone, so zlib is asked whether it recorded an error along the
    // way.
    int error = Z_OK;
    gzerror(file.get(), &error);
    if (error != Z_OK && error != Z_STREAM_END)
        return std::unexpected(QStringLiteral("The update archive is not a complete gzip-compressed tar."));
    return entries;
}

std::expected<void, QString> writeFile(gzFile file, const QString &path, const Entry &entry)
{
    // O_EXCL makes a second entry with the same path fail instead of overwriting the first, and a
    // link already at that path is not followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode | 0600);
    if (fd < 0)
        return std::unexpected(QStringLiteral("Cannot write %1: %2").arg(entry.path, QString::fromLocal8Bit(strerror(errno))));
    std::vector<char> buffer(1 << 16);
    qint64 left = entry.size;
    bool ok = true;
    // Copies at most 64 KiB a round: 70000 bytes go as 65536 and then 4464. A short read or a
    // short write ends the loop as a failure.
    while (ok && left > 0) {
        const int chunk = int(std::min<qint64>(left, qint64(buffer.size())));
        ok = gzread(file, buffer.data(), unsigned(chunk)) == chunk && ::write(fd, buffer.data(), size_t(chunk)) == chunk;
        left -= chunk;
    }
    // Both calls stand before "&& ok" so that they run after a failed copy too; otherwise the
    // descriptor would stay open. fchmod is needed because the umask cuts the mode given to open:
    // 077 would turn 0755 into 0700.
    ok = ::fchmod(fd, entry.mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        return std::unexpected(QStringLiteral("Cannot write %1.").arg(entry.path));
    // Moves on to the next header: 700 bytes leave 188 in the last block, so 324 are skipped. The
    // outer remainder gives 0 instead of 512 for an exact multiple.
    const qint64 padding = (blockSize - entry.size % blockSize) % blockSize;
    if (padding > 0 && gzseek(file, z_off_t(padding), SEEK_CUR) < 0)
        return std::unexpected(QStringLiteral("The update archive is truncated."));
    return {};
}

std::expected<void, QString> extract(const QString &archive, const QString &destination, const std::vector<Entry> &entries)
{
    const GzFile file = openArchive(archive);
    if (!file)
        return std::unexpected(QStringLiteral("The update archive cannot be opened."));
    const QDir root(destination);
    std::array<char, blockSize> block {};
    // Index of the next expected entry. It advances on named entries alone, because list left the
    // archive's own root folder out.
    size_t next = 0;
    while (readBlock(file.get(), block) && block != std::array<char, blockSize> {}) {
        const auto header = parseHeader(block);
        // The file was checked a moment ago; a change since is refused too.
        if (!header || (header->entry && (next >= entries.size() || header->entry->path != entries[next].path)))
            return std::unexpected(QStringLiteral("The update archive changed while it was unpacked."));
        if (!header->entry) {
            if (!skip(file.get(), header->dataSize))
                return std::unexpected(QStringLiteral("The update archive is truncated."));
            continue;
        }
        const Entry &entry = entries[next++];
        const QString path = root.filePath(entry.path);
        // Makes missing parents as well, so a file may come without an entry for its folder, and
        // an existing folder is no error. For a file at the top the parent is ".", the destination
        // itself.
        if (!root.mkpath(entry.folder ? entry.path : QFileInfo(entry.path).path()))
            return std::unexpected(QStringLiteral("Cannot make the folder of %1.").arg(entry.path));
        if (entry.folder)
            continue;
        if (auto written = writeFile(file.get(), path, entry); !written)
            return written;
    }
    // The loop also ends on a short read, so the count shows whether entries are still missing.
    if (next != entries.size())
        return std::unexpected(QStringLiteral("The update archive changed while it was unpacked."));
    return {};
}

} // namespace

std::expected<void, QString> unpack(const QString &archive, const QString &destination)
{
    // Runs before the folder is made, so an archive refused here leaves the disk untouched.
    const auto entries = list(archive);
    if (!entries)
        return std::unexpected(entries.error());
    // mkdir fails when the path exists, so the removals below can only hit a folder this call
    // made.
    if (::mkdir(QFile::encodeName(destination).constData(), 0700) != 0)
        return std::unexpected(QStringLiteral("Cannot make the folder for the update: ") + QString::fromLocal8Bit(strerror(errno)));
    auto extracted = extract(archive, destination, *entries);
    if (!extracted) {
        QDir(destination).removeRecursively();
        return extracted;
    }
    // Private while it fills; an ordinary program folder once complete.
    if (::chmod(QFile::encodeName(destination).constData(), 0755) != 0) {
        QDir(destination).removeRecursively();
        return std::unexpected(QStringLiteral("Cannot finish the folder for the update: ") + QString::fromLocal8Bit(strerror(errno)));
    }
    return {};
}

} // namespace UpdateArchive
