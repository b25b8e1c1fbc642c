#pragma once

#include <QString>
#include <QStringList>

#include <expected>

// The program's entry in the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart), which starts it at login. The folder is the
// state: nothing else is stored. Main thread; every call is a few small
// file operations.
class AutostartEntry final
{
public:
    // `fileName` inside `folder`; the entry starts `arguments` (the first is
    // the program's absolute path).
    AutostartEntry(QString folder, QString fileName, QStringList arguments);

    // This program's entry in the user's autostart folder.
    static AutostartEntry forThisProgram();
    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
    static QString userFolder();

    QString filePath() const;

    // The entry exists and is not hidden (Hidden=true).
    bool isEnabled() const;

    // Writes the entry atomically: a reader sees the old file or the new
    // one, never a part. The error is a description for the log.
    std::expected<void, QString> enable() const;
    // Removes the entry; an entry that is not there is no error.
    std::expected<void, QString> disable() const;

    // The Exec value that runs `arguments`, quoted and escaped by the
    // desktop-entry rules. An argument with a character that a desktop entry
    // cannot hold (other control characters) gives an error.
    static std::expected<QString, QString> execValue(const QStringList &arguments);

private:
    QString m_folder;
    QString m_fileName;
    QStringList m_arguments;
};
