#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The hero's buffer ring without its centre texts: the track circle, the
// inner ring 9 px inside it, and the progress arc from the top, clockwise,
// over `fill` of the circle (nothing at 0, closed at 1). The arc's 3-px
// stroke stays inside the item, so the circles run 1.5 px inside its edge.
class BufferRingItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double fill READ fill WRITE setFill NOTIFY fillChanged FINAL)
    // The share of the circle the arc covers: `fill` held to 0...1, 0 for no number.
    Q_PROPERTY(double arcFraction READ arcFraction NOTIFY fillChanged FINAL)
    Q_PROPERTY(QColor trackColor MEMBER m_track WRITE setTrackColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor innerColor MEMBER m_inner WRITE setInnerColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor arcColor MEMBER m_arc WRITE setArcColor NOTIFY colorsChanged FINAL)

public:
    static constexpr double innerInset = 9;
    static constexpr double trackWidth = 1;
    static constexpr double arcWidth = 3;

    explicit BufferRingItem(QQuickItem *parent = nullptr);

    double fill() const { return m_fill; }
    void setFill(double value);
    double arcFraction() const;

    void setTrackColor(const QColor &value);
    void setInnerColor(const QColor &value);
    void setArcColor(const QColor &value);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void fillChanged();
    void colorsChanged();

private:
    void setColor(QColor &field, const QColor &value);

    double m_fill = 0;
    QColor m_track;
    QColor m_inner;
    QColor m_arc;
};
