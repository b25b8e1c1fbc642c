#include "Kelvane/clips/clip.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimeZone>

namespace {

constexpr QLatin1StringView productName("Ombrix");

// Room left for " yyyy-MM-dd at HH.mm.ss" (23 bytes), a " (n)" suffix and
// ".mp4" within the 255 bytes a file name may have.
constexpr qsizetype maximumNameBytes = 200;

bool isForbidden(QChar c)
{
    switch (c.unicode()) {
    case '/':
    case ':':
    case '\\':
    case '?':
    case '%':
    case '*':
    case '|':
    case '"':
    case '<':
    case '>':
        return true;
    default:
        return c.unicode() < 0x20 || c.unicode() == 0x7F;
    }
}

// Spaces of every kind and tabs; line breaks are not trimmed.
bool isTrimmedSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Replaces UTF-16 halves without their partner, which no file name can hold.
QString withValidSurrogates(const QString &text)
{
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            result[i] = QChar::ReplacementCharacter;
    }
    return result;
}

// The longest start of `text` within `limit` UTF-8 bytes that ends between
// two characters as a reader sees them, else between two code points.
QString cutToBytes(const QString &text, qsizetype limit)
{
    if (text.toUtf8().size() <= limit)
        return text;
    qsizetype codePointEnd = 0;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const qsizetype width = text.mid(i, step).toUtf8().size();
        if (bytes + width > limit)
            break;
        bytes += width;
        i += step;
        codePointEnd = i;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(codePointEnd);
    const qsizetype graphemeEnd = graphemes.isAtBoundary() ? codePointEnd : graphemes.toPreviousBoundary();
    return text.left(graphemeEnd > 0 ? graphemeEnd : codePointEnd);
}

// Both patterns match digits of any script, as the platform's regular
// expressions that named these files do.
const QRegularExpression &timestampSuffix()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}( \(\d+\))?$)"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &gameCut()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\s\d{4}-\d{2}-\d{2} at .*$)"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

} // namespace

QString Clip::fileName() const
{
    return url.fileName();
}

QString Clip::displayName() const
{
    return QFileInfo(url.fileName()).completeBaseName();
}

QDateTime Clip::distantPast()
{
    static const QDateTime date(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

QString Clip::filename(const QDateTime &date, const std::optional<QString> &gameName)
{
    const QString stem = gameName ? sanitize(*gameName) : QString(productName);
    const QString timestamp = QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    return stem + QLatin1Char(' ') + timestamp + QStringLiteral(".mp4");
}

QString Clip::sanitize(const QString &text)
{
    QString result = withValidSurrogates(text);
    for (QChar &c : result) {
        // Tabs at the ends are trimmed below, not turned into hyphens.
        if (isForbidden(c) && c != QLatin1Char('\t'))
            c = QLatin1Char('-');
    }
    result = trimmedSpaces(result);
    result.replace(QLatin1Char('\t'), QLatin1Char('-'));
    if (result.isEmpty() || result.startsWith(QLatin1Char('.')))
        return QString(productName);
    return trimmedSpaces(cutToBytes(result, maximumNameBytes));
}

bool Clip::hasTimestampName(const QString &stem)
{
    return timestampSuffix().match(stem).hasMatch();
}

std::optional<QString> Clip::textBeforeTimestamp(const QString &stem)
{
    const QRegularExpressionMatch match = gameCut().match(stem);
    if (!match.hasMatch())
        return std::nullopt;
    return stem.left(match.capturedStart());
}

QString trimmedSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmedSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

size_t qHash(const Clip &clip, size_t seed) noexcept
{
    return qHashMulti(seed, clip.url, clip.createdAt, clip.fileSize, clip.duration);
}
