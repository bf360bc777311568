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

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using InstallFiles::InstallRecord;
using InstallFiles::StagingFolder;

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A fixture file with exactly `mode`, whatever the umask: the tests compare modes.
void writeFile(const QString &path, const QByteArray &content, mode_t mode = 0644)
{
    QVERIFY2(TestFiles::writeFile(path, content), qPrintable(path));
    QCOMPARE(::chmod(encoded(path).constData(), mode), 0);
}

void makeLink(const QString &target, const QString &link)
{
    QVERIFY2(::symlink(encoded(target).constData(), encoded(link).constData()) == 0, qPrintable(link));
}

void makeFolder(const QString &path, mode_t mode = 0755)
{
    QVERIFY2(QDir().mkpath(path), qPrintable(path));
    QCOMPARE(::chmod(encoded(path).constData(), mode), 0);
}

// Content that differs from block to block, so that a block written twice or
// left out shows.
QByteArray patterned(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 4093) % 251);
    return bytes;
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable file ") + mode;
    const QByteArray content = file.readAll();
    const QString shown = content.size() <= 64
        ? QString::fromUtf8(content)
        : QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    return QStringLiteral("file %1: %2").arg(mode, shown);
}

// The inode at `path` itself (not at a link's target), 0 when missing.
quint64 inodeOf(const QString &path)
{
    struct stat info;
    return ::lstat(encoded(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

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
    void rollbackRemovesMadeFoldersInReverseOrder();
    void makeFolderNamesWhyItCannot_data();
    void makeFolderNamesWhyItCannot();

    void failedWriteLeavesNothingHalfWritten_data();
    void failedWriteLeavesNothingHalfWritten();
    void cancelLeavesNothingBehind_data();
    void cancelLeavesNothingBehind();

    void removeTreeNeverFollowsLinks_data();
    void removeTreeNeverFollowsLinks();

    void stagingFolderIsPrivateAndLocked();
    void stagingFolderNeedsAnExistingFolder();
    void removeAbandoned_data();
    void removeAbandoned();
    void removeAbandonedAfterOwnerWasKilled();

    void describeNamesTheCause_data();
    void describeNamesTheCause();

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
    if (standing == "file")
        writeFile(place, "old content", 0640);
    else if (standing == "link to user's file")
        makeLink(userFile, place);
    else if (standing == "dangling link")
        makeLink(path("nowhere"), place);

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
    const QString placed = QStringLiteral("file 755: new content");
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
    QCOMPARE(stateOf(folder + "/neighbour.txt"), QStringLiteral("file 644: neighbour"));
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
    QCOMPARE(stateOf(folder + "/app.dat/inside.txt"), QStringLiteral("file 644: inside"));
    QVERIFY(record.isEmpty());
}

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
    QCOMPARE(stateOf(existing + "/a/user.txt"), QStringLiteral("file 644: mine"));
    QVERIFY(record.isEmpty());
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
    QTest::newRow("place, disk full at the second block") << "place" << ENOSPC << 2 << "磁盘空间不足";
    QTest::newRow("place, disk error at the first block") << "place" << EIO << 1 << "读写磁盘出错";
    QTest::newRow("place, read-only at the last block") << "place" << EROFS << 4 << "文件系统是只读的";
    QTest::newRow("copy, disk full at the third block") << "copy" << ENOSPC << 3 << "磁盘空间不足";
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
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(errorNumber))), qPrintable(error));
    QCOMPARE(stateOf(place), placeBefore);
    QCOMPARE(inodeOf(place), inodeBefore);
    QCOMPARE(listing(folder), before); // no .quorant-new-* or .quorant-old-* left
    QVERIFY(record.isEmpty());
}

void InstallFilesTest::cancelLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("when");
    for (const char *how : {"copy", "place"}) {
        for (const char *when : {"before start", "in the hook", "mid-copy"})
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
    if (when == "mid-copy")
        QCOMPARE(::mkfifo(encoded(source).constData(), 0600), 0);
    else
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
    } else {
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
    QTest::addColumn<bool>("pathIsLink");
    QTest::newRow("tree with links and read-only folders") << false;
    QTest::newRow("link to a folder given as the path") << true;
}

