#ifndef DESKTOPENTRY_H
#define DESKTOPENTRY_H

#include <QFileDevice>
#include <QString>

// Desktop entries (freedesktop.org Desktop Entry Specification) of the kind
// the installer leaves behind on Linux: launchers on the desktop and in the
// applications menu, and the log-on start entry. This is the one place where
// a program path is quoted into an Exec key and read back out of one, so that
// any install folder (blanks, quotes, $, %, backslashes, non-ASCII) comes back
// exactly as it was written.
namespace DesktopEntry {

// Writes an application entry called `name` that starts `program` to
// `filePath`, atomically. `permissions` are given to the file when not empty;
// otherwise it gets the usual permissions of a new file. A name or program
// with a control character is refused before anything is written: desktops
// read entries line by line, and no quoting protects such a value everywhere.
// On failure returns false and puts the cause into *error, made from
// `failurePattern` with %1 the file (native separators) and %2 the reason.
bool writeApplication(const QString &filePath, const QString &name, const QString &program,
                      QFileDevice::Permissions permissions, const QString &failurePattern,
                      QString *error);

// The program started by the entry at `filePath`. False when the file cannot
// be read or its [Desktop Entry] group has no Exec key.
bool readProgram(const QString &filePath, QString *program);

} // namespace DesktopEntry

#endif // DESKTOPENTRY_H
