/*
 * Edits the stored appearance: two colour drafts, a palette, and the logo and density choices. An
 * edit changes a draft at once and starts a timer; when it runs out, applyCustomDrafts() stores
 * both drafts. Writers copy the stored record, change it and hand it to the settings store, whose
 * appearanceChanged signal leads back to storedAppearanceChanged(), where the cached palettes are
 * rebuilt and the properties announced. setAppModel() has to come first: without a model the
 * getters fall back to defaults and nothing is stored.
 */
#include "Kelvane/ui/appearance_pane_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/application_icon_controller.h"
#include "Kelvane/app/desktop_shortcut.h"
#include "Kelvane/app/settings_store.h"
#include "platform/core/continuous_timer.h"
#include "theme/appearance_settings.h"
#include "theme/custom_theme_generator.h"
#include "theme/product_icon.h"

#include <QVariantMap>

#include <cmath>

namespace {

// The colour of a text that would be stored, else of the stored text.
QColor wellFor(const QString &draft, const QString &stored)
{
    // An unusable draft falls back to the stored text; if that is no colour either, the result is
    // an invalid QColor.
    const auto color = ThemeColor::fromHex(CustomThemeGenerator::normalize(draft).value_or(stored));
    return color ? toQColor(*color) : QColor();
}

} // namespace

AppearancePaneModel::AppearancePaneModel(QObject *parent)
    : QObject(parent)
    , m_applyTimer(new ContinuousTimer(this))
{ }

AppearancePaneModel::~AppearancePaneModel() = default;

void AppearancePaneModel::setAppModel(AppModel *model)
{
    // The connections below belong to one model, so another is ignored while the first lives.
    // m_model is a QPointer and becomes null if the model is destroyed, which the null checks
    // elsewhere also cover.
    if (m_model || !model)
        return;
    m_model = model;
    SettingsStore &settings = model->settings();
    // Read before connecting, so the first change is compared with the real name and not with an
    // empty one.
    m_seenThemeName = settings.appearance().themeName;
    connect(&settings, &SettingsStore::appearanceChanged, this, &AppearancePaneModel::storedAppearanceChanged);
    DesktopShortcut &desktop = model->icons().desktop();
    connect(&desktop, &DesktopShortcut::linkChanged, this, &AppearancePaneModel::shortcutChanged);
    connect(&desktop, &DesktopShortcut::messageChanged, this, &AppearancePaneModel::shortcutChanged);
    // Filled before appearanceChanged, because palettes() returns this cache to whoever reads it
    // on that signal.
    m_palettes = makePalettes();
    Q_EMIT appModelChanged();
    Q_EMIT appearanceChanged();
    Q_EMIT wellsChanged();
    Q_EMIT noteChanged();
    Q_EMIT shortcutChanged();
}

void AppearancePaneModel::storedAppearanceChanged()
{
    // Runs for this pane's own writes too. A change that keeps the theme name, such as a new
    // density, leaves a waiting apply alone.
    const QString name = m_model->settings().appearance().themeName;
    if (name != m_seenThemeName) {
        m_seenThemeName = name;
        // Leaving the custom theme elsewhere drops a waiting apply; the drafts keep their text.
        if (name != AppearanceSettings::customName) {
            cancelApply();
            setHasEditedDrafts(false);
        }
    }
    m_palettes = makePalettes();
    Q_EMIT appearanceChanged();
    Q_EMIT noteChanged();
    Q_EMIT wellsChanged();
}

void AppearancePaneModel::setDrafts(const QString &main, const QString &contrast)
{
    if (m_mainDraft == main && m_contrastDraft == contrast)
        return;
    m_mainDraft = main;
    m_contrastDraft = contrast;
    Q_EMIT draftsChanged();
    Q_EMIT wellsChanged();
    Q_EMIT noteChanged();
}

void AppearancePaneModel::editMainDraft(const QString &text)
{
    setDrafts(text, m_contrastDraft);
    scheduleCustomApply();
}

void AppearancePaneModel::editContrastDraft(const QString &text)
{
    setDrafts(m_mainDraft, text);
    scheduleCustomApply();
}

bool AppearancePaneModel::validDrafts() const
{
    return mainDraftIsColor() && contrastDraftIsColor();
}

bool AppearancePaneModel::mainDraftIsColor() const
{
    return CustomThemeGenerator::normalize(m_mainDraft).has_value();
}

bool AppearancePaneModel::contrastDraftIsColor() const
{
    return CustomThemeGenerator::normalize(m_contrastDraft).has_value();
}

bool AppearancePaneModel::isApplyPending() const
{
    return m_applyTimer->isActive();
}

