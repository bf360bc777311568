// The installer's file work on small real folders: placing files so that an
// installation can be undone, failures and cancels that leave nothing
// half-written, tree removal that never follows links, the private staging
// folders and their clean-up, and the words for a system error.
#include "installfiles.h"
#include "systemerror.h"
#include "testfiles.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMutex>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using InstallFiles::InstallRecord;
using InstallFiles::StagingFolder;

namespace {

// Content that differs from block to block, so that a block written twice or
// left out shows.
QByteArray patterned(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 4093) % 251);
    return bytes;
}

// How stateOf shows a file or folder that has the POSIX mode `mode`; on
// Windows the one permission is whether the owner may write ("rw", "ro").
QString modeText(int mode)
{
#ifdef Q_OS_WIN
    return QLatin1String(mode & 0200 ? "rw" : "ro");
#else
    return QString::number(mode, 8);
#endif
}

QString fileState(int mode, const QString &content)
{
    return QStringLiteral("file %1: %2").arg(modeText(mode), content);
}

QString folderState(int mode)
{
#ifdef Q_OS_WIN
    Q_UNUSED(mode) // a folder's read-only mark means nothing to Windows
    return QStringLiteral("folder");
#else
    return QStringLiteral("folder ") + modeText(mode);
#endif
}

QString contentState(const QString &path, const QString &mode)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable file ") + mode;
    const QByteArray content = file.readAll();
    const QString shown = content.size() <= 64
        ? QString::fromUtf8(content)
        : QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    return QStringLiteral("file %1: %2").arg(mode, shown);
}

#ifdef Q_OS_WIN

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The system's own text for a Windows error code.
QString systemText(int errorCode)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(errorCode), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    const QString text = QString::fromWCharArray(buffer, int(length)).trimmed();
    ::LocalFree(buffer);
    return text;
}

// A fixture file; only the owner's write bit of `mode` means something here.
void writeFile(const QString &path, const QByteArray &content, int mode = 0644)
{
    QVERIFY2(TestFiles::writeFile(path, content), qPrintable(path));
    QVERIFY(::SetFileAttributesW(native(path).c_str(), mode & 0200 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY));
}

void makeFolder(const QString &path, int = 0755)
{
    QVERIFY2(QDir().mkpath(path), qPrintable(path));
}

