#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// One symbol of the product's own set (SVGs drawn in a single colour on a
// 24-unit grid, named like the system symbols the windows ask for), drawn
// by Qt Svg in `color`, centred in the item at the largest square that
// fits. QML uses ProductSymbol, which defaults the colour to the theme's
// text. A name outside the set draws nothing. Main thread.
// (Not final: QML derives from it.)
class SymbolImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    // The side of the square the symbol asks for: its implicit size.
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged FINAL)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY nameChanged FINAL)

public:
    explicit SymbolImage(QQuickItem *parent = nullptr);

    // Every name of the set, sorted.
    static QStringList names();
    static bool exists(const QString &name);
    // Draws the symbol `name` in `color` into `square`, over what is there.
    static void draw(QPainter &painter, const QString &name, const QRectF &square, const QColor &color);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal size() const { return m_size; }
    void setSize(qreal size);
    bool isAvailable() const { return exists(m_name); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void sizeChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    qreal m_size = 16;
};
