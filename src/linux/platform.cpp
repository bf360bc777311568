#include "platform.h"

#include "desktopentry.h"
#include "installfilessystem.h"
#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QProcess>
#include <QStandardPaths>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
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

// The settings files the installer reads are small; a larger one is not one of them.
const qint64 largestSettingsFile = 16 * 1024 * 1024;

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

QString baseName(const QByteArray &path)
{
    return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
}

// The kernel's command name: the name of the file that was started, cut to
// 15 bytes (and changeable by the process itself).
bool hasCommandName(pid_t pid, const QString &wantedName)
{
    QFile comm(procFile(pid, "comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    const int commandNameBytes = 15;
    QByteArray commandName = comm.readAll();
    if (commandName.endsWith('\n'))
        commandName.chop(1);
    return commandName == QFile::encodeName(wantedName).left(commandNameBytes);
}

// A script named `wantedName` started as a program: the kernel runs its
// interpreter with the script's path as the first or, after the interpreter's
// own argument, the second argument, and names the process after the script.
// An editor or viewer given the script as an argument has a command name of
// its own; a link of that name to another program is called so in argv[0].
bool runsScript(pid_t pid, const QString &wantedName)
{
    if (!hasCommandName(pid, wantedName))
        return false;
    QFile cmdline(procFile(pid, "cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    if (arguments.size() < 2 || baseName(arguments.at(0)) == wantedName)
        return false;
    return baseName(arguments.at(1)) == wantedName
        || (arguments.size() > 2 && baseName(arguments.at(2)) == wantedName);
}

// Judged by the name of the file the process runs, as the task list names
// processes on Windows, or by the script it runs. The command name serves
// alone only where the file cannot be read.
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
        return baseName(path) == wantedName || runsScript(pid, wantedName);
    }
    return hasCommandName(pid, wantedName);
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

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && *cancel;
}

void closeHandles(const QVector<Target> &targets)
{
    for (const Target &target : targets) {
        if (target.handle >= 0)
            close(target.handle);
    }
}

// Drops the targets that have ended; returns when none is left, after
// `msec`, or once `cancel` is set.
void waitUntilEnded(QVector<Target> *targets, int msec, const std::atomic<bool> *cancel)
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
        if (targets->isEmpty() || waited.elapsed() >= msec || cancelled(cancel))
            return;
        QThread::msleep(stopPollMsec);
    }
}

// Opens `path` for reading when a regular file stands there (a link to one
// counts). A FIFO, a socket or a device is never opened for reading, so
// nothing waits for a writer; opened without waiting, and looked at again
// through the descriptor, in case something else took the name meanwhile.
int openRegularFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    const int descriptor = open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// The whole content of the regular file at `path`, when there is one of at
// most largestSettingsFile bytes.
bool readRegularFile(const QString &path, QByteArray *content)
{
    const int descriptor = openRegularFile(path);
    if (descriptor < 0)
        return false;
    QFile file;
    bool read = file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (read) {
        *content = file.read(largestSettingsFile + 1);
        read = file.error() == QFileDevice::NoError && content->size() <= largestSettingsFile;
    } else {
        close(descriptor);
    }
    return read;
}

bool isUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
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

bool stopRunningProgram(const QString &executableName, const std::atomic<bool> *cancel)
{
    // As a desktop does at log-out: ask first, so the product can save its
    // work, then end by force what is still running.
    QVector<Target> targets = runningProcessesOf(executableName);
    for (const Target &target : targets)
        sendSignal(target, SIGTERM);
    waitUntilEnded(&targets, askedEndWaitMsec, cancel);
    if (!cancelled(cancel)) {
        for (const Target &target : targets)
            sendSignal(target, SIGKILL);
        waitUntilEnded(&targets, forcedEndWaitMsec, cancel);
    }
    // What is still there survived the end by force (a process that cannot
    // be ended, or one stuck in the kernel) or was spared by a quit.
    const bool allEnded = targets.isEmpty();
    closeHandles(targets);
    if (cancelled(cancel) || !allEnded)
        return false;
    // Looked at again: one started meanwhile (by the product itself, or by
    // whatever keeps it running) runs as well.
    const QVector<Target> left = runningProcessesOf(executableName);
    closeHandles(left);
    return left.isEmpty();
}

QString autostartValue(const QString &name)
{
    QByteArray entry;
    QString program;
    if (!readRegularFile(autostartEntry(name), &entry) || !DesktopEntry::programOfEntry(entry, &program))
        return QStringLiteral("error");
    return program;
}

QString settingsValue(const QString &file, const QString &key)
{
    QByteArray content;
    if (!readRegularFile(file, &content))
        return QString();
    const bool utf8 = isUtf8(content);
    QSettings settings(file, QSettings::IniFormat);
    if (utf8)
        settings.setIniCodec("UTF-8");
    const QString value = settings.value(key).toString();
    // Without a codec each byte that is no escape comes as one character.
    if (utf8 || std::any_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() > 0xff; }))
        return value;
    const QByteArray bytes = value.toLatin1();
    const QString name = QFile::decodeName(bytes);
    return QFile::encodeName(name) == bytes ? name : QString();
}

