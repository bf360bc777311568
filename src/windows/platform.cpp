#include "platform.h"

#include "installfilessystem.h"
#include "systemerror.h"
#include "windowsplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTextCodec>
#include <QThread>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace WindowsPlatform {

namespace {

// The token's user (a TOKEN_USER) of `process`; empty when it cannot be read.
QByteArray userOfProcess(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray user(int(size), '\0');
    const bool read = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    return read ? user : QByteArray();
}

PSID sidOf(const QByteArray &user)
{
    return reinterpret_cast<const TOKEN_USER *>(user.constData())->User.Sid;
}

bool ownedBy(DWORD processId, const QByteArray &owner)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    const QByteArray user = userOfProcess(process);
    ::CloseHandle(process);
    return !user.isEmpty() && !owner.isEmpty() && ::EqualSid(sidOf(user), sidOf(owner));
}

} // namespace

QString systemProgram(const QString &fileName)
{
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QString();
    return QString::fromWCharArray(folder, int(length)) + QLatin1Char('\\') + fileName;
}

QByteArray currentUser()
{
    return userOfProcess(::GetCurrentProcess());
}

QString accountOf(const QByteArray &user)
{
    if (user.isEmpty())
        return QString();
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!::LookupAccountSidW(nullptr, sidOf(user), name, &nameSize, domain, &domainSize, &use))
        return QString();
    const QString userName = QString::fromWCharArray(name, int(nameSize));
    return domainSize > 0 ? QString::fromWCharArray(domain, int(domainSize)) + QLatin1Char('\\') + userName
                          : userName;
}

QStringList taskListArguments(const QString &executableName, const QString &account)
{
    QStringList arguments{QStringLiteral("/fi"), QLatin1String("IMAGENAME eq ") + executableName};
    if (!account.isEmpty())
        arguments << QStringLiteral("/fi") << QLatin1String("USERNAME eq ") + account;
    return arguments;
}

QStringList taskKillArguments(const QString &executableName, const QString &account, bool force)
{
    QStringList arguments{QStringLiteral("/fi"), QLatin1String("USERNAME eq ") + account,
                          QStringLiteral("/im"), executableName};
    if (force)
        arguments << QStringLiteral("/f");
    return arguments;
}

QStringList taskKillByIdArguments(const QVector<quint32> &processIds, bool force)
{
    QStringList arguments;
    for (const quint32 id : processIds)
        arguments << QStringLiteral("/pid") << QString::number(id);
    if (force)
        arguments << QStringLiteral("/f");
    return arguments;
}

bool ownedByCurrentUser(quint32 processId)
{
    return ownedBy(DWORD(processId), currentUser());
}

QVector<quint32> runningProcessesOf(const QString &executableName, const QByteArray &user)
{
    QVector<quint32> found;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).compare(executableName, Qt::CaseInsensitive) == 0
            && (user.isEmpty() || ownedBy(entry.th32ProcessID, user)))
            found << quint32(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return found;
}

QVector<quint32> runningProcessesOf(const QString &executableName)
{
    return runningProcessesOf(executableName, currentUser());
}

QString programOfCommandLine(const QString &commandLine)
{
    // CreateProcess skips the blanks before the program; CommandLineToArgvW
    // would make an empty first argument of them.
    int start = 0;
    while (start < commandLine.size()
           && (commandLine.at(start) == QLatin1Char(' ') || commandLine.at(start) == QLatin1Char('\t')))
        ++start;
    const QString line = commandLine.mid(start);
    if (line.isEmpty())
        return QString();
    int count = 0;
    LPWSTR *arguments = ::CommandLineToArgvW(reinterpret_cast<const wchar_t *>(line.utf16()), &count);
    const QString first = arguments && count > 0 ? QString::fromWCharArray(arguments[0]) : line;
    ::LocalFree(arguments);
    if (line.startsWith(QLatin1Char('"')))
        return first;
    // Unquoted, "C:\My Apps\Quorant.exe" is tried as C:\My.exe, then as
    // C:\My Apps\Quorant.exe: the first file that exists is the program.
    for (int end = 1; end <= line.size(); ++end) {
        if (end < line.size() && line.at(end) != QLatin1Char(' ') && line.at(end) != QLatin1Char('\t'))
            continue;
        const QString candidate = line.left(end);
        const bool hasExtension = QFileInfo(QDir::fromNativeSeparators(candidate)).fileName().contains(QLatin1Char('.'));
        const QString program = hasExtension ? candidate : candidate + QLatin1String(".exe");
        const QFileInfo file(QDir::fromNativeSeparators(program));
        if (file.isAbsolute() && file.isFile())
            return program;
    }
    return first;
}

} // namespace WindowsPlatform

