/*
 * Maps the settings window's sections to names, tab positions and QML pane addresses, and holds
 * the section being shown. Titles and index lookups both walk the enum's case list, so a title's
 * place in the bar and the index that selects it agree. A choice made by name or by index is first
 * resolved to a section and then goes through choose(), the one place that changes the selection
 * and signals it.
 */
#include "settings_section.h"

#include <algorithm>

QString rawValue(MacSettingsSection section)
{
    const std::string_view raw = EnumText::rawValue(section);
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

std::optional<MacSettingsSection> settingsSectionFromRawValue(const QString &raw)
{
    for (const MacSettingsSection section : EnumText::allCases<MacSettingsSection>()) {
        if (rawValue(section) == raw)
            return section;
    }
    return std::nullopt;
}

QUrl paneUrl(MacSettingsSection section)
{
    const auto pane = [](const char *file) { return QUrl(QStringLiteral("qrc:/qt/qml/Ombrix/Views/") + QLatin1String(file)); };
    switch (section) {
    case MacSettingsSection::general:
        return pane("GeneralSettingsView.qml");
    case MacSettingsSection::recording:
        return pane("RecordingSettingsView.qml");
    case MacSettingsSection::appearance:
        return pane("AppearanceSettingsView.qml");
    case MacSettingsSection::games:
        return pane("GamesSettingsView.qml");
    case MacSettingsSection::sharing:
        return pane("SharingSettingsView.qml");
    case MacSettingsSection::shortcuts:
        return pane("ShortcutSettingsView.qml");
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler that
    // checks switches can report a section added without a pane.
    return {};
}

SettingsSectionBar::SettingsSectionBar(QObject *parent)
    : QObject(parent)
{ }

void SettingsSectionBar::choose(MacSettingsSection section)
{
    // Choosing the shown section again emits nothing, so a two-way binding settles.
    if (section == m_section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
}

QString SettingsSectionBar::sectionName() const
{
    return rawValue(m_section);
}

void SettingsSectionBar::chooseByName(const QString &raw)
{
    if (const std::optional<MacSettingsSection> section = settingsSectionFromRawValue(raw))
        choose(*section);
}

QStringList SettingsSectionBar::titles()
{
    QStringList result;
    for (const MacSettingsSection section : EnumText::allCases<MacSettingsSection>())
        result.append(rawValue(section));
    return result;
}

int SettingsSectionBar::selectedIndex() const
{
    const auto cases = EnumText::allCases<MacSettingsSection>();
    // Both iterators come from the one local range, as their difference has meaning only within
    // it: sharing, the fifth case, gives 4.
    return int(std::ranges::find(cases, m_section) - cases.begin());
}

void SettingsSectionBar::chooseIndex(int index)
{
    const auto cases = EnumText::allCases<MacSettingsSection>();
    // The sign is checked before the cast, which would turn -1 into a huge index.
    if (index >= 0 && index < int(cases.size()))
        choose(cases[std::size_t(index)]);
}
