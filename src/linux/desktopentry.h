#ifndef DESKTOPENTRY_H
#define DESKTOPENTRY_H

#include <QFileDevice>
#include <QString>
#include <QStringList>

// Desktop entries (freedesktop.org Desktop Entry Specification) of the kind
// the installer leaves behind on Linux: launchers on the desktop and in the
// applications menu, and the log-on start entry. This is the one place where
// a program path is quoted into an Exec key and read back out of one, so that
// any install folder (blanks, quotes, $, %, backslashes, non-ASCII) comes back
// exactly as it was written.
namespace DesktopEntry {

// Why no entry can be written to `filePath` for an entry called `name` that
// starts `program`, or an empty string: a name or program with a control
// character (desktops read entries line by line, and no quoting protects such
// a value everywhere), and a program with % that env cannot start (one that
// holds = or starts with -). Known before anything is made or written.
QString refusal(const QString &filePath, const QString &name, const QString &program);

// Writes an application entry called `name` that starts `program` to
// `filePath`, atomically: the entry is written to a new file beside it, which
// is then renamed over `filePath`. Whatever stood there is replaced, a link
// included; what a link pointed to is never written nor changed.
// `permissions` are given to the new file when not empty; otherwise it gets
// the usual permissions of a new file. The program is quoted into Exec; a
// program path holding % is started through env (Exec=env "<path>"), since
// GLib checks the first word of Exec before it reads %% as %. `keptLines`
// (such as startSwitchedOff() gives) follow Exec as they are.
// What refusal() names is refused before anything is written.
// On failure returns false and puts the cause into *error, made from
// `failurePattern` with %1 the file (native separators) and %2 the reason.
bool writeApplication(const QString &filePath, const QString &name, const QString &program,
                      QFileDevice::Permissions permissions, const QString &failurePattern,
                      QString *error, const QStringList &keptLines = QStringList());

// The keys of the [Desktop Entry] group of `entry` that keep a log-on start
// turned off, as the lines that say so in an entry written anew: "Hidden=true"
// when Hidden is true, "X-GNOME-Autostart-enabled=false" when that key is
// false (as GLib and KDE read booleans: true, 1, yes, on / false, 0, no, off;
// the last of the key's lines counts). Empty when neither is set so.
QStringList startSwitchedOff(const QByteArray &entry);

// The program started by the entry at `filePath`: the first word of Exec,
// unquoted, or, when that word is env (by name or as an absolute path), the
// word after env's "--" and its VAR=value words ("/usr/bin/env x" gives "x";
// a bare env gives an empty program). False when the file cannot be read or
// its [Desktop Entry] group has no Exec key.
bool readProgram(const QString &filePath, QString *program);

// The same for an entry already read: false when its [Desktop Entry] group
// has no Exec key.
bool programOfEntry(const QByteArray &entry, QString *program);

} // namespace DesktopEntry

#endif // DESKTOPENTRY_H
