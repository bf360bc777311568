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
    InstallRecord() = default;
    InstallRecord(const InstallRecord &) = delete;
    InstallRecord &operator=(const InstallRecord &) = delete;

    // Makes `folder` (one level) when it is missing.
    bool makeFolder(const QString &folder, QString *error);
    // Makes `folder` and whatever of its parents is missing.
    bool makeFolderPath(const QString &folder, QString *error);
    // Puts a copy of `source` at `target`, replacing what stands there (a
    // link is replaced, never written through; a folder is not replaced).
    bool placeFile(const QString &source, const QString &target, QString *error,
                   const std::atomic<bool> *cancel = nullptr);

    void rollback();
    void commit();
    bool isEmpty() const;

private:
    enum class Step { MadeFolder, AddedFile, ReplacedFile };
    struct Entry
    {
        Step step;
        QString path;
        QString keptAside; // the replaced file, for ReplacedFile
    };
    void append(const Entry &entry);

    mutable QMutex mutex;
    QVector<Entry> entries;
};

// One installation's private folder in the temporary folder (mode 0700; on
// Windows only the current user has access). It holds a lock file with the
// owner's process id, locked for as long as the owner lives (on Windows held
// open without sharing its deletion), so that folders of installers that were killed can be
// told from folders of installers that still run. Removed on destruction.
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

    // Removes the staging folders in `temporaryFolder` whose owner is gone.
    // Only real folders of the current user are looked at; links are never
    // followed. Returns how many were removed.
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
