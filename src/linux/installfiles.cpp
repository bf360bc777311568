#include "installfiles.h"

#include "installfilessystem.h"
#include "systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

using namespace Shared;

namespace {


QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// --- small POSIX helpers; each returns 0 or the errno of the failing call ---

int writeAll(int descriptor, const char *data, qint64 size)
{
    while (size > 0) {
        if (injectedWriteFailure())
            return int(injectedError());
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
        const auto write = [target](const char *data, qint64 size) -> SystemCode { return writeAll(target, data, size); };
        return int(copyFromBundle(sourcePath, write, cancel, sourceError, ENOENT, -1));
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
    const QByteArray owner = ownerLine(::getpid());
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

} // namespace

// --- what the shared rules ask of the system ------------------------------------

namespace Shared {

QByteArray nameBytes(const QString &name)
{
    return QFile::encodeName(name);
}

QString nameFromBytes(const QByteArray &bytes)
{
    return QFile::decodeName(bytes);
}

QString describe(SystemCode code)
{
    return SystemError::describe(int(code));
}

bool isNameTaken(SystemCode code)
{
    return code == EEXIST;
}

bool isMissingParent(SystemCode code)
{
    return code == ENOENT;
}

SystemCode createFolder(const QString &folder)
{
    return ::mkdir(encoded(folder).constData(), 0777) == 0 ? 0 : errno;
}

SystemCode removeAddedFile(const QString &path)
{
    return ::unlink(encoded(path).constData()) == 0 || errno == ENOENT ? 0 : errno;
}

SystemCode putBackReplaced(const QString &keptAside, const QString &place)
{
    return ::rename(encoded(keptAside).constData(), encoded(place).constData()) == 0 ? 0 : errno;
}

SystemCode putBackReplacedByFolder(const QString &keptAside, const QString &folder)
{
    // The link goes back only where the folder made for it could go.
    const QByteArray path = encoded(folder);
    const int failure = ::rmdir(path.constData()) == 0 || errno == ENOENT ? 0 : errno;
    return failure ? failure : renameNoReplace(AT_FDCWD, encoded(keptAside).constData(), AT_FDCWD, path.constData());
}

SystemCode removeMadeFolder(const QString &folder)
{
    if (::rmdir(encoded(folder).constData()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST)
        return 0;
    return errno;
}

SystemCode removeKeptAside(const QString &keptAside)
{
    return ::unlink(encoded(keptAside).constData()) == 0 || errno == ENOENT ? 0 : errno;
}

void removeHeldLock(const QString &path, qintptr lock)
{
    ::unlink(encoded(path).constData());
    releaseLock(lock);
}

void releaseLock(qintptr lock)
{
    if (lock >= 0)
        ::close(int(lock));
}

std::unique_ptr<Folder> Folder::open(const QString &path, SystemCode *failure)
{
    std::unique_ptr<Folder> folder(new Folder(path));
    folder->handle = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->handle >= 0)
        return folder;
    *failure = errno;
    return nullptr;
}

Folder::Folder(const QString &path)
    : location(path)
{
}

Folder::~Folder()
{
    if (handle >= 0)
        ::close(int(handle));
}

QList<Folder::Entry> Folder::entries() const
{
    QList<Entry> entries;
    for (const QByteArray &name : entryNames(int(handle))) {
        struct stat info;
        if (::fstatat(int(handle), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.append({name, S_ISDIR(info.st_mode) ? Kind::RealFolder : S_ISREG(info.st_mode) ? Kind::File : Kind::Other});
    }
    return entries;
}

std::unique_ptr<Folder> Folder::subfolder(const QByteArray &name) const
{
    const int sub = ::openat(int(handle), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return nullptr;
    std::unique_ptr<Folder> folder(new Folder(location + QLatin1Char('/') + QFile::decodeName(name)));
    folder->handle = sub;
    return folder;
}

Folder::Place Folder::place(const QByteArray &name) const
{
    struct stat info;
    if (::fstatat(int(handle), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return Place::Taken;
    return errno == ENOENT ? Place::Empty : Place::Unknown;
}

bool Folder::remove(const QByteArray &name) const
{
    return ::unlinkat(int(handle), name.constData(), 0) == 0;
}

bool Folder::moveNoReplace(const QByteArray &from, const QByteArray &to) const
{
    return renameNoReplace(int(handle), from.constData(), int(handle), to.constData()) == 0;
}

qintptr Folder::makeLock(const QByteArray &name, SystemCode *failure) const
{
    const int lock = makeLockFile(int(handle), name.constData());
    if (lock < 0)
        *failure = errno;
    return lock;
}

qintptr Folder::takeDeadOwnersLock(const QByteArray &name) const
{
    return InstallFiles::takeDeadOwnersLock(int(handle), name.constData());
}

void Folder::removeHeldLock(const QByteArray &name, qintptr lock) const
{
    ::unlinkat(int(handle), name.constData(), 0);
    releaseLock(lock);
}

bool nameInUse(const QString &path)
{
    return QFileInfo(path).exists();
}

} // namespace Shared

// --- copying ------------------------------------------------------------------

bool copyFile(const QString &sourcePath, const QString &targetPath, QString *error,
              const std::atomic<bool> *cancel)
{
    QFileDevice::Permissions permissions;
    if (!readyToCopy(sourcePath, targetPath, error, cancel, &permissions))
        return false;
    const mode_t mode = modeOf(permissions);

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

// --- the install record -------------------------------------------------------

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

    const QString incoming = copyBeside(source, target, owner, error, cancel);
    if (incoming.isEmpty())
        return false;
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
