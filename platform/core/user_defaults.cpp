/*
 * Reads and writes typed settings in an INI file through QSettings, and keeps a copy of a damaged
 * file's bytes before changing it. The constructor takes those bytes up front, and the typed
 * getters record keys whose values do not parse. set and remove first call keepDamagedCopy and
 * give up when it returns false; otherwise they run resetStatus, the change and commit, in that
 * order, and commit puts the previous value back when the file could not be written.
 */
#include "platform/core/user_defaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(settingsLog, "app.kelvane.Kelvane.App", QtInfoMsg)

namespace {

// Far beyond any settings file; a bigger one is not copied.
constexpr qint64 maximumCopiedSize = 4 * 1024 * 1024;

QString defaultFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/Kelvane/Kelvane.conf");
}

} // namespace

UserDefaults::UserDefaults()
    : UserDefaults(defaultFilePath())
{ }

UserDefaults::UserDefaults(const QString &filePath)
    : m_filePath(filePath)
    , m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    // The raw bytes are read apart from QSettings, for the copy. A missing, unopenable or
    // over-size file leaves m_original empty, and keepDamagedCopy then has nothing to keep and
    // lets changes through.
    QFile file(filePath);
    if (file.size() > maximumCopiedSize || !file.open(QIODevice::ReadOnly))
        return;
    m_original = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder works lazily: converting its result to a QString is what runs it, so hasError
    // below depends on this otherwise unused variable.
    const QString text = utf8.decode(m_original);
    Q_UNUSED(text)
    m_notSettingsText = m_settings->status() == QSettings::FormatError || utf8.hasError() || m_original.contains('\0');
}

UserDefaults::~UserDefaults()
{
    m_settings->sync();
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QVariant UserDefaults::value(const QString &key) const
{
    return m_settings->value(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    // QSettings does not return all INI values as text: one with unquoted commas, for instance,
    // comes back as a string list and counts as unreadable here.
    if (v.typeId() != QMetaType::QString) {
        noteUnreadable(key);
        return std::nullopt;
    }
    return v.toString();
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    // A value set in this process can still be a real bool; one parsed from the file is text and
    // takes the path below, where only the exact words true and false pass.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const auto text = string(key);
    if (!text)
        return std::nullopt;
    if (*text == u"true")
        return true;
    if (*text == u"false")
        return false;
    noteUnreadable(key);
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    // Blanks around the number pass, but 1.5 or 12px fails and is noted, not rounded or cut short.
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    if (!ok) {
        noteUnreadable(key);
        return std::nullopt;
    }
    return n;
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) {
        noteUnreadable(key);
        return std::nullopt;
    }
    return d;
}

std::optional<QJsonDocument> UserDefaults::json(const QString &key) const
{
    const auto text = string(key);
    if (!text)
        return std::nullopt;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        noteUnreadable(key);
        return std::nullopt;
    }
    return document;
}

bool UserDefaults::set(const QString &key, const QVariant &value)
{
    if (!keepDamagedCopy())
        return false;
    resetStatus();
    // Read after resetStatus, which may replace m_settings, and before setValue, which overwrites
    // what commit may have to restore.
    const auto previous = stored(key);
    m_settings->setValue(key, value);
    return commit(key, previous);
}

