#ifndef INSTALLFILESSYSTEM_H
#define INSTALLFILESSYSTEM_H

// Inside the file unit: what its shared part (installfiles.cpp) and its part
// for one system (linux/ or windows/installfiles.cpp) give each other. The
// shared part holds the rules (names of hidden files and locks, the
// record's steps, what of a dead installer is cleared); the system's part
// holds the calls that act on files.

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace InstallFiles {
namespace Shared {

// A failing call's cause as the system gives it: an errno on Linux, a
// GetLastError() code on Windows; 0 for none.
using SystemCode = qint64;

// --- rules of names ---------------------------------------------------------

// A staging folder is made under the first name, takes the second once its
// lock is in place, and the third when it is being removed.
extern const char *const MakingNamePrefix;
extern const char *const StagingNamePrefix;
extern const char *const RemovingNamePrefix;
// The owner's lock inside a staging folder.
extern const char *const LockFileName;
// An empty folder being made is an installer's that is about to put its lock
// in, or that was killed in that moment; only the second kind is this old.
extern const int EmptyMakingGraceSeconds;
// One name holds at most 255 bytes on the Linux file systems (that Wine
// keeps Windows' files on too), and 255 UTF-16 units on NTFS; a name of at
// most 255 bytes in the system's encoding of names fits all of them.
extern const int NameMax;

QByteArray randomHex(int length);

// Whether `text` holds a control character (a line end, a tab...), which no
// path or entry the installer writes may hold.
bool hasControlCharacter(const QString &text);

// The "\\?\" form of an absolute Windows path in native separators, which
// lifts the MAX_PATH limit and is taken as it stands, with no DOS name rules
// applied; a path already in that form, or not absolute, is returned as it is.
QString verbatim(const QString &name);
bool isHex(const QByteArray &text);

// The content of an owner's lock: its process id and a line end.
QByteArray ownerLine(qint64 processId);
bool isOwnerLine(const QByteArray &content);

// The name of the lock an installation holds in the install folder for a
// new owner name, and the owner named by such a lock's name (empty when the
// name is not one).
QByteArray installLockName(const QByteArray &owner);
QByteArray installLockOwner(const QByteArray &name);

// A name beside `path` that nothing uses yet, hidden, for a file on its way
// in or a file kept aside: ".<name>.quorant-<purpose>-[<owner>-]<random>",
// the name cut short where the whole would be longer than NameMax.
QString besideName(const QString &path, const char *purpose, const QString &owner);

// A file name as the system's calls take it, in bytes, and back
// (QFile::encodeName on Linux, UTF-8 on Windows). Defined by the system.
QByteArray nameBytes(const QString &name);
QString nameFromBytes(const QByteArray &bytes);

// --- copying ----------------------------------------------------------------

bool cancelled(const std::atomic<bool> *cancel);
QString cancelledText();
// What every copy does before it writes: the test hook runs, a cancel and a
// source that is not a file stop it (with *error). True with the source's
// permissions when the copy may start.
bool readyToCopy(const QString &sourcePath, const QString &targetPath, QString *error,
                 const std::atomic<bool> *cancel, QFileDevice::Permissions *permissions);

// Copies `source` beside `target` under a hidden name of `owner` that nothing
// used (another is taken where one was taken meanwhile); that name, or an
// empty one with *error.
QString copyBeside(const QString &source, const QString &target, const QString &owner, QString *error,
                   const std::atomic<bool> *cancel);
// Whether something stands at `path` (defined by the system).
bool nameInUse(const QString &path);

// How much one read or write of a copy moves at most.
extern const qint64 BlockSize;
// Writes all `size` bytes at `data` to a copy's target; 0 or the cause.
using WriteBlock = std::function<SystemCode(const char *data, qint64 size)>;
// Copies the bundle file `sourcePath` (":/...") from its mapping, block by
// block, through `write`. Returns 0, the cause of a failed write,
// `notFound` (with *sourceError) or, when cancelled, `cancelledCode`.
SystemCode copyFromBundle(const QString &sourcePath, const WriteBlock &write, const std::atomic<bool> *cancel,
                          QString *sourceError, SystemCode notFound, SystemCode cancelledCode);

// --- test seams -------------------------------------------------------------

// Whether this write is the one failNthWrite() asked to fail, and then with
// which code.
bool injectedWriteFailure();
SystemCode injectedError();
void runBeforeCopyHook(const QString &target, const std::atomic<bool> *cancel);

// --- what the system does for the shared rules ------------------------------

QString describe(SystemCode code);
// Whether the code says that a name is taken, or that a parent is missing.
bool isNameTaken(SystemCode code);
bool isMissingParent(SystemCode code);

// Makes one folder; 0 or the cause.
SystemCode createFolder(const QString &folder);
// The record's undo and commit. Each returns 0 or the cause; what is
// already as it should be (a file gone, a made folder that the user filled)
// counts as done.
SystemCode removeAddedFile(const QString &path);
SystemCode putBackReplaced(const QString &keptAside, const QString &place);
SystemCode putBackReplacedByFolder(const QString &keptAside, const QString &folder);
SystemCode removeMadeFolder(const QString &folder);
SystemCode removeKeptAside(const QString &keptAside);
// Removes the lock file at `path` held through `lock`, and lets the lock go.
void removeHeldLock(const QString &path, qintptr lock);
void releaseLock(qintptr lock);

// A folder as the clearing of dead installers' leftovers walks it: its
// entries are acted on by name, and never through a link.
class Folder
{
public:
    enum class Kind { File, RealFolder, Other };
    struct Entry
    {
        QByteArray name;
        Kind kind;
    };
    enum class Place { Taken, Empty, Unknown };

    static std::unique_ptr<Folder> open(const QString &path, SystemCode *failure);
    explicit Folder(const QString &path);
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    QString path() const { return location; }
    QList<Entry> entries() const;
    // A real folder in it, or null.
    std::unique_ptr<Folder> subfolder(const QByteArray &name) const;
    Place place(const QByteArray &name) const;
    bool remove(const QByteArray &name) const;
    bool moveNoReplace(const QByteArray &from, const QByteArray &to) const;

    // Makes the lock file `name` and holds it, with this process's id in it;
    // -1 with *failure when it cannot.
    qintptr makeLock(const QByteArray &name, SystemCode *failure) const;
    // The lock file `name`, held now by this process, when it is a lock of
    // the current user whose owner is gone; otherwise -1.
    qintptr takeDeadOwnersLock(const QByteArray &name) const;
    void removeHeldLock(const QByteArray &name, qintptr lock) const;

private:
    QString location;
    qintptr handle = -1;
};

// Clears, in `folder` and the real folders below it, the hidden files of the
// installers named in `deadOwners`. Returns how many of them stay.
int clearLeftovers(const Folder &folder, const QSet<QByteArray> &deadOwners);

} // namespace Shared
} // namespace InstallFiles

#endif // INSTALLFILESSYSTEM_H
