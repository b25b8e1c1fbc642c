#pragma once

#include "platform/desktop/autostart_entry.h"

#include <QObject>
#include <QString>

// Starting the application at login, for the General settings pane: an
// on/off state read from the autostart entry and the last failure's text.
// Main thread only.
class LaunchAtLogin final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)

public:
    explicit LaunchAtLogin(QObject *parent = nullptr);
    explicit LaunchAtLogin(AutostartEntry entry, QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    // Empty when the last request succeeded (or none failed yet).
    QString errorMessage() const { return m_errorMessage; }

    // Adds or removes the login item; does nothing when it is already so.
    // A failure is logged and shown through errorMessage; either way the
    // state is read back from the entry afterwards.
    Q_INVOKABLE void setEnabled(bool enabled);
    // Reads the entry's state again (it may have changed outside).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void isEnabledChanged();
    void errorMessageChanged();

private:
    void setIsEnabled(bool value);
    void setErrorMessage(const QString &value);

    AutostartEntry m_entry;
    bool m_isEnabled = false;
    QString m_errorMessage;
};
