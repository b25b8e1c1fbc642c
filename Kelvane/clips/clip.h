#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

// One clip file: where it is, when it was made, how big and how long it is.
// Its identity is its URL; two clips are equal when all four fields are.
struct Clip
{
    Q_GADGET
    Q_PROPERTY(QUrl url MEMBER url)
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt)
    Q_PROPERTY(qint64 fileSize MEMBER fileSize)
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(QString displayName READ displayName)

public:
    QUrl url;
    // The file's creation date; distantPast() when the file system gave none.
    QDateTime createdAt = distantPast();
    qint64 fileSize = 0; // bytes; 0 when unknown
    double duration = 0; // seconds; 0 when it could not be read

    // The last path component, extension included: the key of the clip's
    // metadata.
    QString fileName() const;
    // The file name without its extension (clip names contain dots, so
    // only the last suffix goes).
    QString displayName() const;
    QString path() const { return url.toLocalFile(); }

    // The date of a clip whose creation date is unknown, earlier than any
    // real one (0001-01-01 00:00 UTC).
    static QDateTime distantPast();
    bool hasKnownDate() const { return createdAt != distantPast(); }

    // The file name of a new clip saved at `date`: the sanitised game name
    // (or "Ombrix"), a space, the local date and time as
    // "yyyy-MM-dd 'at' HH.mm.ss" in Latin digits on the 24-hour clock, and
    // ".mp4". Example: "Racer 2025-03-09 at 21.04.17.mp4".
    static QString filename(const QDateTime &date, const std::optional<QString> &gameName);

    // A user's or a game's text made safe as a file name: each of / : \ ? %
    // * | " < > and each control character becomes "-", spaces and tabs are
    // trimmed at both ends, and the result is cut (between characters) to
    // leave room for the timestamp, a " (n)" suffix and the extension within
    // the file system's 255 bytes. An empty result, or one beginning with
    // ".", is "Ombrix".
    static QString sanitize(const QString &text);

    // True when a file name without extension ends with the automatic
    // timestamp, with or without a " (n)" collision suffix: the clip was
    // never given a name of its own.
    static bool hasTimestampName(const QString &stem);
    // The text before the whitespace that precedes the automatic date
    // ("Racer" of "Racer 2025-03-09 at 21.04.17"); none when there is no date.
    static std::optional<QString> textBeforeTimestamp(const QString &stem);

    bool operator==(const Clip &) const = default;
};

size_t qHash(const Clip &clip, size_t seed = 0) noexcept;

// The text without spaces of any kind and tabs at either end; line breaks
// stay. How names and searches are trimmed.
QString trimmedSpaces(const QString &text);