namespace Platform {

using namespace WindowsPlatform;

namespace {

const char runKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t runKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// How long a running product has to end when asked, and to vanish once
// ended by force; how long a system tool may run.
constexpr int GentleStopMilliseconds = 3000;
constexpr int ForcedStopMilliseconds = 5000;
constexpr int ToolMilliseconds = 30000;
constexpr int StepMilliseconds = 50;

// What the task list says when no process fits its filters.
const char noMatchingTask[] = "没有运行的任务匹配指定标准";

// The settings files the installer reads are small; a larger one is not one of them.
constexpr qint64 LargestSettingsFile = 16 * 1024 * 1024;

// Windows allows 255 UTF-16 units per name. The installation puts its files
// at most one folder deep below the install folder, each of these names up
// to 255 units too, and the file work reaches them by their "\\?\" form,
// which holds at most 32767 units with its end.
constexpr int LongestName = 255;
constexpr int LongestVerbatimPath = 32767 - 1;
constexpr int RoomBelowFolder = 2 * (1 + LongestName);

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// The "\\?\" form of an absolute path in Qt's form.
QString verbatimForm(const QString &path)
{
    return InstallFiles::Shared::verbatim(native(path));
}

// Runs the system's tool `fileName` by its full path and waits for its end
// (bounded; a quit cuts the wait short). Its exit code, or -1 when it could
// not start, crashed or did not end in time.
int runSystemTool(const QString &fileName, const QStringList &arguments, const std::atomic<bool> *cancel,
                  QByteArray *output = nullptr)
{
    const QString program = systemProgram(fileName);
    if (program.isEmpty())
        return -1;
    QProcess tool;
    tool.start(program, arguments, QIODevice::ReadWrite);
    QElapsedTimer clock;
    clock.start();
    while (!tool.waitForFinished(StepMilliseconds)) {
        if (tool.state() == QProcess::NotRunning)
            return -1; // it never started
        if (clock.hasExpired(ToolMilliseconds) || cancelled(cancel)) {
            tool.kill();
            tool.waitForFinished(StepMilliseconds * 20);
            return -1;
        }
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// Asks the processes named `executableName` of `user` (whose account is
// `account`) to end, or ends them by force: through the task kill with the
// account's filter, and where it does not do that (Wine's takes no filter;
// an account that cannot be named) by the ids of the user's processes of
// that name.
void endProcesses(const QString &executableName, const QByteArray &user, const QString &account, bool force,
                  const std::atomic<bool> *cancel)
{
    if (!account.isEmpty()
        && runSystemTool(QStringLiteral("taskkill.exe"), taskKillArguments(executableName, account, force), cancel)
               == 0)
        return;
    if (cancelled(cancel))
        return;
    const QVector<quint32> left = runningProcessesOf(executableName, user);
    if (!left.isEmpty())
        runSystemTool(QStringLiteral("taskkill.exe"), taskKillByIdArguments(left, force), cancel);
}

// Waits, bounded, until none of the processes named `executableName` of
// `user` is left; false when one is left after the wait or the wait was
// cancelled.
bool waitUntilGone(const QString &executableName, const QByteArray &user, int milliseconds,
                   const std::atomic<bool> *cancel)
{
    QElapsedTimer clock;
    clock.start();
    while (!runningProcessesOf(executableName, user).isEmpty()) {
        if (clock.hasExpired(milliseconds) || cancelled(cancel))
            return false;
        QThread::msleep(StepMilliseconds);
    }
    return true;
}

// Makes a shortcut file at `linkFile` that starts `target` in its own
// folder, as the shell's shortcut object writes it; the shell's result.
HRESULT saveShellLink(const QString &target, const QString &linkFile)
{
    const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = nullptr;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                        reinterpret_cast<void **>(&link));
    if (SUCCEEDED(result)) {
        const QFileInfo program(target);
        result = link->SetPath(wide(native(program.absoluteFilePath())).c_str());
        if (SUCCEEDED(result))
            result = link->SetWorkingDirectory(wide(native(program.absolutePath())).c_str());
        IPersistFile *file = nullptr;
        if (SUCCEEDED(result))
            result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file));
        if (SUCCEEDED(result)) {
            result = file->Save(wide(native(linkFile)).c_str(), TRUE);
            file->Release();
        }
        link->Release();
    }
    // COM already set up otherwise on this thread serves as it is.
    if (SUCCEEDED(initialised))
        ::CoUninitialize();
    return result;
}

bool isUtf8(const QByteArray &content)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(content.constData(), content.size(), &state);
    return state.invalidChars == 0;
}