void InstallFilesTest::removeTreeNeverFollowsLinks()
{
    QFETCH(bool, pathIsLink);

    writeFile(path("outside/precious.txt"), "precious", 0600);
    makeFolder(path("outside/keep"));
    writeFile(path("lonely.txt"), "lonely");
    const QString tree = path("tree");
    if (pathIsLink) {
        makeLink(path("outside"), tree);
    } else {
        writeFile(tree + "/a.txt", "a");
        makeLink(path("outside"), tree + "/to-folder");
        makeLink(path("lonely.txt"), tree + "/to-file");
        writeFile(tree + "/readonly/b.txt", "b");
        writeFile(tree + "/readonly/nested/c.txt", "c", 0400);
        makeFolder(tree + "/readonly/nested", 0500);
        makeFolder(tree + "/readonly", 0500);
    }
    const QStringList outsideBefore = listing(path("outside"));

    // Run as root, the removal would pass over the read-only folders without
    // a second look; run it on a thread that meets them as their owner does.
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

    QVERIFY(removed);
    QCOMPARE(stateOf(tree), QStringLiteral("missing"));
    QCOMPARE(listing(path("outside")), outsideBefore);
    QCOMPARE(stateOf(path("outside/precious.txt")), QStringLiteral("file 600: precious"));
    QCOMPARE(stateOf(path("lonely.txt")), QStringLiteral("file 644: lonely"));
    QCOMPARE(listing(root->path()),
             QStringList({"lonely.txt", "outside/", "outside/keep/", "outside/precious.txt"}));
}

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
        QCOMPARE(stateOf(made), QStringLiteral("folder 700"));
        const QString lock = made + "/owner.lock";
        QCOMPARE(stateOf(lock), QStringLiteral("file 600: %1\n").arg(::getpid()));
        QVERIFY(lockHeld(lock));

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
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("lock file nobody holds") << "unlocked" << true;
    QTest::newRow("lock held by a live staging folder") << "live" << false;
    QTest::newRow("no lock file, made a moment ago") << "young" << false;
    QTest::newRow("no lock file, two minutes old") << "old" << true;
    QTest::newRow("link named like a staging folder") << "link" << false;
    QTest::newRow("name that does not match") << "other name" << false;
    QTest::newRow("file named like a staging folder") << "file" << false;
}

void InstallFilesTest::removeAbandoned()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);

    const QString temp = path("tmp");
    const QString elsewhere = path("elsewhere");
    makeFolder(temp);
    writeFile(elsewhere + "/precious.txt", "precious");
    std::unique_ptr<StagingFolder> live;
    QString candidate = temp + "/quorant-setup-" + kind;
    if (kind == "live") {
        live.reset(new StagingFolder(temp));
        QVERIFY2(live->isValid(), qPrintable(live->errorString()));
        candidate = live->path();
        writeFile(candidate + "/Quorant/app.dat", "staged");
    } else if (kind == "unlocked" || kind == "other name") {
        if (kind == "other name")
            candidate = temp + "/other-setup-1";
        makeFolder(candidate, 0700);
        writeFile(candidate + "/owner.lock", "999999\n", 0600);
        writeFile(candidate + "/Quorant/app.dat", "staged");
    } else if (kind == "young" || kind == "old") {
        writeFile(candidate + "/Quorant/app.dat", "staged");
        if (kind == "old") {
            const time_t past = ::time(nullptr) - 120;
            const struct timespec times[2] = {{past, 0}, {past, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, encoded(candidate).constData(), times, 0), 0);
        }
    } else if (kind == "link") {
        writeFile(elsewhere + "/target/owner.lock", "999999\n", 0600);
        makeLink(elsewhere + "/target", candidate);
    } else if (kind == "file") {
        writeFile(candidate, "a file");
    }
    const QStringList tempBefore = listing(temp);
    const QStringList elsewhereBefore = listing(elsewhere);

    QCOMPARE(StagingFolder::removeAbandoned(temp), removed ? 1 : 0);

    QCOMPARE(listing(temp), removed ? QStringList() : tempBefore);
    QCOMPARE(listing(elsewhere), elsewhereBefore);
    QCOMPARE(stateOf(elsewhere + "/precious.txt"), QStringLiteral("file 644: precious"));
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
    makeLink(path("outside"), staging + "/Quorant/outside-link");

    // A child process takes the lock as an installer does, then dies by SIGKILL.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const QByteArray lockName = encoded(staging + "/owner.lock");
    ChildProcess owner;
    owner.pid = ::fork();
    QVERIFY(owner.pid >= 0);
    if (owner.pid == 0) {
        const int lock = ::open(lockName.constData(), O_RDWR | O_CREAT, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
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
    QCOMPARE(stateOf(staging), QStringLiteral("folder 700"));

    QCOMPARE(::kill(owner.pid, SIGKILL), 0);
    int status = 0;
    QCOMPARE(::waitpid(owner.pid, &status, 0), owner.pid);
    owner.pid = -1;
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    QCOMPARE(StagingFolder::removeAbandoned(temp), 1);
    QCOMPARE(listing(temp), QStringList());
    QCOMPARE(stateOf(path("outside/precious.txt")), QStringLiteral("file 644: precious"));
}

// --- the words for a system error ---------------------------------------------------

void InstallFilesTest::describeNamesTheCause_data()
{
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("words");
    QTest::newRow("disk full") << ENOSPC << "磁盘空间不足";
    QTest::newRow("read-only file system") << EROFS << "文件系统是只读的";
    QTest::newRow("no access") << EACCES << "没有访问权限";
    QTest::newRow("not permitted") << EPERM << "操作不被允许";
    QTest::newRow("unlisted cause") << EHOSTUNREACH << "";
}

void InstallFilesTest::describeNamesTheCause()
{
    QFETCH(int, errorNumber);
    QFETCH(QString, words);
    const QString systemText = QString::fromLocal8Bit(std::strerror(errorNumber));
    const QString described = SystemError::describe(errorNumber);
    if (words.isEmpty()) {
        QCOMPARE(described, systemText);
    } else {
        QVERIFY2(described.startsWith(words), qPrintable(described));
        QVERIFY2(described.endsWith(QStringLiteral("（%1）").arg(systemText)), qPrintable(described));
    }
}

QTEST_GUILESS_MAIN(InstallFilesTest)
#include "tst_installfiles.moc"
