#ifndef WINDOWSPLATFORM_H
#define WINDOWSPLATFORM_H

#include <QString>
#include <QStringList>
#include <QVector>

// The pieces of the Windows platform layer (windows/platform.cpp) that its
// unit tests try on their own: how the system's tools are found and called,
// whose processes are the user's, and how a log-on command line names its
// program.
namespace WindowsPlatform {

// `fileName` in the system folder (GetSystemDirectoryW), e.g.
// C:\Windows\system32\taskkill.exe; empty when the folder cannot be read.
// The system's tools are started by this full path only, never by a bare
// name that Windows would look for beside the installer first.
QString systemProgram(const QString &fileName);

// The current user's account as the task tools name it: "DOMAIN\user", or an
// empty string when it cannot be read.
QString currentAccount();

// The task list's arguments: the processes named `executableName` of
// `account` (no user filter where the account is unknown).
QStringList taskListArguments(const QString &executableName, const QString &account);
// The task kill's arguments for the processes named `executableName` of
// `account`: asked to end, or ended by force.
QStringList taskKillArguments(const QString &executableName, const QString &account, bool force);
// The same by process id, for a task kill that takes no filter (Wine's).
QStringList taskKillByIdArguments(const QVector<quint32> &processIds, bool force);

// Whether the process runs under the current user's account; a process
// whose owner cannot be read is not.
bool ownedByCurrentUser(quint32 processId);
// The ids of the current user's running processes whose executable is named
// `executableName` (any case).
QVector<quint32> runningProcessesOf(const QString &executableName);

// The program a command line (a Run value, its environment variables
// already expanded) starts, as Windows finds it: a quoted first argument
// as it stands; an unquoted one tried up to each blank in turn, as
// CreateProcess does, the first that names an existing file winning (".exe"
// added to a name without extension); else the first argument as
// CommandLineToArgvW splits it. Empty for an empty line.
QString programOfCommandLine(const QString &commandLine);

} // namespace WindowsPlatform

#endif // WINDOWSPLATFORM_H
