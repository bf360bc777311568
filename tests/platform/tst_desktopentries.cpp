// Desktop entries written and read by the Linux platform layer: the log-on
// start entry, the launchers, the Exec quoting behind both, the folders the
// layer makes for them (and takes away again when no entry comes into them),
// the XDG variables it ignores, and its check of an install folder.

#include "desktopentry.h"
#include "platform.h"
#include "systemerror.h"
#include "testfiles.h"
#include "testmounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

using TestFiles::listTree;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

const QString productName = QStringLiteral("Quorant");
const QString shortcutFailure = QStringLiteral("无法写入快捷方式 %1：%2");
const QString autostartFailure = QStringLiteral("无法写入开机启动项 %1：%2");
const QString folderFailure = QStringLiteral("无法创建文件夹 %1：%2");
const QString notAFolder = QStringLiteral("%1 不是文件夹");
const QString danglingLink = QStringLiteral("%1 是一个链接，它指向的位置不存在");
const QString controlRefusal = QStringLiteral("路径含有控制字符，无法写入 %1");
const QString envRefusal = QStringLiteral("路径含有 %，又含有 = 或以 - 开头，桌面无法从这样的路径启动程序，未写入 %1");

// The nine owner, group and other permission bits. Masking with it leaves out QFileDevice's *User
// bits, which describe what the running user may do rather than the file's mode, so a mode
// comparison gives the same result whoever runs the test.
const QFileDevice::Permissions everyModeBit = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
// rwx for the owner alone. Three uses: the mode expected of a folder that makeFolderPath makes
// from nothing, the mode that makes the gio test's script runnable, and the mode restored on
// folders a permission test took write access from.
const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Every expected error message passes its paths through this. On Linux it leaves '/' unchanged, so
// the messages compare byte for byte.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Builds the entry path from a given configuration home rather than from the environment. A test
// that has just changed XDG_CONFIG_HOME can then name where the entry must land and compare that
// with what the platform layer did.
QString autostartEntryIn(const QString &configHome)
{
    return configHome + QStringLiteral("/autostart/Quorant.desktop");
}

// The three places the installer puts an entry.
enum Place { Desktop, Menu, Autostart };

// Maps a Place to the path TestFiles gives for it. Autostart breaks out of the switch, so every
// enumerator ends in a return and the switch still lists every case.
QString entryPath(Place place)
{
    switch (place) {
    case Desktop:
        return TestFiles::desktopEntryPath();
    case Menu:
        return TestFiles::menuEntryPath();
    case Autostart:
        break;
    }
    // Reached only for Autostart.
    return TestFiles::autostartEntryPath();
}

// Autostart writes fail with the autostart message. Desktop and menu launchers fail with the
// shortcut message. Both messages take the entry path as %1 and the cause as %2.
QString failurePattern(Place place)
{
    return place == Autostart ? autostartFailure : shortcutFailure;
}

// Writes the entry at `place` as the installer does.
bool writeEntry(Place place, const QString &program, QString *error)
{
    // The log-on entry is written by product name, and its path follows from the configuration
    // home. Launchers are written to the explicit path entryPath gives.
    if (place == Autostart)
        return Platform::setAutostartValue(productName, program, error);
    return Platform::createShortcut(program, entryPath(place), error);
}

QString entryProgram(const QString &path)
{
    QString program;
    return DesktopEntry::readProgram(path, &program) ? program : QStringLiteral("<none>");
}

// Removes whatever stands at `path`: a file, a link or a folder.
void clearPlace(const QString &path)
{
    // A link, even one to a folder, is removed by QFile::remove as the link itself. Only a real
    // folder is removed recursively, so the target of a link keeps its content.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Restores an environment variable when the test function ends.
class EnvironmentGuard
{
public:
    // Records whether the variable was set, not only its value. The destructor can then tell
    // "unset" from "set but empty", and the autostartFollowsConfigHome rows depend on that
    // difference.
    explicit EnvironmentGuard(const char *name)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        // Restores the exact earlier state. Without it, an XDG variable changed by one row would
        // steer every later row's entries into the wrong folders.
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // The name is kept as a bare pointer. Every caller here passes a string literal, which
    // outlives the guard.
    const char *m_name;
    bool m_wasSet;
    QByteArray m_value;
};

// Read-only and full file systems are small tmpfs mounts in a mount
// namespace of this test process alone, entered in main() before any thread
// starts: nothing outside the test sees them, and they vanish with it.
bool privateMounts = false;
// Shared by all test functions. cleanup() unmounts whatever a row mounted, so each row starts with
// no small file system.
TestMounts::SmallFileSystems smallFileSystems;

// Mounts a 64k tmpfs on the folder. The mount is small enough that fillUp exhausts it in a few
// writes.
bool mountSmallFileSystem(const QString &folder)
{
    return smallFileSystems.mount(folder, "64k");
}
using TestMounts::makeReadOnly;

// Writes into `file` until its file system is full.
bool fillUp(const QString &file)
{
    // O_CLOEXEC keeps the descriptor out of any process started later. There is no O_TRUNC, so the
    // file is written over from offset 0. The 0644 mode matters only when the file is new.
    const int fd = open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    // Writes 4 KiB blocks until write returns 0 or -1. On a full tmpfs the last block may go in
    // partly, and the next write then returns -1 with ENOSPC.
    while (write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    // errno is read before close(), which may overwrite it. Any other error, such as EIO or EFBIG
    // from a size limit, counts as "not full", and the calling QVERIFY fails.
    const bool full = errno == ENOSPC;
    close(fd);
    // The filler file stays in place, so the file system remains full for the write under test.
    return full;
}

} // namespace

// Skips the current row when main() could not enter a private mount namespace; QSKIP returns from
// the test function. The do/while(false) wrapper makes the macro a single statement that is safe
// after an unbraced if.
#define REQUIRE_PRIVATE_MOUNTS()                                                                     \
    do {                                                                                             \
        if (!privateMounts)                                                                          \
            QSKIP("needs a private mount namespace for a small tmpfs (run as root)");                \
    } while (false)

// QTest runs these slots in declaration order. Each *_data slot feeds rows to the slot of the same
// name, and init() and cleanup() run around every row.
class DesktopEntriesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void programRoundTrips_data();
    void programRoundTrips();
    void execIsQuotedAsDesktopsExpect_data();
    void execIsQuotedAsDesktopsExpect();
    void entryStartsThroughGio_data();
    void entryStartsThroughGio();
    void handEditedEntriesReadBack_data();
    void handEditedEntriesReadBack();
    void garbageNeverCrashes_data();
    void garbageNeverCrashes();
    void unsafeProgramIsRefused_data();
    void unsafeProgramIsRefused();

    void shortcutIsAnExecutableLauncher();
    void entryReplacesALinkAtItsPlace_data();
    void entryReplacesALinkAtItsPlace();
    void entryWriteFailureNamesTheRealCause_data();
    void entryWriteFailureNamesTheRealCause();

    void autostartFollowsConfigHome_data();
    void autostartFollowsConfigHome();
    void autostartFolderFailureNamesTheRealCause_data();
    void autostartFolderFailureNamesTheRealCause();
    void menuFoldersAreMadeOrNameTheRealCause_data();
    void menuFoldersAreMadeOrNameTheRealCause();
    void makeFolderPathNamesTheRealCause_data();
    void makeFolderPathNamesTheRealCause();
    void relativeBaseDirectoriesAreIgnored_data();
    void relativeBaseDirectoriesAreIgnored();

    void turnedOffLogOnStartStaysOff_data();
    void turnedOffLogOnStartStaysOff();
    void entryFoldersAreMadeOnlyForAnEntry_data();
    void entryFoldersAreMadeOnlyForAnEntry();
    void installFolderProblemSaysWhatIsWrong_data();
    void installFolderProblemSaysWhatIsWrong();

    void makeExecutableGivesOwnerFullAccess();
    void chineseFontFamilyIsSubstituted();
};

// Rows move and delete entries and their folders. Resetting here keeps one row's leftovers, such
// as a link or a file in a folder's place, from changing another row's result.
void DesktopEntriesTest::init()
{
    // Every function starts from an account with a desktop folder and none
    // of the three entries.
    for (const Place place : {Desktop, Menu, Autostart}) {
        // Removes the entry, whether it is a file, a link or a folder, through clearPlace.
        clearPlace(entryPath(place));
        // A file or link standing where an entry's folder should be is removed as well. Real
        // folders and their other content stay.
        const QFileInfo folder(QFileInfo(entryPath(place)).path());
        if (folder.exists() && (!folder.isDir() || folder.isSymLink()))
            clearPlace(folder.filePath());
    }
    // The desktop folder must exist. The "no desktop folder" row shows that createShortcut does
    // not make it and fails with ENOENT.
    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)));
}