bool UserDefaults::setJson(const QString &key, const QJsonDocument &document)
{
    return set(key, QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

bool UserDefaults::remove(const QString &key)
{
    if (!keepDamagedCopy())
        return false;
    resetStatus();
    const auto previous = stored(key);
    m_settings->remove(key);
    return commit(key, previous);
}

std::optional<QVariant> UserDefaults::stored(const QString &key) const
{
    // nullopt stands for an absent key, which tells commit to undo by removing, not by restoring a
    // value.
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

bool UserDefaults::commit(const QString &key, const std::optional<QVariant> &previous)
{
    // sync writes the change out now, so that status reflects this write.
    m_settings->sync();
    // A format error comes from re-reading a damaged file; the write itself
    // then replaces the file with a clean one.
    if (m_settings->status() != QSettings::AccessError)
        return true;
    // QSettings keeps a change it could not write and would write it with a
    // later change. Undo it, so the backend answers what the file holds.
    if (previous)
        m_settings->setValue(key, *previous);
    else
        m_settings->remove(key);
    m_settings->sync();
    return false;
}

void UserDefaults::resetStatus()
{
    // QSettings keeps the first error it met for the life of the object, so
    // each write starts from a fresh object to read its own outcome. The
    // fresh object shares the parsed file (QSettings caches it per path).
    if (m_settings->status() != QSettings::NoError)
        m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
}

void UserDefaults::reload()
{
    m_settings->sync();
}

void UserDefaults::noteUnreadable(const QString &key) const
{
    // A key is listed once however often it is read; the list feeds damage and the comparison with
    // earlier copies.
    if (m_unreadableKeys.contains(key))
        return;
    m_unreadableKeys.append(key);
    // Keys read after the copy was kept (by parts that start later) would
    // otherwise go unnamed; the file is not copied again for them.
    if (m_reportedDamage)
        qCWarning(settingsLog).noquote() << "The settings file" << m_filePath
                                         << "is damaged (the value of \u201c" + key + "\u201d cannot be read); its default is used";
}

QString UserDefaults::damage() const
{
    QStringList reasons;
    if (m_notSettingsText)
        reasons.append(QStringLiteral("it is not settings text"));
    if (!m_unreadableKeys.isEmpty()) {
        QStringList quoted;
        for (const QString &key : m_unreadableKeys)
            quoted.append(u'\u201c' + key + u'\u201d');
        // The last name is split off to follow the "and": keys a, b and c give "the values of “a”,
        // “b” and “c” cannot be read".
        const QString last = quoted.takeLast();
        reasons.append(quoted.isEmpty()
                ? QStringLiteral("the value of %1 cannot be read").arg(last)
                : QStringLiteral("the values of %1 and %2 cannot be read").arg(quoted.join(QStringLiteral(", ")), last));
    }
    return reasons.join(QStringLiteral("; "));
}

// Returns true when a change may go ahead: no damage, a copy already kept, or no bytes to keep.
// Otherwise it looks for an earlier copy that will do, then tries to write a new one.
bool UserDefaults::keepDamagedCopy()
{
    if (!isDamaged() || !m_keptCopy.isEmpty() || m_original.isEmpty())
        return true;
    const QFileInfo original(m_filePath);
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    // The bracket stays open so that a counter can follow the stamp, as in ", 2)".
    const QString stem = QStringLiteral("%1 (unreadable %2").arg(original.completeBaseName(), stamp);
    const QString extension = original.suffix().isEmpty() ? QString() : QLatin1Char('.') + original.suffix();
    // A file that stays damaged (a junk value nothing rewrites) is kept once.
    const QStringList earlier = original.dir().entryList(
        {QStringLiteral("%1 (unreadable *)%2").arg(original.completeBaseName(), extension)}, QDir::Files | QDir::Hidden);
    for (const QString &name : earlier) {
        QFile copy(original.dir().filePath(name));
        if (copy.size() == m_original.size() && copy.open(QIODevice::ReadOnly) && copy.readAll() == m_original) {
            m_keptCopy = copy.fileName();
            return true;
        }
        // A copy that already holds every unreadable value as it is now.
        if (m_unreadableKeys.isEmpty() || m_notSettingsText)
            continue;
        // Comparing only the unreadable values means that edits to other keys do not lead to
        // another copy. The list must not be empty here, as all_of would then accept any file.
        const QSettings kept(copy.fileName(), QSettings::IniFormat);
        if (std::ranges::all_of(m_unreadableKeys, [&](const QString &key) { return kept.value(key) == m_settings->value(key); })) {
            m_keptCopy = copy.fileName();
            return true;
        }
    }
    // Names already taken are passed over: the first try has no counter, later ones run from 2 to
    // 999, and after that the change is refused.
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? stem + QLatin1Char(')') + extension : stem + QStringLiteral(", %1)").arg(n) + extension;
        const QString copy = original.dir().filePath(name);
        const QByteArray path = QFile::encodeName(copy);
        // O_CREAT with O_EXCL creates the file or fails with EEXIST in one step, so a file that
        // appears after the listing above is not overwritten either.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        bool written = fd >= 0;
        // write may take only part of the bytes, so done advances by what it took. An interrupted
        // call is repeated from the same offset; 0 or another error ends the loop.
        for (qsizetype done = 0; written && done < m_original.size();) {
            const ssize_t count = ::write(fd, m_original.constData() + done, std::size_t(m_original.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            written = count > 0;
            done += written ? count : 0;
        }
        const int error = errno;
        // fsync and close can each report a write that failed late, so the copy counts only when
        // both succeed.
        written = written && ::fsync(fd) == 0;
        if (fd >= 0 && ::close(fd) != 0)
            written = false;
        if (!written) {
            // A valid fd means this call created the file, so the partial copy is its own to
            // delete.
            if (fd >= 0)
                ::unlink(path.constData());
            // Writes refused are tried again: the log says so once.
            if (!std::exchange(m_reportedCopyFailure, true))
                qCWarning(settingsLog).noquote() << "The settings file" << m_filePath
                                                 << "is damaged (" + damage() + "), and no copy of it could be kept ("
                        + QString::fromLocal8Bit(std::strerror(error)) + "); it is not changed";
            return false;
        }
        // Setting this makes later calls return at once; the flag below lets noteUnreadable name
        // keys found after the copy.
        m_keptCopy = copy;
        m_reportedDamage = true;
        qCWarning(settingsLog).noquote() << "The settings file" << m_filePath
                                         << "is damaged (" + damage() + "); defaults are used, and it was kept as" << copy;
        return true;
    }
    return false;
}
