#pragma once

#include <QJsonDocument>
#include <QSettings>
#include <QString>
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

private:
    std::optional<QVariant> stored(const QString &key) const;
    bool commit(const QString &key, const std::optional<QVariant> &previous);
    void resetStatus();

    QString m_filePath;
    std::unique_ptr<QSettings> m_settings;
};