void DesktopEntriesTest::cleanup()
{
    // Runs after skipped and failed rows too. A read-only or full tmpfs therefore never carries
    // over into the next row.
    smallFileSystems.unmountAll();
}

// Each row holds a character that the Exec quoting, the string-value escape or the %-field codes
// change. The program must come back unchanged through both the autostart entry and a desktop
// launcher.
void DesktopEntriesTest::programRoundTrips_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("default folder") << QDir::homePath() + "/AppData/Roaming/Quorant/Quorant.exe";
    QTest::newRow("blanks") << "/home/user/My Programs/Quorant/Quorant.exe";
    QTest::newRow("double quotes") << R"(/opt/say "hi"/Quorant.exe)";
    QTest::newRow("single quote") << "/opt/it's/Quorant.exe";
    QTest::newRow("dollar") << "/opt/$HOME/${x}/Quorant.exe";
    QTest::newRow("backtick") << "/opt/`id`/Quorant.exe";
    QTest::newRow("percent") << "/opt/100%/Quorant.exe";
    QTest::newRow("double percent") << "/opt/%%/Quorant.exe";
    QTest::newRow("field code lookalikes") << "/opt/%f %u %%u/Quorant.exe";
    QTest::newRow("backslashes") << R"(C:\Users\user\AppData\Roaming\Quorant\Quorant.exe)";
    QTest::newRow("trailing backslash") << R"(/opt/Quorant\)";
    QTest::newRow("escape lookalikes") << R"(/opt/\s\n\t\r\\\"\$/Quorant.exe)";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/home/用户/安装 目录/Quorant.exe");
    QTest::newRow("outside the BMP") << QString::fromUtf8("/opt/😀/Quorant.exe");
    QTest::newRow("leading dash") << "-rf/Quorant.exe";
    QTest::newRow("equals") << "/opt/a=b/Quorant.exe";
    QTest::newRow("hash") << "#/opt/Quorant.exe";
    QTest::newRow("leading blank") << " /opt/Quorant.exe";
    QTest::newRow("trailing blank") << "/opt/Quorant.exe ";
    QTest::newRow("shell and group characters") << "/opt/[Desktop Entry];&|<>*?~()/Quorant.exe";
    // An empty program must read back as an empty string, not as "error".
    QTest::newRow("empty") << "";
}

// Writes, then reads back through the platform layer's own reader. The row passes only if every
// escape added on writing is undone on reading.
void DesktopEntriesTest::programRoundTrips()
{
    QFETCH(QString, program);

    QString error;
    QVERIFY2(Platform::setAutostartValue(productName, program, &error), qPrintable(error));
    QCOMPARE(Platform::autostartValue(productName), program);

    // The launcher path is built from shortcutFileName rather than taken from TestFiles. This
    // exercises the file name the installer itself chooses.
    const QString launcher = QDir::homePath() + "/Desktop/" + Platform::shortcutFileName(productName);
    QVERIFY2(Platform::createShortcut(program, launcher, &error), qPrintable(error));
    QString readBack;
    QVERIFY(DesktopEntry::readProgram(launcher, &readBack));
    QCOMPARE(readBack, program);
}

// Worked example for "/a$b": quoting turns $ into \$, and the string-value escape then doubles the
// backslash. The Exec line therefore holds "/a\\$b".
void DesktopEntriesTest::execIsQuotedAsDesktopsExpect_data()
{
    // Quoting escapes " ` $ \ with a backslash, then the string-value escape
    // doubles every backslash: a literal $ is \\$ and a literal \ is \\\\.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/Quorant/Quorant.exe" << R"("/opt/Quorant/Quorant.exe")";
    QTest::newRow("blank") << "/opt/a b/Q" << R"("/opt/a b/Q")";
    QTest::newRow("double quote") << R"(/a"b)" << R"("/a\\"b")";
    QTest::newRow("backtick") << "/a`b" << R"("/a\\`b")";
    QTest::newRow("dollar") << "/a$b" << R"("/a\\$b")";
    // Worked example for a single \: quoting makes it \\, and the string-value escape doubles each
    // backslash again, giving four.
    QTest::newRow("backslash") << R"(/a\b)" << R"("/a\\\\b")";
    // A single quote has no special meaning inside double quotes in an Exec line, so it is written
    // bare.
    QTest::newRow("single quote") << "/it's" << R"("/it's")";
    // GLib would look for a file named with the %% itself; env is found on
    // PATH and gets the path as its argument.
    QTest::newRow("percent") << "/100%" << R"(env "/100%%")";
    // Worked example for "/100% $x": % doubles to %%, $ becomes \$ and then \\$, the blank stays
    // inside the quotes, and env goes in front because of the %.
    QTest::newRow("percent with blank and dollar") << "/100% $x" << R"(env "/100%% \\$x")";
}

// Checks the raw file, not a parsed value. The whole "Exec=" line must match exactly, so an extra
// argument or field code after the program fails the row.
void DesktopEntriesTest::execIsQuotedAsDesktopsExpect()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);

    QString error;
    QVERIFY2(Platform::setAutostartValue(productName, program, &error), qPrintable(error));
    // Splitting on '\n' leaves an empty last element, which contains() simply ignores.
    const QList<QByteArray> lines = readFile(TestFiles::autostartEntryPath()).split('\n');
    QVERIFY(lines.contains("Exec=" + exec.toUtf8()));
}

// Folder names that each quoting layer must survive: the desktop-entry escapes, the % field codes
// and shell-like characters.
void DesktopEntriesTest::entryStartsThroughGio_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::newRow("plain") << "Quorant";
    QTest::newRow("percent") << "100% done";
    QTest::newRow("field code lookalikes") << "%f %u %%u";
    QTest::newRow("quotes, shell characters, non-ASCII") << QString::fromUtf8(R"(it's "q" $HOME `id` a\b 安装)");
}

// The desktop's own launcher starts what the installer's launcher names.
void DesktopEntriesTest::entryStartsThroughGio()
{
    QFETCH(QString, folderName);
    // A missing gio fails the row rather than skipping it, so a machine without it cannot report a
    // pass.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        QFAIL("gio is missing (Debian package libglib2.0-bin)");

    // The program is a shell script despite its name. It records how it was started.
    const QString program = QDir::homePath() + "/launch/" + folderName + "/Quorant.exe";
    const QString marker = QDir::homePath() + "/started-program";
    QFile::remove(marker);
    // The script writes $0, the path it was started by, into the marker with no newline. The
    // marker path is embedded in single quotes inside the script. ownerOnly makes the script
    // executable.
    QVERIFY(writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + QFile::encodeName(marker) + "'\n",
                      ownerOnly));
    QString error;
    QVERIFY2(Platform::createShortcut(program, TestFiles::desktopEntryPath(), &error), qPrintable(error));

    QProcess launch;
    // Channels are merged so that anything gio prints on failure lands in readAll() for the
    // QVERIFY2 message.
    launch.setProcessChannelMode(QProcess::MergedChannels);
    launch.start(gio, QStringList() << "launch" << TestFiles::desktopEntryPath());
    QVERIFY(launch.waitForFinished(30000));
    QVERIFY2(launch.exitStatus() == QProcess::NormalExit && launch.exitCode() == 0,
             launch.readAll().constData());
    // gio may return before the program has run, so the marker is polled for up to 10 s. It must
    // equal the program's encoded path exactly, which proves every quoting layer was undone.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(marker), QFile::encodeName(program), 10000);
}

// Entries written by hand or by other tools. "error" is what autostartValue gives when no program
// can be read.
void DesktopEntriesTest::handEditedEntriesReadBack_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("program");

    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Quorant\n";
    QTest::newRow("arguments after the program")
        << head + R"(Exec="/opt/My Quorant/Quorant.exe" --hidden %u)" << "/opt/My Quorant/Quorant.exe";
    QTest::newRow("unquoted") << head + "Exec=/opt/Quorant/Quorant.exe" << "/opt/Quorant/Quorant.exe";
    QTest::newRow("unquoted with arguments")
        << head + "Exec=/opt/Quorant/Quorant.exe -m now" << "/opt/Quorant/Quorant.exe";
    // In an unquoted value, %% reads as one %, and the %F field code after the program is dropped
    // with the other arguments.
    QTest::newRow("unquoted double percent") << head + "Exec=/opt/100%%/Q.exe %F" << "/opt/100%/Q.exe";
    QTest::newRow("blanks around equals") << head + "Exec  =   /opt/Q.exe" << "/opt/Q.exe";
    QTest::newRow("leading blanks before the value") << head + "Exec=\t \"/opt/Q.exe\"" << "/opt/Q.exe";
    QTest::newRow("escaped blank inside quotes") << head + R"(Exec="/opt/my\sdir/Q.exe")" << "/opt/my dir/Q.exe";
    // Outside quotes, \s becomes a blank that ends the argument, so only "/opt/my" is the program.
    QTest::newRow("escaped blank ends an unquoted argument") << head + R"(Exec=/opt/my\sdir/Q.exe)" << "/opt/my";
    // A single backslash before ", $ or ` inside quotes is taken as an escape, leaving those
    // characters bare.
    QTest::newRow("single backslash escapes") << head + R"(Exec="/a\"b\$c\`d")" << "/a\"b$c`d";
    QTest::newRow("unterminated quote") << head + R"(Exec="/opt/a b)" << "/opt/a b";
    QTest::newRow("empty value") << head + "Exec=" << "";
    QTest::newRow("CRLF line ends")
        << QByteArray("[Desktop Entry]\r\nType=Application\r\nExec=\"/opt/Q.exe\"\r\n") << "/opt/Q.exe";
    QTest::newRow("comments and other groups")
        << QByteArray("# Exec=/commented\n[Desktop Action New]\nExec=/action\n"
                      "[Desktop Entry]\n#Exec=/also-commented\nExec=/real\n")
        << "/real";
    // After env, the first argument that is neither an assignment nor an option is the program,
    // even when the path is relative.
    QTest::newRow("env with a relative program") << head + "Exec=/usr/bin/env x" << "x";
    QTest::newRow("env by name, percent folder")
        << head + R"(Exec=env "/opt/100%% done/Quorant.exe" %U)" << "/opt/100% done/Quorant.exe";
    QTest::newRow("env with variables")
        << head + R"(Exec=/bin/env LANG=zh_CN.UTF-8 A=b "/opt/Quorant/Quorant.exe" --hidden)"
        << "/opt/Quorant/Quorant.exe";
    QTest::newRow("env with --") << head + "Exec=env -- /opt/Q.exe" << "/opt/Q.exe";
    QTest::newRow("quoted env") << head + R"(Exec="/usr/bin/env" /opt/Q.exe)" << "/opt/Q.exe";
    // env with nothing after it yields an empty program, not "error".
    QTest::newRow("env alone") << head + "Exec=/usr/bin/env" << "";
    // Only a program named exactly env is stepped over. A name merely ending in env, or a folder
    // named env, is an ordinary program.
    QTest::newRow("a name ending in env") << head + "Exec=/opt/myenv x" << "/opt/myenv";
    QTest::newRow("env as a folder") << head + "Exec=/opt/env/Quorant.exe" << "/opt/env/Quorant.exe";
    // Exec[de] is a localized key, not Exec, so this entry has no program.
    QTest::newRow("localized key is not Exec") << head + "Exec[de]=/opt/Q.exe" << "error";
    QTest::newRow("Exec missing") << head << "error";
    QTest::newRow("Exec only in another group")
        << QByteArray("[Desktop Entry]\nName=Quorant\n[Desktop Action Run]\nExec=/opt/Q.exe\n") << "error";
    // Keys before any group header belong to no group, so they are not read as the entry's Exec.
    QTest::newRow("no group header") << QByteArray("Exec=/opt/Q.exe\n") << "error";
    QTest::newRow("empty file") << QByteArray() << "error";
}