// The text after "=" of the line that holds `key` ("Section/Name") in the
// INI file `content`, blanks around it dropped; the last such line counts,
// as it does for QSettings, and names are compared in any case, as QSettings
// does on Windows. Empty when there is none.
QByteArray rawIniValue(const QByteArray &content, const QString &key)
{
    const int slash = key.lastIndexOf(QLatin1Char('/'));
    const QByteArray section = key.left(qMax(slash, 0)).toUtf8();
    const QByteArray name = key.mid(slash + 1).toUtf8();
    QByteArray current;
    QByteArray value;
    const QByteArray byteOrderMark("\xef\xbb\xbf");
    const QByteArray text = content.startsWith(byteOrderMark) ? content.mid(byteOrderMark.size()) : content;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            const int end = line.indexOf(']');
            current = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
            if (current.compare("General", Qt::CaseInsensitive) == 0)
                current.clear();
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals > 0 && current.compare(section, Qt::CaseInsensitive) == 0
            && line.left(equals).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            value = line.mid(equals + 1).trimmed();
    }
    return value;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether every backslash in `raw` starts an escape QSettings writes into a
// value that holds a folder: "\\" for a backslash, "\"" for a quote, "\x" and
// hex digits for a character it does not write as it is.
bool holdsOnlyWrittenEscapes(const QByteArray &raw)
{
    for (int i = 0; i < raw.size(); ++i) {
        if (raw.at(i) != '\\')
            continue;
        const char next = i + 1 < raw.size() ? raw.at(i + 1) : '\0';
        if (next == 'x' && i + 2 < raw.size() && isHexDigit(raw.at(i + 2)))
            ++i;
        else if (next == '\\' || next == '"')
            ++i;
        else
            return false;
    }
    return true;
}

bool isFullPath(const QString &path)
{
    const QString name = QDir::fromNativeSeparators(path);
    return name.startsWith(QLatin1String("//"))
           || (name.size() >= 3 && name.at(0).isLetter() && name.at(0).unicode() < 0x80
               && name.at(1) == QLatin1Char(':') && name.at(2) == QLatin1Char('/'));
}

// Text of the file's bytes: UTF-8 in a UTF-8 file; in another the local code
// page's, as file names in it are, and nothing where the text does not come
// back to the same bytes.
QString textOfBytes(const QByteArray &bytes, bool utf8)
{
    if (utf8)
        return QString::fromUtf8(bytes);
    const QString text = QString::fromLocal8Bit(bytes);
    return text.toLocal8Bit() == bytes ? text : QString();
}

// --- install folder ----------------------------------------------------------

// The top of an absolute, clean path in Qt's form ("C:/", or "//server/share"
// for a network folder, whose share is its top) and the names below it.
// `checkedNames` are the names the system's name rules apply to: those
// below the top, and a network folder's server and share. False for a path
// that starts with neither.
bool splitPath(const QString &path, QString *top, QStringList *names, QStringList *checkedNames)
{
    QString below;
    if (path.size() >= 2 && path.at(0).unicode() < 0x80 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')
        && (path.size() == 2 || path.at(2) == QLatin1Char('/'))) {
        *top = path.left(2) + QLatin1Char('/');
        below = path.mid(3);
        checkedNames->clear();
    } else if (path.startsWith(QLatin1String("//"))) {
        const QStringList parts = path.mid(2).split(QLatin1Char('/'));
        if (parts.size() < 2 || parts.at(0).isEmpty() || parts.at(1).isEmpty())
            return false;
        *top = QLatin1String("//") + parts.at(0) + QLatin1Char('/') + parts.at(1);
        below = parts.mid(2).join(QLatin1Char('/'));
        *checkedNames = parts.mid(0, 2);
    } else {
        return false;
    }
    *names = below.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    *checkedNames += *names;
    return true;
}

