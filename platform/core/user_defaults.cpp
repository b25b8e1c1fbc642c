#include "platform/core/user_defaults.h"

#include <QDir>
#include <QStandardPaths>

#include <cmath>

namespace {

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
{ }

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
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const auto text = string(key);
    if (!text)
        return std::nullopt;
    if (*text == u"true")
        return true;
    if (*text == u"false")
        return false;
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<QJsonDocument> UserDefaults::json(const QString &key) const
{
    const auto text = string(key);
    if (!text)
        return std::nullopt;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

bool UserDefaults::set(const QString &key, const QVariant &value)
{
    resetStatus();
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
    resetStatus();
    const auto previous = stored(key);
    m_settings->remove(key);
    return commit(key, previous);
}

std::optional<QVariant> UserDefaults::stored(const QString &key) const
{
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

bool UserDefaults::commit(const QString &key, const std::optional<QVariant> &previous)
{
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