void DesktopEntriesTest::handEditedEntriesReadBack()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, program);

    QVERIFY(writeFile(TestFiles::autostartEntryPath(), content));
    QCOMPARE(Platform::autostartValue(productName), program);
}

void DesktopEntriesTest::garbageNeverCrashes_data()
{
    QTest::addColumn<QByteArray>("content");
    // Empty when any answer will do, as long as there is one.
    QTest::addColumn<QString>("program");

    // The formula steps through every byte value because 131 is odd: i=0 gives 7 and i=1 gives
    // 138. The pattern repeats every 256 bytes up to 64 KiB.
    QByteArray binary;
    for (int i = 0; i < 64 * 1024; ++i)
        binary += char((i * 131 + 7) % 256);
    // With every '[' replaced, no line can open a group, so the only correct answer is "error".
    binary.replace("[", "{");
    QTest::newRow("binary bytes") << binary << "error";

    const QByteArray head = "[Desktop Entry]\n";
    QByteArray invalid = head + "Exec=\"/opt/\xff\xfe";
    // The NUL is appended on its own because a string literal would end there. After it comes a
    // stray continuation byte and a cut-off lead byte.
    invalid.append('\0');
    invalid.append("\x80x\" \xc3");
    // Exec is present but undecodable. Any answer except "error" passes, as long as the call
    // returns.
    QTest::newRow("invalid UTF-8 and NULs in Exec") << invalid << QString();

    // A 1 MiB folder name, quoted. It must come back whole, so no length limit may cut the value
    // short.
    const QString longFolder(1024 * 1024, QLatin1Char('a'));
    QTest::newRow("1 MB quoted value") << head + "Exec=\"/" + longFolder.toLatin1() + "\"" << "/" + longFolder;

    // 512 Ki pairs of a quote and a backslash give 1 MiB of nested escapes. The test only requires
    // that the call returns an answer other than "error".
    QByteArray quotes;
    for (int i = 0; i < 512 * 1024; ++i)
        quotes += "\"\\";
    QTest::newRow("1 MB of quotes and backslashes") << head + "Exec=" + quotes << QString();
    // A 1 MiB line with no '=' is no key, so the entry has no Exec and the answer is "error".
    QTest::newRow("1 MB line without equals") << head + QByteArray(1024 * 1024, 'E') << "error";
}

// A null expected program means that any answer other than "error" will do. isNull() is used
// rather than isEmpty(), so an empty expected string would still be compared exactly.
void DesktopEntriesTest::garbageNeverCrashes()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, program);

    QVERIFY(writeFile(TestFiles::autostartEntryPath(), content));
    const QString answer = Platform::autostartValue(productName);
    if (!program.isNull())
        QCOMPARE(answer, program);
    else
        QVERIFY(answer != QLatin1String("error"));
}

// Programs that no Exec line could carry safely. Each must be refused before anything is written.
void DesktopEntriesTest::unsafeProgramIsRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("refusal");
    // A line feed would end the Exec line and start a new key, as the text of this row shows.
    QTest::newRow("line feed") << "/opt/a\nExec=/bin/evil/Quorant.exe" << controlRefusal;
    QTest::newRow("carriage return") << "/opt/a\r/Quorant.exe" << controlRefusal;
    QTest::newRow("tab") << "/opt/a\t/Quorant.exe" << controlRefusal;
    QTest::newRow("start of heading") << "/opt/a\x01/Quorant.exe" << controlRefusal;
    QTest::newRow("delete") << "/opt/a\x7f/Quorant.exe" << controlRefusal;
    // U+0085, encoded in UTF-8. C1 controls are refused as well as C0 controls and DEL.
    QTest::newRow("next line (C1)") << QString::fromUtf8("/opt/a\xc2\x85/Quorant.exe") << controlRefusal;
    // env would take these for a variable to set and an option.
    QTest::newRow("percent and equals") << "/opt/a=b/100%/Quorant.exe" << envRefusal;
    QTest::newRow("percent and leading dash") << "-x/100%/Quorant.exe" << envRefusal;
}

