#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <vector>

// Valve's text KeyValues format, in which Steam writes its app manifests
// (appmanifest_<appid>.acf) and library list (libraryfolders.vdf):
//
//   "AppState" { "appid" "620"  "name" "Portal 2" }
//
// Keys compare without regard to letter case, as Steam reads them. Outside
// input: nesting deeper than 32 levels, more than 1 MiB, NUL bytes, invalid
// UTF-8 or an unbalanced brace fail the whole text. Any thread.
struct KeyValues
{
    enum class Error { malformed, tooLarge, tooDeep };

    static constexpr qint64 sizeLimit = 1024 * 1024;
    static constexpr int depthLimit = 32;

    QString key;
    QString value; // empty for a group
    std::vector<KeyValues> children; // a group's entries, in file order
    bool isGroup = false;

    // The top-level entries of a text.
    static std::expected<std::vector<KeyValues>, Error> parse(const QByteArray &text);

    // The first direct entry with this key, or null.
    const KeyValues *find(const QString &key) const;
    // The text value of that entry; empty when missing or a group.
    QString text(const QString &key) const;

    bool operator==(const KeyValues &) const = default;
};
