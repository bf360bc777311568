#include "installfiles.h"

#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace InstallFiles {

namespace {

const qint64 BlockSize = 1 << 20;
const char *const LockFileName = "owner.lock";
// A staging folder is made under the first name, takes the second once its
// lock is in place, and the third when it is being removed.
const char *const MakingNamePrefix = "quorant-making-";
const char *const StagingNamePrefix = "quorant-setup-";
const char *const RemovingNamePrefix = "quorant-removing-";
// An empty folder being made is an installer's that is about to put its lock
// in, or that was killed in that moment; only the second kind is this old.
const int EmptyMakingGraceSeconds = 60;
// The lock an installation holds in the install folder: prefix, owner, suffix.
const char *const InstallLockPrefix = ".quorant-install-";
const char *const InstallLockSuffix = ".lock";
const int OwnerNameLength = 8;

QString translated(const char *text)
{
    return QCoreApplication::translate("InstallFiles", text);
}

QString cancelledText()
{
    return translated("安装已取消");
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// --- seams for the tests ----------------------------------------------------

std::atomic<int> writesUntilFailure{0};
std::atomic<int> injectedError{0};
QMutex hookMutex;
std::function<void(const QString &, const std::atomic<bool> *)> beforeCopyHook;

bool injectedWriteFailure()
{
    int left = writesUntilFailure.load();
    while (left > 0) {
        if (writesUntilFailure.compare_exchange_weak(left, left - 1))
            return left == 1;
    }
    return false;
}

void runBeforeCopyHook(const QString &target, const std::atomic<bool> *cancel)
{
    std::function<void(const QString &, const std::atomic<bool> *)> hook;
    {
        QMutexLocker locker(&hookMutex);
        hook = beforeCopyHook;
    }
    if (hook)
        hook(target, cancel);
}

// --- small POSIX helpers; each returns 0 or the errno of the failing call ---

int writeAll(int descriptor, const char *data, qint64 size)
{
    while (size > 0) {
        if (injectedWriteFailure())
            return injectedError.load();
        const ssize_t written = ::write(descriptor, data, static_cast<size_t>(qMin(size, BlockSize)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= written;
    }
    return 0;
}

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const struct
    {
        QFileDevice::Permission permission;
        mode_t bit;
    } bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH},
    };
    for (const auto &b : bits) {
        if (permissions & b.permission)
            mode |= b.bit;
    }
    return mode;
}

// Copies from a bundle file (mapped) or a file on disk into `target`.
// Returns 0 or the errno of the failing call; -1 when cancelled.
int copyContent(const QString &sourcePath, int target, const std::atomic<bool> *cancel, QString *sourceError)
{
    if (sourcePath.startsWith(QLatin1Char(':'))) {
        QFile source(sourcePath);
        if (!source.open(QIODevice::ReadOnly)) {
            *sourceError = source.errorString();
            return ENOENT;
        }
        const qint64 size = source.size();
        uchar *data = size > 0 ? source.map(0, size) : nullptr;
        if (size > 0 && !data) {
            // A compressed resource cannot be mapped: read it whole.
            const QByteArray all = source.readAll();
            return writeAll(target, all.constData(), all.size());
        }
        for (qint64 done = 0; done < size; done += BlockSize) {
            if (cancelled(cancel))
                return -1;
            if (const int error = writeAll(target, reinterpret_cast<const char *>(data) + done,
                                           qMin(BlockSize, size - done)))
                return error;
        }
        return 0;
    }

    const int source = ::open(encoded(sourcePath).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        const int error = errno;
        *sourceError = SystemError::describe(error);
        return error;
    }
    QByteArray block(static_cast<int>(BlockSize), Qt::Uninitialized);
    int result = 0;
    for (;;) {
        if (cancelled(cancel)) {
            result = -1;
            break;
        }
        const ssize_t got = ::read(source, block.data(), static_cast<size_t>(block.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            *sourceError = SystemError::describe(result);
            break;
        }
        if (got == 0)
            break;
        if ((result = writeAll(target, block.constData(), got)) != 0)
            break;
    }
    ::close(source);
    return result;
}

QByteArray randomHex(int length)
{
    QByteArray hex;
    while (hex.size() < length)
        hex += QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    return hex.left(length);
}

bool isHex(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// A name beside `path` that nothing uses yet, hidden, for a file on its way
// in or a file kept aside: ".<name>.quorant-<purpose>-[<owner>-]<random>".
QString besideName(const QString &path, const char *purpose, const QString &owner)
{
    const QFileInfo info(path);
    // Built without QString::arg, which would read a '%' in the name as a marker.
    QByteArray tail = ".quorant-" + QByteArray(purpose) + '-';
    if (!owner.isEmpty())
        tail += owner.toLatin1() + '-';
    tail += randomHex(8);
    // One name holds at most NAME_MAX bytes: where the whole would be longer,
    // the file's name is cut short at the start of a character.
    const QByteArray name = QFile::encodeName(info.fileName());
    int keep = qMin(name.size(), NAME_MAX - 1 - tail.size());
    while (keep > 0 && keep < name.size() && (uchar(name.at(keep)) & 0xC0) == 0x80)
        --keep;
    return info.path() + QLatin1String("/.") + QFile::decodeName(name.left(keep) + tail);
}

// What a hidden name made by besideName() with an owner says: the purpose
// ("new" or "old"), the owner and the place's name (possibly cut short).
struct BesideName
{
    QByteArray purpose;
    QByteArray owner;
    QByteArray place;
    bool mayBeCut = false;
};

bool parseBesideName(const QByteArray &name, BesideName *parsed)
{
    const int mark = name.lastIndexOf(".quorant-");
    if (!name.startsWith('.') || mark < 2)
        return false;
    const QList<QByteArray> parts = name.mid(mark + 9).split('-');
    if (parts.size() != 3 || (parts.at(0) != "new" && parts.at(0) != "old") || parts.at(1).size() != OwnerNameLength
        || !isHex(parts.at(1)) || parts.at(2).size() != 8 || !isHex(parts.at(2)))
        return false;
    parsed->purpose = parts.at(0);
    parsed->owner = parts.at(1);
    parsed->place = name.mid(1, mark - 1);
    parsed->mayBeCut = name.size() >= NAME_MAX - 4;
    return true;
}

// rename() that never replaces what stands at the new name. Where the file
// system cannot promise that in one step, it looks first.
int renameNoReplace(int fromFolder, const char *from, int toFolder, const char *to)
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat standing;
    if (::fstatat(toFolder, to, &standing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errno;
}

// --- owners' locks ------------------------------------------------------------
// A lock file is made afresh, locked, and only then given its owner's process
// id: one that holds a whole id line and that someone else can lock belongs
// to an owner that is gone.

bool isOwnerLine(const QByteArray &content)
{
    return content.size() >= 2 && content.endsWith('\n')
        && std::all_of(content.cbegin(), content.cend() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// Makes the lock file `name` in `folder` and holds it; returns its descriptor,
// or -1 with errno set. The lock is held through a descriptor open for
// reading only, so that it never keeps a file system from turning read-only.
int makeLockFile(int folder, const char *name)
{
    const int made = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (made < 0)
        return -1;
    const int lock = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat madeInfo, lockInfo;
    int failure = lock < 0 ? errno : 0;
    if (!failure && (::fstat(made, &madeInfo) != 0 || ::fstat(lock, &lockInfo) != 0 || madeInfo.st_ino != lockInfo.st_ino
                     || madeInfo.st_dev != lockInfo.st_dev))
        failure = EEXIST; // someone put another file there meanwhile
    if (!failure && ::flock(lock, LOCK_EX | LOCK_NB) != 0)
        failure = errno;
    const QByteArray owner = QByteArray::number(qint64(::getpid())) + '\n';
    if (!failure)
        failure = writeAll(made, owner.constData(), owner.size());
    if (::close(made) != 0 && !failure)
        failure = errno;
    if (failure) {
        if (lock >= 0)
            ::close(lock);
        ::unlinkat(folder, name, 0);
        errno = failure;
        return -1;
    }
    return lock;
}

// The lock file `name` in `folder`, held now by this process, when it is a
// lock of the current user whose owner is gone; otherwise -1.
int takeDeadOwnersLock(int folder, const char *name)
{
    const int lock = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lock < 0)
        return -1;
    struct stat info;
    char content[32];
    const ssize_t got = ::fstat(lock, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()
        ? ::pread(lock, content, sizeof content, 0)
        : -1;
    // The owner holds the lock for as long as it lives.
    if (got > 0 && isOwnerLine(QByteArray(content, int(got))) && ::flock(lock, LOCK_EX | LOCK_NB) == 0)
        return lock;
    ::close(lock);
    return -1;
}

// The names in `folder` but "." and "..", as they are now.
QList<QByteArray> entryNames(int folder)
{
    QList<QByteArray> names;
    const int listing = ::dup(folder);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    ::rewinddir(dir); // a duplicate shares its position with the descriptor
    while (dirent *entry = ::readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Removes everything in `folder` but the entry `keep` (when given), without
// following links. Returns 0 when nothing else is left, or the errno of a
// failure.
int removeContents(int folder, const char *keep = nullptr)
{
    int result = 0;
    for (const QByteArray &entry : entryNames(folder)) {
        const char *name = entry.constData();
        if (keep && qstrcmp(name, keep) == 0)
            continue;
        struct stat info;
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                result = errno;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int sub = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                // A folder we may not write to can still be emptied by its owner.
                ::fchmod(sub, (info.st_mode & 07777) | S_IRWXU);
                removeContents(sub);
                ::close(sub);
            }
            if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
                result = errno;
        } else if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
            result = errno;
        }
    }
    return result;
}

// Removes a staging folder of this installer whose lock this process holds
// (until after the removal): renamed first to a name that says it is being removed, emptied, its
// lock removed last. An end at any moment leaves the lock, or an empty
// folder, under a name that removeAbandoned() recognises.
bool removeStagingFolder(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray parent = path.left(slash);
    QByteArray current = path;
    if (!path.mid(slash + 1).startsWith(RemovingNamePrefix)) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray removing = parent + '/' + RemovingNamePrefix + randomHex(8);
            const int failure = renameNoReplace(AT_FDCWD, path.constData(), AT_FDCWD, removing.constData());
            if (failure == 0)
                current = removing;
            if (failure != EEXIST)
                break;
        }
    }
    const int folder = ::open(current.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return errno == ENOENT;
    const bool emptied = removeContents(folder, LockFileName) == 0;
    if (emptied)
        ::unlinkat(folder, LockFileName, 0);
    ::close(folder);
    return emptied && ::rmdir(current.constData()) == 0;
}

// Clears, in `folder` and the real folders below it, the hidden files of the
// installers named in `deadOwners`. Returns how many of them stay.
int clearLeftovers(int folder, const QSet<QByteArray> &deadOwners)
{
    int staying = 0;
    for (const QByteArray &name : entryNames(folder)) {
        struct stat info;
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const int sub = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                staying += clearLeftovers(sub, deadOwners);
                ::close(sub);
            }
            continue;
        }
        BesideName beside;
        if (!parseBesideName(name, &beside) || !deadOwners.contains(beside.owner))
            continue;
        if (beside.purpose == "new") {
            // An incoming file, complete or not, that never reached its place.
            if (!S_ISREG(info.st_mode) || ::unlinkat(folder, name.constData(), 0) != 0)
                ++staying;
            continue;
        }
        // What stood at a place before: the place was being given a new
        // product file or folder, so where it holds something the earlier
        // one goes; where it is empty, the earlier one is put back.
        struct stat place;
        if (::fstatat(folder, beside.place.constData(), &place, AT_SYMLINK_NOFOLLOW) == 0) {
            if (::unlinkat(folder, name.constData(), 0) != 0)
                ++staying;
        } else if (errno != ENOENT || beside.mayBeCut
                   || renameNoReplace(folder, name.constData(), folder, beside.place.constData()) != 0) {
            ++staying; // a place that cannot be told for sure is not guessed
        }
    }
    return staying;
}

} // namespace

// --- copying ------------------------------------------------------------------

bool copyFile(const QString &sourcePath, const QString &targetPath, QString *error,
              const std::atomic<bool> *cancel)
{
    runBeforeCopyHook(targetPath, cancel);
    if (cancelled(cancel)) {
        *error = cancelledText();
        return false;
    }
    const QFileInfo sourceInfo(sourcePath);
    if (!sourceInfo.exists() || sourceInfo.isDir()) {
        *error = SystemError::describe(sourceInfo.isDir() ? EISDIR : ENOENT);
        return false;
    }
    const mode_t mode = modeOf(sourceInfo.permissions());

    const QByteArray target = encoded(targetPath);
    const int descriptor = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        *error = SystemError::describe(errno);
        return false;
    }
    QString sourceError;
    int result = copyContent(sourcePath, descriptor, cancel, &sourceError);
    if (result == 0 && ::fchmod(descriptor, mode) != 0)
        result = errno;
    if (::close(descriptor) != 0 && result == 0)
        result = errno;
    if (result != 0) {
        ::unlink(target.constData());
        if (result < 0)
            *error = cancelledText();
        else
            *error = sourceError.isEmpty() ? SystemError::describe(result) : sourceError;
        return false;
    }
    return true;
}