// The refusal is checked for both writers. The autostart entry keeps its earlier bytes, and the
// desktop launcher is never created.
void DesktopEntriesTest::unsafeProgramIsRefused()
{
    QFETCH(QString, program);
    QFETCH(QString, refusal);

    // An earlier entry stays exactly as it was.
    QString error;
    // A valid entry is written first, so the refusal below can be checked against its unchanged
    // bytes.
    QVERIFY(Platform::setAutostartValue(productName, "/opt/earlier/Quorant.exe", &error));
    const QByteArray earlier = readFile(TestFiles::autostartEntryPath());
    QVERIFY(!Platform::setAutostartValue(productName, program, &error));
    QCOMPARE(error, refusal.arg(native(TestFiles::autostartEntryPath())));
    QCOMPARE(readFile(TestFiles::autostartEntryPath()), earlier);

    const QString launcher = TestFiles::desktopEntryPath();
    error.clear();
    QVERIFY(!Platform::createShortcut(program, launcher, &error));
    QCOMPARE(error, refusal.arg(native(launcher)));
    // init() left the desktop folder empty. Finding it still empty proves the refused launcher
    // left neither a file nor a temporary behind.
    QCOMPARE(listTree(QFileInfo(launcher).path()), QStringList());
}

void DesktopEntriesTest::shortcutIsAnExecutableLauncher()
{
    const QString desktop = QDir::homePath() + "/Desktop";
    const QString launcher = desktop + "/" + Platform::shortcutFileName(productName);
    // The launcher's file name is the product name followed by .desktop.
    QCOMPARE(QFileInfo(launcher).fileName(), QStringLiteral("Quorant.desktop"));

    // A second installation into another folder replaces the launcher.
    QString error;
    // The first launcher exists, so the second call must replace it rather than fail or append to
    // it.
    QVERIFY2(Platform::createShortcut("/opt/old/Quorant.exe", launcher, &error), qPrintable(error));
    QVERIFY2(Platform::createShortcut(QString::fromUtf8("/home/user/安装/Quorant.exe"), launcher, &error),
             qPrintable(error));

    // The exact file content: these four lines in this order, naming only the second program.
    QCOMPARE(readFile(launcher),
             QString::fromUtf8("[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Quorant\n"
                               "Exec=\"/home/user/安装/Quorant.exe\"\n")
                 .toUtf8());
    // rwxr-xr-x: executable for everyone, writable only by the owner.
    const QFileDevice::Permissions launcherMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The *User bits are masked out because they report the running user's access, which varies.
    // What remains is compared with the mode.
    QCOMPARE(QFile::permissions(launcher) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             launcherMode);
    // The atomic write leaves no temporary file beside it.
    QCOMPARE(QDir(desktop).entryList(QDir::Files | QDir::Hidden), QStringList() << "Quorant.desktop");
}

namespace {
// The values index targets[] in entryReplacesALinkAtItsPlace, so their order must match that
// array: file, folder, missing.
enum LinkKind { LinkToFile, LinkToFolder, DanglingLink };
}

// Three places times three kinds of link gives nine rows.
void DesktopEntriesTest::entryReplacesALinkAtItsPlace_data()
{
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("link");
    const QPair<Place, const char *> places[] = {{Desktop, "desktop"}, {Menu, "menu"}, {Autostart, "autostart"}};
    const QPair<LinkKind, const char *> links[] = {
        {LinkToFile, "link to a file"}, {LinkToFolder, "link to a folder"}, {DanglingLink, "dangling link"}};
    for (const auto &place : places) {
        for (const auto &link : links)
            QTest::addRow("%s: %s", place.second, link.second) << int(place.first) << int(link.first);
    }
}

// A link at an entry's place is replaced by the entry; what it pointed to
// keeps its content and mode.
void DesktopEntriesTest::entryReplacesALinkAtItsPlace()
{
    QFETCH(int, place);
    QFETCH(int, link);

    const QString documents = QDir::homePath() + "/Documents";
    const QString notes = documents + "/notes.txt";
    const QFileDevice::Permissions notesMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(writeFile(notes, "the user's notes\n", notesMode));
    QVERIFY(writeFile(documents + "/folder/kept.txt", "kept\n"));
    // The order matches LinkKind: a file, a folder, and a path that does not exist, so the last
    // link dangles.
    const QString targets[] = {notes, documents + "/folder", documents + "/missing"};
    const QString entry = entryPath(Place(place));
    QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
    // A symbolic link at the entry's place, pointing at the chosen target.
    QVERIFY(QFile::link(targets[link], entry));
    // A snapshot taken before the write, proving afterwards that nothing was added to or changed
    // in the link's target.
    const QStringList documentsBefore = listTree(documents);

    const QString program = QStringLiteral("/opt/Quorant/Quorant.exe");
    QString error;
    QVERIFY2(writeEntry(Place(place), program, &error), qPrintable(error));

    const QFileInfo written(entry);
    // The link itself is replaced by a regular file. Writing through it is ruled out by the checks
    // on the documents folder below.
    QVERIFY(!written.isSymLink());
    QVERIFY(written.isFile());
    QCOMPARE(entryProgram(entry), program);
    // Only a launcher is made executable, never the log-on entry.
    QCOMPARE(bool(QFile::permissions(entry) & QFileDevice::ExeOwner), place != Autostart);
    // Only the entry is in its folder, so the replacement left no temporary file.
    QCOMPARE(listTree(written.path()), QStringList() << "Quorant.desktop");
    QCOMPARE(listTree(documents), documentsBefore);
    QCOMPARE(readFile(notes), QByteArray("the user's notes\n"));
    QCOMPARE(QFile::permissions(notes) & everyModeBit, notesMode);
}

namespace {
// Also used by menuFoldersAreMadeOrNameTheRealCause, which uses FolderMissing, FolderIsAFile and
// ReadOnlyFileSystem.
enum Obstacle { FolderMissing, FolderIsAFile, FolderAtPlace, ReadOnlyFileSystem, DiskFull };
}

// Each row pairs an obstacle with the errno whose description the message must carry.
void DesktopEntriesTest::entryWriteFailureNamesTheRealCause_data()
{
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<int>("cause");

    QTest::newRow("desktop: no desktop folder") << int(Desktop) << int(FolderMissing) << ENOENT;
    QTest::newRow("desktop: desktop folder is a file") << int(Desktop) << int(FolderIsAFile) << ENOTDIR;
    QTest::newRow("desktop: a folder at the place") << int(Desktop) << int(FolderAtPlace) << EISDIR;
    QTest::newRow("menu: a folder at the place") << int(Menu) << int(FolderAtPlace) << EISDIR;
    QTest::newRow("autostart: a folder at the place") << int(Autostart) << int(FolderAtPlace) << EISDIR;
    QTest::newRow("desktop: read-only file system") << int(Desktop) << int(ReadOnlyFileSystem) << EROFS;
    QTest::newRow("menu: disk full") << int(Menu) << int(DiskFull) << ENOSPC;
    QTest::newRow("autostart: disk full") << int(Autostart) << int(DiskFull) << ENOSPC;
}

// A failed write says why, leaves an earlier entry as it was and leaves no
// file behind anywhere.
void DesktopEntriesTest::entryWriteFailureNamesTheRealCause()
{
    QFETCH(int, place);
    QFETCH(int, obstacle);
    QFETCH(int, cause);

    const QString entry = entryPath(Place(place));
    const QString folder = QFileInfo(entry).path();
    QVERIFY(QDir().mkpath(folder));
    QString error;
    QByteArray earlier;
    // Sets up the obstacle. The two mount cases also write an earlier entry on the small file
    // system first.
    switch (obstacle) {
    case FolderMissing:
        QVERIFY(QDir(folder).removeRecursively());
        break;
    case FolderIsAFile:
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(writeFile(folder, "a file\n"));
        break;
    case FolderAtPlace:
        // A folder with a file in it stands at the entry's path. The write must fail with EISDIR
        // and leave that folder alone.
        QVERIFY(writeFile(entry + "/kept.txt", "kept\n"));
        break;
    case ReadOnlyFileSystem:
    case DiskFull:
        REQUIRE_PRIVATE_MOUNTS();
        QVERIFY(mountSmallFileSystem(folder));
        // The earlier entry is written before the file system is filled or made read-only, so the
        // failed write can be checked against it.
        QVERIFY2(writeEntry(Place(place), "/opt/earlier/Quorant.exe", &error), qPrintable(error));
        earlier = readFile(entry);
        QVERIFY(obstacle == DiskFull ? fillUp(folder + "/filler") : makeReadOnly(folder));
        break;
    }
    // A snapshot of the whole home folder, proving the failed write leaves nothing anywhere: no
    // temporary file and no folder.
    const QStringList before = listTree(QDir::homePath());

    QVERIFY(!writeEntry(Place(place), "/opt/Quorant/Quorant.exe", &error));
    // SystemError::describe turns the expected errno into the same cause text the message must end
    // with.
    QCOMPARE(error, failurePattern(Place(place)).arg(native(entry), SystemError::describe(cause)));
    QCOMPARE(listTree(QDir::homePath()), before);
    // Only the mount cases set an earlier entry. In the other cases there was none to keep.
    if (!earlier.isEmpty())
        QCOMPARE(readFile(entry), earlier);
}