// A long name shown by its ends.
QString shownName(const QString &name)
{
    const int shownEnds = 12;
    return name.size() <= 2 * shownEnds + 1 ? name : name.left(shownEnds) + QChar(0x2026) + name.right(shownEnds);
}

bool isReservedDeviceName(const QString &name)
{
    // The device is named by what comes before the first dot, blanks after it not counted.
    QString device = name.left(name.indexOf(QLatin1Char('.')));
    while (device.endsWith(QLatin1Char(' ')))
        device.chop(1);
    device = device.toUpper();
    for (const char *reserved : {"CON", "PRN", "AUX", "NUL"}) {
        if (device == QLatin1String(reserved))
            return true;
    }
    if (device.size() != 4 || !(device.startsWith(QLatin1String("COM")) || device.startsWith(QLatin1String("LPT"))))
        return false;
    // 1 to 9, and the superscript digits ¹ ² ³ that Windows reads as digits there.
    const QChar number = device.at(3);
    return (number >= QLatin1Char('1') && number <= QLatin1Char('9')) || number == QChar(0x00B9)
           || number == QChar(0x00B2) || number == QChar(0x00B3);
}

// What the system does not allow in the name of a file or folder, in plain
// words naming the name, or an empty string.
QString nameProblem(const QString &name)
{
    const QString forbidden = QStringLiteral("<>:\"|?*");
    QStringList found;
    for (const QChar c : name) {
        if (forbidden.contains(c) && !found.contains(QString(c)))
            found << QString(c);
    }
    if (!found.isEmpty())
        return QCoreApplication::translate("Platform", "名称“%1”含有 Windows 不允许的字符 %2")
            .arg(shownName(name), found.join(QLatin1Char(' ')));
    if (isReservedDeviceName(name))
        return QCoreApplication::translate("Platform", "名称“%1”是 Windows 保留的设备名，不能用作文件夹的名称")
            .arg(shownName(name));
    if (name.endsWith(QLatin1Char(' ')))
        return QCoreApplication::translate("Platform", "名称“%1”以空格结尾，Windows 不允许这样的名称")
            .arg(shownName(name));
    if (name.endsWith(QLatin1Char('.')))
        return QCoreApplication::translate("Platform", "名称“%1”以句点结尾，Windows 不允许这样的名称")
            .arg(shownName(name));
    if (name.size() > LongestName)
        return QCoreApplication::translate("Platform", "名称“%1”太长（%2 个字符）：Windows 只允许 %3 个字符的名称")
            .arg(shownName(name))
            .arg(name.size())
            .arg(LongestName);
    return QString();
}

enum class Standing { Folder, Nothing, InTheWay, Unknown };

struct Look
{
    Standing standing;
    DWORD code;    // the system's code where it said why
    QString cause; // for InTheWay and Unknown
};

// What stands at `level` (an absolute path in Qt's form): a folder (a link or
// junction to one counts), nothing, something in the way of a folder (a
// file, a link to one, a dangling link), or what cannot be told.
Look lookAt(const QString &level, bool isTop)
{
    const std::wstring name = wide(verbatimForm(level) + (isTop && !level.endsWith(QLatin1Char('/'))
                                                               ? QStringLiteral("\\")
                                                               : QString()));
    const auto inTheWay = [&level](const char *words) {
        return Look{Standing::InTheWay, 0, QCoreApplication::translate("Platform", words).arg(native(level))};
    };
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return Look{Standing::Nothing, code, QString()};
        return Look{Standing::Unknown, code, SystemError::describeWindowsError(code)};
    }
    DWORD attributes = data.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link or junction: what it leads to.
        const HANDLE entry = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (entry == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                return inTheWay("%1 是一个链接，它指向的位置不存在");
            return Look{Standing::Unknown, code, SystemError::describeWindowsError(code)};
        }
        BY_HANDLE_FILE_INFORMATION info;
        const bool read = ::GetFileInformationByHandle(entry, &info);
        const DWORD code = ::GetLastError();
        ::CloseHandle(entry);
        if (!read)
            return Look{Standing::Unknown, code, SystemError::describeWindowsError(code)};
        attributes = info.dwFileAttributes;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Look{Standing::Folder, 0, QString()};
    return inTheWay("%1 不是文件夹");
}

// A name in `folder` that nothing uses, for a probe.
QString probeName(const QString &folder)
{
    return folder + QLatin1String(folder.endsWith(QLatin1Char('/')) ? ".quorant-probe-" : "/.quorant-probe-") + QString::fromLatin1(InstallFiles::Shared::randomHex(8));
}

