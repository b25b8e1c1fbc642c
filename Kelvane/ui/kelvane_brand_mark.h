#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The logo as a view: ring, blades and V in a centred square of the item,
// with no tile and no badge, drawn by the same routine as the icons. Not an
// accessibility element (it names nothing the window's title does not).
// Main thread. (Not final: QML derives from it.)
class KelvaneBrandMark : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    // The palette's logo colour (its accent when it has none of its own).
    Q_PROPERTY(QColor logoBase READ logoBase WRITE setLogoBase NOTIFY logoBaseChanged FINAL)
    Q_PROPERTY(QColor detail READ detail WRITE setDetail NOTIFY detailChanged FINAL)
    // The treatment's stored text: "Single color", "Contrast V" or
    // "Contrast ring"; any other text draws as "Single color".
    Q_PROPERTY(QString treatment READ treatment WRITE setTreatment NOTIFY treatmentChanged FINAL)

public:
    explicit KelvaneBrandMark(QQuickItem *parent = nullptr);

    QColor logoBase() const { return m_logoBase; }
    void setLogoBase(const QColor &color);
    QColor detail() const { return m_detail; }
    void setDetail(const QColor &color);
    QString treatment() const { return m_treatment; }
    void setTreatment(const QString &treatment);

    // The largest square centred in the item, in item coordinates.
    QRectF logoRect() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void logoBaseChanged();
    void detailChanged();
    void treatmentChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QColor m_logoBase = Qt::transparent;
    QColor m_detail = Qt::transparent;
    QString m_treatment = QStringLiteral("Single color");
};
