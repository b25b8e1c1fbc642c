#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// The "Desktop Entry" group of a freedesktop.org desktop entry file: the
// stand-in for an application bundle's information property list. The file
// is outside input: it must be UTF-8 text without NUL bytes, at most 1 MiB,
// with the group first; other groups (actions) are skipped. Values are kept
// as written and unescaped when read. Any thread.
class DesktopEntry final
{
public:
    enum class Error {
        unreadable, // missing, a link loop, no permission, not a regular file
        tooLarge,
        notText, // NUL bytes or invalid UTF-8
        malformed, // no leading "Desktop Entry" group, or a line that is no entry
    };

    static constexpr qint64 sizeLimit = 1024 * 1024;

    static std::expected<DesktopEntry, Error> read(const QString &path);
    static std::expected<DesktopEntry, Error> parse(const QByteArray &bytes);

    // A plain string value with the escapes \s \n \t \r \\ resolved.
    std::optional<QString> string(const QString &key) const;
    // The value for the user's language (LC_ALL, LC_MESSAGES, LANG): "Name[de_AT]",
    // then "Name[de]", ..., then "Name".
    std::optional<QString> localeString(const QString &key) const;
    std::optional<QString> localeString(const QString &key, const QString &locale) const;
    // A ";"-separated list; "\;" is a semicolon inside an element.
    QStringList list(const QString &key) const;
    bool boolean(const QString &key) const; // "true"; anything else is false

    QString type() const { return string(QStringLiteral("Type")).value_or(QString()); }
    std::optional<QString> name() const { return localeString(QStringLiteral("Name")); }
    QStringList categories() const { return list(QStringLiteral("Categories")); }
    std::optional<QString> icon() const { return localeString(QStringLiteral("Icon")); }
    bool noDisplay() const { return boolean(QStringLiteral("NoDisplay")); }
    bool hidden() const { return boolean(QStringLiteral("Hidden")); }

    // The user's language as a POSIX locale name ("de_AT.UTF-8@euro"); empty
    // for the "C" and "POSIX" locales.
    static QString currentLocale();

private:
    QHash<QString, QString> m_values; // raw values; keys with their [locale]
};
