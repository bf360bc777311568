// The file unit's rules, the same on every system: the names of hidden files
// and locks, the test seams, the install record's steps and their undo, and
// what of a dead installer the next one clears. The calls that act on files
// are in the system's own source (linux/ or windows/installfiles.cpp).
#include "installfiles.h"

#include "installfilessystem.h"
#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

namespace InstallFiles {

namespace Shared {

const char *const MakingNamePrefix = "quorant-making-";
const char *const StagingNamePrefix = "quorant-setup-";
const char *const RemovingNamePrefix = "quorant-removing-";
const char *const LockFileName = "owner.lock";
const int EmptyMakingGraceSeconds = 60;
const int NameMax = 255;

namespace {

// The lock an installation holds in the install folder: prefix, owner, suffix.
const char *const InstallLockPrefix = ".quorant-install-";
const char *const InstallLockSuffix = ".lock";
const int OwnerNameLength = 8;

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
    parsed->mayBeCut = name.size() >= NameMax - 4;
    return true;
}

std::atomic<int> writesUntilFailure{0};
std::atomic<int> injectedErrorCode{0};
QMutex hookMutex;
std::function<void(const QString &, const std::atomic<bool> *)> beforeCopyHook;

} // namespace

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

QByteArray ownerLine(qint64 processId)
{
    return QByteArray::number(processId) + '\n';
}

bool isOwnerLine(const QByteArray &content)
{
    return content.size() >= 2 && content.endsWith('\n')
        && std::all_of(content.cbegin(), content.cend() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

QByteArray installLockName(const QByteArray &owner)
{
    return InstallLockPrefix + owner + InstallLockSuffix;
}

QByteArray installLockOwner(const QByteArray &name)
{
    const QByteArray middle = name.mid(qstrlen(InstallLockPrefix), OwnerNameLength);
    if (!name.startsWith(InstallLockPrefix) || name != installLockName(middle) || !isHex(middle))
        return QByteArray();
    return middle;
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

QString verbatim(const QString &name)
{
    if (name.startsWith(QLatin1String("\\\\?\\")))
        return name;
    if (name.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + name.mid(2);
    if (name.size() > 2 && name.at(1) == QLatin1Char(':'))
        return QLatin1String("\\\\?\\") + name;
    return name;
}

QString besideName(const QString &path, const char *purpose, const QString &owner)
{
    const QFileInfo info(path);
    // Built without QString::arg, which would read a '%' in the name as a marker.
    QByteArray tail = ".quorant-" + QByteArray(purpose) + '-';
    if (!owner.isEmpty())
        tail += owner.toLatin1() + '-';
    tail += randomHex(8);
    // Where the whole would be longer than one name may be, the file's name
    // is cut short at the start of a character.
    const QByteArray name = nameBytes(info.fileName());
    int keep = qMin(name.size(), NameMax - 1 - tail.size());
    while (keep > 0 && keep < name.size() && (uchar(name.at(keep)) & 0xC0) == 0x80)
        --keep;
    return info.path() + QLatin1String("/.") + nameFromBytes(name.left(keep) + tail);
}

QString cancelledText()
{
    return QCoreApplication::translate("InstallFiles", "安装已取消");
}

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

bool readyToCopy(const QString &sourcePath, const QString &targetPath, QString *error,
                 const std::atomic<bool> *cancel, QFileDevice::Permissions *permissions)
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
    *permissions = sourceInfo.permissions();
    return true;
}

// Small enough to be taken from the heap itself on Windows, where a larger
// block is mapped and unmapped for every file: under Wine that costs several
// times the copy of a small file.
const qint64 BlockSize = 256 * 1024;

QString copyBeside(const QString &source, const QString &target, const QString &owner, QString *error,
                   const std::atomic<bool> *cancel)
{
    for (int attempt = 0;; ++attempt) {
        const QString incoming = besideName(target, "new", owner);
        QString copyError;
        if (copyFile(source, incoming, &copyError, cancel))
            return incoming;
        if (attempt < 8 && nameInUse(incoming))
            continue; // the name was taken a moment ago: take another
        *error = copyError;
        return QString();
    }
}

SystemCode copyFromBundle(const QString &sourcePath, const WriteBlock &write, const std::atomic<bool> *cancel,
                          QString *sourceError, SystemCode notFound, SystemCode cancelledCode)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        *sourceError = source.errorString();
        return notFound;
    }
    const qint64 size = source.size();
    uchar *data = size > 0 ? source.map(0, size) : nullptr;
    if (size > 0 && !data) {
        // A compressed resource cannot be mapped: read it whole.
        const QByteArray all = source.readAll();
        return write(all.constData(), all.size());
    }
    for (qint64 done = 0; done < size; done += BlockSize) {
        if (cancelled(cancel))
            return cancelledCode;
        if (const SystemCode error = write(reinterpret_cast<const char *>(data) + done, qMin(BlockSize, size - done)))
            return error;
    }
    return 0;
}

bool injectedWriteFailure()
{
    int left = writesUntilFailure.load();
    while (left > 0) {
        if (writesUntilFailure.compare_exchange_weak(left, left - 1))
            return left == 1;
    }
    return false;
}

SystemCode injectedError()
{
    return injectedErrorCode.load();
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

int clearLeftovers(const Folder &folder, const QSet<QByteArray> &deadOwners)
{
    int staying = 0;
    for (const Folder::Entry &entry : folder.entries()) {
        if (entry.kind == Folder::Kind::RealFolder) {
            if (const std::unique_ptr<Folder> sub = folder.subfolder(entry.name))
                staying += clearLeftovers(*sub, deadOwners);
            continue;
        }
        BesideName beside;
        if (!parseBesideName(entry.name, &beside) || !deadOwners.contains(beside.owner))
            continue;
        if (beside.purpose == "new") {
            // An incoming file, complete or not, that never reached its place.
            if (entry.kind != Folder::Kind::File || !folder.remove(entry.name))
                ++staying;
            continue;
        }
        // What stood at a place before: the place was being given a new
        // product file or folder, so where it holds something the earlier
        // one goes; where it is empty, the earlier one is put back.
        switch (folder.place(beside.place)) {
        case Folder::Place::Taken:
            if (!folder.remove(entry.name))
                ++staying;
            break;
        case Folder::Place::Empty:
            // A place that cannot be told for sure is not guessed.
            if (beside.mayBeCut || !folder.moveNoReplace(entry.name, beside.place))
                ++staying;
            break;
        case Folder::Place::Unknown:
            ++staying;
            break;
        }
    }
    return staying;
}

} // namespace Shared

using namespace Shared;

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("InstallFiles", text);
}

} // namespace

