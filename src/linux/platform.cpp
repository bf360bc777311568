#include "platform.h"

#include "desktopentry.h"
#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <cerrno>

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

extern char **environ;

namespace Platform {

namespace {

// How long a running product has to end when asked, and how long an end by
// force may take before the installer goes on regardless.
const int askedEndWaitMsec = 3000;
const int forcedEndWaitMsec = 5000;
const int stopPollMsec = 20;

QString procFile(pid_t pid, const char *name)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name));
}

bool ownedByCurrentUser(pid_t pid)
{
    QFile status(procFile(pid, "status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // "Uid:" is followed by the real, effective, saved and file-system uids.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint realUid = ids.value(0).toUInt(&ok);
        return ok && realUid == getuid();
    }
    return false;
}

// A zombie has ended already and only waits for its parent to collect it;
// collecting it is its parent's business, not ours.
bool isRunning(pid_t pid)
{
    QFile stat(procFile(pid, "stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name in brackets may itself hold blanks and brackets.
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= line.size())
        return false;
    const char state = line.at(nameEnd + 2);
    return state != 'Z' && state != 'X';
}

// Judged by the name of the file the process runs, as the task list names
// processes on Windows. The kernel's command name (cut to 15 bytes, and
// changeable by the process) serves only where that file cannot be read.
bool runsExecutable(pid_t pid, const QString &wantedName)
{
    char target[PATH_MAX];
    const QByteArray exeLink = QFile::encodeName(procFile(pid, "exe"));
    const ssize_t length = readlink(exeLink.constData(), target, sizeof target);
    if (length > 0) {
        QByteArray path(target, static_cast<int>(length));
        const QByteArray deleted(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)) == wantedName;
    }
    QFile comm(procFile(pid, "comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    const int commandNameBytes = 15;
    QByteArray commandName = comm.readAll();
    if (commandName.endsWith('\n'))
        commandName.chop(1);
    return commandName == QFile::encodeName(wantedName).left(commandNameBytes);
}

bool isTarget(pid_t pid, const QString &wantedName)
{
    return ownedByCurrentUser(pid) && isRunning(pid) && runsExecutable(pid, wantedName);
}

// Called through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage.
int openProcessHandle(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A process to be ended. Its pidfd, where the system gives one, names that
// very process for as long as it is open, so a signal never reaches another
// process that got the same number after this one ended.
struct Target
{
    pid_t pid;
    int handle;
};

QVector<Target> runningProcessesOf(const QString &wantedName)
{
    QVector<Target> found;
    const pid_t self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&isPid));
        if (!isPid || pid == self || !isTarget(pid, wantedName))
            continue;
        const int handle = openProcessHandle(pid);
        if (handle < 0 && errno == ESRCH)
            continue;
        // Looked at again now that the handle holds the process: the number
        // may have passed to another process since /proc was read.
        if (handle >= 0 && !isTarget(pid, wantedName)) {
            close(handle);
            continue;
        }
        found.append({pid, handle});
    }
    return found;
}

void sendSignal(const Target &target, int signalNumber)
{
    if (target.handle >= 0)
        syscall(SYS_pidfd_send_signal, target.handle, signalNumber, nullptr, 0);
    else
        kill(target.pid, signalNumber);
}

bool hasEnded(const Target &target)
{
    if (target.handle < 0)
        return !isRunning(target.pid);
    // A pidfd becomes readable when its process has ended.
    pollfd ended = {target.handle, POLLIN, 0};
    return poll(&ended, 1, 0) > 0;
}

// Drops the targets that have ended; returns when none is left or after
// `msec`.
void waitUntilEnded(QVector<Target> *targets, int msec)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        for (int i = targets->size() - 1; i >= 0; --i) {
            if (hasEnded(targets->at(i))) {
                if (targets->at(i).handle >= 0)
                    close(targets->at(i).handle);
                targets->remove(i);
            }
        }
        if (targets->isEmpty() || waited.elapsed() >= msec)
            return;
        QThread::msleep(stopPollMsec);
    }
}

QString autostartFolder()
{
    // XDG_CONFIG_HOME, or ~/.config when it is unset or empty.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/autostart");
}

} // namespace

QString shortcutFileName(const QString &baseName)
{
    return baseName + QLatin1String(".desktop");
}

static QString autostartEntry(const QString &name)
{
    return autostartFolder() + QLatin1Char('/') + shortcutFileName(name);
}

void stopRunningProgram(const QString &executableName)
{
    // As a desktop does at log-out: ask first, so the product can save its
    // work, then end by force what is still running.
    QVector<Target> targets = runningProcessesOf(executableName);
    for (const Target &target : targets)
        sendSignal(target, SIGTERM);
    waitUntilEnded(&targets, askedEndWaitMsec);
    for (const Target &target : targets)
        sendSignal(target, SIGKILL);
    waitUntilEnded(&targets, forcedEndWaitMsec);
    for (const Target &target : targets) {
        if (target.handle >= 0)
            close(target.handle);
    }
}

QString autostartValue(const QString &name)
{
    QString program;
    if (!DesktopEntry::readProgram(autostartEntry(name), &program))
        return QStringLiteral("error");
    return program;
}

