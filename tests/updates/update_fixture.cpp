/*
 * Makes the material the updater tests work on: keys, signatures and releases from the sign-update
 * script, and archives built by hand. A key is a PEM file in its UpdateKey's temporary folder, and
 * signing or releasing runs the script on that file, so the object has to outlive its use.
 * Failures come back as empty bytes rather than errors, so callers check for them. makeTarGz goes
 * round the script and writes the tar headers itself.
 */
#include "tests/updates/update_fixture.h"
#include "tests/support/bounds.h"
#include "tests/support/build_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <zlib.h>

#include <cstring>

const UpdateKey &testKey()
{
    static const UpdateKey made;
    return made;
}

const UpdateKey &otherTestKey()
{
    static const UpdateKey made;
    return made;
}

QStringList folderTree(const QString &folder)
{
    QStringList paths;
    // System lists broken links, fifos and devices too, so a stray one of these shows up in a
    // comparison. Links are listed but not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(folder).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

QByteArray runSignUpdate(const QStringList &arguments)
{
    QProcess process;
    process.start(BuildTree::source(QStringLiteral("scripts/sign-update")), arguments);
    // A script that cannot start, outlasts the bound, crashes or exits nonzero gives the same
    // empty result.
    if (!process.waitForFinished(Bounds::hangMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "sign-update failed:" << process.readAllStandardError();
        return {};
    }
    return process.readAllStandardOutput();
}

UpdateKey::UpdateKey()
{
    const QString key = m_folder.filePath(QStringLiteral("key.pem"));
    runSignUpdate({QStringLiteral("--new-key"), key});
    // The key file tells whether the first run worked. Without it m_public stays empty and
    // isValid() is false.
    if (QFile::exists(key))
        m_public = runSignUpdate({QStringLiteral("--public-key"), key}).trimmed();
}

QByteArray UpdateKey::sign(const QByteArray &bytes) const
{
    QTemporaryFile file;
    // The script opens the file by name in its own process, so the bytes must have left this one's
    // buffer first.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return {};
    return runSignUpdate({QStringLiteral("--sign"), m_folder.filePath(QStringLiteral("key.pem")), file.fileName()}).trimmed();
}

UpdateKey::Release UpdateKey::release(const QString &folder, const QString &version, const QUrl &archiveUrl, const QString &notes) const
{
    QTemporaryDir out;
    runSignUpdate({QStringLiteral("--key"), m_folder.filePath(QStringLiteral("key.pem")), QStringLiteral("--version"), version,
        QStringLiteral("--url"), archiveUrl.toString(), QStringLiteral("--notes"), notes, QStringLiteral("--out"), out.path(), folder});
    const auto read = [&out](const QString &name) {
        QFile file(out.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    return {.archive = read(QStringLiteral("ombrix-%1.tar.gz").arg(version)),
        .feed = read(QStringLiteral("feed.json")),
        .feedSignature = read(QStringLiteral("feed.json.sig"))};
}

QByteArray makeTarGz(const QList<TarEntry> &entries)
{
    QByteArray tar;
    for (const TarEntry &entry : entries) {
        QByteArray header(512, '\0');
        std::memcpy(header.data(), entry.name.constData(), size_t(std::min<qsizetype>(entry.name.size(), 100)));
        const auto octal = [&header](int offset, int width, qint64 value) {
            // Fills all but the field's last byte, which stays the NUL the header began with: a
            // size of 1000 becomes "00000001750" in a field of 12.
            const QByteArray text = QByteArray::number(value, 8).rightJustified(width - 1, '0');
            std::memcpy(header.data() + offset, text.constData(), size_t(width - 1));
        };
        octal(100, 8, entry.mode);
        octal(108, 8, 0);
        octal(116, 8, 0);
        octal(124, 12, entry.data.size());
        octal(136, 12, 0);
        header[156] = entry.type;
        std::memcpy(header.data() + 157, entry.linkTarget.constData(), size_t(std::min<qsizetype>(entry.linkTarget.size(), 100)));
        // The literal is split because "\000" would read as a single octal escape and lose the
        // version digits.
        std::memcpy(header.data() + 257,
            "ustar\0"
            "00",
            8);
        // The checksum is summed with its own field as eight spaces. Six digits and a NUL then
        // replace the first seven, and the last space stays.
        std::memset(header.data() + 148, ' ', 8);
        qint64 sum = 0;
        for (char c : header)
            sum += static_cast<unsigned char>(c);
        const QByteArray checksum = QByteArray::number(sum, 8).rightJustified(6, '0');
        std::memcpy(header.data() + 148, checksum.constData(), 6);
        header[154] = '\0';
        // Pads the data to whole 512-byte blocks: 1000 bytes get 24 more, and the outer remainder
        // keeps empty data from getting a full block.
        tar += header + entry.data + QByteArray((512 - entry.data.size() % 512) % 512, '\0');
    }
    tar += QByteArray(1024, '\0');

    // gzip framing through zlib.
    z_stream stream {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case, so the single Z_FINISH call below has room for
    // everything. The buffer is cut to total_out afterwards.
    QByteArray out(int(deflateBound(&stream, uLong(tar.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(tar.data());
    stream.avail_in = uInt(tar.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}