void AppearancePaneModel::scheduleCustomApply()
{
    setHasEditedDrafts(true);
    // Each edit restarts the delay, so quick typing stores once: with 150 ms, edits at 0 and 100
    // ms apply at 250 ms. An invalid edit also drops the apply that an earlier valid one started.
    cancelApply();
    if (!validDrafts())
        return;
    m_applyTimer->start(m_applyDelay, [this] {
        // The timer running out does not pass through cancelApply(), so the change is announced
        // here.
        Q_EMIT isApplyPendingChanged();
        applyCustomDrafts();
    });
    Q_EMIT isApplyPendingChanged();
}

void AppearancePaneModel::cancelApply()
{
    if (!m_applyTimer->isActive())
        return;
    m_applyTimer->cancel();
    Q_EMIT isApplyPendingChanged();
}

void AppearancePaneModel::setHasEditedDrafts(bool value)
{
    if (m_hasEditedDrafts == value)
        return;
    m_hasEditedDrafts = value;
    Q_EMIT hasEditedDraftsChanged();
}

void AppearancePaneModel::applyCustomDrafts()
{
    // Called directly, this replaces a waiting apply, which would otherwise store the same drafts
    // a second time.
    cancelApply();
    if (!m_model)
        return;
    AppearanceSettings appearance = m_model->settings().appearance();
    // Rejected drafts leave the store untouched and keep their edited mark.
    if (!appearance.applyCustom(m_mainDraft, m_contrastDraft))
        return;
    m_model->settings().setAppearance(appearance);
    setHasEditedDrafts(false);
}

void AppearancePaneModel::resetCustomColors()
{
    setDrafts(AppearanceSettings::defaultMain, AppearanceSettings::defaultContrast);
    // Marked first because applying clears the mark only on success; without a model the reset
    // drafts remain marked as edited.
    setHasEditedDrafts(true);
    applyCustomDrafts();
}

void AppearancePaneModel::selectPalette(const QString &name)
{
    if (!m_model)
        return;
    // A waiting apply or a later disappear() would otherwise store the drafts over this choice.
    cancelApply();
    setHasEditedDrafts(false);
    AppearanceSettings appearance = m_model->settings().appearance();
    appearance.themeName = name;
    m_model->settings().setAppearance(appearance);
}

void AppearancePaneModel::appear()
{
    if (!m_model)
        return;
    const AppearanceSettings &appearance = m_model->settings().appearance();
    setDrafts(appearance.customMain, appearance.customContrast);
    // The drafts now equal the stored colours: nothing is left to apply, so
    // leaving again does not turn an edit abandoned earlier into a theme.
    setHasEditedDrafts(false);
}

void AppearancePaneModel::disappear()
{
    // The flag keeps an untouched pane from storing its drafts. Invalid drafts are not stored, and
    // the next appear() replaces them with the stored colours.
    cancelApply();
    if (m_hasEditedDrafts && validDrafts())
        applyCustomDrafts();
}

QVariantList AppearancePaneModel::makePalettes() const
{
    if (!m_model)
        return {};
    const AppearanceSettings &appearance = m_model->settings().appearance();
    QVariantList tiles;
    auto add = [&](const ProductPalette &palette, const QString &name) {
        QVariantList swatches;
        for (ThemeToken token : {ThemeToken::background, ThemeToken::panel, ThemeToken::raised, ThemeToken::accent, ThemeToken::detail})
            swatches.append(toQColor(palette[token]));
        tiles.append(QVariantMap {
            {QStringLiteral("name"), name},
            {QStringLiteral("swatches"), swatches},
            {QStringLiteral("selected"), appearance.themeName == name},
            {QStringLiteral("accessibleName"), name + QStringLiteral(" theme")},
        });
    };
    for (const ProductPalette &preset : ProductPalette::presets())
        add(preset, preset.name);
    // Typing shows in this tile once it has been applied, not before.
    add(CustomThemeGenerator::generate(appearance.customMain, appearance.customContrast), AppearanceSettings::customName);
    return tiles;
}

QString AppearancePaneModel::themeName() const
{
    return m_model ? m_model->settings().appearance().themeName : QString();
}

int AppearancePaneModel::logoTreatment() const
{
    // setLogoTreatment() takes a position in the case table while this returns the enumerator's
    // number, so the enumerators must count from 0 in the table's order. The same holds for
    // density().
    return m_model ? int(m_model->settings().appearance().logoTreatment) : 0;
}

void AppearancePaneModel::setLogoTreatment(int index)
{
    // An index of -1, which a combo box reports for no selection, is out of range and changes
    // nothing.
    if (!m_model || index < 0 || index >= int(RawValues<LogoTreatment>::cases.size()))
        return;
    AppearanceSettings appearance = m_model->settings().appearance();
    appearance.logoTreatment = RawValues<LogoTreatment>::cases[std::size_t(index)].first;
    m_model->settings().setAppearance(appearance);
}