// Makes and removes a hidden file in the existing folder `folder`, as the
// copy will make files there: 0, or the system's code of the failure.
DWORD probeFile(const QString &folder)
{
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 4 && code == ERROR_FILE_EXISTS; ++attempt) {
        const HANDLE probe = ::CreateFileW(wide(verbatimForm(probeName(folder))).c_str(), GENERIC_WRITE | DELETE, 0,
                                           nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            ::CloseHandle(probe); // which removes it
            return 0;
        }
        code = ::GetLastError();
    }
    return code;
}

// Makes and removes a folder in the existing folder `folder`, as the
// installation will make its folders there (Windows lets a user make
// folders where it lets him make no files, at the top of a drive): 0, or the
// system's code of the failure.
DWORD probeFolder(const QString &folder)
{
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 4 && code == ERROR_ALREADY_EXISTS; ++attempt) {
        const std::wstring probe = wide(verbatimForm(probeName(folder)));
        if (::CreateDirectoryW(probe.c_str(), nullptr)) {
            ::RemoveDirectoryW(probe.c_str());
            return 0;
        }
        code = ::GetLastError();
    }
    return code;
}

QString levelPath(const QString &top, const QStringList &names, int count)
{
    QString level = top;
    for (int i = 0; i < count; ++i) {
        if (!level.endsWith(QLatin1Char('/')))
            level += QLatin1Char('/');
        level += names.at(i);
    }
    return level;
}

QString notAFullPath(const QString &path)
{
    return QCoreApplication::translate("Platform", "%1 不是以盘符（如 C:\\）或网络共享（如 \\\\服务器\\共享）开头的完整路径")
        .arg(native(path));
}

QString unreachableTop(const QString &top, const Look &look)
{
    return QCoreApplication::translate("Platform", "无法访问 %1：%2")
        .arg(native(top), look.cause.isEmpty() ? SystemError::describeWindowsError(look.code) : look.cause);
}

} // namespace

} // namespace Platform

bool WindowsPlatform::stopProcessesOf(const QString &executableName, const QByteArray &user,
                                      const std::atomic<bool> *cancel)
{
    using namespace Platform;
    // Whose a process is cannot be told without the user's own token: none
    // is ended, and any of that name counts as still running.
    if (user.isEmpty())
        return runningProcessesOf(executableName, user).isEmpty();
    const QString account = accountOf(user);
    QByteArray listed;
    runSystemTool(QStringLiteral("tasklist.exe"), taskListArguments(executableName, account), cancel, &listed);
    if (cancelled(cancel))
        return false;
    // Where the task list says that nothing runs, nothing is ended; the
    // process list has the last word all the same. Where it lists nothing of
    // the user's, there is nothing to end either (Wine's task list prints
    // nothing at all).
    const bool noneListed = decodeConsoleOutput(listed).contains(QString::fromUtf8(noMatchingTask));
    const bool noneRunning = runningProcessesOf(executableName, user).isEmpty();
    if (noneListed || noneRunning)
        return noneRunning;
    // Asked first, as its own close button would (its settings are saved);
    // ended by force only when it is still there after the wait.
    endProcesses(executableName, user, account, false, cancel);
    // A quit meanwhile cuts the wait short, and nothing is ended by force.
    if (waitUntilGone(executableName, user, GentleStopMilliseconds, cancel))
        return true;
    if (cancelled(cancel))
        return false;
    endProcesses(executableName, user, account, true, cancel);
    return waitUntilGone(executableName, user, ForcedStopMilliseconds, cancel);
}

namespace Platform {

bool stopRunningProgram(const QString &executableName, const std::atomic<bool> *cancel)
{
    return stopProcessesOf(executableName, currentUser(), cancel);
}

QString autostartValue(const QString &name)
{
    // Read as Windows reads it at log-on: a text, environment variables
    // expanded, then split as a command line.
    const std::wstring valueName = wide(name);
    std::vector<wchar_t> data(MAX_PATH);
    DWORD type = 0;
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
        DWORD size = DWORD(data.size() * sizeof(wchar_t));
        status = ::RegGetValueW(HKEY_CURRENT_USER, runKeyPath, valueName.c_str(),
                                RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA)
            data.resize(size / sizeof(wchar_t) + 1);
    }
    if (status != ERROR_SUCCESS)
        return QStringLiteral("error");
    const std::wstring value(data.data());
    const DWORD expandedSize = ::ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    std::vector<wchar_t> expanded(expandedSize + 1);
    const bool expandedAll = expandedSize > 0
                             && ::ExpandEnvironmentStringsW(value.c_str(), expanded.data(), expandedSize + 1)
                                    <= expandedSize + 1;
    return programOfCommandLine(expandedAll ? QString::fromWCharArray(expanded.data())
                                            : QString::fromStdWString(value));
}

