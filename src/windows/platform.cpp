#include "platform.h"

#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QElapsedTimer>
#include <QThread>

#include <windows.h>
#include <tlhelp32.h>

#include <cerrno>

namespace Platform {

namespace {

const char runKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// How long a running product has to end when asked, and to vanish once
// ended by force.
constexpr int GentleStopMilliseconds = 3000;
constexpr int ForcedStopMilliseconds = 5000;

// Whether a process whose executable is named `executableName` runs.
bool isRunning(const QString &executableName)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        found = QString::fromWCharArray(entry.szExeFile).compare(executableName, Qt::CaseInsensitive) == 0;
    }
    CloseHandle(snapshot);
    return found;
}

// Waits, bounded, until no process named `executableName` is left; false
// when one is left after the wait or the wait was cancelled.
bool waitUntilGone(const QString &executableName, int milliseconds, const std::atomic<bool> *cancel)
{
    QElapsedTimer clock;
    clock.start();
    while (isRunning(executableName)) {
        if (clock.hasExpired(milliseconds) || (cancel && *cancel))
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace

bool stopRunningProgram(const QString &executableName, const std::atomic<bool> *cancel)
{
    // Owned here, so a task list still running after the wait is ended and
    // released with it instead of lingering for the rest of the run.
    QProcess taskList;
    taskList.start(QStringLiteral("tasklist"),
                   QStringList() << QStringLiteral("-fi") << executableName,
                   QIODevice::ReadWrite);
    // Waited for in short steps, so that a quit need not wait for the end.
    const int stepMsec = 100;
    for (int waited = 0; waited < 30000 && !taskList.waitForFinished(stepMsec); waited += stepMsec) {
        if (cancel && *cancel)
            return false;
    }
    const QString output = QString::fromLocal8Bit(taskList.readAllStandardOutput());
    if (output.indexOf(QStringLiteral("没有运行的任务匹配指定标准"), 0, Qt::CaseSensitive) >= 0)
        return !isRunning(executableName);
    // Asked first, as its own close button would (its settings are saved);
    // ended by force only when it is still there after the wait.
    const QStringList byName = QStringList() << QStringLiteral("/im") << executableName;
    QProcess::execute(QStringLiteral("taskkill"), byName);
    // A quit meanwhile cuts the wait short, and nothing is ended by force.
    if (waitUntilGone(executableName, GentleStopMilliseconds, cancel))
        return true;
    if (cancel && *cancel)
        return false;
    QProcess::execute(QStringLiteral("taskkill"), byName + QStringList(QStringLiteral("/f")));
    return waitUntilGone(executableName, ForcedStopMilliseconds, cancel);
}

QString autostartValue(const QString &name)
{
    QSettings run(QLatin1String(runKey), QSettings::NativeFormat);
    return run.value(name, QStringLiteral("error")).toString();
}

QString settingsValue(const QString &file, const QString &key)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    return settings.value(key).toString();
}

QString homeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

bool setAutostartValue(const QString &name, const QString &program, QString *error)
{
    QSettings run(QLatin1String(runKey), QSettings::NativeFormat);
    run.setValue(name, program);
    run.sync();
    if (run.status() != QSettings::NoError) {
        *error = QCoreApplication::translate("Platform", "无法写入注册表 %1\\%2")
                     .arg(QLatin1String(runKey), name);
        return false;
    }
    return true;
}

QString shortcutFileName(const QString &baseName)
{
    return baseName + QLatin1String(".lnk");
}

bool createShortcut(const QString &target, const QString &linkPath, QString *error)
{
    // QFile::link never overwrites; a shortcut left by an earlier
    // installation would otherwise keep pointing at the old folder.
    if (QFileInfo(linkPath).isFile())
        QFile::remove(linkPath);
    QFile targetFile(target);
    if (!targetFile.link(linkPath)) {
        *error = QCoreApplication::translate("Platform", "无法创建快捷方式 %1：%2")
                     .arg(QDir::toNativeSeparators(linkPath), targetFile.errorString());
        return false;
    }
    return true;
}

QString programsMenuFolder(QString *error)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    return makeFolderPath(folder, error) ? folder : QString();
}

bool makeFolderPath(const QString &path, QString *error)
{
    if (QDir().mkpath(path))
        return true;
    // With no code given, Qt reads the system's last error.
    *error = QCoreApplication::translate("Platform", "无法创建文件夹 %1：%2")
                 .arg(QDir::toNativeSeparators(path), qt_error_string());
    return false;
}

QString installFolderProblem(const QString &path, bool parentsAreMade)
{
    // Windows allows 255 characters per name.
    const int longestName = 255;
    const QString folder = QDir::cleanPath(path);
    const QStringList names = folder.split(QLatin1Char('/'));
    QString level;
    QString nearestFolder;
    QString firstMissing;
    for (int i = 0; i < names.size(); ++i) {
        level = i == 0 ? names.at(0) + QLatin1Char('/') : QDir(level).filePath(names.at(i));
        if (names.at(i).size() > longestName)
            return SystemError::nameTooLong(names.at(i), names.at(i).size(), longestName);
        if (!firstMissing.isEmpty())
            continue;
        const QFileInfo info(level);
        if (info.isDir())
            nearestFolder = level;
        else if (info.exists() || info.isSymLink())
            return QCoreApplication::translate("Platform", "%1 不是文件夹").arg(QDir::toNativeSeparators(level));
        else
            firstMissing = level;
    }
    if (firstMissing.isEmpty())
        return QString();
    if (!parentsAreMade && QDir::cleanPath(firstMissing) != folder)
        return QCoreApplication::translate("Platform", "文件夹 %1 不存在")
            .arg(QDir::toNativeSeparators(QFileInfo(folder).path()));
    if (!nearestFolder.isEmpty() && !QFileInfo(nearestFolder).isWritable())
        return QCoreApplication::translate("Platform", "无法在 %1 中创建文件夹：%2")
            .arg(QDir::toNativeSeparators(nearestFolder), SystemError::describe(EACCES));
    return QString();
}

void applyBaseDirectoryRules()
{
    // Windows has no XDG variables; its folders come from the system.
}

bool makeExecutable(const QString &path)
{
    // A file copied out of the resource bundle is read-only; clearing that
    // lets the staging folder be removed again.
    return QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
}

bool startProgram(const QString &program, QString *error)
{
    QProcess launcher;
    launcher.setProgram(program);
    if (launcher.startDetached())
        return true;
    *error = whyProcessFailedToStart(launcher);
    return false;
}

QString whyProcessFailedToStart(const QProcess &process)
{
    const QFileInfo file(process.program());
    if (!file.exists())
        return SystemError::describe(ENOENT);
    if (file.isDir())
        return SystemError::describe(QCoreApplication::translate("Platform", "这是一个文件夹，不是程序"), EISDIR);
    return process.errorString();
}

QString temporaryFolderVariable()
{
    return QStringLiteral("TEMP");
}

QString decodeConsoleOutput(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

void registerFontSubstitutions()
{
    // 微软雅黑 ships with Windows.
}

} // namespace Platform