// The third row shows that an empty XDG_CONFIG_HOME counts as unset, so the entry falls back to
// ~/.config.
void DesktopEntriesTest::autostartFollowsConfigHome_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("expectedConfigHome");

    // A non-ASCII name with a blank in it. The entry must land under the encoded path unchanged.
    const QString custom = QDir::homePath() + QString::fromUtf8("/其他 配置");
    QTest::newRow("set") << true << custom << custom;
    QTest::newRow("unset") << false << QString() << QDir::homePath() + "/.config";
    QTest::newRow("empty") << true << QString() << QDir::homePath() + "/.config";
}

void DesktopEntriesTest::autostartFollowsConfigHome()
{
    QFETCH(bool, set);
    QFETCH(QString, configHome);
    QFETCH(QString, expectedConfigHome);

    EnvironmentGuard guard("XDG_CONFIG_HOME");
    if (set)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    else
        qunsetenv("XDG_CONFIG_HOME");

    // A fresh account has no autostart folder yet.
    const QString entry = autostartEntryIn(expectedConfigHome);
    // removeRecursively also returns true when the folder is already missing. Without the folder,
    // autostartValue must answer "error".
    QVERIFY(QDir(QFileInfo(entry).absolutePath()).removeRecursively());
    QCOMPARE(Platform::autostartValue(productName), QStringLiteral("error"));

    QString error;
    QVERIFY2(Platform::setAutostartValue(productName, "/opt/Quorant/Quorant.exe", &error), qPrintable(error));
    QVERIFY(QFileInfo(entry).isFile());
    QCOMPARE(Platform::autostartValue(productName), QStringLiteral("/opt/Quorant/Quorant.exe"));
}

void DesktopEntriesTest::autostartFolderFailureNamesTheRealCause_data()
{
    QTest::addColumn<bool>("readOnly");  // else the configuration folder is a file
    QTest::newRow("configuration folder is a file") << false;
    QTest::newRow("read-only configuration folder") << true;
}

void DesktopEntriesTest::autostartFolderFailureNamesTheRealCause()
{
    QFETCH(bool, readOnly);
    EnvironmentGuard guard("XDG_CONFIG_HOME");
    const QString configHome = QDir::homePath() + "/other-config";
    // Removes whatever the previous row left, whether a file or a mount point folder.
    clearPlace(configHome);
    QString cause;
    if (readOnly) {
        REQUIRE_PRIVATE_MOUNTS();
        QVERIFY(mountSmallFileSystem(configHome));
        QVERIFY(makeReadOnly(configHome));
        // Making the autostart folder inside the read-only mount fails with EROFS.
        cause = folderFailure.arg(native(configHome + "/autostart"), SystemError::describe(EROFS));
    } else {
        QVERIFY(writeFile(configHome, "x"));
        // When the configuration home is a file, the cause names that file as not being a folder.
        // That cause is nested inside the message about the autostart folder.
        cause = folderFailure.arg(native(configHome + "/autostart"), notAFolder.arg(native(configHome)));
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));

    QString error;
    QVERIFY(!Platform::setAutostartValue(productName, "/opt/Quorant/Quorant.exe", &error));
    // The message nests two levels: the autostart message with the entry path, whose cause is the
    // folder message with its own cause.
    QCOMPARE(error, autostartFailure.arg(native(autostartEntryIn(configHome)), cause));
    QCOMPARE(Platform::autostartValue(productName), QStringLiteral("error"));
}

void DesktopEntriesTest::menuFoldersAreMadeOrNameTheRealCause_data()
{
    QTest::addColumn<int>("obstacle");  // FolderMissing: a fresh account
    QTest::newRow("fresh account") << int(FolderMissing);
    QTest::newRow("data folder is a file") << int(FolderIsAFile);
    // On a fresh account (FolderMissing) no error is expected: the launcher and every folder above
    // it are made.
    QTest::newRow("read-only data folder") << int(ReadOnlyFileSystem);
}

// A launcher in the menu makes the applications folder and "Pellacor" on a
// fresh account; where they cannot be made, it says which folder and why.
void DesktopEntriesTest::menuFoldersAreMadeOrNameTheRealCause()
{
    QFETCH(int, obstacle);
    EnvironmentGuard guard("XDG_DATA_HOME");
    const QString dataHome = QDir::homePath() + "/other-data";
    const QString applications = dataHome + "/applications";
    clearPlace(dataHome);
    QString expectedError;
    if (obstacle == FolderIsAFile) {
        QVERIFY(writeFile(dataHome, "x"));
        // With the data home as a file, the message names the deepest folder wanted. With a
        // read-only data home, it names the applications folder, the first one that could not be
        // made.
        expectedError = folderFailure.arg(native(applications + "/Pellacor"), notAFolder.arg(native(dataHome)));
    } else if (obstacle == ReadOnlyFileSystem) {
        REQUIRE_PRIVATE_MOUNTS();
        QVERIFY(mountSmallFileSystem(dataHome));
        QVERIFY(makeReadOnly(dataHome));
        expectedError = folderFailure.arg(native(applications), SystemError::describe(EROFS));
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));

    QString error;
    const QString launcher = applications + "/Pellacor/Quorant.desktop";
    const bool made = Platform::createShortcut("/opt/Quorant/Quorant.exe", launcher, &error);
    // With no obstacle, expectedError stays empty. The launcher must then be made and no error
    // reported.
    QCOMPARE(made, expectedError.isEmpty());
    QCOMPARE(error, expectedError.isEmpty() ? QString() : shortcutFailure.arg(native(launcher), expectedError));
    QCOMPARE(QFileInfo(launcher).isFile(), expectedError.isEmpty());
}

namespace {
// What stands at base/a (the "way") or at the wanted folder itself before makeFolderPath runs.
enum Way {
    NothingYet,
    ExistingFolder,
    LinkToFolderOnTheWay,
    FileOnTheWay,
    LinkToFileOnTheWay,
    DanglingLinkOnTheWay,
    DanglingLinkAtTheEnd,
    ReadOnlyOnTheWay,
    NoPermissionOnTheWay
};
}

void DesktopEntriesTest::makeFolderPathNamesTheRealCause_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("nothing there yet") << int(NothingYet);
    QTest::newRow("folder exists") << int(ExistingFolder);
    QTest::newRow("link to a folder on the way") << int(LinkToFolderOnTheWay);
    QTest::newRow("file on the way") << int(FileOnTheWay);
    QTest::newRow("link to a file on the way") << int(LinkToFileOnTheWay);
    QTest::newRow("dangling link on the way") << int(DanglingLinkOnTheWay);
    QTest::newRow("dangling link at the end") << int(DanglingLinkAtTheEnd);
    QTest::newRow("read-only file system on the way") << int(ReadOnlyOnTheWay);
    QTest::newRow("no permission on the way") << int(NoPermissionOnTheWay);
}

