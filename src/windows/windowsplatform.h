#ifndef WINDOWSPLATFORM_H
#define WINDOWSPLATFORM_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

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

// The token user (a TOKEN_USER) of the installer's own process; empty when
// it cannot be read.
QByteArray currentUser();
// The account of a token user as the task tools name it: "DOMAIN\user", or
// an empty string when it cannot be read.
QString accountOf(const QByteArray &user);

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
// The ids of the running processes of `user` whose executable is named
// `executableName` (any case). Where the user is empty (the installer's own
// could not be read) whose a process is cannot be told, and every process
// of that name is counted.
QVector<quint32> runningProcessesOf(const QString &executableName, const QByteArray &user);
// The same for the current user.
QVector<quint32> runningProcessesOf(const QString &executableName);

// The stop step for the processes named `executableName` of `user`: asked to
// end, ended by force after a wait; whether none is left. With an empty user
// nothing is ended, and it is true only when no process of that name runs.
bool stopProcessesOf(const QString &executableName, const QByteArray &user, const std::atomic<bool> *cancel);

// The program a command line (a Run value, its environment variables
// already expanded) starts, as Windows finds it: a quoted first argument
// as it stands; an unquoted one tried up to each blank in turn, as
// CreateProcess does, the first that names an existing file winning (".exe"
// added to a name without extension); else the first argument as
// CommandLineToArgvW splits it. Empty for an empty line.
QString programOfCommandLine(const QString &commandLine);

} // namespace WindowsPlatform

#endif // WINDOWSPLATFORM_H
