#include "installfiles.h"

#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <string>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace InstallFiles {

namespace {

const qint64 BlockSize = 1 << 20;
const char *const LockFileName = "owner.lock";
const char *const StagingNamePrefix = "quorant-setup-";
// Abandoned staging is renamed to this before it is emptied, so that a removal
// cut short is finished by the next installer and never taken for staging.
const char *const RemovingNamePrefix = "quorant-removing-";
// One name holds at most 255 UTF-16 units on NTFS, and 255 bytes on the
// Linux file systems that Wine keeps Windows' files on. A name of at most
// 255 bytes in UTF-8 fits both.
const int NameMax = 255;
// What the copy routines return for a cancelled copy.
const DWORD Cancelled = ERROR_CANCELLED;

QString translated(const char *text)
{
    return QCoreApplication::translate("InstallFiles", text);
}

QString cancelledText()
{
    return translated("安装已取消");
}

QString describe(DWORD errorCode)
{
    return errorCode == Cancelled ? cancelledText() : SystemError::describeWindowsError(errorCode);
}

// The path as Windows' wide-character calls take it; a long one gets the
// "\\?\" form that lifts the MAX_PATH limit, as Qt's own file engine does.
std::wstring native(const QString &path)
{
    QString name = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (name.size() >= MAX_PATH - 12 && !name.startsWith(QLatin1String("\\\\?\\"))) {
        if (name.startsWith(QLatin1String("\\\\")))
            name = QLatin1String("\\\\?\\UNC\\") + name.mid(2);
        else if (name.size() > 2 && name.at(1) == QLatin1Char(':'))
            name = QLatin1String("\\\\?\\") + name;
    }
    return name.toStdWString();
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

// --- small Windows helpers; each returns 0 or the code of the failing call ---

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

DWORD writeAll(HANDLE file, const char *data, qint64 size)
{
    while (size > 0) {
        if (injectedWriteFailure())
            return DWORD(injectedError.load());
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

// Removes the file, link, junction or empty folder at `path` as itself,
// read-only or not.
DWORD removeEntry(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    const HANDLE entry = openEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (entry == INVALID_HANDLE_VALUE) {
        const DWORD failure = ::GetLastError();
        return failure == ERROR_FILE_NOT_FOUND ? 0 : failure;
    }
    DWORD result = ERROR_NOT_SUPPORTED;
    if (reachedItself(entry, attributes)) {
        result = deleteOnClose(entry);
        if (result == ERROR_ACCESS_DENIED && setReadOnly(entry, false) == 0)
            result = deleteOnClose(entry);
    }
    ::CloseHandle(entry);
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
        QFile source(sourcePath);
        if (!source.open(QIODevice::ReadOnly)) {
            *sourceError = source.errorString();
            return ERROR_FILE_NOT_FOUND;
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
                return Cancelled;
            if (const DWORD error = writeAll(target, reinterpret_cast<const char *>(data) + done,
                                             qMin(BlockSize, size - done)))
                return error;
        }
        return 0;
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

// A name beside `path` that nothing uses yet, hidden, for a file on its way
// in or a file kept aside: ".<name>.quorant-<purpose>-<8 hex digits>".
QString besideName(const QString &path, const char *purpose)
{
    const QFileInfo info(path);
    const QString tail = QLatin1String(".quorant-") + QLatin1String(purpose) + QLatin1Char('-')
        + QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, QLatin1Char('0'));
    // Where the whole would be longer than one name may be, the file's name
    // is cut short at the start of a character.
    const QByteArray name = info.fileName().toUtf8();
    int keep = qMin(name.size(), NameMax - 1 - tail.size());
    while (keep > 0 && keep < name.size() && (uchar(name.at(keep)) & 0xC0) == 0x80)
        --keep;
    return info.path() + QLatin1String("/.") + QString::fromUtf8(name.left(keep)) + tail;
}

// Empties the real folder at `path` and removes it. The folder is held open
// without sharing deletion meanwhile, so it cannot be renamed away or swapped
// for a junction while its entries are removed by name.
DWORD removeFolder(const QString &path)
{
    const HANDLE folder = openEntry(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (folder == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(folder, &info) || !isRealFolder(info.dwFileAttributes)) {
        // It became something else since it was looked at: remove that as itself.
        ::CloseHandle(folder);
        return removeEntry(path);
    }

    // Listed through the held handle itself: a second open of the folder
    // (FindFirstFileW's) would have to share its deletion.
    DWORD result = 0;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    while (::GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, block.data(), DWORD(block.size()))) {
        for (const char *at = block.constData();;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const QString name = QString::fromWCharArray(entry->FileName, int(entry->FileNameLength / sizeof(wchar_t)));
            if (name != QLatin1String(".") && name != QLatin1String("..")) {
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

    DWORD failure = deleteOnClose(folder);
    if (failure == ERROR_ACCESS_DENIED && setReadOnly(folder, false) == 0)
        failure = deleteOnClose(folder);
    ::CloseHandle(folder);
    return result ? result : failure;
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

// Whether the entry at `path` belongs to the user with `userSid`.
bool ownedBy(const QString &path, const QString &userSid)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = native(path);
    if (::GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    wchar_t *sid = nullptr;
    if (owner && ::ConvertSidToStringSidW(owner, &sid)) {
        same = QString::fromWCharArray(sid) == userSid;
        ::LocalFree(sid);
    }
    ::LocalFree(descriptor);
    return same;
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
    // Windows' one permission: a source that may not be written (a bundle
    // file never may) gives a read-only copy, as QFile::copy does.
    const bool readOnly = !(sourceInfo.permissions() & QFileDevice::WriteUser);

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
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD failure = ::GetLastError();
        return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
    }
    return (isRealFolder(attributes) ? removeFolder(path) : removeEntry(path)) == 0;
}

bool makeFolder(const QString &folder, QString *error)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (::CreateDirectoryW(native(folder).c_str(), nullptr))
        return true;
    const DWORD failure = ::GetLastError();
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        *error = translated("已有同名文件");
    else if (failure == ERROR_PATH_NOT_FOUND && !QFileInfo(info.absolutePath()).isDir())
        *error = translated("上级文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
    else
        *error = describe(failure);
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
    const DWORD standing = attributesOf(target);
    const bool replacing = standing != INVALID_FILE_ATTRIBUTES;
    if (replacing && isRealFolder(standing)) {
        *error = SystemError::describe(EISDIR);
        return false;
    }

    QString incoming;
    for (int attempt = 0;; ++attempt) {
        incoming = besideName(target, "new");
        QString copyError;
        if (copyFile(source, incoming, &copyError, cancel))
            break;
        if (attempt < 8 && attributesOf(incoming) != INVALID_FILE_ATTRIBUTES)
            continue; // the name was taken a moment ago: take another
        *error = copyError;
        return false;
    }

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
        keptAside = besideName(target, "old");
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

void InstallRecord::rollback()
{
    QMutexLocker locker(&mutex);
    for (int i = entries.size() - 1; i >= 0; --i) {
        const Entry &entry = entries.at(i);
        switch (entry.step) {
        case Step::AddedFile:
            removeEntry(entry.path);
            break;
        case Step::ReplacedFile:
            // In one step where the new file allows it; otherwise (it is
            // read-only, or a link or junction comes back) it goes first.
            if (moveEntry(entry.keptAside, entry.path, MOVEFILE_REPLACE_EXISTING) != 0
                && removeEntry(entry.path) == 0)
                moveEntry(entry.keptAside, entry.path);
            break;
        case Step::MadeFolder:
            // A folder the user has put something into meanwhile stays.
            removeEntry(entry.path);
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
            removeEntry(entry.keptAside);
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

    QString made;
    DWORD failure = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 16 && failure == ERROR_ALREADY_EXISTS; ++attempt) {
        made = QDir(temporaryFolder).filePath(
            QLatin1String(StagingNamePrefix)
            + QString::number(QRandomGenerator::global()->generate(), 36).rightJustified(7, QLatin1Char('0')));
        failure = ::CreateDirectoryW(native(made).c_str(), &security) ? 0 : ::GetLastError();
    }
    ::LocalFree(descriptor);
    if (failure) {
        error = describe(failure);
        return;
    }

    // The lock is the lock file held open without sharing its deletion or
    // writing, for as long as the owner lives; it is born held, so no one can
    // take a folder being made for abandoned (a folder without a lock file
    // never is), and Windows lets it go however the owner ends.
    const QString lockName = made + QLatin1Char('/') + QLatin1String(LockFileName);
    const HANDLE lock = ::CreateFileW(native(lockName).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    failure = lock == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    const QByteArray owner = QByteArray::number(qint64(::GetCurrentProcessId())) + '\n';
    if (!failure)
        failure = writeAll(lock, owner.constData(), owner.size());
    if (failure) {
        error = describe(failure);
        if (lock != INVALID_HANDLE_VALUE)
            ::CloseHandle(lock);
        removeTree(made);
        return;
    }
    lockHandle = lock;
    folder = made;
}

StagingFolder::~StagingFolder()
{
    // The lock must be let go of before its file can be removed; a removal of
    // abandoned staging that comes in between only does the same work.
    if (lockHandle)
        ::CloseHandle(lockHandle);
    if (!folder.isEmpty())
        removeTree(folder);
}

int StagingFolder::removeAbandoned(const QString &temporaryFolder)
{
    const QString userSid = currentUserSid();
    if (userSid.isEmpty())
        return 0;
    QStringList abandoned;
    WIN32_FIND_DATAW entry;
    const HANDLE listing = ::FindFirstFileExW(native(temporaryFolder + QLatin1String("/quorant-*")).c_str(),
                                              FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return 0;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        const bool staging = name.startsWith(QLatin1String(StagingNamePrefix));
        if (!(staging || name.startsWith(QLatin1String(RemovingNamePrefix))) || !isRealFolder(entry.dwFileAttributes))
            continue;
        const QString path = temporaryFolder + QLatin1Char('/') + name;
        if (!ownedBy(path, userSid))
            continue;
        if (staging) {
            // The owner holds the lock for as long as it lives; a folder
            // without one is left alone.
            const HANDLE lock = openEntry(path + QLatin1Char('/') + QLatin1String(LockFileName), DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            if (lock == INVALID_HANDLE_VALUE)
                continue;
            ::CloseHandle(lock);
        }
        abandoned << path;
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);

    int removed = 0;
    for (QString path : qAsConst(abandoned)) {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1String(StagingNamePrefix))) {
            const QString removing = temporaryFolder + QLatin1Char('/') + QLatin1String(RemovingNamePrefix)
                + name.mid(int(qstrlen(StagingNamePrefix)));
            if (moveEntry(path, removing) != 0)
                continue; // its owner, or another installer, has it
            path = removing;
        }
        if (removeTree(path))
            ++removed;
    }
    return removed;
}

} // namespace InstallFiles
