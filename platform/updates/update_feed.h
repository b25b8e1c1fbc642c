#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

// The update feed: one JSON object naming the newest release,
//   {"version": "1.2.0", "url": "https://…/ombrix-1.2.0.tar.gz",
//    "length": 73400320, "signature": "<Base64>", "notes": "…"}
// signed as a whole by "<feed URL>.sig". Only read after that signature is
// checked.
struct UpdateFeed
{
    QString version {};
    QUrl url {}; // the archive, resolved against the feed's own URL
    qint64 length = 0; // the archive's exact size in bytes
    QByteArray signature {}; // Base64 Ed25519 signature of the archive
    QString notes {}; // plain text

    // Largest feed and signature file read.
    static constexpr qint64 feedSizeLimit = 64 * 1024;
    static constexpr qint64 signatureSizeLimit = 1024;

    // Parses the feed fetched from `feedUrl`; an error for anything that is
    // not an object of the types above, a version that is no version, a
    // length that is not a positive whole number, or an archive URL the
    // updater may not fetch.
    static std::expected<UpdateFeed, QString> parse(const QByteArray &json, const QUrl &feedUrl);

    // Negative, zero or positive as `a` is older than, the same as or newer
    // than `b` ("1.10" is newer than "1.9"; "1.0" and "1.0.0" are the same);
    // none when either is no version.
    static std::optional<int> compareVersions(const QString &a, const QString &b);

    // Whether the updater may fetch `url`: https, or http to this machine
    // only (tests serve updates from a loopback server).
    static bool isFetchable(const QUrl &url);

    bool operator==(const UpdateFeed &) const = default;
};
