#pragma once

#include <QJsonDocument>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// The settings backend: an INI file under $XDG_CONFIG_HOME read and written
// through QSettings, with the documented key names unchanged. Every write is
// flushed at once. Values come back as stored text (INI keeps no types), so
// the typed readers below parse leniently and give nullopt for anything
// missing or undecodable; callers fall back to their defaults.
//
// A write answers whether it reached the file. One that did not (a folder
// or file that cannot be written) is dropped from the backend too, so it can
// never land later behind the caller's back; the caller keeps its own
// in-memory value.
//
// A damaged file (bytes that are no settings text, or values of a known key
// that cannot be read) gives the callers' defaults, and before the first
// write changes it, a copy of it as it was found is kept beside it as
// "<name> (unreadable <date>).<extension>" and logged; a write is refused
// while that copy cannot be made.
// Main thread only.
class UserDefaults final
{
public:
    // The program's own file: $XDG_CONFIG_HOME/Kelvane/Kelvane.conf.
    UserDefaults();
    // A file of the caller's choosing (tests, the icon helper's own suite).
    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();

    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    QString filePath() const;

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;

    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    // A JSON-valued key, stored as readable JSON text.
    std::optional<QJsonDocument> json(const QString &key) const;

    // True when the file now holds the change.
    bool set(const QString &key, const QVariant &value);
    bool setJson(const QString &key, const QJsonDocument &document);
    bool remove(const QString &key);

    // Reads the file again (another writer changed it).
    void reload();

    // A caller found the stored value of `key` unusable (a text no setting
    // takes): the file counts as damaged.
    void noteUnreadable(const QString &key) const;
    // The copy of a damaged file kept so far; empty when none was needed.
    QString keptCopy() const { return m_keptCopy; }

private:
    std::optional<QVariant> stored(const QString &key) const;
    bool commit(const QString &key, const std::optional<QVariant> &previous);
    void resetStatus();
    bool keepDamagedCopy();
    bool isDamaged() const { return m_notSettingsText || !m_unreadableKeys.isEmpty(); }
    QString damage() const;

    QString m_filePath;
    std::unique_ptr<QSettings> m_settings;
    // The file as it was opened, for its copy should it prove damaged.
    QByteArray m_original;
    mutable QStringList m_unreadableKeys; // in the order they were found
    bool m_notSettingsText = false;
    QString m_keptCopy;
    bool m_reportedDamage = false; // this object logged the damage with its copy
    bool m_reportedCopyFailure = false; // this object logged that no copy could be kept
};