bool setAutostartValue(const QString &name, const QString &program, QString *error)
{
    const QString failurePattern = QCoreApplication::translate("Platform", "无法写入开机启动项 %1：%2");
    // A fresh account may have no autostart folder yet.
    QString cause;
    if (!makeFolderPath(autostartFolder(), &cause)) {
        *error = failurePattern.arg(QDir::toNativeSeparators(autostartEntry(name)), cause);
        return false;
    }
    return DesktopEntry::writeApplication(autostartEntry(name), name, program, QFileDevice::Permissions(),
                                          failurePattern, error);
}

bool createShortcut(const QString &target, const QString &linkPath, QString *error)
{
    // Desktops run a launcher from the desktop folder only when it is
    // executable.
    const QFileDevice::Permissions launcher = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    return DesktopEntry::writeApplication(
        linkPath, QFileInfo(linkPath).completeBaseName(), target, launcher,
        QCoreApplication::translate("Platform", "无法写入快捷方式 %1：%2"), error);
}

QString programsMenuFolder(QString *error)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    return makeFolderPath(folder, error) ? folder : QString();
}

bool makeFolderPath(const QString &path, QString *error)
{
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    const auto fail = [error](const QString &failed, const QString &cause) {
        *error = QCoreApplication::translate("Platform", "无法创建文件夹 %1：%2")
                     .arg(QDir::toNativeSeparators(failed), cause);
        return false;
    };
    // One level at a time, from the top, so that a failure names the level
    // that failed. The root always exists.
    int end = 0;
    while (end >= 0) {
        end = folder.indexOf(QLatin1Char('/'), end + 1);
        const QString level = end < 0 ? folder : folder.left(end);
        const QByteArray name = QFile::encodeName(level);
        // A dangling link is never followed: mkdir() does not, and stat()
        // below tells it apart from a folder.
        if (mkdir(name.constData(), 0700) == 0)
            continue;
        const int mkdirFailure = errno;
        struct stat info;
        if (stat(name.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                continue;
            return fail(folder, QCoreApplication::translate("Platform", "%1 不是文件夹")
                                    .arg(QDir::toNativeSeparators(level)));
        }
        const int statFailure = errno;
        if (mkdirFailure != EEXIST)
            return fail(level, SystemError::describe(mkdirFailure));
        if (statFailure == ENOENT)
            return fail(folder, QCoreApplication::translate("Platform", "%1 是一个链接，它指向的位置不存在")
                                    .arg(QDir::toNativeSeparators(level)));
        return fail(level, SystemError::describe(statFailure));
    }
    return true;
}

void applyBaseDirectoryRules()
{
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty() && !value.startsWith('/'))
            qunsetenv(name);
    }
}

bool makeExecutable(const QString &path)
{
    return QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOwner
                                           | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Why `program` cannot run, from the file and its file system first (one
// "Permission denied" stands for several causes) and then from the error
// of the failed start (`startError`, 0 when unknown). Empty when neither
// tells.
static QString startFailureCause(const QString &program, int startError)
{
    const auto said = [](const char *words, int errorNumber) {
        return SystemError::describe(QCoreApplication::translate("Platform", words), errorNumber);
    };
    const QByteArray path = QFile::encodeName(program);
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return SystemError::describe(errno);
    if (S_ISDIR(info.st_mode))
        return said("这是一个文件夹，不是程序", EISDIR);
    struct statvfs fileSystem;
    if (::statvfs(path.constData(), &fileSystem) == 0 && (fileSystem.f_flag & ST_NOEXEC))
        return said("它所在的文件系统以 noexec 方式挂载，不允许运行程序", EACCES);
    if (!S_ISREG(info.st_mode))
        return said("这不是普通文件，不能作为程序运行", EACCES);
    if (::access(path.constData(), X_OK) != 0)
        return said("文件没有运行权限", errno);
    switch (startError) {
    case 0:
        return QString();
    case ENOEXEC:
        return said("文件不是可以运行的程序", ENOEXEC);
    case ENOENT:
        // The file is there: what is missing is the interpreter its first
        // line names, or the loader of a program built for another system.
        return said("找不到运行它所需的解释器或加载程序", ENOENT);
    default:
        return SystemError::describe(startError);
    }
}

bool startProgram(const QString &program, QString *error)
{
    // As a launcher starts a program: a session of its own, so that the
    // installer's terminal and its end do not reach it; signals as new.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    ::posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    ::posix_spawnattr_setsigdefault(&attributes, &signalSet);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray path = QFile::encodeName(program);
    char *const arguments[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error of the exec itself.
    const int failure = ::posix_spawn(&pid, path.constData(), nullptr, &attributes, arguments, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (failure == 0)
        return true;
    const QString cause = startFailureCause(program, failure);
    *error = cause.isEmpty() ? SystemError::describe(failure) : cause;
    return false;
}

QString whyProcessFailedToStart(const QProcess &process)
{
    // QProcess gives the error of a failed start only as "<call>: <text>";
    // the number is the one whose text that is.
    const QString text = process.errorString();
    int startError = 0;
    for (int number = 1; number < 256 && !startError; ++number) {
        if (text.endsWith(QLatin1String(": ") + qt_error_string(number)))
            startError = number;
    }
    const QString cause = startFailureCause(process.program(), startError);
    return cause.isEmpty() ? text : cause;
}

void registerFontSubstitutions()
{
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                               {QStringLiteral("WenQuanYi Micro Hei"),
                                QStringLiteral("Noto Sans CJK SC")});
}

} // namespace Platform