HANDLE openItself(const QString &path, DWORD access)
{
    return ::CreateFileW(native(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A symbolic link, made as a user may make one (developer mode). False where
// the system makes none: Windows without that right, or Wine 8, whose
// CreateSymbolicLinkW reports success and makes nothing.
bool makeLink(const QString &target, const QString &link)
{
    const DWORD folderFlag = QFileInfo(target).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    ::CreateSymbolicLinkW(native(link).c_str(), native(target).c_str(), folderFlag | 0x2 /* unprivileged */);
    const DWORD attributes = ::GetFileAttributesW(native(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction (what `mklink /j` makes) at `link` to the folder `target`.
// False where the file system takes none (Wine 8 refuses the request).
bool makeJunction(const QString &target, const QString &link)
{
    if (!::CreateDirectoryW(native(link).c_str(), nullptr))
        return false;
    const std::wstring printed = native(QFileInfo(target).absoluteFilePath());
    const std::wstring substitute = L"\\??\\" + printed;
    struct
    {
        DWORD tag;
        WORD dataLength;
        WORD reserved;
        WORD substituteOffset, substituteLength, printOffset, printLength;
        wchar_t names[1024];
    } request = {};
    const WORD substituteBytes = WORD(substitute.size() * sizeof(wchar_t));
    const WORD printBytes = WORD(printed.size() * sizeof(wchar_t));
    request.tag = IO_REPARSE_TAG_MOUNT_POINT;
    request.substituteLength = substituteBytes;
    request.printOffset = WORD(substituteBytes + sizeof(wchar_t));
    request.printLength = printBytes;
    std::memcpy(request.names, substitute.c_str(), substituteBytes + sizeof(wchar_t));
    std::memcpy(reinterpret_cast<char *>(request.names) + request.printOffset, printed.c_str(),
                printBytes + sizeof(wchar_t));
    request.dataLength = WORD(4 * sizeof(WORD) + request.printOffset + printBytes + sizeof(wchar_t));
    const HANDLE folder = ::CreateFileW(native(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = folder != INVALID_HANDLE_VALUE
        && ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &request, DWORD(8 + request.dataLength), nullptr, 0,
                             &returned, nullptr);
    if (folder != INVALID_HANDLE_VALUE)
        ::CloseHandle(folder);
    if (!made)
        ::RemoveDirectoryW(native(link).c_str());
    return made;
}

// What stands at `path` itself: "missing", "link to <target>", "folder" or
// "file rw|ro: <content or its hash>".
QString stateOf(const QString &path)
{
    const DWORD attributes = ::GetFileAttributesW(native(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return QStringLiteral("missing");
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return QStringLiteral("link to ") + QDir::fromNativeSeparators(QFileInfo(path).symLinkTarget());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return QStringLiteral("folder");
    return contentState(path, QLatin1String(attributes & FILE_ATTRIBUTE_READONLY ? "ro" : "rw"));
}

// The file's identity at `path` itself (not at a link's target), 0 when missing.
quint64 inodeOf(const QString &path)
{
    const HANDLE entry = openItself(path, FILE_READ_ATTRIBUTES);
    if (entry == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(entry, &info);
    ::CloseHandle(entry);
    return known ? (quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : 0;
}

// Whether someone holds `lockFile` open without sharing its deletion.
bool lockHeld(const QString &lockFile)
{
    const HANDLE probe = openItself(lockFile, DELETE);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Makes the entry at `path` (a link itself) look `seconds` old.
bool setAge(const QString &path, int seconds)
{
    const HANDLE entry = openItself(path, FILE_WRITE_ATTRIBUTES);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER past = {{now.dwLowDateTime, now.dwHighDateTime}};
    past.QuadPart -= quint64(seconds) * 10000000ull;
    const FILETIME then = {past.LowPart, past.HighPart};
    const bool set = ::SetFileTime(entry, &then, &then, &then);
    ::CloseHandle(entry);
    return set;
}

// The tree holding Unix links to folders that tests/wine/run_with_unix_links.sh
// makes outside Wine (which makes no links itself), and where they lead.
bool unixLinksTree(QString *tree, QString *outside)
{
    *tree = qEnvironmentVariable("QUORANT_UNIX_LINKS_TREE");
    *outside = qEnvironmentVariable("QUORANT_UNIX_LINKS_OUTSIDE");
    return !tree->isEmpty() && !outside->isEmpty();
}

// Takes the lock on `lockFile` as an installer does and keeps it until this
// process is ended: the stand-in for an installer that is killed.
int holdLock(const char *lockFile)
{
    const HANDLE lock = ::CreateFileW(native(QString::fromLocal8Bit(lockFile)).c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE)
        return 1;
    // Held first, then given the owner's id, as an installer does.
    const QByteArray owner = QByteArray::number(quint64(::GetCurrentProcessId())) + '\n';
    DWORD written = 0;
    if (!::WriteFile(lock, owner.constData(), DWORD(owner.size()), &written, nullptr) || !::SetEndOfFile(lock))
        return 1;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "1", 1, &written, nullptr);
    ::Sleep(INFINITE);
    return 0;
}

#else

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// A fixture file with exactly `mode`, whatever the umask: the tests compare modes.
void writeFile(const QString &path, const QByteArray &content, int mode = 0644)
{
    QVERIFY2(TestFiles::writeFile(path, content), qPrintable(path));
    QCOMPARE(::chmod(encoded(path).constData(), mode_t(mode)), 0);
}

bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(encoded(target).constData(), encoded(link).constData()) == 0;
}

void makeFolder(const QString &path, int mode = 0755)
{
    QVERIFY2(QDir().mkpath(path), qPrintable(path));
    QCOMPARE(::chmod(encoded(path).constData(), mode_t(mode)), 0);
}

// What stands at `path`, as lstat sees it: "missing", "link to <text>",
// "folder <mode>" or "file <mode>: <content or its hash>".
QString stateOf(const QString &path)
{
    const QByteArray name = encoded(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return QStringLiteral("missing");
    const QString mode = QString::number(info.st_mode & 07777, 8);
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t size = ::readlink(name.constData(), target, sizeof target);
        return QStringLiteral("link to ") + QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(size, 0))));
    }
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("folder ") + mode;
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("special file ") + mode;
    return contentState(path, mode);
}

// The inode at `path` itself (not at a link's target), 0 when missing.
quint64 inodeOf(const QString &path)
{
    struct stat info;
    return ::lstat(encoded(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// Drops, for the calling thread only, the powers that let root pass over
// file permissions, so that a test run as root meets them as a user does.
bool dropPermissionOverrides()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[power / 32].effective &= ~(1u << (power % 32));
        data[power / 32].permitted &= ~(1u << (power % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Whether someone holds the lock on `lockFile` (another open of it cannot take it).
bool lockHeld(const QString &lockFile)
{
    const int descriptor = ::open(encoded(lockFile).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return held;
}

// Makes the entry at `path` (a link itself) look `seconds` old.
bool setAge(const QString &path, int seconds)
{
    const time_t past = ::time(nullptr) - seconds;
    const struct timespec times[2] = {{past, 0}, {past, 0}};
    return ::utimensat(AT_FDCWD, encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Ends and reaps a child process of this test, unless it was reaped already.
struct ChildProcess
{
    pid_t pid = -1;
    ~ChildProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

#endif

// Everything below `folder`, hidden entries included, links not followed:
// "name/" for a folder, "name@" for a link.
QStringList listing(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString entry = QDir(folder).relativeFilePath(info.filePath());
        if (info.isSymLink())
            entry += QLatin1Char('@');
        else if (info.isDir())
            entry += QLatin1Char('/');
        entries << entry;
    }
    entries.sort();
    return entries;
}

QStringList minus(QStringList all, const QStringList &taken)
{
    for (const QString &entry : taken)
        all.removeAll(entry);
    return all;
}

} // namespace

class InstallFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void placeFileThenEnd_data();
    void placeFileThenEnd();
    void placeFileLeavesAFolderAlone();
#ifdef Q_OS_WIN
    void placeFileOverAFileInUse();
#endif
    void rollbackRemovesMadeFoldersInReverseOrder();
    void placeFolderNeverFollowsALink_data();
    void placeFolderNeverFollowsALink();
#ifdef Q_OS_WIN
    void placeFolderLeavesAUnixLink();
#endif
    void rollbackSaysWhatItCouldNotPutBack_data();
    void rollbackSaysWhatItCouldNotPutBack();
    void beginClearsWhatDeadInstallersLeft_data();
    void beginClearsWhatDeadInstallersLeft();
    void makeFolderNamesWhyItCannot_data();
    void makeFolderNamesWhyItCannot();

    void failedWriteLeavesNothingHalfWritten_data();
    void failedWriteLeavesNothingHalfWritten();
    void cancelLeavesNothingBehind_data();
    void cancelLeavesNothingBehind();

    void removeTreeNeverFollowsLinks_data();
    void removeTreeNeverFollowsLinks();
#ifdef Q_OS_WIN
    void removeTreeLeavesWhatUnixLinksLeadTo();
#endif

    void stagingFolderIsPrivateAndLocked();
    void stagingFolderNeedsAnExistingFolder();
    void removeAbandoned_data();
    void removeAbandoned();
    void removeAbandonedAfterOwnerWasKilled();
    void removalKilledAtAnyMomentIsFinishedNextTime();

    void describeNamesTheCause_data();
    void describeNamesTheCause();
#ifdef Q_OS_WIN
    void describeWordsAnErrnoAsWindowsDoes();
#endif

private:
    QScopedPointer<QTemporaryDir> root;
    QString path(const QString &name) const { return root->path() + QLatin1Char('/') + name; }
};

void InstallFilesTest::init()
{
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
}

void InstallFilesTest::cleanup()
{
    InstallFiles::failNthWrite(0, 0);
    InstallFiles::setBeforeCopyHook(nullptr);
    root.reset();
}

// --- placing files and undoing it ---------------------------------------------

void InstallFilesTest::placeFileThenEnd_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("standing");
    QTest::addColumn<bool>("commit");

    const QString plain = QStringLiteral("app.dat");
    QTest::newRow("new file, rollback") << plain << "nothing" << false;
    QTest::newRow("new file, commit") << plain << "nothing" << true;
    QTest::newRow("replaces file, rollback") << plain << "file" << false;
    QTest::newRow("replaces file, commit") << plain << "file" << true;
    QTest::newRow("replaces link to user's file, rollback") << plain << "link to user's file" << false;
    QTest::newRow("replaces link to user's file, commit") << plain << "link to user's file" << true;
    QTest::newRow("replaces dangling link, rollback") << plain << "dangling link" << false;
    QTest::newRow("replaces read-only file, rollback") << plain << "read-only file" << false;
    QTest::newRow("replaces read-only file, commit") << plain << "read-only file" << true;
    QTest::newRow("replaces a 3 MiB file, rollback") << plain << "large file" << false;
#ifdef Q_OS_WIN
    QTest::newRow("replaces junction to user's folder, rollback") << plain << "junction to user's folder" << false;
    QTest::newRow("replaces junction to user's folder, commit") << plain << "junction to user's folder" << true;
#endif
    QTest::newRow("replaces file named with a percent sign") << "50%1 off.txt" << "file" << false;
    QTest::newRow("replaces file with a 244-byte Chinese name")
        << QStringLiteral("安装文件").repeated(20) + ".txt" << "file" << false;
}

void InstallFilesTest::placeFileThenEnd()
{
    QFETCH(QString, name);
    QFETCH(QString, standing);
    QFETCH(bool, commit);

    const QString folder = path("install");
    const QString place = folder + QLatin1Char('/') + name;
    const QString userFile = path("user/notes.txt");
    const QString source = path("source.bin");
    makeFolder(folder);
    writeFile(userFile, "user's notes", 0600);
    writeFile(source, "new content", 0755);
    writeFile(folder + "/neighbour.txt", "neighbour");
    bool made = true;
    if (standing == "file")
        writeFile(place, "old content", 0640);
    else if (standing == "read-only file")
        writeFile(place, "old content", 0440);
    else if (standing == "large file")
        writeFile(place, patterned(3 * (1 << 20) + 17), 0640);
    else if (standing == "link to user's file")
        made = makeLink(userFile, place);
    else if (standing == "dangling link")
        made = makeLink(path("nowhere"), place);
#ifdef Q_OS_WIN
    else if (standing == "junction to user's folder")
        made = makeJunction(path("user"), place);
#endif
    if (!made)
        QSKIP("this system makes no such link here (Wine 8 makes neither symbolic links nor junctions)");

    const QString placeBefore = stateOf(place);
    const quint64 inodeBefore = inodeOf(place);
    const QStringList folderBefore = listing(folder);
    const QString userFileBefore = stateOf(userFile);

    InstallRecord record;
    QString error;
    QVERIFY2(record.placeFile(source, place, &error), qPrintable(error));
    QVERIFY(!record.isEmpty());

    // The place holds a regular file with the new content and the source's
    // mode; nothing was written through a link.
    const QString placed = fileState(0755, "new content");
    QCOMPARE(stateOf(place), placed);
    QCOMPARE(stateOf(userFile), userFileBefore);

    // Whatever stood there waits beside it under a hidden name, unchanged;
    // no incoming file is left.
    const QStringList afterPlacing = listing(folder);
    QVERIFY(afterPlacing.contains(name));
    const QStringList added = minus(afterPlacing, folderBefore + QStringList{name});
    if (standing == "nothing") {
        QCOMPARE(added, QStringList());
    } else {
        QCOMPARE(added.size(), 1);
        QString keptAside = added.first();
        if (keptAside.endsWith(QLatin1Char('@')))
            keptAside.chop(1); // a link kept aside is listed with its mark
        // ".<name>.quorant-old-*", the name cut short only where the whole
        // would be longer than a file system allows for one name.
        const int mark = keptAside.lastIndexOf(QLatin1String(".quorant-old-"));
        QVERIFY2(keptAside.startsWith(QLatin1Char('.')) && mark > 1 && name.startsWith(keptAside.mid(1, mark - 1)),
                 qPrintable(keptAside));
        QCOMPARE(stateOf(folder + QLatin1Char('/') + keptAside), placeBefore);
        QCOMPARE(inodeOf(folder + QLatin1Char('/') + keptAside), inodeBefore);
    }

    if (commit) {
        record.commit();
        QCOMPARE(stateOf(place), placed);
        QStringList expected = minus(folderBefore, {name + '@'});
        if (!expected.contains(name))
            expected << name;
        expected.sort();
        QCOMPARE(listing(folder), expected);
    } else {
        record.rollback();
        QCOMPARE(stateOf(place), placeBefore);
        QCOMPARE(inodeOf(place), inodeBefore);
        QCOMPARE(listing(folder), folderBefore);
    }
    QVERIFY(record.isEmpty());
    QCOMPARE(stateOf(userFile), userFileBefore);
    QCOMPARE(stateOf(folder + "/neighbour.txt"), fileState(0644, "neighbour"));
}

void InstallFilesTest::placeFileLeavesAFolderAlone()
{
    const QString folder = path("install");
    const QString source = path("source.bin");
    writeFile(source, "new content");
    writeFile(folder + "/app.dat/inside.txt", "inside");
    const QStringList before = listing(folder);

    InstallRecord record;
    QString error;
    QVERIFY(!record.placeFile(source, folder + "/app.dat", &error));
    QVERIFY2(error.contains(QStringLiteral("文件夹")), qPrintable(error));
    QCOMPARE(listing(folder), before);
    QCOMPARE(stateOf(folder + "/app.dat/inside.txt"), fileState(0644, "inside"));
    QVERIFY(record.isEmpty());
}

#ifdef Q_OS_WIN
// A file that another program holds open without sharing its deletion (a
// running program's own files, for one) can be neither replaced nor moved:
// the placing fails with the cause and leaves everything as it was.
void InstallFilesTest::placeFileOverAFileInUse()
{
    const QString folder = path("install");
    const QString place = folder + "/app.dat";
    const QString source = path("source.bin");
    writeFile(source, "new content");
    writeFile(place, "old content");
    const QStringList before = listing(folder);
    const quint64 inodeBefore = inodeOf(place);

    const HANDLE user = ::CreateFileW(native(place).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(user != INVALID_HANDLE_VALUE);
    InstallRecord record;
    QString error;
    const bool placed = record.placeFile(source, place, &error);
    ::CloseHandle(user);

    QVERIFY(!placed);
    QVERIFY2(error.startsWith(QStringLiteral("文件正在使用中")), qPrintable(error));
    QCOMPARE(stateOf(place), fileState(0644, "old content"));
    QCOMPARE(inodeOf(place), inodeBefore);
    QCOMPARE(listing(folder), before);
    QVERIFY(record.isEmpty());
}
#endif

void InstallFilesTest::rollbackRemovesMadeFoldersInReverseOrder()
{
    const QString existing = path("existing");
    const QString source = path("source.bin");
    makeFolder(existing);
    writeFile(source, "new content");

    InstallRecord record;
    QString error;
    QVERIFY2(record.makeFolder(existing, &error), qPrintable(error));
    QVERIFY(record.isEmpty()); // a folder that was there is not the installation's
    QVERIFY2(record.makeFolderPath(existing + "/a/b/c", &error), qPrintable(error));
    QVERIFY2(record.makeFolder(existing + "/d", &error), qPrintable(error));
    QVERIFY2(record.placeFile(source, existing + "/a/b/c/app.dat", &error), qPrintable(error));
    writeFile(existing + "/a/user.txt", "mine"); // the user puts a file in meanwhile
    QCOMPARE(listing(existing),
             QStringList({"a/", "a/b/", "a/b/c/", "a/b/c/app.dat", "a/user.txt", "d/"}));

    record.rollback();

    // Files go before their folders and inner folders before outer ones; the
    // folder holding the user's file stays, with it.
    QCOMPARE(listing(existing), QStringList({"a/", "a/user.txt"}));
    QCOMPARE(stateOf(existing + "/a/user.txt"), fileState(0644, "mine"));
    QVERIFY(record.isEmpty());
}

void InstallFilesTest::placeFolderNeverFollowsALink_data()
{
    QTest::addColumn<QString>("standing");
    QTest::addColumn<bool>("commit");
    for (const char *standing : {"nothing", "folder", "link to user's folder", "link to user's file", "dangling link",
#ifdef Q_OS_WIN
                                 "junction to user's folder",
#endif
         }) {
        QTest::addRow("%s, rollback", standing) << standing << false;
        QTest::addRow("%s, commit", standing) << standing << true;
    }
}

// Where the product has a folder, a link standing there is put aside and
// replaced by a real folder: nothing is written where the link points, and
// the undo puts the very link back.
void InstallFilesTest::placeFolderNeverFollowsALink()
{
    QFETCH(QString, standing);
    QFETCH(bool, commit);

    const QString folder = path("install");
    const QString place = folder + "/translations";
    const QString userFolder = path("Documents/translations");
    const QString source = path("source.bin");
    makeFolder(folder);
    writeFile(userFolder + "/app.qm", "the user's own translation");
    writeFile(source, "new content");
    bool made = true;
    if (standing == "folder")
        writeFile(place + "/earlier.qm", "earlier");
    else if (standing == "link to user's folder")
        made = makeLink(userFolder, place);
    else if (standing == "link to user's file")
        made = makeLink(userFolder + "/app.qm", place);
    else if (standing == "dangling link")
        made = makeLink(path("nowhere"), place);
#ifdef Q_OS_WIN
    else if (standing == "junction to user's folder")
        made = makeJunction(userFolder, place);
#endif
    if (!made)
        QSKIP("this system makes no such link here (Wine 8 makes neither symbolic links nor junctions)");
    const QString placeBefore = stateOf(place);
    const quint64 inodeBefore = inodeOf(place);
    const QStringList folderBefore = listing(folder);
    const QStringList userBefore = listing(path("Documents"));

    InstallRecord record;
    QString error;
    QVERIFY2(record.placeFolder(place, &error), qPrintable(error));
    QCOMPARE(stateOf(place), folderState(0755));
    QVERIFY2(record.placeFile(source, place + "/app.qm", &error), qPrintable(error));
    QCOMPARE(stateOf(place + "/app.qm"), fileState(0644, "new content"));
    QCOMPARE(listing(path("Documents")), userBefore);
    QCOMPARE(stateOf(userFolder + "/app.qm"), fileState(0644, "the user's own translation"));

    const bool link = standing.contains("link");
    if (commit) {
        record.commit();
        QStringList expected = minus(folderBefore, {"translations@"});
        expected << "translations/app.qm";
        if (!expected.contains("translations/"))
            expected << "translations/";
        expected.sort();
        QCOMPARE(listing(folder), expected);
    } else {
        QVERIFY(record.rollback().isEmpty());
        QCOMPARE(stateOf(place), placeBefore);
        if (link)
            QCOMPARE(inodeOf(place), inodeBefore); // the link itself, not a copy
        QCOMPARE(listing(folder), folderBefore);
    }
    QCOMPARE(listing(path("Documents")), userBefore);
    QCOMPARE(stateOf(userFolder + "/app.qm"), fileState(0644, "the user's own translation"));
}

#ifdef Q_OS_WIN
// Under Wine a Unix link to a folder cannot be moved as itself: where the
// product has a folder, such a link is refused, never followed, and what it
// leads to stays as it was. The tree is made outside Wine (see
// removeTreeLeavesWhatUnixLinksLeadTo).
void InstallFilesTest::placeFolderLeavesAUnixLink()
{
    QString tree, outside;
    if (!unixLinksTree(&tree, &outside))
        QSKIP("needs a tree with Unix links, made by tests/wine/run_with_unix_links.sh");
    const QStringList outsideBefore = listing(outside);
    const QStringList treeBefore = listing(tree);
    QVERIFY(::GetFileAttributesW(native(tree + "/to-outside").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);

    InstallRecord record;
    QString error;
    QVERIFY(!record.placeFolder(tree + "/to-outside", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(record.isEmpty());
    QVERIFY(record.rollback().isEmpty());

    QCOMPARE(listing(outside), outsideBefore);
    QCOMPARE(listing(tree), treeBefore);
    QVERIFY(::GetFileAttributesW(native(tree + "/to-outside").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}
#endif

void InstallFilesTest::rollbackSaysWhatItCouldNotPutBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("nothing in the way") << "none";
#ifdef Q_OS_WIN
    QTest::newRow("files held open by another program meanwhile") << "in use";
    // Windows says a file whose folder is gone is on a path not found.
    QTest::newRow("a made folder removed meanwhile, with the file added in it") << "folder gone";
#else
    QTest::newRow("install folder made read-only meanwhile") << "read-only";
#endif
    QTest::newRow("a kept-aside file removed meanwhile") << "kept-aside gone";
}

// What the undo cannot put back is listed with its cause and with where the
// earlier file is kept; what stays is cleared by the next installation.
void InstallFilesTest::rollbackSaysWhatItCouldNotPutBack()
{
    QFETCH(QString, fault);
    const QString folder = path("install");
    const QString source = path("source.bin");
    makeFolder(folder);
    writeFile(source, "new content");
    writeFile(folder + "/replaced.dat", "earlier content");
    writeFile(folder + "/mine.txt", "the user's");
    const QStringList before = listing(folder);

    InstallRecord record;
    QString error;
    QVERIFY2(record.begin(folder, &error), qPrintable(error));
    QVERIFY2(record.placeFile(source, folder + "/replaced.dat", &error), qPrintable(error));
    QVERIFY2(record.placeFile(source, folder + "/added.dat", &error), qPrintable(error));
    const QStringList keptAside = minus(listing(folder), before + QStringList{"added.dat"});
    QCOMPARE(keptAside.size(), 2); // the earlier file and the lock
    const QString keptFile = folder + "/" + keptAside.filter(".replaced.dat.quorant-old-").value(0);
    QCOMPARE(stateOf(keptFile), fileState(0644, "earlier content"));

    if (fault == "kept-aside gone")
        QVERIFY(QFile::remove(keptFile));
    if (fault == "folder gone") {
        QVERIFY2(record.makeFolder(folder + "/plugins", &error), qPrintable(error));
        QVERIFY2(record.placeFile(source, folder + "/plugins/added.dll", &error), qPrintable(error));
        QVERIFY(QDir(folder + "/plugins").removeRecursively());
    }
#ifdef Q_OS_WIN
    // Held open without sharing their deletion, as a running program holds its files.
    QList<HANDLE> held;
    if (fault == "in use") {
        for (const char *name : {"/added.dat", "/replaced.dat"}) {
            held << ::CreateFileW(native(folder + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            QVERIFY(held.last() != INVALID_HANDLE_VALUE);
        }
    }
    const QVector<InstallRecord::Unrestored> unrestored = record.rollback();
    for (const HANDLE file : qAsConst(held))
        ::CloseHandle(file);
    const QString cause = fault == "in use" ? SystemError::describeWindowsError(ERROR_SHARING_VIOLATION)
                                            : SystemError::describe(ENOENT);
#else
    if (fault == "read-only")
        makeFolder(folder, 0555);

    // As its owner meets it, whoever runs the test.
    QVector<InstallRecord::Unrestored> unrestored;
    bool powersDropped = false;
    std::thread([&] {
        powersDropped = dropPermissionOverrides();
        unrestored = record.rollback();
    }).join();
    QVERIFY(powersDropped);
    const QString cause = fault == "read-only" ? SystemError::describe(EACCES) : SystemError::describe(ENOENT);
#endif
    QVERIFY(record.isEmpty());

    QStringList said;
    for (const InstallRecord::Unrestored &place : qAsConst(unrestored))
        said << QDir(folder).relativeFilePath(place.path) + " | " + QFileInfo(place.keptAside).fileName() + " | " + place.reason;
    if (fault == "none" || fault == "folder gone") {
        QCOMPARE(said, QStringList());
        QCOMPARE(listing(folder), before);
        return;
    }
    if (fault != "kept-aside gone") {
        QCOMPARE(said, QStringList({"added.dat |  | " + cause,
                                    "replaced.dat | " + QFileInfo(keptFile).fileName() + " | " + cause}));
        // The earlier file is where the message says.
        QCOMPARE(stateOf(keptFile), fileState(0644, "earlier content"));
        if (fault == "read-only")
            makeFolder(folder, 0755);
    } else {
        QCOMPARE(said, QStringList({"replaced.dat | " + QFileInfo(keptFile).fileName() + " | " + cause}));
    }

    // The lock stayed, so the next installation knows what was left and clears it.
    InstallRecord next;
    QVERIFY2(next.begin(folder, &error), qPrintable(error));
    next.commit();
    QStringList expected = before;
    if (fault != "kept-aside gone")
        expected << "added.dat"; // a whole product file, as the one now at replaced.dat
    expected.sort();
    QCOMPARE(listing(folder), expected);
    QCOMPARE(stateOf(folder + "/replaced.dat"), fileState(0644, "new content"));
}

void InstallFilesTest::beginClearsWhatDeadInstallersLeft_data()
{
    // "<dead>" and "<live>" stand for the owner names of an installer that is
    // gone and of one that still runs; each row plants one hidden entry.
    QTest::addColumn<QString>("planted");   // relative path of the planted entry
    QTest::addColumn<QString>("kind");      // "file", "link" or "pipe"
    QTest::addColumn<QString>("place");     // what stands at the place: "file", "folder" or "nothing"
    QTest::addColumn<QString>("outcome");   // "removed", "put back" or "kept"

    QTest::newRow("incoming file of a dead installer") << ".app.dat.quorant-new-<dead>-0000beef" << "file" << "file" << "removed";
    QTest::newRow("incoming file, no file at its place") << ".app.dat.quorant-new-<dead>-0000beef" << "file" << "nothing" << "removed";
    QTest::newRow("kept-aside file, its place holds the new one") << ".app.dat.quorant-old-<dead>-0000beef" << "file" << "file" << "removed";
    QTest::newRow("kept-aside file, its place empty") << ".app.dat.quorant-old-<dead>-0000beef" << "file" << "nothing" << "put back";
    QTest::newRow("kept-aside link, a folder at its place") << ".app.dat.quorant-old-<dead>-0000beef" << "link" << "folder" << "removed";
    QTest::newRow("kept-aside link, its place empty") << ".app.dat.quorant-old-<dead>-0000beef" << "link" << "nothing" << "put back";
    QTest::newRow("in a subfolder") << "plugins/.app.dat.quorant-new-<dead>-0000beef" << "file" << "file" << "removed";
#ifndef Q_OS_WIN
    QTest::newRow("incoming pipe of a dead installer's name") << ".app.dat.quorant-new-<dead>-0000beef" << "pipe" << "file" << "kept";
#endif
    QTest::newRow("incoming file of a live installer") << ".app.dat.quorant-new-<live>-0000beef" << "file" << "file" << "kept";
    QTest::newRow("kept-aside file of a live installer") << ".app.dat.quorant-old-<live>-0000beef" << "file" << "nothing" << "kept";
    QTest::newRow("owner without a lock here") << ".app.dat.quorant-new-0badf00d-0000beef" << "file" << "file" << "kept";
    QTest::newRow("no owner in the name") << ".app.dat.quorant-new-0000beef" << "file" << "file" << "kept";
    QTest::newRow("user's file with a similar name") << ".app.dat.quorant-old-<dead>-notes.txt" << "file" << "file" << "kept";
}

// After a hard end (kill -9), the next installation into the folder removes
// the hidden files of installers whose lock nobody holds, and only those.
void InstallFilesTest::beginClearsWhatDeadInstallersLeft()
{
    QFETCH(QString, planted);
    QFETCH(QString, kind);
    QFETCH(QString, place);
    QFETCH(QString, outcome);

    const QString folder = path("install");
    makeFolder(folder + "/plugins");
    writeFile(folder + "/mine.txt", "the user's");
    writeFile(path("Documents/target.txt"), "the user's target");
    InstallRecord live;
    QString error;
    QVERIFY2(live.begin(folder, &error), qPrintable(error));
    // A dead installer: its lock holds its id, and nobody holds the lock.
    writeFile(folder + "/.quorant-install-deadbeef.lock", "999999\n", 0600);
    const QString liveLock = listing(folder).filter(QRegularExpression("^\\.quorant-install-(?!deadbeef)")).value(0);
    const QString liveOwner = liveLock.mid(17, 8);
    QVERIFY2(lockHeld(folder + "/" + liveLock), qPrintable(liveLock));

    const QString hidden = folder + "/" + QString(planted).replace("<dead>", "deadbeef").replace("<live>", liveOwner);
    const QString placePath = QFileInfo(hidden).path() + "/app.dat";
    if (place == "file")
        writeFile(placePath, "the new product file");
    else if (place == "folder")
        makeFolder(placePath);
    if (kind == "file")
        writeFile(hidden, "the earlier product file");
    else if (kind == "link" && !makeLink(path("Documents/target.txt"), hidden))
        QSKIP("this system makes no symbolic links here (Wine 8's CreateSymbolicLinkW makes nothing)");
#ifndef Q_OS_WIN
    else if (kind == "pipe")
        QCOMPARE(::mkfifo(encoded(hidden).constData(), 0600), 0);
#endif
    const QString hiddenBefore = stateOf(hidden);
    const QString placeBefore = stateOf(placePath);
    const QStringList before = listing(folder);

    InstallRecord next;
    QVERIFY2(next.begin(folder, &error), qPrintable(error));
    const QString nextLock = minus(listing(folder), before).filter(QRegularExpression("^\\.quorant-install-")).value(0);
    QVERIFY(!nextLock.isEmpty());
    next.commit();
    QCOMPARE(stateOf(folder + "/" + nextLock), QStringLiteral("missing"));

    const QString plantedName = QDir(folder).relativeFilePath(hidden) + (kind == "link" ? "@" : "");
    const QString placeName = QDir(folder).relativeFilePath(placePath) + (kind == "link" ? "@" : "");
    QStringList expected = before;
    if (outcome == "removed") {
        expected.removeAll(plantedName);
        QCOMPARE(stateOf(placePath), placeBefore);
    } else if (outcome == "put back") {
        expected.removeAll(plantedName);
        expected << placeName;
        QCOMPARE(stateOf(placePath), hiddenBefore);
    } else {
        QCOMPARE(stateOf(hidden), hiddenBefore);
        QCOMPARE(stateOf(placePath), placeBefore);
    }
    // The dead installer's lock goes once nothing of its stays (a pipe with
    // its name is not what it leaves, and stays).
    if (kind != "pipe")
        expected.removeAll(".quorant-install-deadbeef.lock");
    expected.sort();
    QCOMPARE(listing(folder), expected);
    QCOMPARE(stateOf(folder + "/mine.txt"), fileState(0644, "the user's"));
    QCOMPARE(stateOf(path("Documents/target.txt")), fileState(0644, "the user's target"));
    QVERIFY(lockHeld(folder + "/" + liveLock));
    live.commit();
    QCOMPARE(stateOf(folder + "/" + liveLock), QStringLiteral("missing"));
}

void InstallFilesTest::makeFolderNamesWhyItCannot_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("a file holds the name") << "taken" << QStringList{QStringLiteral("已有同名文件")};
    QTest::newRow("parent is missing") << "missing/sub"
                                       << QStringList{QStringLiteral("上级文件夹"), QStringLiteral("missing"),
                                                      QStringLiteral("不存在")};
}

void InstallFilesTest::makeFolderNamesWhyItCannot()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, words);
    writeFile(path("taken"), "a file");
    const QStringList before = listing(root->path());

    InstallRecord record;
    QString error;
    QVERIFY(!record.makeFolder(path(folder), &error));
    for (const QString &word : words)
        QVERIFY2(error.contains(word), qPrintable(error));
    QVERIFY(record.isEmpty());
    QCOMPARE(listing(root->path()), before);
}

// --- failures and cancels leave nothing half-written ----------------------------

void InstallFilesTest::failedWriteLeavesNothingHalfWritten_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<int>("failingWrite");
    QTest::addColumn<QString>("words");
    // The source takes four writes: three whole blocks and a half one.
#ifdef Q_OS_WIN
    const int diskFull = ERROR_DISK_FULL, diskError = ERROR_IO_DEVICE, readOnly = ERROR_WRITE_PROTECT;
#else
    const int diskFull = ENOSPC, diskError = EIO, readOnly = EROFS;
#endif
    QTest::newRow("place, disk full at the second block") << "place" << diskFull << 2 << "磁盘空间不足";
    QTest::newRow("place, disk error at the first block") << "place" << diskError << 1 << "读写磁盘出错";
    QTest::newRow("place, read-only at the last block") << "place" << readOnly << 4 << "文件系统是只读的";
    QTest::newRow("copy, disk full at the third block") << "copy" << diskFull << 3 << "磁盘空间不足";
}

void InstallFilesTest::failedWriteLeavesNothingHalfWritten()
{
    QFETCH(QString, how);
    QFETCH(int, errorNumber);
    QFETCH(int, failingWrite);
    QFETCH(QString, words);

    const QString folder = path("install");
    const QString source = path("source.bin");
    const QString place = folder + (how == "place" ? "/app.dat" : "/copy.dat");
    writeFile(source, patterned(3 * (1 << 20) + (1 << 19)));
    writeFile(folder + "/app.dat", "old content", 0640);
    const QStringList before = listing(folder);
    const QString placeBefore = stateOf(place);
    const quint64 inodeBefore = inodeOf(place);

    InstallRecord record;
    QString error;
    InstallFiles::failNthWrite(failingWrite, errorNumber);
    const bool ok = how == "place" ? record.placeFile(source, place, &error)
                                   : InstallFiles::copyFile(source, place, &error);
    InstallFiles::failNthWrite(0, 0);

    QVERIFY(!ok);
    QVERIFY2(error.contains(words), qPrintable(error));
    QVERIFY2(error.contains(systemText(errorNumber)), qPrintable(error));
    QCOMPARE(stateOf(place), placeBefore);
    QCOMPARE(inodeOf(place), inodeBefore);
    QCOMPARE(listing(folder), before); // no .quorant-new-* or .quorant-old-* left
    QVERIFY(record.isEmpty());
}

void InstallFilesTest::cancelLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("when");
    // Mid-copy the source is a FIFO, which Windows' files have no counterpart of.
#ifdef Q_OS_WIN
    const auto moments = {"before start", "in the hook"};
#else
    const auto moments = {"before start", "in the hook", "mid-copy"};
#endif
    for (const char *how : {"copy", "place"}) {
        for (const char *when : moments)
            QTest::addRow("%s, cancelled %s", how, when) << how << when;
    }
}

void InstallFilesTest::cancelLeavesNothingBehind()
{
    QFETCH(QString, how);
    QFETCH(QString, when);

    const QString folder = path("install");
    const QString source = path("source.bin");
    const QString place = folder + (how == "place" ? "/app.dat" : "/copy.dat");
    writeFile(folder + "/app.dat", "old content", 0640);
    // Mid-copy, the source is a pipe this test feeds, so that the cancel
    // comes while the copy is under way, not before or after it.
#ifndef Q_OS_WIN
    if (when == "mid-copy")
        QCOMPARE(::mkfifo(encoded(source).constData(), 0600), 0);
    else
#endif
        writeFile(source, patterned(2 * (1 << 20) + 100));
    const QStringList before = listing(folder);
    const QString placeBefore = stateOf(place);

    std::atomic<bool> cancel{when == "before start"};
    QMutex seen;
    QString writing;
    const std::atomic<bool> *handedOver = nullptr;
    InstallFiles::setBeforeCopyHook([&](const QString &target, const std::atomic<bool> *flag) {
        QMutexLocker locker(&seen);
        writing = target;
        handedOver = flag;
        if (when == "in the hook")
            cancel = true;
    });

    InstallRecord record;
    QString error;
    bool ok = true;
    const auto run = [&] {
        ok = how == "place" ? record.placeFile(source, place, &error, &cancel)
                            : InstallFiles::copyFile(source, place, &error, &cancel);
    };
    if (when != "mid-copy") {
        run();
    }
#ifndef Q_OS_WIN
    else {
        // Opened for reading and writing, the pipe never blocks this thread.
        const int pipe = ::open(encoded(source).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(pipe >= 0);
        std::thread worker(run);
        const QByteArray chunk(16 * 1024, 'x');
        bool partialSeen = false;
        if (::write(pipe, chunk.constData(), size_t(chunk.size())) == chunk.size()) {
            QDeadlineTimer deadline(10000);
            while (!partialSeen && !deadline.hasExpired()) {
                QString target;
                {
                    QMutexLocker locker(&seen);
                    target = writing;
                }
                struct stat info;
                partialSeen = !target.isEmpty() && ::stat(encoded(target).constData(), &info) == 0
                    && info.st_size >= chunk.size();
                if (!partialSeen)
                    QThread::msleep(1);
            }
        }
        cancel = true;
        // More data wakes the copy; then the end of the pipe, which a copy
        // that ignores the cancel would take as the end of the file.
        const bool fed = ::write(pipe, chunk.constData(), size_t(chunk.size())) == chunk.size();
        ::close(pipe);
        worker.join();
        QVERIFY(fed);
        QVERIFY2(partialSeen, "the copy never wrote its first part");
    }
#endif

    QVERIFY(!ok);
    QVERIFY2(error.contains(QStringLiteral("取消")), qPrintable(error));
    QCOMPARE(handedOver, &cancel);
    QCOMPARE(stateOf(place), placeBefore);
    QCOMPARE(listing(folder), before);
    QVERIFY(record.isEmpty());
}

// --- removing trees -------------------------------------------------------------

void InstallFilesTest::removeTreeNeverFollowsLinks_data()
{
    QTest::addColumn<QString>("kind");
#ifdef Q_OS_WIN
    QTest::newRow("tree with read-only files and folders") << "read-only";
    QTest::newRow("tree with links and junctions") << "links";
    QTest::newRow("junction given as the path") << "junction as the path";
#else
    QTest::newRow("tree with links and read-only folders") << "links";
#endif
    QTest::newRow("link to a folder given as the path") << "link as the path";
}

void InstallFilesTest::removeTreeNeverFollowsLinks()
{
    QFETCH(QString, kind);

    writeFile(path("outside/precious.txt"), "precious", 0600);
    makeFolder(path("outside/keep"));
    writeFile(path("lonely.txt"), "lonely");
    const QString tree = path("tree");
    bool made = true;
    if (kind == "link as the path") {
        made = makeLink(path("outside"), tree);
#ifdef Q_OS_WIN
    } else if (kind == "junction as the path") {
        made = makeJunction(path("outside"), tree);
    } else {
        writeFile(tree + "/a.txt", "a", 0400);
        writeFile(tree + "/readonly/nested/c.txt", "c", 0400);
        QVERIFY(::SetFileAttributesW(native(tree + "/readonly").c_str(), FILE_ATTRIBUTE_READONLY));
        if (kind == "links") {
            made = makeLink(path("outside"), tree + "/to-folder") && makeLink(path("lonely.txt"), tree + "/to-file")
                && makeJunction(path("outside"), tree + "/readonly/junction");
        }
    }
    if (!made)
        QSKIP("this system makes no such link here (Wine 8 makes neither symbolic links nor junctions)");
    const QStringList outsideBefore = listing(path("outside"));
    const bool removed = InstallFiles::removeTree(tree);
#else
    } else {
        writeFile(tree + "/a.txt", "a");
        made = makeLink(path("outside"), tree + "/to-folder") && makeLink(path("lonely.txt"), tree + "/to-file");
        writeFile(tree + "/readonly/b.txt", "b");
        writeFile(tree + "/readonly/nested/c.txt", "c", 0400);
        makeFolder(tree + "/readonly/nested", 0500);
        makeFolder(tree + "/readonly", 0500);
    }
    QVERIFY(made);
    const QStringList outsideBefore = listing(path("outside"));

    // Run as root, the removal would pass over the read-only folders without
    // a second look; run it on a thread that meets them as their owner does.
    const bool pathIsLink = kind == "link as the path";
    bool powersDropped = false;
    int probeError = 0;
    bool removed = false;
    std::thread([&] {
        powersDropped = dropPermissionOverrides();
        if (!pathIsLink)
            probeError = ::mkdir(encoded(tree + "/readonly/probe").constData(), 0700) == 0 ? 0 : errno;
        removed = InstallFiles::removeTree(tree);
    }).join();
    QVERIFY(powersDropped);
    if (!pathIsLink)
        QCOMPARE(probeError, EACCES); // the read-only folder does refuse writing
#endif

    QVERIFY(removed);
    QCOMPARE(stateOf(tree), QStringLiteral("missing"));
    QCOMPARE(listing(path("outside")), outsideBefore);
    QCOMPARE(stateOf(path("outside/precious.txt")), fileState(0600, "precious"));
    QCOMPARE(stateOf(path("lonely.txt")), fileState(0644, "lonely"));
    QCOMPARE(listing(root->path()),
             QStringList({"lonely.txt", "outside/", "outside/keep/", "outside/precious.txt"}));
}

#ifdef Q_OS_WIN
// Wine shows a Unix link to a folder as a folder that is a reparse point,
// but deletes or moves what it leads to whatever it is asked: there the link
// is left, never followed. The tree is made outside Wine, which makes no
// links itself, by tests/wine/run_with_unix_links.sh.
void InstallFilesTest::removeTreeLeavesWhatUnixLinksLeadTo()
{
    QString tree, outside;
    if (!unixLinksTree(&tree, &outside))
        QSKIP("needs a tree with Unix links, made by tests/wine/run_with_unix_links.sh");
    const QStringList outsideBefore = listing(outside);
    QVERIFY2(outsideBefore.contains("empty/") && outsideBefore.contains("precious.txt"),
             qPrintable(outsideBefore.join(' ')));
    QVERIFY(::GetFileAttributesW(native(tree + "/to-empty").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);

    QVERIFY(!InstallFiles::removeTree(tree)); // the links stay, so the tree does

    QCOMPARE(listing(outside), outsideBefore);
    QCOMPARE(stateOf(outside + "/precious.txt"), fileState(0644, "precious"));
    QCOMPARE(stateOf(tree + "/a.txt"), QStringLiteral("missing"));
    QVERIFY(::GetFileAttributesW(native(tree + "/to-empty").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    QVERIFY(::GetFileAttributesW(native(tree + "/to-outside").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}
#endif

// --- staging folders --------------------------------------------------------------

void InstallFilesTest::stagingFolderIsPrivateAndLocked()
{
    const QString temp = path("tmp");
    makeFolder(temp);
    QString made;
    {
        StagingFolder staging(temp);
        QVERIFY2(staging.isValid(), qPrintable(staging.errorString()));
        made = staging.path();
        QCOMPARE(QFileInfo(made).absolutePath(), temp);
        QVERIFY2(QFileInfo(made).fileName().startsWith(QLatin1String("quorant-setup-")), qPrintable(made));
        QCOMPARE(stateOf(made), folderState(0700));
        const QString lock = made + "/owner.lock";
        QCOMPARE(stateOf(lock), fileState(0600, QStringLiteral("%1\n").arg(QCoreApplication::applicationPid())));
        QVERIFY(lockHeld(lock));
#ifdef Q_OS_WIN
        // Only the user (and the system itself, which Wine adds) may use it:
        // no rule for everyone, the users or the signed-in users.
        PACL rules = nullptr;
        PSECURITY_DESCRIPTOR security = nullptr;
        std::wstring name = native(made);
        QCOMPARE(::GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &rules, nullptr, &security), DWORD(ERROR_SUCCESS));
        wchar_t *text = nullptr;
        QVERIFY(::ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1,
                                                                        DACL_SECURITY_INFORMATION, &text, nullptr));
        const QString shown = QString::fromWCharArray(text);
        ::LocalFree(text);
        ::LocalFree(security);
        QVERIFY2(rules && rules->AceCount > 0, qPrintable(shown));
        for (const char *stranger : {";WD)", ";BU)", ";AU)", ";S-1-1-0)", ";S-1-5-32-545)", ";S-1-5-11)"})
            QVERIFY2(!shown.contains(QLatin1String(stranger)), qPrintable(shown));
#endif

        // What gets staged goes along with the folder.
        writeFile(made + "/Quorant/app.dat", "staged");
    }
    QCOMPARE(stateOf(made), QStringLiteral("missing"));
    QCOMPARE(listing(temp), QStringList());
}

void InstallFilesTest::stagingFolderNeedsAnExistingFolder()
{
    StagingFolder staging(path("no such folder"));
    QVERIFY(!staging.isValid());
    QVERIFY(staging.path().isEmpty());
    QVERIFY2(staging.errorString().contains(QStringLiteral("不存在")), qPrintable(staging.errorString()));
    QCOMPARE(listing(root->path()), QStringList());
}

void InstallFilesTest::removeAbandoned_data()
{
    QTest::addColumn<QString>("name");    // the folder's name in the temporary folder
    QTest::addColumn<QString>("content"); // what it holds; see below
    QTest::addColumn<int>("age");         // seconds since it last changed
    QTest::addColumn<bool>("removed");

    // Staging folders: removed only with their owner's lock inside, nobody holding it.
    QTest::newRow("staging, lock nobody holds") << "quorant-setup-a1" << "dead lock" << 0 << true;
    QTest::newRow("staging, lock held by a live installer") << "" << "live" << 0 << false;
    QTest::newRow("staging name, no lock, a moment old") << "quorant-setup-b2" << "staged" << 0 << false;
    QTest::newRow("staging name, no lock, two minutes old") << "quorant-setup-c3" << "staged" << 120 << false;
    QTest::newRow("user's notes named like staging, a day old") << "quorant-setup-notes" << "notes" << 86400 << false;
    QTest::newRow("staging name, lock without an owner's id") << "quorant-setup-d4" << "empty lock" << 120 << false;
    QTest::newRow("staging name, lock is a link to a dead lock") << "quorant-setup-e5" << "lock link" << 120 << false;
#ifndef Q_OS_WIN
    QTest::newRow("staging name, lock is a pipe") << "quorant-setup-f6" << "lock pipe" << 120 << false;
#endif
    // Folders being made or removed: with a dead lock, or empty.
    QTest::newRow("being removed, lock nobody holds") << "quorant-removing-a1" << "dead lock" << 0 << true;
    QTest::newRow("being removed, only the lock left") << "quorant-removing-b2" << "only dead lock" << 0 << true;
    QTest::newRow("being removed, empty") << "quorant-removing-c3" << "nothing" << 0 << true;
    QTest::newRow("removing name, no lock, user's notes") << "quorant-removing-notes" << "notes" << 86400 << false;
    QTest::newRow("being made, lock nobody holds") << "quorant-making-a1" << "only dead lock" << 0 << true;
    QTest::newRow("being made, empty, two minutes old") << "quorant-making-b2" << "nothing" << 120 << true;
    QTest::newRow("being made, empty, a moment old") << "quorant-making-c3" << "nothing" << 0 << false;
    // Never ours.
    QTest::newRow("link named like a staging folder") << "quorant-setup-link" << "link" << 120 << false;
    QTest::newRow("name that does not match") << "other-setup-1" << "dead lock" << 120 << false;
    QTest::newRow("file named like a staging folder") << "quorant-setup-file" << "file" << 120 << false;
}

void InstallFilesTest::removeAbandoned()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(int, age);
    QFETCH(bool, removed);

    const QString temp = path("tmp");
    const QString elsewhere = path("elsewhere");
    makeFolder(temp);
    writeFile(elsewhere + "/precious.txt", "precious");
    writeFile(elsewhere + "/target/owner.lock", "999999\n", 0600);
    std::unique_ptr<StagingFolder> live;
    QString candidate = temp + "/" + name;
    if (content == "live") {
        live.reset(new StagingFolder(temp));
        QVERIFY2(live->isValid(), qPrintable(live->errorString()));
        candidate = live->path();
        writeFile(candidate + "/Quorant/app.dat", "staged");
    } else if (content == "link") {
        if (!makeLink(elsewhere + "/target", candidate))
            QSKIP("this system makes no symbolic links here (Wine 8's CreateSymbolicLinkW makes nothing)");
    } else if (content == "file") {
        writeFile(candidate, "a file");
    } else {
        makeFolder(candidate, 0700);
        if (content == "dead lock" || content == "only dead lock")
            writeFile(candidate + "/owner.lock", "999999\n", 0600);
        if (content == "dead lock" || content == "staged")
            writeFile(candidate + "/Quorant/app.dat", "staged");
        if (content == "notes")
            writeFile(candidate + "/draft.txt", "the user's draft");
        if (content == "empty lock")
            writeFile(candidate + "/owner.lock", "", 0600);
        if (content == "lock link" && !makeLink(elsewhere + "/target/owner.lock", candidate + "/owner.lock"))
            QSKIP("this system makes no symbolic links here (Wine 8's CreateSymbolicLinkW makes nothing)");
#ifndef Q_OS_WIN
        if (content == "lock pipe")
            QCOMPARE(::mkfifo(encoded(candidate + "/owner.lock").constData(), 0600), 0);
#endif
    }
    if (age > 0)
        QVERIFY(setAge(candidate, age));
    const QStringList tempBefore = listing(temp);
    const QStringList elsewhereBefore = listing(elsewhere);

    QCOMPARE(StagingFolder::removeAbandoned(temp), removed ? 1 : 0);

    QCOMPARE(listing(temp), removed ? QStringList() : tempBefore);
    QCOMPARE(listing(elsewhere), elsewhereBefore);
    QCOMPARE(stateOf(elsewhere + "/precious.txt"), fileState(0644, "precious"));
    if (content == "notes")
        QCOMPARE(stateOf(candidate + "/draft.txt"), fileState(0644, "the user's draft"));
    if (live)
        QVERIFY(lockHeld(candidate + "/owner.lock"));
}

void InstallFilesTest::removeAbandonedAfterOwnerWasKilled()
{
    const QString temp = path("tmp");
    const QString staging = temp + "/quorant-setup-killed";
    makeFolder(staging, 0700);
    writeFile(staging + "/Quorant/app.dat", "staged");
    writeFile(path("outside/precious.txt"), "precious");
    const bool linked = makeLink(path("outside"), staging + "/Quorant/outside-link");
#ifdef Q_OS_WIN
    Q_UNUSED(linked) // where no link can be made, the folder is removed without one

    // A copy of this test takes the lock as an installer does, then is ended
    // by force (TerminateProcess, as taskkill /f does).
    QProcess owner;
    owner.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--hold-lock"), QDir::toNativeSeparators(staging + "/owner.lock")});
    QVERIFY2(owner.waitForReadyRead(30000), qPrintable(owner.errorString()));
    QCOMPARE(owner.readAll(), QByteArray("1"));

    QCOMPARE(StagingFolder::removeAbandoned(temp), 0); // its owner lives
    QCOMPARE(stateOf(staging), folderState(0700));

    owner.kill();
    QVERIFY(owner.waitForFinished(30000));
#else
    QVERIFY(linked);

    // A child process takes the lock as an installer does, then dies by SIGKILL.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const QByteArray lockName = encoded(staging + "/owner.lock");
    ChildProcess owner;
    owner.pid = ::fork();
    QVERIFY(owner.pid >= 0);
    if (owner.pid == 0) {
        // Locked first, then given the owner's id, as an installer does.
        const int lock = ::open(lockName.constData(), O_RDWR | O_CREAT, 0600);
        const QByteArray owner = QByteArray::number(qint64(::getpid())) + '\n';
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || ::write(lock, owner.constData(), size_t(owner.size())) != owner.size())
            ::_exit(1);
        const char locked = '1';
        if (::write(ready[1], &locked, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char locked = 0;
    const ssize_t got = ::read(ready[0], &locked, 1);
    ::close(ready[0]);
    QCOMPARE(got, ssize_t(1));

    QCOMPARE(StagingFolder::removeAbandoned(temp), 0); // its owner lives
    QCOMPARE(stateOf(staging), folderState(0700));

    QCOMPARE(::kill(owner.pid, SIGKILL), 0);
    int status = 0;
    QCOMPARE(::waitpid(owner.pid, &status, 0), owner.pid);
    owner.pid = -1;
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
#endif

    QCOMPARE(StagingFolder::removeAbandoned(temp), 1);
    QCOMPARE(listing(temp), QStringList());
    QCOMPARE(stateOf(path("outside/precious.txt")), fileState(0644, "precious"));
}

void InstallFilesTest::removalKilledAtAnyMomentIsFinishedNextTime()
{
    const QString temp = path("tmp");
    makeFolder(temp);
    // Enough files that a removal takes a while (Wine makes files slowly).
#ifdef Q_OS_WIN
    const QString files = QStringLiteral("1500");
#else
    const QString files = QStringLiteral("6000");
#endif
    int killedMidRemoval = 0;
    for (const int delayMs : {-1, 0, 2, 5, 10, 20, 40, 80}) {
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start(QCoreApplication::applicationFilePath(), {"--stage-then-remove", temp, files});
        QVERIFY(owner.waitForStarted());
        QVERIFY(owner.waitForReadyRead(60000));
        const QString staged = QString::fromUtf8(owner.readLine()).trimmed();
        QVERIFY2(QFileInfo(staged).isDir(), qPrintable(staged));
        if (delayMs >= 0) {
            owner.write("go\n");
            owner.waitForBytesWritten();
            QThread::usleep(ulong(delayMs) * 1000);
        }
        owner.kill(); // SIGKILL; on Windows TerminateProcess, as taskkill /f
        QVERIFY(owner.waitForFinished(10000));

        const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(left.size() <= 1, qPrintable(left.join(", ")));
        if (!left.isEmpty() && left.first() != QFileInfo(staged).fileName())
            ++killedMidRemoval;
        QCOMPARE(StagingFolder::removeAbandoned(temp), left.size());
        QCOMPARE(listing(temp), QStringList());
    }
    // Some of the kills did come while the folder was being removed.
    QVERIFY2(killedMidRemoval > 0, "no kill came during a removal");
}

// --- the words for a system error ---------------------------------------------------

void InstallFilesTest::describeNamesTheCause_data()
{
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("words");
#ifdef Q_OS_WIN
    // GetLastError() codes, worded as the errno of the same cause.
    QTest::newRow("disk full") << int(ERROR_DISK_FULL) << "磁盘空间不足";
    QTest::newRow("disk full for this file") << int(ERROR_HANDLE_DISK_FULL) << "磁盘空间不足";
    QTest::newRow("write-protected") << int(ERROR_WRITE_PROTECT) << "文件系统是只读的";
    QTest::newRow("no access") << int(ERROR_ACCESS_DENIED) << "没有访问权限";
    QTest::newRow("shared without writing") << int(ERROR_SHARING_VIOLATION) << "文件正在使用中";
    QTest::newRow("part locked") << int(ERROR_LOCK_VIOLATION) << "文件正在使用中";
    QTest::newRow("no such file") << int(ERROR_FILE_NOT_FOUND) << "文件或文件夹不存在";
    QTest::newRow("no such path") << int(ERROR_PATH_NOT_FOUND) << "文件或文件夹不存在";
    QTest::newRow("name taken") << int(ERROR_ALREADY_EXISTS) << "已有同名的文件或文件夹";
    QTest::newRow("folder not empty") << int(ERROR_DIR_NOT_EMPTY) << "文件夹不是空的";
    QTest::newRow("path too long") << int(ERROR_FILENAME_EXCED_RANGE) << "路径太长";
    QTest::newRow("out of memory") << int(ERROR_NOT_ENOUGH_MEMORY) << "内存不足";
    QTest::newRow("unlisted cause") << int(ERROR_INVALID_PARAMETER) << "";
#else
    QTest::newRow("disk full") << ENOSPC << "磁盘空间不足";
    QTest::newRow("read-only file system") << EROFS << "文件系统是只读的";
    QTest::newRow("no access") << EACCES << "没有访问权限";
    QTest::newRow("not permitted") << EPERM << "操作不被允许";
    QTest::newRow("unlisted cause") << EHOSTUNREACH << "";
#endif
}

void InstallFilesTest::describeNamesTheCause()
{
    QFETCH(int, errorNumber);
    QFETCH(QString, words);
    const QString text = systemText(errorNumber);
    QVERIFY(!text.isEmpty());
#ifdef Q_OS_WIN
    const QString described = SystemError::describeWindowsError(DWORD(errorNumber));
#else
    const QString described = SystemError::describe(errorNumber);
#endif
    if (words.isEmpty()) {
        QCOMPARE(described, text);
    } else {
        QVERIFY2(described.startsWith(words), qPrintable(described));
        QVERIFY2(described.endsWith(QStringLiteral("（%1）").arg(text)), qPrintable(described));
    }
}

#ifdef Q_OS_WIN
// The errno causes that the shared code names are worded on Windows too,
// with the text of the Windows code of the same cause.
void InstallFilesTest::describeWordsAnErrnoAsWindowsDoes()
{
    QCOMPARE(SystemError::describe(ENOENT), SystemError::describeWindowsError(ERROR_FILE_NOT_FOUND));
    QCOMPARE(SystemError::describe(EEXIST), SystemError::describeWindowsError(ERROR_ALREADY_EXISTS));
    QVERIFY2(SystemError::describe(EISDIR).startsWith(QStringLiteral("同名的是一个文件夹（")),
             qPrintable(SystemError::describe(EISDIR)));
}
#endif

// `--stage-then-remove <temporary folder> <files>`: makes a staging folder
// there holding that many files, prints its path, and removes it once a line
// comes on its input; then waits to be ended. `--hold-lock <lock file>`
// (Windows): takes the lock as an installer does and waits to be ended.
int stageThenRemove(const char *temporaryFolder, const char *files)
{
    std::unique_ptr<StagingFolder> staging(new StagingFolder(QString::fromLocal8Bit(temporaryFolder)));
    if (!staging->isValid())
        return 1;
    for (int n = QByteArray(files).toInt(); n > 0; --n) {
        if (!TestFiles::writeFile(staging->path() + QStringLiteral("/Quorant/file%1.dat").arg(n), "staged"))
            return 1;
    }
    std::printf("%s\n", qPrintable(staging->path()));
    std::fflush(stdout);
    char line[8];
    if (std::fgets(line, sizeof line, stdin))
        staging.reset();
    for (;;) {
#ifdef Q_OS_WIN
        ::Sleep(INFINITE);
#else
        ::pause();
#endif
    }
}

int main(int argc, char **argv)
{
#ifdef Q_OS_WIN
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLock(argv[2]);
#endif
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--stage-then-remove") == 0)
        return stageThenRemove(argv[2], argv[3]);
    InstallFilesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installfiles.moc"
