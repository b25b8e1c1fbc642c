/*
 * Draws named one-colour SVG symbols, either as a Qt Quick item or through the static draw into
 * another painter. Both exists and draw resolve a name through one cached lookup, so a name is
 * looked up in the resources once and its outcome, found or not, is kept. The setters store a
 * changed value, ask for a repaint or a new implicit size, then signal. The later paint picks the
 * largest centred square and hands it to draw.
 */
#include "Kelvane/ui/symbol_image.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <memory>

namespace {

const QString folder = QStringLiteral(":/qt/qml/Ombrix/Views/symbols/");

// One parsed renderer per name, kept for the process (none for a name
// outside the set). Main thread.
QSvgRenderer *renderer(const QString &name)
{
    // Never deleted, so no renderer is destroyed during static teardown, when the application
    // object may be gone already.
    static auto *const cache = new QHash<QString, std::shared_ptr<QSvgRenderer>>;
    if (const auto it = cache->constFind(name); it != cache->constEnd())
        return it->get();
    std::shared_ptr<QSvgRenderer> made;
    // Names come from code, but keep them to the set's own spelling.
    static const QRegularExpression spelling(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9]+)*$"));
    const QString file = folder + name + QStringLiteral(".svg");
    // The pattern admits no slash, so a name cannot lead out of the folder: "arrow.down.to.line"
    // passes, "../x" does not.
    if (spelling.match(name).hasMatch() && QFile::exists(file)) {
        made = std::make_shared<QSvgRenderer>(file);
        if (!made->isValid())
            made.reset();
    }
    // A null result is stored too, so painting an unknown name again does not repeat the file
    // check.
    cache->insert(name, made);
    return made.get();
}

} // namespace

SymbolImage::SymbolImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
}

QStringList SymbolImage::names()
{
    QStringList names;
    // Cutting four characters drops the extension: "stop.svg" becomes "stop".
    for (const QString &file : QDir(folder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names << file.chopped(4);
    return names;
}

bool SymbolImage::exists(const QString &name)
{
    return !name.isEmpty() && renderer(name) != nullptr;
}

void SymbolImage::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
    Q_EMIT nameChanged();
}

void SymbolImage::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void SymbolImage::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    // No repaint is asked for here: the drawn size follows the item's width and height, which
    // follow the implicit size only where none was set explicitly.
    setImplicitSize(size, size);
    Q_EMIT sizeChanged();
}

void SymbolImage::draw(QPainter &painter, const QString &name, const QRectF &square, const QColor &color)
{
    QSvgRenderer *svg = name.isEmpty() ? nullptr : renderer(name);
    // The layer is sized in device pixels: a 16-unit square at a ratio of 2 gets a 32 by 32 image,
    // which keeps its edges sharp when drawn back into the square.
    const QSize pixels = (square.size() * painter.device()->devicePixelRatioF()).toSize();
    if (!svg || pixels.isEmpty())
        return;
    // The set is drawn in one colour: keep its coverage, take ours, on a
    // layer of its own so what lies beneath keeps its colours.
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // This painter lives in a block of its own so that it has finished with the layer before
        // the layer is drawn.
        QPainter symbol(&layer);
        symbol.setRenderHint(QPainter::Antialiasing);
        svg->render(&symbol, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // SourceIn scales the new colour by the alpha already there: the SVG's own colour drops
        // out, and a half-covered edge pixel gets half the colour's opacity.
        symbol.setCompositionMode(QPainter::CompositionMode_SourceIn);
        symbol.fillRect(layer.rect(), color);
    }
    painter.drawImage(square, layer);
}

void SymbolImage::paint(QPainter *painter)
{
    const qreal side = std::min(width(), height());
    if (side <= 0)
        return;
    draw(*painter, m_name, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_color);
}