void DesktopEntriesTest::makeFolderPathNamesTheRealCause()
{
    QFETCH(int, way);
    const QString base = QDir::homePath() + "/made";
    const QString level = base + "/a";  // where something may stand in the way
    // The wanted folder lies two levels below "level", so an obstacle at level blocks both b and
    // c.
    const QString wanted = level + "/b/c";
    const QString elsewhere = QDir::homePath() + "/elsewhere";
    // clearPlace removes a link left by a previous row as a link, without touching its target.
    clearPlace(base);
    clearPlace(elsewhere);
    QVERIFY(QDir().mkpath(base));

    QString expectedError;
    switch (way) {
    case NothingYet:
        // Removes base as well, so every level from base down must be made.
        QVERIFY(QDir(base).removeRecursively());
        break;
    case ExistingFolder:
        QVERIFY(writeFile(wanted + "/kept.txt", "kept\n"));
        break;
    case LinkToFolderOnTheWay:
        QVERIFY(QDir().mkpath(elsewhere));
        // level is a link to an existing folder. The expected result is that b/c is made inside
        // the link's target and the link is kept.
        QVERIFY(QFile::link(elsewhere, level));
        break;
    case FileOnTheWay:
        QVERIFY(writeFile(level, "a file\n"));
        expectedError = folderFailure.arg(native(wanted), notAFolder.arg(native(level)));
        break;
    case LinkToFileOnTheWay:
        QVERIFY(writeFile(elsewhere, "a file\n"));
        QVERIFY(QFile::link(elsewhere, level));
        expectedError = folderFailure.arg(native(wanted), notAFolder.arg(native(level)));
        break;
    case DanglingLinkOnTheWay:
        // elsewhere was cleared above, so this link dangles.
        QVERIFY(QFile::link(elsewhere, level));
        expectedError = folderFailure.arg(native(wanted), danglingLink.arg(native(level)));
        break;
    case DanglingLinkAtTheEnd:
        QVERIFY(QDir().mkpath(level + "/b"));
        QVERIFY(QFile::link(elsewhere, wanted));
        // Here the dangling link is the wanted folder itself, and the message names that path.
        expectedError = folderFailure.arg(native(wanted), danglingLink.arg(native(wanted)));
        break;
    case ReadOnlyOnTheWay:
        REQUIRE_PRIVATE_MOUNTS();
        QVERIFY(mountSmallFileSystem(base));
        QVERIFY(makeReadOnly(base));
        // The read-only mount is on base, so the first failure is making level inside it.
        expectedError = folderFailure.arg(native(level), SystemError::describe(EROFS));
        break;
    case NoPermissionOnTheWay:
        // Root is not stopped by folder permissions, so this row could not fail as expected.
        if (getuid() == 0)
            QSKIP("permissions never stop root");
        // r-x on base: its entries can be listed, but creating one there fails with EACCES.
        QVERIFY(QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        expectedError = folderFailure.arg(native(level), SystemError::describe(EACCES));
        break;
    }
    const QStringList before = listTree(QDir::homePath());

    QString error;
    const bool made = Platform::makeFolderPath(wanted, &error);
    if (way == NoPermissionOnTheWay)
        QFile::setPermissions(base, ownerOnly);
    QCOMPARE(error, expectedError);
    QCOMPARE(made, expectedError.isEmpty());
    if (!made) {
        // Nothing made, neither here nor where a link points.
        QCOMPARE(listTree(QDir::homePath()), before);
        return;
    }
    QVERIFY(QFileInfo(wanted).isDir());
    if (way == NothingYet)
        QCOMPARE(QFile::permissions(wanted) & everyModeBit, ownerOnly);
    if (way == ExistingFolder)
        QCOMPARE(listTree(wanted), QStringList() << "kept.txt");
    if (way == LinkToFolderOnTheWay) {
        QVERIFY(QFileInfo(level).isSymLink());
        // The folders were made under the link's target, and the link itself is still there.
        QVERIFY(QFileInfo(elsewhere + "/b/c").isDir());
    }
}

// Relative values are dropped from the environment. Absolute and empty values stay as they are.
void DesktopEntriesTest::relativeBaseDirectoriesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("kept");

    // One row for each of the four variables holding a relative path. Each must end up unset.
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        QTest::addRow("%s relative", variable) << QByteArray(variable) << QByteArray("relative/folder") << false;
    QTest::newRow("dot") << QByteArray("XDG_CONFIG_HOME") << QByteArray("./config") << false;
    // A tilde is not expanded, so the value is a relative path and is dropped.
    QTest::newRow("tilde is no home") << QByteArray("XDG_DATA_HOME") << QByteArray("~/.local/share") << false;
    QTest::newRow("absolute") << QByteArray("XDG_CONFIG_HOME") << QFile::encodeName(QDir::homePath() + "/cfg")
                              << true;
    // An empty value is kept as it stands: still set, still empty.
    QTest::newRow("empty") << QByteArray("XDG_DATA_HOME") << QByteArray() << true;
}

void DesktopEntriesTest::relativeBaseDirectoriesAreIgnored()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(bool, kept);

    struct Variable
    {
        QByteArray name;
        QStandardPaths::StandardLocation location;
        QString fallback;
    };
    // XDG_STATE_HOME has no location in Qt 5.
    const Variable variables[] = {
        {"XDG_CONFIG_HOME", QStandardPaths::GenericConfigLocation, QDir::homePath() + "/.config"},
        {"XDG_DATA_HOME", QStandardPaths::GenericDataLocation, QDir::homePath() + "/.local/share"},
        {"XDG_CACHE_HOME", QStandardPaths::GenericCacheLocation, QDir::homePath() + "/.cache"},
        {"XDG_STATE_HOME", QStandardPaths::GenericConfigLocation, QString()},
    };
    // One guard for each variable restores all four after the row, whatever
    // applyBaseDirectoryRules changed. Q_UNUSED only marks the array as used.
    EnvironmentGuard guards[] = {EnvironmentGuard("XDG_CONFIG_HOME"), EnvironmentGuard("XDG_DATA_HOME"),
                                 EnvironmentGuard("XDG_CACHE_HOME"), EnvironmentGuard("XDG_STATE_HOME")};
    Q_UNUSED(guards);
    // The others hold valid folders, which stay.
    for (const Variable &other : variables)
        qputenv(other.name.constData(), QFile::encodeName(QDir::homePath() + "/valid/" + other.name));
    // The row's variable gets the value under test last, overwriting the valid path just given to
    // it.
    qputenv(variable.constData(), value);

    // Acts on the environment of this process. The checks below read it back through qgetenv.
    Platform::applyBaseDirectoryRules();

    for (const Variable &each : variables) {
        const bool underTest = each.name == variable;
        // Example, the "dot" row: XDG_CONFIG_HOME="./config" must be unset, while the other three
        // still hold their /valid/ paths.
        QCOMPARE(qEnvironmentVariableIsSet(each.name.constData()), !underTest || kept);
        QCOMPARE(qgetenv(each.name.constData()),
                 !underTest ? QFile::encodeName(QDir::homePath() + "/valid/" + each.name) : kept ? value : QByteArray());
        // Once a variable is dropped, QStandardPaths must fall back to its default under home.
        // XDG_STATE_HOME has no fallback here and is skipped.
        if (underTest && !kept && !each.fallback.isEmpty())
            QCOMPARE(QStandardPaths::writableLocation(each.location), each.fallback);
    }
}

void DesktopEntriesTest::turnedOffLogOnStartStaysOff_data()
{
    // What stands at the entry's place before the installation writes it
    // anew ("<none>": nothing; "<link> " before the content: a link to a file
    // elsewhere that holds it), and the lines that follow Exec afterwards.
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QStringList>("kept");

    // The earlier entry's first lines. Its Exec names an old folder, which the new entry must
    // replace.
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Quorant\nExec=\"/opt/old/Quorant.exe\"\n";
    const QString hidden = QStringLiteral("Hidden=true");
    const QString disabled = QStringLiteral("X-GNOME-Autostart-enabled=false");
    QTest::newRow("no entry") << QByteArray("<none>") << QStringList();
    QTest::newRow("entry that starts") << head << QStringList();
    QTest::newRow("hidden") << head + "Hidden=true\n" << QStringList{hidden};
    QTest::newRow("GNOME start turned off") << head + "X-GNOME-Autostart-enabled=false\n" << QStringList{disabled};
    QTest::newRow("both, in the other order")
        << head + "X-GNOME-Autostart-enabled=false\nHidden=true\n" << QStringList{hidden, disabled};
    QTest::newRow("not hidden") << head + "Hidden=false\n" << QStringList();
    QTest::newRow("GNOME start turned on") << head + "X-GNOME-Autostart-enabled=true\n" << QStringList();
    QTest::newRow("blanks around the value") << head + "Hidden = true \t\n" << QStringList{hidden};
    QTest::newRow("booleans as GLib reads them too")
        << head + "Hidden=1\nX-GNOME-Autostart-enabled=0\n" << QStringList{hidden, disabled};
    QTest::newRow("booleans as KDE reads them too")
        << head + "Hidden=Yes\nX-GNOME-Autostart-enabled=off\n" << QStringList{hidden, disabled};
    // The last line of each key wins: Hidden ends false and the desktop's start key ends false, so
    // only the second is carried.
    QTest::newRow("the last line of a key counts")
        << head + "Hidden=true\nX-GNOME-Autostart-enabled=true\nHidden=false\nX-GNOME-Autostart-enabled=false\n"
        << QStringList{disabled};
    // Only keys in the [Desktop Entry] group count. The same keys in an action group are ignored.
    QTest::newRow("in another group only")
        << head + "[Desktop Action Quiet]\nHidden=true\nX-GNOME-Autostart-enabled=false\n" << QStringList();
    QTest::newRow("commented out or localized")
        << head + "#Hidden=true\nHidden[de]=true\nX-GNOME-Autostart-enabled[fr]=false\n" << QStringList();
    // Only the two start-off keys are carried. Other keys the user added are not written again.
    QTest::newRow("keys of the user's own are not carried")
        << head + "Comment=mine\nX-KDE-autostart-after=panel\nHidden=true\nIcon=/tmp/x.png\n" << QStringList{hidden};
    QTest::newRow("CRLF line ends")
        << QByteArray("[Desktop Entry]\r\nExec=/opt/old/Quorant.exe\r\nHidden=true\r\n") << QStringList{hidden};
    // The entry is a link to a file holding an entry that is turned off. The new entry must keep
    // it off, and the linked file must stay unchanged.
    QTest::newRow("link to a turned-off entry") << "<link> " + head + "Hidden=true\n" << QStringList{hidden};
}