QString settingsValue(const QString &file, const QString &key)
{
    const QFileInfo info(file);
    QFile in(file);
    if (!info.isFile() || info.size() > LargestSettingsFile || !in.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray content = in.readAll();
    in.close();
    const bool utf8 = isUtf8(content);
    QSettings settings(file, QSettings::IniFormat);
    if (utf8)
        settings.setIniCodec("UTF-8");
    QString value = settings.value(key).toString();
    // Without a codec each byte that is no escape comes as one character.
    const bool escapedOnly = std::any_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() > 0xff; });
    if (!utf8 && !escapedOnly)
        value = textOfBytes(value.toLatin1(), false);
    // A value written by hand with single backslashes (C:\Users\x\Quorant)
    // is read by QSettings as escapes, and comes out mangled: where only its
    // escapes explain the difference, the text as written is the value.
    QByteArray raw = rawIniValue(content, key);
    if (!raw.contains('\\'))
        return value;
    if (holdsOnlyWrittenEscapes(raw) && !InstallFiles::Shared::hasControlCharacter(value) && (isFullPath(value) || !isFullPath(QString::fromLatin1(raw))))
        return value;
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"'))
        raw = raw.mid(1, raw.size() - 2);
    return textOfBytes(raw, utf8);
}

QString homeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

bool setAutostartValue(const QString &name, const QString &program, QString *error)
{
    // Unquoted, C:\My Apps\Quorant\Quorant.exe would start C:\My.exe first.
    const QString command = program.contains(QLatin1Char(' ')) || program.contains(QLatin1Char('\t'))
                                ? QLatin1Char('"') + program + QLatin1Char('"')
                                : program;
    QSettings run(QLatin1String(runKey), QSettings::NativeFormat);
    run.setValue(name, command);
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
    const auto fail = [&](const QString &cause) {
        *error = QCoreApplication::translate("Platform", "无法创建快捷方式 %1：%2").arg(native(linkPath), cause);
        return false;
    };
    // The menu's folder for the product ("Pellacor") is made one level, with
    // the shortcut and only for it: the programs menu itself always exists.
    const QString folder = QFileInfo(linkPath).absolutePath();
    const bool menuShortcut =
        QDir::cleanPath(QFileInfo(folder).absolutePath())
        == QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation));
    const std::wstring folderName = wide(verbatimForm(folder));
    bool madeFolder = false;
    if (menuShortcut && !QFileInfo(folder).isDir()) {
        if (!::CreateDirectoryW(folderName.c_str(), nullptr)) {
            const DWORD code = ::GetLastError();
            return fail(QCoreApplication::translate("Platform", "无法创建文件夹 %1：%2")
                            .arg(native(folder), SystemError::describeWindowsError(code)));
        }
        madeFolder = true;
    }
    const auto failHere = [&](const QString &cause) {
        if (madeFolder)
            ::RemoveDirectoryW(folderName.c_str());
        return fail(cause);
    };
    // Written beside its place and renamed over it, so that a link standing
    // there is replaced, never written through, and an older shortcut is
    // replaced whole.
    const QString incoming = InstallFiles::Shared::besideName(linkPath, "new", QString());
    const std::wstring incomingName = wide(verbatimForm(QFileInfo(incoming).absoluteFilePath()));
    const HRESULT saved = saveShellLink(target, incoming);
    if (FAILED(saved)) {
        ::DeleteFileW(incomingName.c_str());
        return failHere(SystemError::describeWindowsError(static_cast<unsigned long>(saved)));
    }
    if (!::MoveFileExW(incomingName.c_str(), wide(verbatimForm(QFileInfo(linkPath).absoluteFilePath())).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(incomingName.c_str());
        return failHere(SystemError::describeWindowsError(code));
    }
    return true;
}

