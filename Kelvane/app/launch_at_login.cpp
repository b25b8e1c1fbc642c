/*
 * Mirrors the autostart entry in a cached flag and an error text, signalling only real changes;
 * setEnabled() writes to the entry, and refresh() then reads back what it really holds.
 */
#include "Kelvane/app/launch_at_login.h"

#include "Kelvane/base/log.h"
#include "Kelvane/base/platform_texts.h"

LaunchAtLogin::LaunchAtLogin(QObject *parent)
    : LaunchAtLogin(AutostartEntry::forThisProgram(), parent)
{ }

LaunchAtLogin::LaunchAtLogin(AutostartEntry entry, QObject *parent)
    : QObject(parent)
    , m_entry(std::move(entry))
    , m_isEnabled(m_entry.isEnabled())
{ }

void LaunchAtLogin::setEnabled(bool enabled)
{
    // Compared with the cached state: a change made outside counts only after refresh().
    if (enabled == m_isEnabled)
        return;
    const auto result = enabled ? m_entry.enable() : m_entry.disable();
    if (result) {
        setErrorMessage(QString());
    } else {
        qCCritical(Log::app, "Login item update failed: %s", qUtf8Printable(result.error()));
        setErrorMessage(PlatformTexts::loginItemUpdateFailed.shown());
    }
    // Runs after a failure too, so isEnabled never shows a request that did not take effect.
    refresh();
}

void LaunchAtLogin::refresh()
{
    setIsEnabled(m_entry.isEnabled());
}

void LaunchAtLogin::setIsEnabled(bool value)
{
    if (value == m_isEnabled)
        return;
    m_isEnabled = value;
    Q_EMIT isEnabledChanged();
}

void LaunchAtLogin::setErrorMessage(const QString &value)
{
    if (value == m_errorMessage)
        return;
    m_errorMessage = value;
    Q_EMIT errorMessageChanged();
}