// The entry written for the new folder keeps a log-on start the user turned
// off turned off; everything else of it is written as for a new entry.
void DesktopEntriesTest::turnedOffLogOnStartStaysOff()
{
    QFETCH(QByteArray, earlier);
    QFETCH(QStringList, kept);

    const QString entry = TestFiles::autostartEntryPath();
    const QString elsewhere = QDir::homePath() + "/Documents/my-entry.desktop";
    QFile::remove(elsewhere);
    QByteArray linkedContent;
    if (earlier.startsWith("<link> ")) {
        // Drops the 7-byte "<link> " prefix, leaving the content of the linked file.
        linkedContent = earlier.mid(7);
        QVERIFY(writeFile(elsewhere, linkedContent));
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
        QVERIFY(QFile::link(elsewhere, entry));
    } else if (earlier != "<none>") {
        QVERIFY(writeFile(entry, earlier));
    }

    const QString program = QString::fromUtf8("/home/user/新的 目录/Quorant.exe");
    QString error;
    QVERIFY2(Platform::setAutostartValue(productName, program, &error), qPrintable(error));

    // The new head, followed by the kept lines in the order Hidden first. The "other order" row
    // shows the order does not follow the source.
    QString expected = QString::fromUtf8("[Desktop Entry]\nType=Application\nName=Quorant\n"
                                         "Exec=\"/home/user/新的 目录/Quorant.exe\"\n");
    for (const QString &line : kept)
        expected += line + "\n";
    // A link at the entry's place is replaced by a regular file.
    QVERIFY(!QFileInfo(entry).isSymLink());
    QCOMPARE(QString::fromUtf8(readFile(entry)), expected);
    QCOMPARE(Platform::autostartValue(productName), program);
    QCOMPARE(listTree(QFileInfo(entry).path()), QStringList() << "Quorant.desktop");
    // The file the link pointed to keeps its content.
    if (!linkedContent.isEmpty())
        QCOMPARE(readFile(elsewhere), linkedContent);
}

namespace {
// How the write is made to fail, and which of the entry's folders exist before the call.
enum EntryFailure { NoFailure, Refused, FileSizeLimit, DiskFullThere };
enum EntryFolders { NoneOfThem, TopThere, AllThere };
}

// Two places times six rows: success, refusal, a file-size limit with none, some or all folders
// present, and a full disk.
void DesktopEntriesTest::entryFoldersAreMadeOnlyForAnEntry_data()
{
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("folders");  // which of the entry's folders stand already

    const QPair<Place, const char *> places[] = {{Menu, "menu"}, {Autostart, "autostart"}};
    for (const auto &place : places) {
        QTest::addRow("%s: written on a fresh account", place.second)
            << int(place.first) << int(NoFailure) << int(NoneOfThem);
        QTest::addRow("%s: refused program", place.second) << int(place.first) << int(Refused) << int(NoneOfThem);
        QTest::addRow("%s: write fails on a fresh account", place.second)
            << int(place.first) << int(FileSizeLimit) << int(NoneOfThem);
        QTest::addRow("%s: write fails, the top folders were there", place.second)
            << int(place.first) << int(FileSizeLimit) << int(TopThere);
        QTest::addRow("%s: write fails, every folder was there", place.second)
            << int(place.first) << int(FileSizeLimit) << int(AllThere);
        QTest::addRow("%s: disk full", place.second) << int(place.first) << int(DiskFullThere) << int(TopThere);
    }
}

// The folders of the menu's launcher and of the log-on entry (and their
// parents) are made only for an entry that is written; when writing it
// fails, the folders this call made are gone again, those that were there
// stay.
void DesktopEntriesTest::entryFoldersAreMadeOnlyForAnEntry()
{
    QFETCH(int, place);
    QFETCH(int, failure);
    QFETCH(int, folders);

    // A base folder of the XDG kind that is missing, with a parent missing too.
    const char *variable = place == Menu ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME";
    // The chosen variable is pointed at a missing folder whose parent is missing too.
    EnvironmentGuard guard(variable);
    const QString top = QDir::homePath() + "/fresh";
    clearPlace(top);
    qputenv(variable, QFile::encodeName(top + "/base"));
    const QString entry = entryPath(Place(place));
    // Confirms that entryPath follows the variable, so the entry and its folders fall under top.
    QVERIFY(entry.startsWith(top + "/base/"));
    // For a full disk, top is the tmpfs mount point and is filled up, so top exists while base
    // does not.
    if (failure == DiskFullThere) {
        REQUIRE_PRIVATE_MOUNTS();
        QVERIFY(mountSmallFileSystem(top));
        QVERIFY(fillUp(top + "/filler"));
    } else if (folders == TopThere) {
        QVERIFY(QDir().mkpath(top));
    }
    if (folders == AllThere)
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
    // A snapshot proving that a failed write leaves the home folder exactly as it was, with the
    // folders this call made removed again.
    const QStringList before = listTree(QDir::homePath());

    // The refused program holds both % and =, which the writer refuses before it makes any folder.
    const QString program = failure == Refused ? QStringLiteral("/opt/a=b/100%/Quorant.exe")
                                               : QStringLiteral("/opt/Quorant/Quorant.exe");
    QString error;
    bool written = false;
    if (failure == FileSizeLimit) {
        // Any write to a file fails with EFBIG; folders are still made.
        struct rlimit saved;
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        struct rlimit none = saved;
        // A soft limit of 0 bytes makes any write to a file fail with EFBIG.
        none.rlim_cur = 0;
        // SIGXFSZ is ignored because by default it would end the test process on the first write
        // over the limit.
        const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &none) == 0);
        written = writeEntry(Place(place), program, &error);
        // Limit and handler are restored at once, so the test runner can go on writing its log.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, savedHandler);
    } else {
        written = writeEntry(Place(place), program, &error);
    }

    const int cause = failure == FileSizeLimit ? EFBIG : ENOSPC;
    QCOMPARE(written, failure == NoFailure);
    if (failure == NoFailure) {
        QVERIFY(error.isEmpty());
        QCOMPARE(entryProgram(entry), program);
        // Each folder from the base down to the entry's, and the entry.
        QStringList made;
        // Example: for an entry at top/base/x/y.desktop, the loop collects "base/" and "base/x/",
        // and the entry's own relative path is appended below.
        for (QString level = QFileInfo(entry).path(); level != top; level = QFileInfo(level).path())
            made.prepend(level.mid(top.size() + 1) + "/");
        QCOMPARE(listTree(top), made << entry.mid(top.size() + 1));
        return;
    }
    // A refusal names only the entry. A failed write also names the errno set above: EFBIG for the
    // limit, ENOSPC for the full disk.
    QCOMPARE(error, failure == Refused ? envRefusal.arg(native(entry))
                                       : failurePattern(Place(place)).arg(native(entry), SystemError::describe(cause)));
    QCOMPARE(listTree(QDir::homePath()), before);
}

