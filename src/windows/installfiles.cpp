#include "installfiles.h"

#include "installfilessystem.h"
#include "systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace InstallFiles {

using namespace Shared;

namespace {

// What the copy routines return for a cancelled copy.
const DWORD Cancelled = ERROR_CANCELLED;

// The path as Windows' wide-character calls take it; a long one in its
// verbatim form.
std::wstring native(const QString &path)
{
    const QString name = QDir::toNativeSeparators(QDir::cleanPath(path));
    return (name.size() >= MAX_PATH - 12 ? Shared::verbatim(name) : name).toStdWString();
}

// --- small Windows helpers; each returns 0 or the code of the failing call ---

DWORD writeAll(HANDLE file, const char *data, qint64 size)
{
    while (size > 0) {
        if (injectedWriteFailure())
            return DWORD(injectedError());
        DWORD written = 0;
        if (!::WriteFile(file, data, DWORD(qMin(size, BlockSize)), &written, nullptr))
            return ::GetLastError();
        data += written;
        size -= written;
    }
    return 0;
}

// Opens what stands at `path` itself, never what a link or junction there
// leads to; folders too.
HANDLE openEntry(const QString &path, DWORD access, DWORD share)
{
    return ::CreateFileW(native(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

DWORD setReadOnly(HANDLE entry, bool readOnly)
{
    FILE_BASIC_INFO info;
    if (!::GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info))
        return ::GetLastError();
    const DWORD wanted = readOnly ? info.FileAttributes | FILE_ATTRIBUTE_READONLY
                                  : info.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (wanted == info.FileAttributes)
        return 0;
    // Zero leaves the times alone; a file needs at least one attribute.
    FILE_BASIC_INFO change = {};
    change.FileAttributes = wanted ? wanted : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(entry, FileBasicInfo, &change, sizeof change) ? 0 : ::GetLastError();
}

// Marks an open entry for deletion when its last handle closes.
DWORD deleteOnClose(HANDLE entry)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return ::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition)
        ? 0 : ::GetLastError();
}

DWORD attributesOf(const QString &path)
{
    // GetFileAttributesW reports a link or junction itself, not its target.
    return ::GetFileAttributesW(native(path).c_str());
}

// Whether a failure says that nothing stands at the path: the entry is gone,
// or a folder above it is.
bool isGone(DWORD failure)
{
    return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
}

bool isRealFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether an open handle reached a link or junction itself where one stands.
// Not so under Wine, which follows Unix links to folders whatever it is
// asked: such an entry is left alone rather than acted on through the link.
bool reachedItself(HANDLE entry, DWORD attributesSeen)
{
    if (!(attributesSeen & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(entry, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Sets the attributes of the entry at `path`, which is no link or junction,
// by its name.
bool setAttributesByName(const QString &path, DWORD attributes)
{
    return ::SetFileAttributesW(native(path).c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// Removes the file, link, junction or empty folder at `path` as itself,
// read-only or not. Windows deletes nothing marked read-only: the mark goes
// first, and comes back where the entry stays.
DWORD removeEntry(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD failure = ::GetLastError();
        return isGone(failure) ? 0 : failure;
    }
    const bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
    // A file's mark is taken off by its name, which needs no handle with the
    // right to change attributes: Wine gives a user other than root no such
    // handle to a read-only file, where Windows does. A link or junction is
    // only ever acted on through a handle to itself.
    const bool clearedByName = readOnly && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && setAttributesByName(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    const HANDLE entry = openEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    DWORD result = ERROR_NOT_SUPPORTED;
    if (entry == INVALID_HANDLE_VALUE) {
        result = ::GetLastError();
        if (isGone(result))
            return 0;
    } else if (reachedItself(entry, attributes)) {
        const bool clearedHere = readOnly && !clearedByName;
        result = clearedHere ? setReadOnly(entry, false) : 0;
        if (!result)
            result = deleteOnClose(entry);
        if (result && clearedHere)
            setReadOnly(entry, true);
    }
    if (entry != INVALID_HANDLE_VALUE)
        ::CloseHandle(entry);
    if (result && clearedByName)
        setAttributesByName(path, attributes);
    return result;
}

// Whether someone holds the entry at `path` open without sharing its
// deletion (a running program's own file, for one): it can then be neither
// replaced nor moved, nor can any other name of it be removed.
bool heldOpen(const QString &path)
{
    const HANDLE probe = openEntry(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool isTaken(DWORD failure)
{
    return failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS;
}

DWORD moveEntry(const QString &from, const QString &to, DWORD flags = 0)
{
    return ::MoveFileExW(native(from).c_str(), native(to).c_str(), flags) ? 0 : ::GetLastError();
}

// Moves the entry at `path`, seen with `attributesSeen`, to the free name
// `aside`, a link or junction as itself.
DWORD moveAside(const QString &path, DWORD attributesSeen, const QString &aside)
{
    const HANDLE entry = openEntry(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (entry == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    const bool itself = reachedItself(entry, attributesSeen);
    ::CloseHandle(entry);
    return itself ? moveEntry(path, aside) : ERROR_NOT_SUPPORTED;
}

// Copies from a bundle file (mapped) or a file on disk into `target`.
// Returns 0, the code of the failing call, or Cancelled.
DWORD copyContent(const QString &sourcePath, HANDLE target, const std::atomic<bool> *cancel,
                  QString *sourceError)
{
    if (sourcePath.startsWith(QLatin1Char(':'))) {
        const auto write = [target](const char *data, qint64 size) -> SystemCode { return writeAll(target, data, size); };
        return DWORD(copyFromBundle(sourcePath, write, cancel, sourceError, ERROR_FILE_NOT_FOUND, Cancelled));
    }

    // Shared as QFile shares a file it reads.
    const HANDLE source = ::CreateFileW(native(sourcePath).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        *sourceError = describe(error);
        return error;
    }
    QByteArray block(int(BlockSize), Qt::Uninitialized);
    DWORD result = 0;
    for (;;) {
        if (cancelled(cancel)) {
            result = Cancelled;
            break;
        }
        DWORD got = 0;
        if (!::ReadFile(source, block.data(), DWORD(block.size()), &got, nullptr)) {
            result = ::GetLastError();
            if (result == ERROR_BROKEN_PIPE) // a pipe's writer has closed it: its end
                result = 0;
            else
                *sourceError = describe(result);
            break;
        }
        if (got == 0)
            break;
        if ((result = writeAll(target, block.constData(), got)) != 0)
            break;
    }
    ::CloseHandle(source);
    return result;
}

DWORD removeFolder(const QString &path);

// Removes what the real folder held through `folder` (opened with
// FILE_LIST_DIRECTORY) holds, but the entry `keep` when given, without
// following links. Returns 0 when nothing else is left, or the cause.
DWORD removeContents(HANDLE folder, const QString &path, const QString &keep = QString())
{
    // Listed through the held handle itself: a second open of the folder
    // (FindFirstFileW's) would have to share its deletion.
    DWORD result = 0;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    while (::GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, block.data(), DWORD(block.size()))) {
        for (const char *at = block.constData();;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const QString name = QString::fromWCharArray(entry->FileName, int(entry->FileNameLength / sizeof(wchar_t)));
            if (name != QLatin1String(".") && name != QLatin1String("..") && name != keep) {
                const QString child = path + QLatin1Char('/') + name;
                const DWORD failure = isRealFolder(entry->FileAttributes) ? removeFolder(child) : removeEntry(child);
                if (failure)
                    result = failure;
            }
            if (!entry->NextEntryOffset)
                break;
            at += entry->NextEntryOffset;
        }
    }
    if (!result && ::GetLastError() != ERROR_NO_MORE_FILES)
        result = ::GetLastError();
    return result;
}

// Opens the real folder at `path` to be emptied and removed: held without
// sharing its deletion, so that it cannot be renamed away or swapped for a
// junction while its entries are removed by name.
HANDLE openFolderToRemove(const QString &path)
{
    return openEntry(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// Removes the folder held through `folder`, emptied already, read-only or not.
DWORD removeHeldFolder(HANDLE folder)
{
    DWORD failure = deleteOnClose(folder);
    if (failure == ERROR_ACCESS_DENIED && setReadOnly(folder, false) == 0)
        failure = deleteOnClose(folder);
    return failure;
}

bool isHeldRealFolder(HANDLE folder)
{
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(folder, &info) && isRealFolder(info.dwFileAttributes);
}

// Empties the real folder at `path` and removes it. Its read-only mark,
// which Windows lets no folder be removed with, goes first, and comes back
// where the folder stays.
DWORD removeFolder(const QString &path)
{
    const HANDLE folder = openFolderToRemove(path);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD failure = ::GetLastError();
        return isGone(failure) ? 0 : failure;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(folder, &info) || !isRealFolder(info.dwFileAttributes)) {
        // It became something else since it was looked at: remove that as itself.
        ::CloseHandle(folder);
        return removeEntry(path);
    }
    const bool readOnly = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    DWORD result = readOnly ? setReadOnly(folder, false) : 0;
    if (!result)
        result = removeContents(folder, path);
    if (!result)
        result = deleteOnClose(folder);
    if (result && readOnly)
        setReadOnly(folder, true);
    ::CloseHandle(folder);
    return result;
}

// Gives the entry held through `entry` (opened with DELETE) the free name
// `to`, in one step that no one else can come between.
DWORD renameHeld(HANDLE entry, const QString &to)
{
    // A full path in its verbatim form, which the call takes on every Windows.
    const std::wstring name =
        Shared::verbatim(QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(to).absoluteFilePath()))).toStdWString();
    const DWORD nameBytes = DWORD(name.size() * sizeof(wchar_t));
    QByteArray buffer(int(sizeof(FILE_RENAME_INFO) + nameBytes), '\0');
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = nameBytes;
    std::memcpy(rename->FileName, name.c_str(), nameBytes);
    return ::SetFileInformationByHandle(entry, FileRenameInfo, rename, DWORD(buffer.size())) ? 0 : ::GetLastError();
}

// The security identifier of the user this process runs as, as text.
QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    QString text;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), Qt::Uninitialized);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t *sid = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
            text = QString::fromWCharArray(sid);
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return text;
}

// Whether the owner in `descriptor` is the user with `userSid`; frees it.
bool ownerIs(PSID owner, PSECURITY_DESCRIPTOR descriptor, const QString &userSid)
{
    bool same = false;
    wchar_t *sid = nullptr;
    if (owner && ::ConvertSidToStringSidW(owner, &sid)) {
        same = QString::fromWCharArray(sid) == userSid;
        ::LocalFree(sid);
    }
    ::LocalFree(descriptor);
    return same;
}

// Whether the entry at `path` belongs to the user with `userSid`.
bool ownedBy(const QString &path, const QString &userSid)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = native(path);
    return ::GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                   nullptr, &descriptor) == ERROR_SUCCESS
        && ownerIs(owner, descriptor, userSid);
}

// The same for an entry held open with READ_CONTROL.
bool ownedBy(HANDLE entry, const QString &userSid)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    return ::GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                             &descriptor) == ERROR_SUCCESS
        && ownerIs(owner, descriptor, userSid);
}

// --- owners' locks ------------------------------------------------------------
// A lock is a lock file held open without sharing its deletion or writing,
// for as long as the owner lives; Windows lets it go however the owner ends.
// One that holds a whole id line and that can be opened for deletion belongs
// to an owner that is gone.

// Makes the lock file at `path` and holds it; returns the handle, or
// INVALID_HANDLE_VALUE with *failure set.
HANDLE makeLockFile(const QString &path, DWORD *failure)
{
    // CREATE_NEW fails on any name that is taken, a link's included.
    const HANDLE lock = ::CreateFileW(native(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        *failure = ::GetLastError();
        return lock;
    }
    const QByteArray owner = ownerLine(::GetCurrentProcessId());
    if ((*failure = writeAll(lock, owner.constData(), owner.size())) != 0) {
        deleteOnClose(lock);
        ::CloseHandle(lock);
        return INVALID_HANDLE_VALUE;
    }
    return lock;
}

// The lock file at `path`, held now by this process, when it is a lock of
// the current user whose owner is gone; otherwise INVALID_HANDLE_VALUE.
HANDLE takeDeadOwnersLock(const QString &path)
{
    // While its owner holds it, this open is refused.
    const HANDLE lock = ::CreateFileW(native(path).c_str(), GENERIC_READ | DELETE | READ_CONTROL, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (lock == INVALID_HANDLE_VALUE)
        return lock;
    BY_HANDLE_FILE_INFORMATION info;
    char content[32];
    DWORD got = 0;
    if (::GetFileInformationByHandle(lock, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        && ownedBy(lock, currentUserSid()) && ::ReadFile(lock, content, sizeof content, &got, nullptr)
        && isOwnerLine(QByteArray(content, int(got))))
        return lock;
    ::CloseHandle(lock);
    return INVALID_HANDLE_VALUE;
}

// Removes a staging folder of this installer, held through `folder`
// (opened by openFolderToRemove() while its lock was still held, and the
// lock let go of since: Windows renames no folder that holds an open file,
// and the held folder keeps anyone else from taking it meanwhile). It is
// renamed first to a name that says it is being removed, emptied, its lock
// removed last. An end at any moment leaves the lock, or an empty folder,
// under a name that removeAbandoned() recognises.
bool removeStagingFolder(const QString &path, HANDLE folder)
{
    if (!isHeldRealFolder(folder)) {
        ::CloseHandle(folder);
        return false;
    }
    const QFileInfo info(path);
    QString current = path;
    if (!info.fileName().startsWith(QLatin1String(RemovingNamePrefix))) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QString removing =
                info.path() + QLatin1Char('/') + QLatin1String(RemovingNamePrefix) + QLatin1String(randomHex(8));
            const DWORD failure = renameHeld(folder, removing);
            if (failure == 0)
                current = removing;
            if (!isTaken(failure))
                break;
        }
    }
    const QString lockName = QLatin1String(LockFileName);
    bool removed = removeContents(folder, current, lockName) == 0
        && removeEntry(current + QLatin1Char('/') + lockName) == 0;
    removed = removed && removeHeldFolder(folder) == 0;
    ::CloseHandle(folder);
    return removed;
}

// Whether the real folder at `path` holds nothing.
bool isEmptyFolder(const QString &path)
{
    WIN32_FIND_DATAW entry;
    const HANDLE listing = ::FindFirstFileExW(native(path + QLatin1String("/*")).c_str(), FindExInfoBasic, &entry,
                                              FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    bool empty = true;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        empty = name == QLatin1String(".") || name == QLatin1String("..");
    } while (empty && ::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return empty;
}

} // namespace

// --- what the shared rules ask of the system ------------------------------------

namespace Shared {

QByteArray nameBytes(const QString &name)
{
    return name.toUtf8();
}

QString nameFromBytes(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

QString describe(SystemCode code)
{
    return code == Cancelled ? cancelledText() : SystemError::describeWindowsError(DWORD(code));
}

bool isNameTaken(SystemCode code)
{
    return isTaken(DWORD(code));
}

bool isMissingParent(SystemCode code)
{
    return code == ERROR_PATH_NOT_FOUND;
}

SystemCode createFolder(const QString &folder)
{
    return ::CreateDirectoryW(native(folder).c_str(), nullptr) ? 0 : ::GetLastError();
}

SystemCode removeAddedFile(const QString &path)
{
    return removeEntry(path);
}

SystemCode putBackReplaced(const QString &keptAside, const QString &place)
{
    // In one step where the new file allows it; otherwise (it is read-only,
    // or a link or junction comes back) it goes first, but only while what
    // comes back is there.
    DWORD failure = moveEntry(keptAside, place, MOVEFILE_REPLACE_EXISTING);
    if (failure && attributesOf(keptAside) != INVALID_FILE_ATTRIBUTES) {
        failure = removeEntry(place);
        if (!failure)
            failure = moveEntry(keptAside, place);
    }
    return failure;
}

SystemCode putBackReplacedByFolder(const QString &keptAside, const QString &folder)
{
    // The link goes back only where the folder made for it could go.
    const DWORD failure = removeEntry(folder);
    return failure ? failure : moveAside(keptAside, attributesOf(keptAside), folder);
}

SystemCode removeMadeFolder(const QString &folder)
{
    const DWORD failure = removeEntry(folder);
    return failure == ERROR_DIR_NOT_EMPTY ? 0 : failure;
}

SystemCode removeKeptAside(const QString &keptAside)
{
    return removeEntry(keptAside);
}

void removeHeldLock(const QString &path, qintptr lock)
{
    // Held without sharing its deletion, the lock goes through its own handle.
    if (lock == -1 || deleteOnClose(HANDLE(lock)) != 0) {
        releaseLock(lock);
        removeEntry(path);
        return;
    }
    releaseLock(lock);
}

void releaseLock(qintptr lock)
{
    if (lock != -1)
        ::CloseHandle(HANDLE(lock));
}

// On Windows a folder is walked by its path; each entry is acted on as
// itself (see removeEntry() and moveAside()).
std::unique_ptr<Folder> Folder::open(const QString &path, SystemCode *failure)
{
    // The install folder itself may be a junction the user chose, as on Linux
    // a link given as the folder is followed; the folders below it are not.
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *failure = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY;
        return nullptr;
    }
    return std::unique_ptr<Folder>(new Folder(path));
}

Folder::Folder(const QString &path)
    : location(path)
{
}

Folder::~Folder() = default;

QList<Folder::Entry> Folder::entries() const
{
    QList<Entry> entries;
    WIN32_FIND_DATAW entry;
    const HANDLE listing = ::FindFirstFileExW(native(location + QLatin1String("/*")).c_str(), FindExInfoBasic, &entry,
                                              FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const DWORD attributes = entry.dwFileAttributes;
        const Kind kind = isRealFolder(attributes) ? Kind::RealFolder
            : attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::Other
                                                                                     : Kind::File;
        entries.append({name.toUtf8(), kind});
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return entries;
}

std::unique_ptr<Folder> Folder::subfolder(const QByteArray &name) const
{
    const QString path = location + QLatin1Char('/') + QString::fromUtf8(name);
    if (!isRealFolder(attributesOf(path)))
        return nullptr;
    return std::unique_ptr<Folder>(new Folder(path));
}

Folder::Place Folder::place(const QByteArray &name) const
{
    if (attributesOf(location + QLatin1Char('/') + QString::fromUtf8(name)) != INVALID_FILE_ATTRIBUTES)
        return Place::Taken;
    return isGone(::GetLastError()) ? Place::Empty : Place::Unknown;
}

bool Folder::remove(const QByteArray &name) const
{
    return removeEntry(location + QLatin1Char('/') + QString::fromUtf8(name)) == 0;
}

bool Folder::moveNoReplace(const QByteArray &from, const QByteArray &to) const
{
    const QString path = location + QLatin1Char('/') + QString::fromUtf8(from);
    // MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces.
    return moveAside(path, attributesOf(path), location + QLatin1Char('/') + QString::fromUtf8(to)) == 0;
}

qintptr Folder::makeLock(const QByteArray &name, SystemCode *failure) const
{
    DWORD code = 0;
    const HANDLE lock = makeLockFile(location + QLatin1Char('/') + QString::fromUtf8(name), &code);
    *failure = code;
    return lock == INVALID_HANDLE_VALUE ? -1 : qintptr(lock);
}

qintptr Folder::takeDeadOwnersLock(const QByteArray &name) const
{
    const HANDLE lock = InstallFiles::takeDeadOwnersLock(location + QLatin1Char('/') + QString::fromUtf8(name));
    return lock == INVALID_HANDLE_VALUE ? -1 : qintptr(lock);
}

void Folder::removeHeldLock(const QByteArray &name, qintptr lock) const
{
    Shared::removeHeldLock(location + QLatin1Char('/') + QString::fromUtf8(name), lock);
}

bool nameInUse(const QString &path)
{
    return attributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

} // namespace Shared

// --- copying ------------------------------------------------------------------

bool copyFile(const QString &sourcePath, const QString &targetPath, QString *error,
              const std::atomic<bool> *cancel)
{
    QFileDevice::Permissions permissions;
    if (!readyToCopy(sourcePath, targetPath, error, cancel, &permissions))
        return false;
    // Windows' one permission: a source that may not be written (a bundle
    // file never may) gives a read-only copy, as QFile::copy does.
    const bool readOnly = !(permissions & QFileDevice::WriteUser);

    // CREATE_NEW fails on any name that is taken, a link's included, so
    // nothing is ever written through a link.
    const HANDLE target = ::CreateFileW(native(targetPath).c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        *error = describe(::GetLastError());
        return false;
    }
    QString sourceError;
    DWORD result = copyContent(sourcePath, target, cancel, &sourceError);
    if (result == 0 && readOnly)
        result = setReadOnly(target, true);
    if (result != 0) {
        const bool removed = deleteOnClose(target) == 0;
        ::CloseHandle(target);
        if (!removed)
            removeEntry(targetPath);
        *error = sourceError.isEmpty() || result == Cancelled ? describe(result) : sourceError;
        return false;
    }
    ::CloseHandle(target);
    return true;
}
bool removeTree(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isGone(::GetLastError());
    return (isRealFolder(attributes) ? removeFolder(path) : removeEntry(path)) == 0;
}

// --- the install record -------------------------------------------------------

bool InstallRecord::placeFolder(const QString &folder, QString *error)
{
    const DWORD standing = attributesOf(folder);
    if (isRealFolder(standing))
        return true;
    if (standing == INVALID_FILE_ATTRIBUTES || !(standing & FILE_ATTRIBUTE_REPARSE_POINT))
        return makeFolder(folder, error);
    // A link or junction is moved aside as itself, never followed, and the
    // place gets a folder. Under Wine a Unix link to a folder cannot be
    // reached as itself (see reachedItself()): it is refused, not followed.
    QString keptAside;
    DWORD failure = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 8 && isTaken(failure); ++attempt) {
        keptAside = besideName(folder, "old", owner);
        failure = moveAside(folder, standing, keptAside);
    }
    if (!failure && !::CreateDirectoryW(native(folder).c_str(), nullptr)) {
        failure = ::GetLastError();
        moveEntry(keptAside, folder);
    }
    if (failure) {
        *error = describe(failure);
        return false;
    }
    append({Step::ReplacedByFolder, folder, keptAside});
    return true;
}

bool InstallRecord::placeFile(const QString &source, const QString &target, QString *error,
                              const std::atomic<bool> *cancel)
{
    const DWORD standing = attributesOf(target);
    const bool replacing = standing != INVALID_FILE_ATTRIBUTES;
    if (replacing && isRealFolder(standing)) {
        *error = SystemError::describe(EISDIR);
        return false;
    }

    const QString incoming = copyBeside(source, target, owner, error, cancel);
    if (incoming.isEmpty())
        return false;

    if (!replacing) {
        if (const DWORD failure = moveEntry(incoming, target)) {
            *error = describe(failure);
            removeEntry(incoming);
            return false;
        }
        append({Step::AddedFile, target, QString()});
        return true;
    }

    // Keep the old entry aside first. A plain file gets a second name, so
    // that its place is never empty; a link or junction (which a second name
    // would follow) and a read-only file (which cannot be replaced in one
    // step) are moved aside as themselves.
    const bool linkable = !(standing & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
    QString keptAside;
    bool linked = false;
    DWORD failure = heldOpen(target) ? ERROR_SHARING_VIOLATION : ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 8 && isTaken(failure); ++attempt) {
        keptAside = besideName(target, "old", owner);
        linked = linkable && ::CreateHardLinkW(native(keptAside).c_str(), native(target).c_str(), nullptr);
        failure = linked ? 0 : linkable ? ::GetLastError() : ERROR_NOT_SUPPORTED;
        if (!linked && !isTaken(failure))
            failure = moveAside(target, standing, keptAside); // no second name for it here
    }
    if (failure) {
        *error = describe(failure);
        removeEntry(incoming);
        return false;
    }
    if ((failure = moveEntry(incoming, target, linked ? MOVEFILE_REPLACE_EXISTING : 0)) != 0) {
        // Windows calls a file opened meanwhile a denied access.
        if (failure == ERROR_ACCESS_DENIED && heldOpen(target))
            failure = ERROR_SHARING_VIOLATION;
        *error = describe(failure);
        if (linked)
            removeEntry(keptAside);
        else
            moveEntry(keptAside, target);
        removeEntry(incoming);
        return false;
    }
    append({Step::ReplacedFile, target, keptAside});
    return true;
}

// --- staging folders ----------------------------------------------------------

StagingFolder::StagingFolder(const QString &temporaryFolder)
{
    // Only the current user may use the folder; nothing is inherited from
    // the temporary folder's permissions.
    const QString userSid = currentUserSid();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring rules =
        (QLatin1String("O:") + userSid + QLatin1String("D:P(A;OICI;FA;;;") + userSid + QLatin1Char(')')).toStdWString();
    if (userSid.isEmpty()
        || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1, &descriptor,
                                                                   nullptr)) {
        error = describe(userSid.isEmpty() ? ERROR_NO_SUCH_USER : ::GetLastError());
        return;
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};

    const QString parent = QDir(temporaryFolder).absolutePath() + QLatin1Char('/');
    QString making;
    DWORD failure = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 16 && isTaken(failure); ++attempt) {
        making = parent + QLatin1String(MakingNamePrefix) + QLatin1String(randomHex(8));
        failure = ::CreateDirectoryW(native(making).c_str(), &security) ? 0 : ::GetLastError();
    }
    ::LocalFree(descriptor);
    if (failure) {
        error = describe(failure);
        return;
    }

    // The folder takes the staging name only with its lock inside, holding
    // the owner's id. Windows renames no folder that holds an open file, so
    // the lock file is made and closed first, the folder renamed, and the
    // lock taken again; meanwhile the folder itself is held without sharing
    // its deletion, so that nobody can take it for abandoned and remove it.
    HANDLE held = openFolderToRemove(making);
    if (held == INVALID_HANDLE_VALUE) {
        error = describe(::GetLastError());
        removeTree(making);
        return;
    }
    const QString lockName = QLatin1Char('/') + QLatin1String(LockFileName);
    HANDLE lock = makeLockFile(making + lockName, &failure);
    if (lock != INVALID_HANDLE_VALUE)
        ::CloseHandle(lock);
    QString staging = making;
    for (int attempt = 0; !failure && attempt < 8; ++attempt) {
        const QString candidate = parent + QLatin1String(StagingNamePrefix) + QLatin1String(randomHex(8));
        failure = renameHeld(held, candidate);
        if (!failure)
            staging = candidate;
        if (!isTaken(failure))
            break;
    }
    if (!failure) {
        lock = ::CreateFileW(native(staging + lockName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        failure = lock == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    }
    if (failure) {
        error = describe(failure);
        removeStagingFolder(staging, held);
        return;
    }
    ::CloseHandle(held);
    lockHandle = lock;
    folder = staging;
}

StagingFolder::~StagingFolder()
{
    // The folder is held before the lock is let go of, which must be before
    // the folder can be renamed for its removal.
    const HANDLE held = folder.isEmpty() ? INVALID_HANDLE_VALUE : openFolderToRemove(folder);
    if (lockHandle)
        ::CloseHandle(lockHandle);
    if (held != INVALID_HANDLE_VALUE)
        removeStagingFolder(folder, held);
    else if (!folder.isEmpty())
        removeTree(folder);
}

int StagingFolder::removeAbandoned(const QString &temporaryFolder)
{
    const QString userSid = currentUserSid();
    if (userSid.isEmpty())
        return 0;
    QList<QPair<QString, HANDLE>> abandoned; // each held until it is gone
    QStringList empty;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const quint64 nowTicks = quint64(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    WIN32_FIND_DATAW entry;
    const HANDLE listing = ::FindFirstFileExW(native(temporaryFolder + QLatin1String("/quorant-*")).c_str(),
                                              FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return 0;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        const bool making = name.startsWith(QLatin1String(MakingNamePrefix));
        const bool removing = name.startsWith(QLatin1String(RemovingNamePrefix));
        if ((!making && !removing && !name.startsWith(QLatin1String(StagingNamePrefix)))
            || !isRealFolder(entry.dwFileAttributes))
            continue;
        const QString path = temporaryFolder + QLatin1Char('/') + name;
        if (!ownedBy(path, userSid))
            continue;
        // A folder without its owner's lock is not one of ours, whatever its
        // name and age, except an empty one being made or removed.
        const HANDLE lock = takeDeadOwnersLock(path + QLatin1Char('/') + QLatin1String(LockFileName));
        if (lock != INVALID_HANDLE_VALUE) {
            const HANDLE held = openFolderToRemove(path);
            ::CloseHandle(lock);
            if (held != INVALID_HANDLE_VALUE)
                abandoned.append({path, held});
            continue;
        }
        const quint64 changed = quint64(entry.ftLastWriteTime.dwHighDateTime) << 32 | entry.ftLastWriteTime.dwLowDateTime;
        const bool oldEnough = nowTicks > changed && (nowTicks - changed) / 10000000 > quint64(EmptyMakingGraceSeconds);
        if ((removing || (making && oldEnough)) && isEmptyFolder(path))
            empty << path;
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);

    int removed = 0;
    for (const auto &folder : qAsConst(abandoned)) {
        if (removeStagingFolder(folder.first, folder.second))
            ++removed;
    }
    for (const QString &folder : qAsConst(empty)) {
        // RemoveDirectoryW takes only an empty folder: nothing of anyone's can go with it.
        if (::RemoveDirectoryW(native(folder).c_str()))
            ++removed;
    }
    return removed;
}

} // namespace InstallFiles
