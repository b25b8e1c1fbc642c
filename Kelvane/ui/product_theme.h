#pragma once

#include "Kelvane/app/app_model.h"
#include "theme/appearance_settings.h"
#include "theme/product_palette.h"

#include <QColor>
#include <QFont>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The palette and the density a window's views draw with, worked out from
// the appearance the model stores and kept in step with it. Without a model
// it holds the defaults: "Pine", comfortable. Announces only real changes.
// Main thread. (Not final: QML derives from it.)
class ProductTheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged FINAL)
    // The palette's name: a preset's, or "Custom Theme".
    Q_PROPERTY(QString name READ name NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor background READ background NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor sidebar READ sidebar NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor panel READ panel NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor raised READ raised NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor field READ field NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor line READ line NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor lineStrong READ lineStrong NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor text READ text NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor muted READ muted NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor dim READ dim NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor accentDeep READ accentDeep NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor signal READ signal NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor glow READ glow NOTIFY paletteChanged FINAL)
    Q_PROPERTY(QColor detail READ detail NOTIFY paletteChanged FINAL)
    Q_PROPERTY(bool compact READ isCompact NOTIFY densityChanged FINAL)
    // A card's inner padding unless it names its own, and the space between
    // a page's sections, in logical pixels.
    Q_PROPERTY(int cardPadding READ cardPadding NOTIFY densityChanged FINAL)
    Q_PROPERTY(int spacing READ spacing NOTIFY densityChanged FINAL)
    // The system's fixed-width family; every text of the product uses it.
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT FINAL)
    // That family at the base size, 13 logical pixels.
    Q_PROPERTY(QFont font READ font CONSTANT FINAL)

public:
    static constexpr int baseFontSize = 13;

    explicit ProductTheme(QObject *parent = nullptr);

    // The theme of views no window appearance reaches: the defaults, made
    // once on first use and then shared.
    static ProductTheme &shared();

    AppModel *appModel() const { return m_model; }
    // Follows `model`'s stored appearance from now on; none: the defaults.
    void setAppModel(AppModel *model);

    const ProductPalette &palette() const { return m_palette; }
    WorkspaceDensity density() const { return m_density; }
    QColor color(ThemeToken token) const;

    QString name() const { return m_palette.name; }
    QColor background() const { return color(ThemeToken::background); }
    QColor sidebar() const { return color(ThemeToken::sidebar); }
    QColor panel() const { return color(ThemeToken::panel); }
    QColor raised() const { return color(ThemeToken::raised); }
    QColor field() const { return color(ThemeToken::field); }
    QColor line() const { return color(ThemeToken::line); }
    QColor lineStrong() const { return color(ThemeToken::lineStrong); }
    QColor text() const { return color(ThemeToken::text); }
    QColor muted() const { return color(ThemeToken::muted); }
    QColor dim() const { return color(ThemeToken::dim); }
    QColor accent() const { return color(ThemeToken::accent); }
    QColor accentDeep() const { return color(ThemeToken::accentDeep); }
    QColor signal() const { return color(ThemeToken::signal); }
    QColor glow() const { return color(ThemeToken::glow); }
    QColor detail() const { return color(ThemeToken::detail); }

    bool isCompact() const { return m_density == WorkspaceDensity::compact; }
    int cardPadding() const { return ::cardPadding(m_density); }
    int spacing() const { return ::spacing(m_density); }

    static QString fontFamily();
    static QFont font();

Q_SIGNALS:
    void appModelChanged();
    void paletteChanged();
    void densityChanged();

private:
    void apply(const AppearanceSettings &appearance);

    QPointer<AppModel> m_model;
    QMetaObject::Connection m_observation;
    ProductPalette m_palette;
    WorkspaceDensity m_density = WorkspaceDensity::comfortable;
};
