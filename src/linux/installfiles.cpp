#include "installfiles.h"

#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>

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
const char *const StagingNamePrefix = "quorant-setup-";
// A staging folder without a lock file is being made right now, or was left
// by an installer killed in that moment; only the second kind is this old.
const int UnlockedStagingGraceSeconds = 60;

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

// A name beside `path` that nothing uses yet, hidden, for a file on its way
// in or a file kept aside.
QString besideName(const QString &path, const char *purpose)
{
    const QFileInfo info(path);
    // Built without QString::arg, which would read a '%' in the name as a marker.
    const QByteArray tail = ".quorant-" + QByteArray(purpose) + '-'
        + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    // One name holds at most NAME_MAX bytes: where the whole would be longer,
    // the file's name is cut short at the start of a character.
    const QByteArray name = QFile::encodeName(info.fileName());
    int keep = qMin(name.size(), NAME_MAX - 1 - tail.size());
    while (keep > 0 && keep < name.size() && (uchar(name.at(keep)) & 0xC0) == 0x80)
        --keep;
    return info.path() + QLatin1String("/.") + QFile::decodeName(name.left(keep) + tail);
}

int removeContents(int folder)
{
    const int listing = ::dup(folder);
    if (listing < 0)
        return errno;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        const int error = errno;
        ::close(listing);
        return error;
    }
    int result = 0;
    while (dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        struct stat info;
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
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
    ::closedir(dir);
    return result;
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

void InstallRecord::append(const Entry &entry)
{
    QMutexLocker locker(&mutex);
    entries.append(entry);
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
        incoming = besideName(target, "new");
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
        keptAside = besideName(target, "old");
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

void InstallRecord::rollback()
{
    QMutexLocker locker(&mutex);
    for (int i = entries.size() - 1; i >= 0; --i) {
        const Entry &entry = entries.at(i);
        const QByteArray path = encoded(entry.path);
        switch (entry.step) {
        case Step::AddedFile:
            ::unlink(path.constData());
            break;
        case Step::ReplacedFile:
            ::rename(encoded(entry.keptAside).constData(), path.constData());
            break;
        case Step::MadeFolder:
            // A folder the user has put something into meanwhile stays.
            ::rmdir(path.constData());
            break;
        }
    }
    entries.clear();
}

void InstallRecord::commit()
{
    QMutexLocker locker(&mutex);
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.step == Step::ReplacedFile)
            ::unlink(encoded(entry.keptAside).constData());
    }
    entries.clear();
}

bool InstallRecord::isEmpty() const
{
    QMutexLocker locker(&mutex);
    return entries.isEmpty();
}

// --- staging folders ----------------------------------------------------------

StagingFolder::StagingFolder(const QString &temporaryFolder)
{
    QByteArray templ = encoded(QDir(temporaryFolder).filePath(QLatin1String(StagingNamePrefix) + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(templ.data())) {
        error = SystemError::describe(errno);
        return;
    }
    const QString made = QFile::decodeName(templ);
    // The lock file shows up under its name only once it is locked and holds
    // the owner's id, so no one can take a folder being made for abandoned.
    const QByteArray lockName = encoded(made + QLatin1Char('/') + QLatin1String(LockFileName));
    const QByteArray newLockName = lockName + ".new";
    lockDescriptor = ::open(newLockName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    int failure = lockDescriptor < 0 ? errno : 0;
    if (!failure && ::flock(lockDescriptor, LOCK_EX | LOCK_NB) != 0)
        failure = errno;
    const QByteArray owner = QByteArray::number(qint64(::getpid())) + '\n';
    if (!failure)
        failure = writeAll(lockDescriptor, owner.constData(), owner.size());
    if (!failure && ::rename(newLockName.constData(), lockName.constData()) != 0)
        failure = errno;
    if (failure) {
        error = SystemError::describe(failure);
        if (lockDescriptor >= 0)
            ::close(lockDescriptor);
        lockDescriptor = -1;
        removeTree(made);
        return;
    }
    folder = made;
}

StagingFolder::~StagingFolder()
{
    if (!folder.isEmpty())
        removeTree(folder);
    if (lockDescriptor >= 0)
        ::close(lockDescriptor);
}

int StagingFolder::removeAbandoned(const QString &temporaryFolder)
{
    const QByteArray parentName = encoded(temporaryFolder);
    const int parent = ::open(parentName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return 0;
    QStringList abandoned;
    if (DIR *dir = ::fdopendir(::dup(parent))) {
        while (dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (!name.startsWith(StagingNamePrefix))
                continue;
            struct stat info;
            if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
                continue;
            const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder < 0)
                continue;
            bool ownerGone = false;
            const int lock = ::openat(folder, LockFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (lock >= 0) {
                // The owner holds the lock for as long as it lives.
                ownerGone = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
                ::close(lock);
            } else if (errno == ENOENT) {
                ownerGone = ::time(nullptr) - info.st_mtime > UnlockedStagingGraceSeconds;
            }
            ::close(folder);
            if (ownerGone)
                abandoned << QFile::decodeName(parentName + '/' + name);
        }
        ::closedir(dir);
    }
    ::close(parent);
    int removed = 0;
    for (const QString &path : qAsConst(abandoned)) {
        if (removeTree(path))
            ++removed;
    }
    return removed;
}

} // namespace InstallFiles
