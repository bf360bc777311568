#ifndef INSTALLFILES_H
#define INSTALLFILES_H

#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>

// The installer's file work: copying, putting files into the install folder
// so that a failed or abandoned installation can be undone, and the private
// staging folders in the temporary folder.
//
// Every function reports a failure's cause in words a user can act on
// (SystemError::describe of the errno, or on Windows describeWindowsError of
// the GetLastError() code, read right after the failing call).
// Functions that take a `cancel` flag stop soon after it is set, and leave
// no partial file behind.
namespace InstallFiles {

// Copies one file as QFile::copy does (the target must not exist yet, the
// permissions go along), without a flush to disk per file. A bundle file
// (":/...") is written from its mapping, a file on disk in large blocks.
// A failed or cancelled copy removes its partial target.
bool copyFile(const QString &sourcePath, const QString &targetPath, QString *error,
              const std::atomic<bool> *cancel = nullptr);

// Removes `path` and everything below it without following any link: a link
// is removed as a link. True when nothing is left.
bool removeTree(const QString &path);

// Makes `folder` (one level) when it is missing. On failure puts why into
// *error: a file holds the name, the parent is missing, or the system's cause.
bool makeFolder(const QString &folder, QString *error);

// Seams for the tests: the `count`-th write of a file from now on fails with
// `errorNumber`, an errno (on Windows a GetLastError() code; 0 turns it off); `hold` runs on the copying thread before
// each copy starts, with the target and the cancel flag of that copy.
void failNthWrite(int count, int errorNumber);
void setBeforeCopyHook(std::function<void(const QString &target, const std::atomic<bool> *cancel)> hold);

// What one installation did to the install folder, so that it can be undone.
// A file is placed by writing it completely beside its place under a hidden
// name and renaming it over the place; a file it replaces is kept aside
// (hard link, or rename where links are not possible) until commit().
// rollback() removes what was added, puts back what was replaced and removes
// the folders that were made, in reverse order. Placing may run on a worker
// thread; rollback() and commit() run once no placing is under way.
class InstallRecord
{
public:
    // A place that rollback() could not put back as it was.
    struct Unrestored
    {
        QString path;      // the place in the install folder
        QString keptAside; // where what stood there is kept, or empty when nothing was replaced
        QString reason;    // the system's cause, in words a user can act on
    };

    InstallRecord() = default;
    ~InstallRecord();
    InstallRecord(const InstallRecord &) = delete;
    InstallRecord &operator=(const InstallRecord &) = delete;

    // Starts this installation's work in `installFolder`, which exists. It
    // holds a lock there, a hidden file, until commit() or rollback(); the
    // hidden names of this installation's incoming and kept-aside files name
    // that lock, so that they can be told from those of another installer.
    // Then it clears what installers that ended without undo or commit (a
    // kill that no handler sees) left in the folder and below it: their
    // incoming files are removed; a file or link they kept aside is put back
    // where its place is empty, and removed where the place holds something
    // (it was being replaced). Nothing of an installer that still runs is
    // touched, nor any hidden file whose owner cannot be told. False with
    // *error when the lock cannot be made: placing still works, but what a
    // hard end leaves then is not recognised afterwards.
    bool begin(const QString &installFolder, QString *error);

    // Makes `folder` (one level) when it is missing.
    bool makeFolder(const QString &folder, QString *error);
    // Makes `folder` and whatever of its parents is missing.
    bool makeFolderPath(const QString &folder, QString *error);
    // Makes `folder`, a folder of the product inside the install folder: a
    // folder standing there is used; a link standing there (to a folder, to
    // a file, or dangling) is never followed but kept aside and replaced by a
    // new folder, as a file is replaced; a file there is not replaced.
    bool placeFolder(const QString &folder, QString *error);
    // Puts a copy of `source` at `target`, replacing what stands there (a
    // link is replaced, never written through; a folder is not replaced).
    bool placeFile(const QString &source, const QString &target, QString *error,
                   const std::atomic<bool> *cancel = nullptr);

    // Puts the install folder back; returns what could not be put back (empty
    // when everything was). A folder the user has put something into stays
    // and is not listed.
    QVector<Unrestored> rollback();
    void commit();
    bool isEmpty() const;

private:
    enum class Step { MadeFolder, AddedFile, ReplacedFile, ReplacedByFolder, HeldLock };
    struct Entry
    {
        Step step;
        QString path;
        QString keptAside; // what stood at the place, for ReplacedFile and ReplacedByFolder
    };
    void append(const Entry &entry);
    void releaseLock();

    mutable QMutex mutex;
    QVector<Entry> entries;
    // While begin()'s lock is held: the name its hidden files carry, and the
    // system's handle of the open lock file.
    QString owner;
    qintptr lockHandle = -1;
};

// One installation's private folder in the temporary folder (mode 0700; on
// Windows only the current user has access). It holds a lock file with the
// owner's process id, locked for as long as the owner lives (on Windows held
// open without sharing its deletion), so that folders of installers that
// were killed can be told from folders of installers that still run. The
// folder is made under a name of its own and takes the staging name only
// once its lock is in place, so a folder with the staging name and no lock
// is never one of ours. Removing one (on destruction, or one whose owner is
// gone) first renames it to a name that says it is being removed, and
// removes its lock last: an end at any moment of a removal leaves a folder
// that the next installation recognises and finishes removing.
class StagingFolder
{
public:
    explicit StagingFolder(const QString &temporaryFolder);
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    bool isValid() const { return !folder.isEmpty(); }
    QString errorString() const { return error; }
    QString path() const { return folder; }

    // Removes the folders in `temporaryFolder` that are provably this
    // installer's and whose owner is gone: staging folders, folders being
    // made or being removed, each with its owner's lock and nobody holding
    // it (and, of the last two kinds, empty ones). Only real folders of the
    // current user are looked at; links are never followed. Returns how many
    // were removed.
    static int removeAbandoned(const QString &temporaryFolder);

private:
    QString folder;
    QString error;
#ifdef Q_OS_WIN
    void *lockHandle = nullptr; // a HANDLE
#else
    int lockDescriptor = -1;
#endif
};

} // namespace InstallFiles

#endif // INSTALLFILES_H
