#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <utility>

// The program's entry in the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart), which starts it at login. The folder is the
// state: nothing else is stored. Main thread; every call is a few small
// file operations.
class AutostartEntry final
{
public:
    // A key of the entry and its plain string value.
    using Key = std::pair<QString, QString>;

    // `fileName` inside `folder`; the entry starts `arguments` (the first is
    // the program's absolute path). `extraKeys` follow the keys every entry
    // has (Type, Name, Exec, Terminal); one named Type, Name or Terminal
    // replaces that key's value instead.
    AutostartEntry(QString folder, QString fileName, QStringList arguments, QList<Key> extraKeys = {});

    // This program's entry in the user's autostart folder.
    static AutostartEntry forThisProgram();
    // The entry of a helper program installed beside this one, in the
    // user's autostart folder under "<identifier>.desktop".
    static AutostartEntry forHelper(const QString &programName, const QString &identifier, QList<Key> extraKeys);
    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
    static QString userFolder();

    QString filePath() const;
    const QStringList &arguments() const { return m_arguments; }

    // The entry exists and is not switched off (Hidden=true, or
    // X-GNOME-Autostart-enabled=false).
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
    QList<Key> m_extraKeys;
};
