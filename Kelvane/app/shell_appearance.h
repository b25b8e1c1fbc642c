/*
 * Holds one QColor per ThemeToken in a fixed array and offers fifteen of them to QML as read-only
 * properties. A read goes from the property to its getter, then through color() to the array, so
 * the getters compute nothing. The properties share a single notify signal, which means a change
 * of one colour makes QML evaluate the bindings on the others again too.
 */
#pragma once

#include "theme/theme_color.h"

#include <QColor>
#include <QObject>

#include <array>

class SettingsStore;

// The colours of the product palette for the user's appearance choice, as
// every window root reads them. Follows the settings store; announces only
// a change of some colour. Main thread.
class ShellAppearance final : public QObject
{
    Q_OBJECT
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

public:
    // `settings` must outlive this object.
    explicit ShellAppearance(SettingsStore &settings, QObject *parent = nullptr);

    // The token's numeric value is the index and is not checked, so it must be below
    // themeTokenCount.
    QColor color(ThemeToken token) const { return m_colors[std::size_t(token)]; }

    // A further colour for QML needs its token, a getter like these and a Q_PROPERTY line; C++
    // code can read a token through color() without the last two.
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

Q_SIGNALS:
    // Carries no colour: QML reads the properties again when it arrives, so m_colors must hold the
    // new values before it is emitted.
    void paletteChanged();

private:
    void update();

    SettingsStore &m_settings;
    // Indexed by ThemeToken, whose values therefore have to run from 0 without gaps. An entry is
    // an invalid QColor until it is assigned.
    std::array<QColor, themeTokenCount> m_colors;
};
