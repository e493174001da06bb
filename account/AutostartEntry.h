#pragma once

#include <QString>

// The program's entry in the desktop's autostart folder (freedesktop Desktop Entry, XDG
// autostart): present and not hidden means the session starts the program when the user logs in.
class AutostartEntry
{
public:
    // entryPath: the file of the entry; executablePath: the program it starts.
    AutostartEntry(QString entryPath, QString executablePath);

    // $XDG_CONFIG_HOME/autostart/<desktop id>.desktop (~/.config when the variable is not set):
    // the same id and icon as the installed desktop entry.
    static QString defaultEntryPath();
    // The running program's executable, as /proc/self/exe names it.
    static QString runningExecutablePath();

    // The Exec value that starts exactly `path` with no arguments: the path in double quotes with
    // the characters special inside them escaped, and "%" doubled so it is no field code.
    static QString execLine(const QString& path);

    // True when the entry exists and does not say Hidden=true, whatever else it holds.
    bool isEnabled() const;
    // On writes the entry (replacing any other content); off removes the entry file and nothing
    // else. Failures are logged; the setting then simply stays as it was.
    void setEnabled(bool on) const;

    const QString& entryPath() const { return m_entryPath; }

private:
    QString m_entryPath;
    QString m_executablePath;
};