QString homeFolder()
{
    if (qgetenv("HOME").startsWith('/'))
        return QDir::homePath();
    // What a log-in sets HOME from.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? int(size) : 16384, Qt::Uninitialized);
    struct passwd account;
    struct passwd *found = nullptr;
    if (getpwuid_r(getuid(), &account, buffer.data(), size_t(buffer.size()), &found) == 0 && found
        && found->pw_dir && found->pw_dir[0] == '/')
        return QDir::cleanPath(QFile::decodeName(found->pw_dir));
    return QDir::homePath();
}

namespace {

enum class Standing { Folder, Nothing, InTheWay, Unknown };

// What stands at `level`: a folder (a link to one counts), nothing, or
// something in the way of a folder (a file, a link to one, a dangling link),
// or what cannot be told, with the cause in *cause.
Standing lookAt(const QString &level, QString *cause)
{
    const QByteArray name = QFile::encodeName(level);
    struct stat info;
    if (stat(name.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return Standing::Folder;
        *cause = QCoreApplication::translate("Platform", "%1 不是文件夹").arg(QDir::toNativeSeparators(level));
        return Standing::InTheWay;
    }
    const int statFailure = errno;
    // stat() follows a link, lstat() does not: a link whose target is
    // missing is seen by the one and not by the other.
    if (statFailure == ENOENT && lstat(name.constData(), &info) == 0) {
        *cause = QCoreApplication::translate("Platform", "%1 是一个链接，它指向的位置不存在")
                     .arg(QDir::toNativeSeparators(level));
        return Standing::InTheWay;
    }
    if (statFailure == ENOENT)
        return Standing::Nothing;
    *cause = SystemError::describe(statFailure);
    return Standing::Unknown;
}

// Each level of an absolute, clean path, from the top: "/a", "/a/b", ...
QStringList levelsOf(const QString &folder)
{
    QStringList levels;
    int end = 0;
    while (end >= 0) {
        end = folder.indexOf(QLatin1Char('/'), end + 1);
        levels << (end < 0 ? folder : folder.left(end));
    }
    return levels;
}

// Removes the folders in `made` (from the top down, as they were made),
// the deepest first, each only while it is empty: folders made for a file
// that could not be written are not left behind, and nothing anybody put
// into them meanwhile is lost. rmdir() never follows a link.
void removeMadeFolders(const QStringList &made)
{
    for (int i = made.size() - 1; i >= 0; --i)
        rmdir(QFile::encodeName(made.at(i)).constData());
}

// makeFolderPath(), which also puts each folder it made into *made, from
// the top down. After a failure nothing it made is left.
bool makeFolderLevels(const QString &path, QString *error, QStringList *made)
{
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    const auto fail = [error, made](const QString &failed, const QString &cause) {
        removeMadeFolders(*made);
        made->clear();
        *error = QCoreApplication::translate("Platform", "无法创建文件夹 %1：%2")
                     .arg(QDir::toNativeSeparators(failed), cause);
        return false;
    };
    // One level at a time, from the top, so that a failure names the level
    // that failed. A dangling link is never followed: mkdir() does not.
    for (const QString &level : levelsOf(folder)) {
        if (mkdir(QFile::encodeName(level).constData(), 0700) == 0) {
            made->append(level);
            continue;
        }
        const int mkdirFailure = errno;
        QString cause;
        switch (lookAt(level, &cause)) {
        case Standing::Folder:
            continue;
        case Standing::InTheWay:
            return fail(folder, cause);
        case Standing::Nothing:
            return fail(level, SystemError::describe(mkdirFailure));
        case Standing::Unknown:
            return fail(level, mkdirFailure == EEXIST ? cause : SystemError::describe(mkdirFailure));
        }
    }
    return true;
}

// True when `path` is `folder` or lies below it (both absolute).
bool isWithin(const QString &path, const QString &folder)
{
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanFolder = QDir::cleanPath(folder);
    return cleanPath == cleanFolder
        || cleanPath.startsWith(cleanFolder.endsWith(QLatin1Char('/')) ? cleanFolder : cleanFolder + QLatin1Char('/'));
}

// Writes a desktop entry as DesktopEntry::writeApplication does. With
// `makeFolders`, the missing folders above it are made first, but only once
// the entry itself is not refused, and those made here are removed again
// when the entry cannot be written.
bool writeEntry(const QString &filePath, const QString &name, const QString &program,
                QFileDevice::Permissions permissions, const QString &failurePattern, bool makeFolders,
                const QStringList &keptLines, QString *error)
{
    const QString refusal = DesktopEntry::refusal(filePath, name, program);
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    QStringList made;
    QString cause;
    if (makeFolders && !makeFolderLevels(QFileInfo(filePath).path(), &cause, &made)) {
        *error = failurePattern.arg(QDir::toNativeSeparators(filePath), cause);
        return false;
    }
    if (DesktopEntry::writeApplication(filePath, name, program, permissions, failurePattern, error, keptLines))
        return true;
    removeMadeFolders(made);
    return false;
}

// Whether a file can be made in `folder`: 0 when a hidden file of a fresh
// name was made there and removed again, else the errno of the first try
// that failed otherwise than on a name already taken. The copy will write
// there the same way, so permissions, access lists and read-only file
// systems answer as they will answer the copy. Nothing is left behind.
int tryWritingIn(const QString &folder)
{
    const QByteArray prefix = QFile::encodeName(folder == QLatin1String("/") ? QString() : folder)
        + QByteArrayLiteral("/.quorant-probe-");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray probe = prefix + InstallFiles::Shared::randomHex(8);
        const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            unlink(probe.constData());
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

} // namespace

bool setAutostartValue(const QString &name, const QString &program, QString *error)
{
    const QString entry = autostartEntry(name);
    // A log-on start that the user turned off stays off in the entry that
    // replaces it.
    QByteArray earlier;
    const QStringList keptLines =
        readRegularFile(entry, &earlier) ? DesktopEntry::startSwitchedOff(earlier) : QStringList();
    // A fresh account may have no autostart folder yet.
    return writeEntry(entry, name, program, QFileDevice::Permissions(),
                      QCoreApplication::translate("Platform", "无法写入开机启动项 %1：%2"), true, keptLines, error);
}

bool createShortcut(const QString &target, const QString &linkPath, QString *error)
{
    // Desktops run a launcher from the desktop folder only when it is
    // executable.
    const QFileDevice::Permissions launcher = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The menu's folders are made for the launcher that goes into them; the
    // desktop folder never is: without one there is no desktop.
    const bool inMenu = isWithin(QFileInfo(linkPath).path(),
                                 QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation));
    return writeEntry(linkPath, QFileInfo(linkPath).completeBaseName(), target, launcher,
                      QCoreApplication::translate("Platform", "无法写入快捷方式 %1：%2"), inMenu, QStringList(),
                      error);
}

bool makeFolderPath(const QString &path, QString *error)
{
    QStringList made;
    return makeFolderLevels(path, error, &made);
}

QString installFolderProblem(const QString &path, bool parentsAreMade)
{
    const QString folder = QDir::cleanPath(path);
    // Every call of the file work takes a path of at most PATH_MAX bytes, its
    // closing zero byte included.
    const int pathBytes = QFile::encodeName(folder).size();
    if (pathBytes >= PATH_MAX)
        return QCoreApplication::translate("Platform", "路径太长（%1 字节）：这里的文件操作只支持 %2 字节以内的路径")
            .arg(pathBytes)
            .arg(PATH_MAX - 1);
    QString nearestFolder = QStringLiteral("/");
    QString firstMissing;
    long longestName = NAME_MAX;
    for (const QString &level : levelsOf(folder)) {
        const QString name = level.mid(level.lastIndexOf(QLatin1Char('/')) + 1);
        if (QFile::encodeName(name).size() > longestName)
            return SystemError::nameTooLong(name, QFile::encodeName(name).size(), longestName);
        if (!firstMissing.isEmpty())
            continue; // everything below a missing level is missing too
        QString cause;
        switch (lookAt(level, &cause)) {
        case Standing::Folder: {
            nearestFolder = level;
            const long allowed = pathconf(QFile::encodeName(level).constData(), _PC_NAME_MAX);
            longestName = allowed > 0 ? allowed : NAME_MAX;
            break;
        }
        case Standing::Nothing:
            firstMissing = level;
            break;
        case Standing::InTheWay:
            return cause;
        case Standing::Unknown:
            return QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(level), cause);
        }
    }
    if (!firstMissing.isEmpty() && !parentsAreMade && firstMissing != folder)
        return QCoreApplication::translate("Platform", "文件夹 %1 不存在")
            .arg(QDir::toNativeSeparators(QFileInfo(folder).path()));
    // The files go into the folder itself; the folders still to be made go
    // into the nearest one that exists.
    const int failure = tryWritingIn(nearestFolder);
    if (failure == 0)
        return QString();
    if (firstMissing.isEmpty())
        return QCoreApplication::translate("Platform", "无法写入文件夹 %1：%2")
            .arg(QDir::toNativeSeparators(folder), SystemError::describe(failure));
    return QCoreApplication::translate("Platform", "无法在 %1 中创建文件夹：%2")
        .arg(QDir::toNativeSeparators(nearestFolder), SystemError::describe(failure));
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

QString temporaryFolderVariable()
{
    return QStringLiteral("TMPDIR");
}

QString decodeConsoleOutput(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

void registerFontSubstitutions()
{
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                               {QStringLiteral("WenQuanYi Micro Hei"),
                                QStringLiteral("Noto Sans CJK SC")});
}

} // namespace Platform
