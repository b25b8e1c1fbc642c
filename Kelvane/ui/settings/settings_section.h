#pragma once

#include "platform/core/enum_text.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace SettingsValues {
Q_NAMESPACE
QML_ELEMENT

// The settings window's sections, in the order of their tabs; the raw value
// is also the tab's title.
enum class MacSettingsSection { general, recording, appearance, games, sharing, shortcuts };
Q_ENUM_NS(MacSettingsSection)

} // namespace SettingsValues

using SettingsValues::MacSettingsSection;

template<> struct RawValues<MacSettingsSection>
{
    static constexpr std::array cases {
        std::pair {MacSettingsSection::general, std::string_view("General")},
        std::pair {MacSettingsSection::recording, std::string_view("Recording")},
        std::pair {MacSettingsSection::appearance, std::string_view("Appearance")},
        std::pair {MacSettingsSection::games, std::string_view("Games")},
        std::pair {MacSettingsSection::sharing, std::string_view("Sharing")},
        std::pair {MacSettingsSection::shortcuts, std::string_view("Shortcuts")},
    };
};

QString rawValue(MacSettingsSection section);
// Exact and case-sensitive: "games" is no section.
std::optional<MacSettingsSection> settingsSectionFromRawValue(const QString &raw);
// The view that shows a section's pane.
QUrl paneUrl(MacSettingsSection section);

// The settings window's one piece of state: the section shown. It is the
// view's own, never stored; a window opened by the shell starts at general,
// one the workspace builds at the workspace's section.
class SettingsSectionBar : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SettingsValues::MacSettingsSection section READ section WRITE choose NOTIFY sectionChanged FINAL)
    // A section by its raw value; any other text leaves the section as it is.
    Q_PROPERTY(QString sectionName READ sectionName WRITE chooseByName NOTIFY sectionChanged FINAL)
    Q_PROPERTY(QStringList titles READ titles CONSTANT FINAL)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY sectionChanged FINAL)
    Q_PROPERTY(QUrl paneUrl READ currentPaneUrl NOTIFY sectionChanged FINAL)

public:
    explicit SettingsSectionBar(QObject *parent = nullptr);

    MacSettingsSection section() const { return m_section; }
    void choose(MacSettingsSection section);
    QString sectionName() const;
    void chooseByName(const QString &raw);
    static QStringList titles();
    int selectedIndex() const;
    // A tab's action; an index outside the bar changes nothing.
    Q_INVOKABLE void chooseIndex(int index);
    QUrl currentPaneUrl() const { return paneUrl(m_section); }

Q_SIGNALS:
    void sectionChanged();

private:
    MacSettingsSection m_section = MacSettingsSection::general;
};