bool removeTree(const QString &path)
{
    const QByteArray name = encoded(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(name.constData()) == 0;
    const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    ::fchmod(folder, (info.st_mode & 07777) | S_IRWXU);
    removeContents(folder);
    ::close(folder);
    return ::rmdir(name.constData()) == 0 || errno == ENOENT;
}

bool makeFolder(const QString &folder, QString *error)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (::mkdir(encoded(folder).constData(), 0777) == 0)
        return true;
    const int failure = errno;
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        *error = translated("已有同名文件");
    else if (failure == ENOENT && !QFileInfo(info.absolutePath()).isDir())
        *error = translated("上级文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
    else
        *error = SystemError::describe(failure);
    return false;
}

void failNthWrite(int count, int errorNumber)
{
    injectedError = errorNumber;
    writesUntilFailure = count;
}

void setBeforeCopyHook(std::function<void(const QString &, const std::atomic<bool> *)> hold)
{
    QMutexLocker locker(&hookMutex);
    beforeCopyHook = std::move(hold);
}

// --- the install record -------------------------------------------------------

InstallRecord::~InstallRecord()
{
    // Ended without commit or rollback: the lock file stays, unheld, and names
    // this installation's hidden files for the next one.
    releaseLock();
}

void InstallRecord::append(const Entry &entry)
{
    QMutexLocker locker(&mutex);
    entries.append(entry);
}

void InstallRecord::releaseLock()
{
    if (lockHandle >= 0)
        ::close(int(lockHandle));
    lockHandle = -1;
    owner.clear();
}

bool InstallRecord::begin(const QString &installFolder, QString *error)
{
    const int folder = ::open(encoded(installFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *error = SystemError::describe(errno);
        return false;
    }
    QByteArray name;
    int lock = -1;
    for (int attempt = 0; attempt < 8 && lock < 0; ++attempt) {
        const QByteArray candidate = randomHex(OwnerNameLength);
        name = InstallLockPrefix + candidate + InstallLockSuffix;
        lock = makeLockFile(folder, name.constData());
        if (lock >= 0) {
            releaseLock();
            owner = QString::fromLatin1(candidate);
            lockHandle = lock;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (lock < 0) {
        *error = SystemError::describe(errno);
        ::close(folder);
        return false;
    }
    append({Step::HeldLock, QDir(installFolder).filePath(QFile::decodeName(name)), QString()});

    // Installers that were ended without undo left their lock here, unheld.
    QSet<QByteArray> deadOwners;
    QList<QPair<QByteArray, int>> deadLocks;
    for (const QByteArray &entry : entryNames(folder)) {
        const QByteArray middle = entry.mid(qstrlen(InstallLockPrefix), OwnerNameLength);
        if (!entry.startsWith(InstallLockPrefix) || entry != InstallLockPrefix + middle + InstallLockSuffix
            || !isHex(middle))
            continue;
        const int dead = takeDeadOwnersLock(folder, entry.constData());
        if (dead >= 0) {
            deadOwners.insert(middle);
            deadLocks.append({entry, dead});
        }
    }
    if (!deadOwners.isEmpty() && clearLeftovers(folder, deadOwners) == 0) {
        for (const auto &dead : qAsConst(deadLocks))
            ::unlinkat(folder, dead.first.constData(), 0);
    }
    for (const auto &dead : qAsConst(deadLocks))
        ::close(dead.second);
    ::close(folder);
    return true;
}

bool InstallRecord::makeFolder(const QString &folder, QString *error)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!InstallFiles::makeFolder(folder, error))
        return false;
    append({Step::MadeFolder, folder, QString()});
    return true;
}

bool InstallRecord::makeFolderPath(const QString &folder, QString *error)
{
    const QString clean = QDir::cleanPath(folder);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makeFolderPath(parent, error))
        return false;
    return makeFolder(clean, error);
}

bool InstallRecord::placeFolder(const QString &folder, QString *error)
{
    const QByteArray place = encoded(folder);
    struct stat standing;
    const bool present = ::lstat(place.constData(), &standing) == 0;
    if (present && S_ISDIR(standing.st_mode))
        return true;
    if (!present || !S_ISLNK(standing.st_mode))
        return makeFolder(folder, error);
    // A link is moved aside, never followed, and the place gets a folder.
    QString keptAside;
    int failure = EEXIST;
    for (int attempt = 0; attempt < 8 && failure == EEXIST; ++attempt) {
        keptAside = besideName(folder, "old", owner);
        failure = renameNoReplace(AT_FDCWD, place.constData(), AT_FDCWD, encoded(keptAside).constData());
    }
    if (failure == 0 && ::mkdir(place.constData(), 0777) != 0) {
        failure = errno;
        ::rename(encoded(keptAside).constData(), place.constData());
    }
    if (failure != 0) {
        *error = SystemError::describe(failure);
        return false;
    }
    append({Step::ReplacedByFolder, folder, keptAside});
    return true;
}

bool InstallRecord::placeFile(const QString &source, const QString &target, QString *error,
                              const std::atomic<bool> *cancel)
{
    const QByteArray place = encoded(target);
    struct stat standing;
    const bool replacing = ::lstat(place.constData(), &standing) == 0;
    if (replacing && S_ISDIR(standing.st_mode)) {
        *error = SystemError::describe(EISDIR);
        return false;
    }

    QString incoming;
    for (int attempt = 0;; ++attempt) {
        incoming = besideName(target, "new", owner);
        QString copyError;
        if (copyFile(source, incoming, &copyError, cancel))
            break;
        if (attempt < 8 && QFileInfo(incoming).exists())
            continue; // the name was taken a moment ago: take another
        *error = copyError;
        return false;
    }
    const QByteArray incomingName = encoded(incoming);

    if (!replacing) {
        if (::rename(incomingName.constData(), place.constData()) != 0) {
            *error = SystemError::describe(errno);
            ::unlink(incomingName.constData());
            return false;
        }
        append({Step::AddedFile, target, QString()});
        return true;
    }

    // Keep the old file aside first: a second name for it where the file
    // system allows one, so that its place is never empty; otherwise move it.
    QString keptAside;
    QByteArray keptName;
    bool linked = false;
    int linkError = EEXIST;
    for (int attempt = 0; attempt < 8 && linkError == EEXIST; ++attempt) {
        keptAside = besideName(target, "old", owner);
        keptName = encoded(keptAside);
        linked = ::linkat(AT_FDCWD, place.constData(), AT_FDCWD, keptName.constData(), 0) == 0;
        linkError = linked ? 0 : errno;
    }
    if (!linked && (linkError == EEXIST || ::rename(place.constData(), keptName.constData()) != 0)) {
        if (linkError == EEXIST)
            errno = EEXIST;
        *error = SystemError::describe(errno);
        ::unlink(incomingName.constData());
        return false;
    }
    if (::rename(incomingName.constData(), place.constData()) != 0) {
        *error = SystemError::describe(errno);
        if (linked)
            ::unlink(keptName.constData());
        else
            ::rename(keptName.constData(), place.constData());
        ::unlink(incomingName.constData());
        return false;
    }
    append({Step::ReplacedFile, target, keptAside});
    return true;
}

QVector<InstallRecord::Unrestored> InstallRecord::rollback()
{
    QMutexLocker locker(&mutex);
    QVector<Unrestored> unrestored;
    const auto note = [&unrestored](const Entry &entry, const QString &keptAside, int failure) {
        unrestored.append({entry.path, keptAside, SystemError::describe(failure)});
    };
    for (int i = entries.size() - 1; i >= 0; --i) {
        const Entry &entry = entries.at(i);
        const QByteArray path = encoded(entry.path);
        switch (entry.step) {
        case Step::AddedFile:
            if (::unlink(path.constData()) != 0 && errno != ENOENT)
                note(entry, QString(), errno);
            break;
        case Step::ReplacedFile:
            if (::rename(encoded(entry.keptAside).constData(), path.constData()) != 0)
                note(entry, entry.keptAside, errno);
            break;
        case Step::ReplacedByFolder: {
            // The link goes back only where the folder made for it could go.
            int failure = ::rmdir(path.constData()) == 0 || errno == ENOENT ? 0 : errno;
            if (!failure)
                failure = renameNoReplace(AT_FDCWD, encoded(entry.keptAside).constData(), AT_FDCWD, path.constData());
            if (failure)
                note(entry, entry.keptAside, failure);
            break;
        }
        case Step::MadeFolder:
            // A folder the user has put something into meanwhile stays.
            if (::rmdir(path.constData()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
                note(entry, QString(), errno);
            break;
        case Step::HeldLock:
            // Where something could not be put back, the lock stays and names
            // what this installation left for the next one to clear.
            if (unrestored.isEmpty())
                ::unlink(path.constData());
            break;
        }
    }
    entries.clear();
    releaseLock();
    return unrestored;
}

void InstallRecord::commit()
{
    QMutexLocker locker(&mutex);
    bool keptAsideLeft = false;
    QString lock;
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.step == Step::HeldLock)
            lock = entry.path;
        else if ((entry.step == Step::ReplacedFile || entry.step == Step::ReplacedByFolder)
                 && ::unlink(encoded(entry.keptAside).constData()) != 0 && errno != ENOENT)
            keptAsideLeft = true;
    }
    if (!lock.isEmpty() && !keptAsideLeft)
        ::unlink(encoded(lock).constData());
    entries.clear();
    releaseLock();
}

bool InstallRecord::isEmpty() const
{
    QMutexLocker locker(&mutex);
    return entries.isEmpty();
}

// --- staging folders ----------------------------------------------------------

StagingFolder::StagingFolder(const QString &temporaryFolder)
{
    const QByteArray parent = encoded(QDir(temporaryFolder).absolutePath());
    QByteArray making = parent + '/' + MakingNamePrefix + "XXXXXX";
    if (!::mkdtemp(making.data())) {
        error = SystemError::describe(errno);
        return;
    }
    // The folder takes the staging name only with its lock inside, held and
    // holding the owner's id.
    int failure = 0;
    const int made = ::open(making.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0 || (lockDescriptor = makeLockFile(made, LockFileName)) < 0)
        failure = errno;
    if (made >= 0)
        ::close(made);
    QByteArray staging;
    for (int attempt = 0; !failure && attempt < 8; ++attempt) {
        staging = parent + '/' + StagingNamePrefix + randomHex(8);
        failure = renameNoReplace(AT_FDCWD, making.constData(), AT_FDCWD, staging.constData());
        if (failure != EEXIST)
            break;
    }
    if (failure) {
        error = SystemError::describe(failure);
        removeStagingFolder(making);
        if (lockDescriptor >= 0)
            ::close(lockDescriptor);
        lockDescriptor = -1;
        return;
    }
    folder = QFile::decodeName(staging);
}

StagingFolder::~StagingFolder()
{
    if (!folder.isEmpty())
        removeStagingFolder(encoded(folder));
    if (lockDescriptor >= 0)
        ::close(lockDescriptor);
}

int StagingFolder::removeAbandoned(const QString &temporaryFolder)
{
    const QByteArray parentName = encoded(temporaryFolder);
    const int parent = ::open(parentName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return 0;
    QList<QPair<QByteArray, int>> abandoned; // each with its lock, held until it is gone
    QList<QByteArray> empty;
    for (const QByteArray &name : entryNames(parent)) {
        const bool making = name.startsWith(MakingNamePrefix);
        const bool removing = name.startsWith(RemovingNamePrefix);
        if (!making && !removing && !name.startsWith(StagingNamePrefix))
            continue;
        struct stat info;
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        // A folder without its owner's lock is not one of ours, whatever its
        // name and age, except an empty one being made or removed.
        const int lock = takeDeadOwnersLock(folder, LockFileName);
        if (lock >= 0)
            abandoned.append({parentName + '/' + name, lock});
        else if ((removing || (making && ::time(nullptr) - info.st_mtime > EmptyMakingGraceSeconds))
                 && entryNames(folder).isEmpty())
            empty.append(parentName + '/' + name);
        ::close(folder);
    }
    ::close(parent);
    int removed = 0;
    for (const auto &folder : qAsConst(abandoned)) {
        if (removeStagingFolder(folder.first))
            ++removed;
        ::close(folder.second);
    }
    for (const QByteArray &folder : qAsConst(empty)) {
        // rmdir takes only an empty folder: nothing of anyone's can go with it.
        if (::rmdir(folder.constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace InstallFiles