void DesktopEntriesTest::installFolderProblemSaysWhatIsWrong_data()
{
    // "<base>" is a folder of the test's own; fixtures: "read-only:<path>" a
    // folder without write permission (an earlier installation made
    // read-only), "mounted read-only:<path>" a read-only file system there.
    // `permissionOnly`: the refusal is one of permissions, which do not stop
    // root, who is told nothing then.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("parentsAreMade");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("permissionOnly");

    // Both messages take the folder as %1, and the cause text follows the colon.
    const QString cannotWrite = QStringLiteral("无法写入文件夹 %1：") ;
    const QString cannotMake = QStringLiteral("无法在 %1 中创建文件夹：");
    const QString denied = SystemError::describe(EACCES);
    const QString readOnly = SystemError::describe(EROFS);
    QTest::newRow("existing folder") << "<base>/Quorant" << "folder:<base>/Quorant" << false << "" << false;
    QTest::newRow("missing folder") << "<base>/Quorant" << "" << false << "" << false;
    QTest::newRow("missing parents, made") << "<base>/a/b/Quorant" << "" << true << "" << false;
    QTest::newRow("earlier installation made read-only")
        << "<base>/Quorant" << "read-only:<base>/Quorant" << false << cannotWrite.arg("<base>/Quorant") + denied
        << true;
    QTest::newRow("read-only earlier installation in a writable folder, parents made")
        << "<base>/Quorant" << "read-only:<base>/Quorant" << true << cannotWrite.arg("<base>/Quorant") + denied
        << true;
    QTest::newRow("missing folder in a read-only folder")
        << "<base>/Apps/Quorant" << "read-only:<base>/Apps" << false << cannotMake.arg("<base>/Apps") + denied
        << true;
    QTest::newRow("missing parents below a read-only folder")
        << "<base>/Apps/a/b/Quorant" << "read-only:<base>/Apps" << true << cannotMake.arg("<base>/Apps") + denied
        << true;
    QTest::newRow("existing folder on a read-only file system")
        << "<base>/mount" << "mounted read-only:<base>/mount" << false << cannotWrite.arg("<base>/mount") + readOnly
        << false;
    QTest::newRow("missing folder on a read-only file system")
        << "<base>/mount/Quorant" << "mounted read-only:<base>/mount" << false
        << cannotMake.arg("<base>/mount") + readOnly << false;
    QTest::newRow("missing parents on a read-only file system")
        << "<base>/mount/a/b/Quorant" << "mounted read-only:<base>/mount" << true
        << cannotMake.arg("<base>/mount") + readOnly << false;
    // Ordinary users cannot write into the root folder, so the check reports EACCES there.
    QTest::newRow("the root folder") << "/" << "" << false << cannotWrite.arg("/") + denied << true;
    QTest::newRow("a new folder in the root folder")
        << "/Quorant-test-never-made" << "" << false << cannotMake.arg("/") + denied << true;

    // Each name fits; the whole path does not.
    const QString longPath = QDir::homePath() + "/folders/" + QString(200, QLatin1Char('d')) + "/";
    QString atLimit = longPath;
    // Appends 150-byte names until the path is within 200 bytes of PATH_MAX. It then pads with
    // single-byte 'x' characters to exactly PATH_MAX bytes.
    while (QFile::encodeName(atLimit).size() < PATH_MAX - 200)
        atLimit += QString(150, QLatin1Char('n')) + "/";
    atLimit += QString(PATH_MAX - QFile::encodeName(atLimit).size(), QLatin1Char('x'));
    const QString tooLong = QStringLiteral("路径太长（%1 字节）：这里的文件操作只支持 %2 字节以内的路径");
    QTest::newRow("whole path of PATH_MAX bytes")
        << atLimit << "" << true << tooLong.arg(PATH_MAX).arg(PATH_MAX - 1) << false;
    // The last name becomes 40 characters of U+6587, each 3 bytes in UTF-8. The message reports
    // the encoded size in bytes.
    const QString chinese = atLimit.left(atLimit.lastIndexOf('/') + 1) + QString(40, QChar(0x6587));
    QTest::newRow("whole path too long in bytes, not in characters")
        << chinese << "" << true << tooLong.arg(QFile::encodeName(chinese).size()).arg(PATH_MAX - 1) << false;
}

// The check before an installation names the folder that cannot be written
// and why, as the copy would find it, and leaves nothing behind, not even
// in a folder it could write to.
void DesktopEntriesTest::installFolderProblemSaysWhatIsWrong()
{
    QFETCH(QString, folder);
    QFETCH(QString, fixture);
    QFETCH(bool, parentsAreMade);
    QFETCH(QString, problem);
    QFETCH(bool, permissionOnly);

    // Rows inside the root folder are skipped for root, because the check would really write
    // there, outside the test's folders.
    const bool root = geteuid() == 0;
    const bool inTheRootFolder = !folder.startsWith("<base>") && !folder.startsWith(QDir::homePath());
    if (root && inTheRootFolder)
        QSKIP("root may write into the root folder: the check would try it there, outside the sandbox");
    const QString base = QDir::homePath() + "/folders";
    // Gives the owner full access again to anything a failed earlier row left read-only, so the
    // folder can be removed.
    if (QFileInfo::exists(base))
        QProcess::execute("chmod", {"-R", "u+rwx", base});
    clearPlace(base);
    QVERIFY(QDir().mkpath(base));
    for (QString *text : {&folder, &fixture, &problem})
        text->replace("<base>", base);
    // Root is not stopped by permissions, so for those rows no problem is expected.
    if (root && permissionOnly)
        problem.clear();

    // The path after the first colon. An empty fixture yields an empty path, and none of the
    // branches below applies.
    const QString fixturePath = fixture.mid(fixture.indexOf(':') + 1);
    if (fixture.startsWith("folder:")) {
        QVERIFY(writeFile(fixturePath + "/Quorant.exe", "the earlier installation\n"));
    } else if (fixture.startsWith("read-only:")) {
        QVERIFY(writeFile(fixturePath + "/Quorant.exe", "the earlier installation\n"));
        // r-x for everyone: the folder can be entered and listed but not written.
        QVERIFY(QFile::setPermissions(fixturePath, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                       | QFileDevice::ReadOther | QFileDevice::ExeOther));
    } else if (fixture.startsWith("mounted read-only:")) {
        REQUIRE_PRIVATE_MOUNTS();
        QVERIFY(mountSmallFileSystem(fixturePath));
        QVERIFY(writeFile(fixturePath + "/kept.txt", "kept\n"));
        QVERIFY(makeReadOnly(fixturePath));
    }
    // For rows in the root folder, the top level of "/" is compared. Otherwise the whole tree
    // under base is compared.
    const auto everything = [inTheRootFolder, &base] {
        return inTheRootFolder ? QDir("/").entryList(QDir::AllEntries | QDir::Hidden | QDir::System)
                               : listTree(base);
    };
    const QStringList before = everything();

    // Returns an empty string when the folder can be used.
    const QString said = Platform::installFolderProblem(folder, parentsAreMade);

    // Write access is restored before the comparisons, so a failed check still leaves the folder
    // removable.
    if (fixture.startsWith("read-only:"))
        QFile::setPermissions(fixturePath, ownerOnly);
    QCOMPARE(said, problem);
    // Compares the same listing as before the call, so any probe file or folder the check made and
    // left behind would show up here.
    QCOMPARE(everything(), before);
}

void DesktopEntriesTest::makeExecutableGivesOwnerFullAccess()
{
    // As a file copied out of the resource bundle arrives: read-only.
    const QString staged = QDir::homePath() + "/staged-archiver";
    QVERIFY(writeFile(staged, "#!/bin/sh\n"));
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(staged, readOnly));

    QVERIFY(Platform::makeExecutable(staged));
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Expects rwxr--r--: the owner gains write and execute, group and others keep read only.
    QCOMPARE(QFile::permissions(staged) & (owner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                           | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             owner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    // A missing file makes makeExecutable return false.
    QVERIFY(!Platform::makeExecutable(QDir::homePath() + "/no-such-file"));
}

void DesktopEntriesTest::chineseFontFamilyIsSubstituted()
{
    // Registers substitutes for a Chinese font family. The QCOMPARE also fixes the order in which
    // they are tried.
    Platform::registerFontSubstitutions();
    // Qt keeps family names in lower case.
    QCOMPARE(QFont::substitutes(QString::fromUtf8("微软雅黑")),
             QStringList() << "wenquanyi micro hei" << "noto sans cjk sc");
}

// privateMounts is false when the namespace cannot be entered, and every row that needs a small
// tmpfs then skips.
int main(int argc, char *argv[])
{
    // Before QGuiApplication starts any thread.
    privateMounts = TestMounts::enterPrivateMountNamespace();
    // QFont needs a QGuiApplication, not just a QCoreApplication.
    QGuiApplication app(argc, argv);
    DesktopEntriesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktopentries.moc"
