#ifndef PLATFORM_H
#define PLATFORM_H

#include <QString>

// The few operating-system facilities the installer needs beyond Qt.
// platform_windows.cpp keeps the Windows behaviour (task list, registry Run
// value, .lnk shortcuts); platform_linux.cpp stands in for them on Linux
// (/proc, XDG autostart entry, desktop entries). The build picks one file.
namespace Platform {

// Ends the current user's running processes whose executable is named
// `executableName`, by force, and returns once they are gone (bounded wait).
void stopRunningProgram(const QString &executableName);

// Reads the log-on start entry called `name`: the program it starts, or
// "error" when there is no such entry.
QString autostartValue(const QString &name);

// Writes the log-on start entry called `name` so that it starts `program`.
// On failure returns false and puts the cause, in plain words, into *error.
bool setAutostartValue(const QString &name, const QString &program, QString *error);

// File name of a shortcut called `baseName` ("Quorant.lnk" on Windows,
// "Quorant.desktop" on Linux).
QString shortcutFileName(const QString &baseName);

// Makes a shortcut at `linkPath` that starts `target`.
// On failure returns false and puts the cause into *error.
bool createShortcut(const QString &target, const QString &linkPath, QString *error);

// The user's programs menu folder; on Linux it is created when missing.
QString programsMenuFolder();

// Makes a file copied out of the resource bundle runnable by its owner.
bool makeExecutable(const QString &path);

// Font substitutions for the families the style sheets name.
void registerFontSubstitutions();

} // namespace Platform

#endif // PLATFORM_H
