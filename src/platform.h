#ifndef PLATFORM_H
#define PLATFORM_H

#include <QString>

#include <atomic>

class QProcess;

// The few operating-system facilities the installer needs beyond Qt.
// windows/platform.cpp keeps the Windows behaviour (task list, registry Run
// value, .lnk shortcuts); linux/platform.cpp stands in for them on Linux
// (/proc, XDG autostart entry, desktop entries). The build picks one file.
namespace Platform {

// Ends the current user's running processes whose executable is named
// `executableName` (on Linux also a script of that name, which runs under its
// interpreter): asks them to end first, then ends by force what is left, and
// returns once they are gone (both waits bounded). Other users' processes are
// never touched. Returns true when, afterwards, none of the current user's
// processes of that name is left; false when one still runs (the end was
// refused or failed) or `cancel` was set, which cuts the waits short without
// ending anything by force.
bool stopRunningProgram(const QString &executableName, const std::atomic<bool> *cancel = nullptr);

// Reads the log-on start entry called `name`: the program it starts, or
// "error" when there is no such entry. The program is read as the system
// reads the entry: on Windows the Run value (REG_SZ or REG_EXPAND_SZ) with
// its environment variables expanded, then its first argument as
// CommandLineToArgvW splits it (quotes and arguments gone); an unquoted value
// with blanks is tried at each blank in turn, as CreateProcess does, and the
// first existing file is taken. On Linux the first argument of the entry's Exec. Never
// waits: on Linux anything but a regular file at the entry's place (a FIFO, a
// device) counts as no entry.
QString autostartValue(const QString &name);

// The text of `key` in the INI file `file`, or an empty string when there is
// no such key or no such file. Never waits: on Linux anything but a regular
// file there counts as no file. A file that is UTF-8 is read as UTF-8; in one
// that is not, the value's bytes name a file as the file system decodes names
// (QFile::decodeName), and a value that does not come back to the same bytes
// is left out.
QString settingsValue(const QString &file, const QString &key);

// The user's home folder. On Linux: HOME, or, where it is unset or not an
// absolute path, the account's home in the password database.
QString homeFolder();

// Why `folder` (an absolute, clean path) cannot hold an installation, in
// plain words naming what is wrong, or an empty string: a name the system
// does not allow (on Windows the characters < > : " | ? *, a reserved device
// name such as CON or COM1 with or without an extension, a name ending in a
// blank or a dot), a name longer than the file system takes (UTF-16 units on
// Windows, bytes on Linux), a whole path longer than the file work supports,
// a file or a dangling link standing at it or at a folder above it, a missing
// parent (unless `parentsAreMade`), or a folder the user cannot write to:
// the folder itself when it exists, else its nearest existing parent, tried
// by making and removing a hidden probe there (so an ACL, a read-only file
// system or a read-only folder is found as the copy would find it): a file
// in an existing folder; where the folder is still to be made, on Windows a
// folder (a user may make folders but no files at C:\), on Linux a file. On
// Windows a network path (\\server\share\...) is looked at from its share.
// Leaves nothing behind.
QString installFolderProblem(const QString &folder, bool parentsAreMade);

// The environment variables a user sets to move the temporary folder, as a
// message names them: "TEMP/TMP" on Windows, "TMPDIR" on Linux.
QString temporaryFolderVariable();

// Text a console program wrote (the archiver's error output), decoded as
// such programs write it: on Windows in the OEM code page, on Linux in the
// local 8-bit encoding.
QString decodeConsoleOutput(const QByteArray &bytes);

// Writes the log-on start entry called `name` so that it starts `program`,
// making its folder when missing. On Linux an entry the user turned off
// (Hidden=true, X-GNOME-Autostart-enabled=false) stays off, and the folders
// are made only for an entry that is written: those made by the call are
// removed again when the entry cannot be written. On failure returns false
// and puts the cause, in plain words, into *error.
bool setAutostartValue(const QString &name, const QString &program, QString *error);

// File name of a shortcut called `baseName` ("Quorant.lnk" on Windows,
// "Quorant.desktop" on Linux).
QString shortcutFileName(const QString &baseName);

// Makes a shortcut at `linkPath` that starts `target`. A shortcut inside
// the programs menu folder gets the missing folders above it made first (on
// Windows the folder in the menu, one level, as the menu itself is always
// there; on Linux the menu folder and its parents too), and those made by
// the call are removed again when the shortcut cannot be written; elsewhere
// (the desktop) no folder is made.
// On failure returns false and puts the cause into *error.
bool createShortcut(const QString &target, const QString &linkPath, QString *error);

// Makes the folder `path` and every missing folder above it. On failure
// returns false and puts into *error the folder that could not be made and
// the real cause (a file or a dangling link standing where a folder should
// be, a read-only file system, no permission...). A link to an existing
// folder on the way is followed; nothing is ever made through a dangling link.
bool makeFolderPath(const QString &path, QString *error);

// Ignores what the XDG Base Directory rules call invalid: XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME holding a relative path
// are unset, so every standard location found afterwards is the default.
// Call it before anything asks QStandardPaths. Nothing to do on Windows.
void applyBaseDirectoryRules();

// Makes a file copied out of the resource bundle runnable by its owner.
bool makeExecutable(const QString &path);

// Starts `program` as a program of its own that outlives the installer, as
// a double click on it would. On failure returns false and puts into *error
// why it cannot run, in words a user can act on: the file is missing or is
// a folder, may not be run, lies on a file system that allows no programs,
// or is not a program at all.
bool startProgram(const QString &program, QString *error);

// Why `process` could not start its program (after QProcess::FailedToStart),
// in the same words as startProgram().
QString whyProcessFailedToStart(const QProcess &process);

// Font substitutions for the families the style sheets name.
void registerFontSubstitutions();

} // namespace Platform

#endif // PLATFORM_H