bool makeFolderPath(const QString &path, QString *error)
{
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    const auto fail = [error](const QString &failed, const QString &cause) {
        *error = QCoreApplication::translate("Platform", "无法创建文件夹 %1：%2").arg(native(failed), cause);
        return false;
    };
    QString top;
    QStringList names;
    QStringList checkedNames;
    if (!splitPath(folder, &top, &names, &checkedNames))
        return fail(folder, notAFullPath(folder));
    const Look topLook = lookAt(top, true);
    if (topLook.standing != Standing::Folder)
        return fail(folder, unreachableTop(top, topLook));
    // One level at a time, from the top, so that a failure names the level
    // that failed with the cause the system gave right then.
    for (int i = 1; i <= names.size(); ++i) {
        const QString level = levelPath(top, names, i);
        if (::CreateDirectoryW(wide(verbatimForm(level)).c_str(), nullptr))
            continue;
        const DWORD code = ::GetLastError();
        const Look look = lookAt(level, false);
        switch (look.standing) {
        case Standing::Folder:
            continue;
        case Standing::InTheWay:
            return fail(folder, look.cause);
        case Standing::Nothing:
            return fail(level, SystemError::describeWindowsError(code));
        case Standing::Unknown:
            return fail(level, code == ERROR_ALREADY_EXISTS ? look.cause : SystemError::describeWindowsError(code));
        }
    }
    return true;
}

QString installFolderProblem(const QString &path, bool parentsAreMade)
{
    const QString folder = QDir::cleanPath(path);
    QString top;
    QStringList names;
    QStringList checkedNames;
    if (!splitPath(folder, &top, &names, &checkedNames))
        return notAFullPath(folder);
    for (const QString &name : checkedNames) {
        const QString problem = nameProblem(name);
        if (!problem.isEmpty())
            return problem;
    }
    const int length = verbatimForm(folder).size();
    if (length + RoomBelowFolder > LongestVerbatimPath)
        return QCoreApplication::translate("Platform", "路径太长（%1 个字符）：安装文件夹的路径最多 %2 个字符")
            .arg(folder.size())
            .arg(LongestVerbatimPath - RoomBelowFolder - (length - folder.size()));

    // A network folder is looked at from its share, which is its top.
    const Look topLook = lookAt(top, true);
    if (topLook.standing != Standing::Folder)
        return unreachableTop(top, topLook);
    QString nearestFolder = top;
    QString firstMissing;
    for (int i = 1; i <= names.size() && firstMissing.isEmpty(); ++i) {
        const QString level = levelPath(top, names, i);
        const Look look = lookAt(level, false);
        switch (look.standing) {
        case Standing::Folder:
            nearestFolder = level;
            break;
        case Standing::Nothing:
            firstMissing = level;
            break;
        case Standing::InTheWay:
            return look.cause;
        case Standing::Unknown:
            return QStringLiteral("%1：%2").arg(native(level), look.cause);
        }
    }
    if (firstMissing.isEmpty()) {
        if (const DWORD code = probeFile(folder))
            return QCoreApplication::translate("Platform", "无法写入文件夹 %1：%2")
                .arg(native(folder), SystemError::describeWindowsError(code));
        return QString();
    }
    if (!parentsAreMade && firstMissing != levelPath(top, names, names.size()))
        return QCoreApplication::translate("Platform", "文件夹 %1 不存在")
            .arg(native(levelPath(top, names, names.size() - 1)));
    // The folders still to be made go into the nearest one that exists.
    if (const DWORD code = probeFolder(nearestFolder))
        return QCoreApplication::translate("Platform", "无法在 %1 中创建文件夹：%2")
            .arg(native(nearestFolder), SystemError::describeWindowsError(code));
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
    // Windows takes TMP before TEMP; users know the pair by these names.
    return QStringLiteral("TEMP/TMP");
}

QString decodeConsoleOutput(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    // Console programs write in the OEM code page (936 on a Chinese Windows,
    // 437 on an American one), not in the code page of windowed programs.
    const int length = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.constData(), bytes.size(), nullptr, 0);
    std::vector<wchar_t> text(size_t(qMax(length, 0)) + 1);
    if (length <= 0
        || ::MultiByteToWideChar(CP_OEMCP, 0, bytes.constData(), bytes.size(), text.data(), length) != length)
        return QString::fromLocal8Bit(bytes);
    return QString::fromWCharArray(text.data(), length);
}

void registerFontSubstitutions()
{
    // 微软雅黑 ships with Windows.
}

} // namespace Platform
