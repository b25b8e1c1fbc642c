#pragma once

#include "platform/core/enum_text.h"
#include "platform/core/json_record.h"
#include "theme/product_palette.h"

#include <QObject>
#include <QString>

// The two enumerations sit in a namespace only so that the meta-object
// system, and through it QML, knows their cases
// (`AppearanceValues.LogoTreatment.contrastV`); the program uses the aliases.
namespace AppearanceValues {
Q_NAMESPACE
// Which part of the logo takes the palette's detail colour. The raw values
// are the labels shown and what the JSON stores.
enum class LogoTreatment { single, contrastV, contrastRing };
Q_ENUM_NS(LogoTreatment)
// How densely the workspace window is laid out.
enum class WorkspaceDensity { comfortable, compact };
Q_ENUM_NS(WorkspaceDensity)
} // namespace AppearanceValues

using LogoTreatment = AppearanceValues::LogoTreatment;
using WorkspaceDensity = AppearanceValues::WorkspaceDensity;

template<> struct RawValues<LogoTreatment>
{
    static constexpr std::array cases {
        std::pair {LogoTreatment::single, std::string_view("Single color")},
        std::pair {LogoTreatment::contrastV, std::string_view("Contrast V")},
        std::pair {LogoTreatment::contrastRing, std::string_view("Contrast ring")},
    };
};

template<> struct RawValues<WorkspaceDensity>
{
    static constexpr std::array cases {
        std::pair {WorkspaceDensity::comfortable, std::string_view("Comfortable")},
        std::pair {WorkspaceDensity::compact, std::string_view("Compact")},
    };
};

// Spacing between the stacked sections of a workspace page, in points.
inline int spacing(WorkspaceDensity density)
{
    return density == WorkspaceDensity::compact ? 14 : 20;
}

// Default inner padding of a card, in points.
inline int cardPadding(WorkspaceDensity density)
{
    return density == WorkspaceDensity::compact ? 18 : 24;
}

// The user's whole appearance choice. The custom colours stay stored while
// a preset is in use, so switching back restores them.
struct AppearanceSettings
{
    Q_GADGET
    Q_PROPERTY(QString themeName MEMBER themeName)
    Q_PROPERTY(QString customMain MEMBER customMain)
    Q_PROPERTY(QString customContrast MEMBER customContrast)
    Q_PROPERTY(AppearanceValues::LogoTreatment logoTreatment MEMBER logoTreatment)
    Q_PROPERTY(AppearanceValues::WorkspaceDensity density MEMBER density)

public:
    static inline const QString customName = QStringLiteral("Custom Theme");
    static inline const QString defaultMain = QStringLiteral("#28684E");
    static inline const QString defaultContrast = QStringLiteral("#E4A285");

    QString themeName = QStringLiteral("Pine"); // a preset's name, or exactly customName
    QString customMain = defaultMain; // "#RRGGBB", upper-case digits
    QString customContrast = defaultContrast;
    LogoTreatment logoTreatment = LogoTreatment::single;
    WorkspaceDensity density = WorkspaceDensity::comfortable;

    // The palette in use, computed afresh on every call.
    ProductPalette palette() const;

    // Switches to the custom theme with both colours, normalised; false and
    // no change when either is not a valid "#RRGGBB".
    bool applyCustom(const QString &main, const QString &contrast);

    bool operator==(const AppearanceSettings &) const = default;
};

// Forgiving about missing keys and unknown values, strict about types: a key
// that is missing, null, or names no known theme, colour, treatment or
// density reads as its default (an unknown theme as "Pine"); a value of
// another JSON type than string fails the whole record.
template<> struct JsonFields<AppearanceSettings>
{
    using R = AppearanceSettings;
    static constexpr auto lenient = JsonRecord::Presence::lenient;
    static constexpr std::tuple fields {
        JsonRecord::Field {"themeName", &R::themeName, lenient},
        JsonRecord::Field {"customMain", &R::customMain, lenient},
        JsonRecord::Field {"customContrast", &R::customContrast, lenient},
        JsonRecord::Field {"logoTreatment", &R::logoTreatment, lenient},
        JsonRecord::Field {"density", &R::density, lenient},
    };
    static void normalise(AppearanceSettings &settings);
};