int AppearancePaneModel::density() const
{
    return m_model ? int(m_model->settings().appearance().density) : 0;
}

void AppearancePaneModel::setDensity(int index)
{
    if (!m_model || index < 0 || index >= int(RawValues<WorkspaceDensity>::cases.size()))
        return;
    AppearanceSettings appearance = m_model->settings().appearance();
    appearance.density = RawValues<WorkspaceDensity>::cases[std::size_t(index)].first;
    m_model->settings().setAppearance(appearance);
}

QStringList AppearancePaneModel::logoTreatmentOptions()
{
    QStringList options;
    // Follows the table's order, so an option's position is the index setLogoTreatment() expects.
    for (const auto &[value, text] : RawValues<LogoTreatment>::cases)
        options.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return options;
}

QStringList AppearancePaneModel::densityOptions()
{
    QStringList options;
    for (const auto &[value, text] : RawValues<WorkspaceDensity>::cases)
        options.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return options;
}

QColor AppearancePaneModel::logoBase() const
{
    return toQColor((m_model ? m_model->settings().appearance() : AppearanceSettings {}).palette().logoBase());
}

QColor AppearancePaneModel::logoDetail() const
{
    return toQColor((m_model ? m_model->settings().appearance() : AppearanceSettings {}).palette()[ThemeToken::detail]);
}

AppearancePaneModel::Note AppearancePaneModel::note() const
{
    // Invalid drafts take precedence over the accent note, and need no model.
    if (!validDrafts())
        return Note::invalidDrafts;
    if (!m_model)
        return Note::none;
    const AppearanceSettings &appearance = m_model->settings().appearance();
    // A generated accent that differs from the stored contrast colour was adjusted. The texts are
    // compared, so both must use the same hex form: #e4a285 and #E4A285 would count as different.
    if (appearance.themeName == AppearanceSettings::customName
        && appearance.palette()[ThemeToken::accent].hex() != appearance.customContrast)
        return Note::lightenedAccent;
    return Note::none;
}

QString AppearancePaneModel::noteText() const
{
    switch (note()) {
    case Note::invalidDrafts:
        return QStringLiteral("Enter both colors as #RRGGBB. Your saved palette stays active.");
    case Note::lightenedAccent:
        // m_model needs no check here: note() returns this value only when there is a model.
        return QStringLiteral("Highlight lightened to ") + m_model->settings().appearance().palette()[ThemeToken::accent].hex()
            + QStringLiteral(" for readability. Your chosen color is retained.");
    case Note::none:
        break;
    }
    return {};
}

bool AppearancePaneModel::hasShortcutLink() const
{
    return m_model && m_model->icons().desktop().link().has_value();
}

QString AppearancePaneModel::shortcutButtonTitle() const
{
    return hasShortcutLink() ? QStringLiteral("Reconnect Desktop shortcut…") : QStringLiteral("Create Desktop shortcut…");
}

QString AppearancePaneModel::shortcutMessage() const
{
    return m_model ? m_model->icons().desktop().message() : QString();
}

QColor AppearancePaneModel::mainWellColor() const
{
    return wellFor(m_mainDraft, (m_model ? m_model->settings().appearance() : AppearanceSettings {}).customMain);
}

QColor AppearancePaneModel::contrastWellColor() const
{
    return wellFor(m_contrastDraft, (m_model ? m_model->settings().appearance() : AppearanceSettings {}).customContrast);
}

QString AppearancePaneModel::hexOf(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // Each component is rounded and then written as two upper-case digits: 0.5 gives 127.5, then
    // 128, written 80.
    auto byte = [](float component) { return int(std::lround(double(component) * 255)); };
    return QString::asprintf("#%02X%02X%02X", byte(rgb.redF()), byte(rgb.greenF()), byte(rgb.blueF()));
}

void AppearancePaneModel::pickMainColor(const QColor &color)
{
    // An invalid colour would otherwise become the draft #000000.
    if (!color.isValid())
        return;
    editMainDraft(hexOf(color));
}

void AppearancePaneModel::pickContrastColor(const QColor &color)
{
    if (!color.isValid())
        return;
    editContrastDraft(hexOf(color));
}

void AppearancePaneModel::chooseDesktopFolder()
{
    if (m_model)
        m_model->icons().chooseDesktopFolder();
}

// The pane's shortcut texts update through the signals connected in setAppModel().
void AppearancePaneModel::stopSyncing()
{
    if (m_model)
        m_model->icons().desktop().disconnectShortcut();
}
