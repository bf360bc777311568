#include "platform.h"

#include "desktopentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <limits.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace Platform {

namespace {

// How long a forced end may take before the installer goes on regardless.
const int stopWaitMsec = 5000;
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

QVector<pid_t> runningProcessesOf(const QString &wantedName)
{
    QVector<pid_t> found;
    const pid_t self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&isPid));
        if (isPid && pid != self && ownedByCurrentUser(pid) && isRunning(pid)
            && runsExecutable(pid, wantedName))
            found.append(pid);
    }
    return found;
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
    QVector<pid_t> targets = runningProcessesOf(executableName);
    for (const pid_t pid : targets)
        kill(pid, SIGKILL);

    QElapsedTimer waited;
    waited.start();
    while (!targets.isEmpty() && waited.elapsed() < stopWaitMsec) {
        for (int i = targets.size() - 1; i >= 0; --i) {
            if (!isRunning(targets.at(i)))
                targets.remove(i);
        }
        if (!targets.isEmpty())
            QThread::msleep(stopPollMsec);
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
    // A fresh account may have no autostart folder yet. When it cannot be
    // made, writing the entry fails and reports the system's reason.
    QDir().mkpath(autostartFolder());
    return DesktopEntry::writeApplication(
        autostartEntry(name), name, program, QFileDevice::Permissions(),
        QCoreApplication::translate("Platform", "无法写入开机启动项 %1：%2"), error);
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

QString programsMenuFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    QDir().mkpath(folder);
    return folder;
}

bool makeExecutable(const QString &path)
{
    return QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOwner
                                           | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void registerFontSubstitutions()
{
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                               {QStringLiteral("WenQuanYi Micro Hei"),
                                QStringLiteral("Noto Sans CJK SC")});
}

} // namespace Platform