bool makeFolder(const QString &folder, QString *error)
{
    if (QFileInfo(folder).isDir())
        return true;
    const SystemCode failure = createFolder(folder);
    if (!failure)
        return true;
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        *error = translated("已有同名文件");
    else if (isMissingParent(failure) && !QFileInfo(info.absolutePath()).isDir())
        *error = translated("上级文件夹 %1 不存在").arg(QDir::toNativeSeparators(info.absolutePath()));
    else
        *error = describe(failure);
    return false;
}

void failNthWrite(int count, int errorNumber)
{
    injectedErrorCode = errorNumber;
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
    if (lockHandle != -1)
        Shared::releaseLock(lockHandle);
    lockHandle = -1;
    owner.clear();
}

bool InstallRecord::begin(const QString &installFolder, QString *error)
{
    SystemCode failure = 0;
    const std::unique_ptr<Folder> folder = Folder::open(installFolder, &failure);
    if (!folder) {
        *error = describe(failure);
        return false;
    }
    QByteArray name;
    qintptr lock = -1;
    for (int attempt = 0; attempt < 8 && lock == -1; ++attempt) {
        const QByteArray candidate = randomHex(8);
        name = installLockName(candidate);
        lock = folder->makeLock(name, &failure);
        if (lock != -1) {
            releaseLock();
            owner = QString::fromLatin1(candidate);
            lockHandle = lock;
        } else if (!isNameTaken(failure)) {
            break;
        }
    }
    if (lock == -1) {
        *error = describe(failure);
        return false;
    }
    append({Step::HeldLock, QDir(installFolder).filePath(nameFromBytes(name)), QString()});

    // Installers that were ended without undo left their lock here, unheld.
    QSet<QByteArray> deadOwners;
    QList<QPair<QByteArray, qintptr>> deadLocks;
    for (const Folder::Entry &entry : folder->entries()) {
        const QByteArray deadOwner = installLockOwner(entry.name);
        if (deadOwner.isEmpty())
            continue;
        const qintptr dead = folder->takeDeadOwnersLock(entry.name);
        if (dead != -1) {
            deadOwners.insert(deadOwner);
            deadLocks.append({entry.name, dead});
        }
    }
    const bool cleared = !deadOwners.isEmpty() && clearLeftovers(*folder, deadOwners) == 0;
    for (const auto &dead : qAsConst(deadLocks)) {
        if (cleared)
            folder->removeHeldLock(dead.first, dead.second);
        else
            Shared::releaseLock(dead.second);
    }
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

QVector<InstallRecord::Unrestored> InstallRecord::rollback()
{
    QMutexLocker locker(&mutex);
    QVector<Unrestored> unrestored;
    const auto note = [&unrestored](const Entry &entry, const QString &keptAside, SystemCode failure) {
        if (failure)
            unrestored.append({entry.path, keptAside, describe(failure)});
    };
    for (int i = entries.size() - 1; i >= 0; --i) {
        const Entry &entry = entries.at(i);
        switch (entry.step) {
        case Step::AddedFile:
            note(entry, QString(), removeAddedFile(entry.path));
            break;
        case Step::ReplacedFile:
            note(entry, entry.keptAside, putBackReplaced(entry.keptAside, entry.path));
            break;
        case Step::ReplacedByFolder:
            note(entry, entry.keptAside, putBackReplacedByFolder(entry.keptAside, entry.path));
            break;
        case Step::MadeFolder:
            // A folder the user has put something into meanwhile stays.
            note(entry, QString(), removeMadeFolder(entry.path));
            break;
        case Step::HeldLock:
            // Where something could not be put back, the lock stays and names
            // what this installation left for the next one to clear.
            if (unrestored.isEmpty()) {
                removeHeldLock(entry.path, lockHandle);
                lockHandle = -1;
            }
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
                 && removeKeptAside(entry.keptAside) != 0)
            keptAsideLeft = true;
    }
    if (!lock.isEmpty() && !keptAsideLeft) {
        removeHeldLock(lock, lockHandle);
        lockHandle = -1;
    }
    entries.clear();
    releaseLock();
}

bool InstallRecord::isEmpty() const
{
    QMutexLocker locker(&mutex);
    return entries.isEmpty();
}

} // namespace InstallFiles
