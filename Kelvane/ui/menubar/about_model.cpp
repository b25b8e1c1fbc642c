/*
 * Gathers the version line, the icon and the fixed texts that the About window shows.
 */
#include "Kelvane/ui/menubar/about_model.h"

#include "Kelvane/base/platform_texts.h"
#include "platform/core/build_info.h"

#include <QGuiApplication>
#include <QIcon>

AboutModel::AboutModel(QObject *parent)
    : QObject(parent)
    , m_versionText(versionText(BuildInfo::shortVersionString()))
{
    const QIcon icon = QGuiApplication::windowIcon();
    // Without a window icon m_icon stays null, which is what hasIcon() tests.
    if (!icon.isNull())
        m_icon = icon.pixmap(QSize(2 * iconSize, 2 * iconSize)).toImage();
}

QString AboutModel::versionText(const std::optional<std::string> &version)
{
    return QStringLiteral("Version ") + (version ? QString::fromStdString(*version) : QStringLiteral("1.0.0"));
}

QString AboutModel::description()
{
    return PlatformTexts::aboutDescription.shown();
}

QString AboutModel::clipsStayLocal()
{
    return PlatformTexts::clipsStayLocal.shown();
}

void AboutModel::setVersionSource(VersionSource source)
{
    // The source is called once, here, and not kept. An empty function falls back to the build
    // information, while a source that returns no value gives "Version 1.0.0".
    QString text = versionText(source ? source() : BuildInfo::shortVersionString());
    if (text == m_versionText)
        return;
    m_versionText = std::move(text);
    Q_EMIT versionTextChanged();
}
