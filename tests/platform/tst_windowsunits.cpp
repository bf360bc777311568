// The Windows side of the units that speak to the operating system, each
// tried on a real child process (a copy of this test in another role) where
// one is needed: the archiver's job ends it with the installer, the
// session's end and the console's control events reach the installer as
// termination requests, and a close sent to the window does not; the stop
// step runs the system's own tools and ends only the user's product; the
// log-on entry and the product's settings are read as Windows and its users
// write them; folder names and folders that cannot take an installation are
// refused up front; shortcuts and console output say what they say.
#include "boundprocess.h"
#include "platform.h"
#include "systemerror.h"
#include "terminationsignals.h"
#include "windowsplatform.h"

#include <QStandardPaths>
#include <QtTest>

#include <QApplication>
#include <QSettings>
#include <QTextCodec>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <windows.h>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The installer's part: starts a bound copy of this program, says its
// process id once it runs, and waits to be killed.
int runAsInstaller(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BoundProcess archiver;
    QObject::connect(&archiver, &QProcess::readyReadStandardOutput, [&archiver] {
        if (archiver.readAllStandardOutput().contains("running"))
            say("child " + QByteArray::number(archiver.processId()));
    });
    archiver.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--archiver")});
    return app.exec();
}

// The installer's window: it says every termination request and ends as the
// installer does on one.
int runAsWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("quorant-termination-probe"));
    QObject::connect(TerminationSignals::instance(), &TerminationSignals::received, [](int signalNumber) {
        say("received " + QByteArray::number(signalNumber));
        std::exit(128 + signalNumber);
    });
    window.show();
    say("window " + QByteArray::number(quintptr(window.winId())));
    return app.exec();
}

// Reads one line that starts with `word` from `process` and gives the number
// after it (0 for the word alone), or -1 when no such line comes.
qint64 numberAfter(QProcess &process, const QByteArray &word)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!process.canReadLine() && !process.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
            break;
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line == word)
                return 0;
            if (line.startsWith(word + ' '))
                return line.mid(word.size() + 1).toLongLong();
        }
    }
    return -1;
}

// What a copy of this test named like a system tool does when something
// starts it: notes that it ran, in the file QUORANT_PLANTED_MARK names.
bool runAsPlantedTool()
{
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const QString name = QFileInfo(QString::fromWCharArray(self, int(length))).fileName().toLower();
    if (name != QLatin1String("tasklist.exe") && name != QLatin1String("taskkill.exe"))
        return false;
    QFile mark(qEnvironmentVariable("QUORANT_PLANTED_MARK"));
    if (mark.open(QIODevice::Append))
        mark.write(QFile::encodeName(name) + '\n');
    return true;
}

const char valueName[] = "QuorantUnitTest";
const wchar_t runKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Writes the Run value of the test's name as a user or another program may have.
void writeRunValue(DWORD type, const QString &data)
{
    HKEY key = nullptr;
    QCOMPARE(::RegCreateKeyExW(HKEY_CURRENT_USER, runKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
             LSTATUS(ERROR_SUCCESS));
    const std::wstring text = data.toStdWString();
    const DWORD number = 1;
    const LSTATUS written = type == REG_DWORD
        ? ::RegSetValueExW(key, L"QuorantUnitTest", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), sizeof number)
        : ::RegSetValueExW(key, L"QuorantUnitTest", 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                           DWORD((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    QCOMPARE(written, LSTATUS(ERROR_SUCCESS));
}

void removeRunValue()
{
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, runKeyPath, L"QuorantUnitTest");
}

QString runValueData(DWORD *type)
{
    wchar_t data[4096];
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, runKeyPath, L"QuorantUnitTest", RRF_RT_ANY | RRF_NOEXPAND, type, data,
                       &size)
        != ERROR_SUCCESS)
        return QStringLiteral("(none)");
    return QString::fromWCharArray(data);
}

// The system's own text for a code, as FormatMessageW gives it.
QString formatMessage(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    const QString text = QString::fromWCharArray(buffer, int(length)).trimmed();
    ::LocalFree(buffer);
    return text;
}

// A drive letter that names no drive here.
QString unusedDrive()
{
    const DWORD drives = ::GetLogicalDrives();
    for (int letter = 'Q'; letter <= 'Y'; ++letter) {
        if (!(drives & (1u << (letter - 'A'))))
            return QString(QChar(letter)) + QLatin1Char(':');
    }
    return QString();
}

// The probes and the files on their way in that a step may have left.
QStringList hiddenLeftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".quorant-*"), QStringLiteral(".*.quorant-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Whether `text` gives the system's words for a call that did not fail.
bool saysSuccess(const QString &text)
{
    const QString success = formatMessage(ERROR_SUCCESS);
    return !success.isEmpty() && text.contains(success);
}

bool copyOfThisTest(const QString &target)
{
    return QDir().mkpath(QFileInfo(target).path()) && QFile::copy(QCoreApplication::applicationFilePath(), target);
}

} // namespace

class WindowsUnitsTest : public QObject
{
    Q_OBJECT

private slots:
    void archiverEndsWithTheInstaller();
    void sessionEndIsATerminationRequest_data();
    void sessionEndIsATerminationRequest();
    void consoleBreakIsATerminationRequest();

    void stopStepRunsOnlyTheSystemsTools();
    void stopStepEndsTheUsersProduct_data();
    void stopStepEndsTheUsersProduct();
    void processesAreTheUsers();
    void taskToolArguments_data();
    void taskToolArguments();

    void runValueIsReadAsWindowsStartsIt_data();
    void runValueIsReadAsWindowsStartsIt();
    void runValueIsQuotedWhereThePathHoldsABlank_data();
    void runValueIsQuotedWhereThePathHoldsABlank();
    void appPathIsReadAsWritten_data();
    void appPathIsReadAsWritten();

    void installFolderIsCheckedUpFront_data();
    void installFolderIsCheckedUpFront();
    void folderThatCannotBeWrittenIsRefused_data();
    void folderThatCannotBeWrittenIsRefused();

    void shortcutReplacesAndSaysWhyItFailed();
    void windowsCausesAreWorded_data();
    void windowsCausesAreWorded();
    void consoleOutputIsReadInTheOemCodePage();

private:
    QTemporaryDir work;
};

void WindowsUnitsTest::archiverEndsWithTheInstaller()
{
    QProcess installer;
    installer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--installer")});
    const qint64 childId = numberAfter(installer, "child");
    QVERIFY2(childId > 0, "the bound child never ran");
    const HANDLE child = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, DWORD(childId));
    QVERIFY(child);
    BOOL inJob = FALSE;
    QVERIFY(::IsProcessInJob(child, nullptr, &inJob));
    QVERIFY(inJob);
    QCOMPARE(::WaitForSingleObject(child, 0), DWORD(WAIT_TIMEOUT));

    installer.kill(); // TerminateProcess, as taskkill /f does
    QVERIFY(installer.waitForFinished(30000));
    const DWORD ended = ::WaitForSingleObject(child, 30000);
    ::CloseHandle(child);
    QCOMPARE(ended, DWORD(WAIT_OBJECT_0));
}

void WindowsUnitsTest::sessionEndIsATerminationRequest_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("log-off") << "log-off" << 128 + SIGTERM;
    QTest::newRow("a log-off another program refused") << "refused log-off" << -1;
    QTest::newRow("close sent to the window") << "close" << -1;
}

// Windows asks every top-level window (WM_QUERYENDSESSION), then tells it
// whether the session ends (WM_ENDSESSION); messages sent here as Windows does.
void WindowsUnitsTest::sessionEndIsATerminationRequest()
{
    QFETCH(QString, how);
    QFETCH(int, exitCode);

    QProcess window;
    window.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window")});
    const HWND handle = HWND(quintptr(numberAfter(window, "window")));
    QVERIFY(handle);
    DWORD_PTR answer = 0;
    if (how == "close") {
        QVERIFY(::SendMessageTimeoutW(handle, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer));
    } else {
        QVERIFY(::SendMessageTimeoutW(handle, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                                      &answer));
        QVERIFY(answer); // the installer does not hold the session up
        ::SendMessageTimeoutW(handle, WM_ENDSESSION, how == "log-off", ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                              &answer);
    }

    if (exitCode >= 0) {
        QVERIFY(window.waitForFinished(30000));
        QCOMPARE(window.exitCode(), exitCode);
        QVERIFY(window.readAll().contains("received " + QByteArray::number(exitCode - 128)));
    } else {
        // No request reached it: a close is the close button's business.
        QVERIFY(!window.waitForReadyRead(1000));
        QVERIFY(!window.readAll().contains("received"));
        window.kill();
        window.waitForFinished(30000);
    }
}

void WindowsUnitsTest::consoleBreakIsATerminationRequest()
{
    // The event goes to the processes of a console: this test's own, made
    // where it was started without one.
    if (!::GetConsoleWindow())
        ::AllocConsole();
    QProcess window;
    window.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        // Its own group, so that the event reaches it and not this test.
        arguments->flags |= CREATE_NEW_PROCESS_GROUP;
        arguments->flags &= ~DWORD(CREATE_NO_WINDOW);
    });
    window.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window")});
    QVERIFY(numberAfter(window, "window") > 0);
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(window.processId()))) {
        const DWORD failure = ::GetLastError();
        window.kill();
        window.waitForFinished(30000);
        // Wine 8 sends none: the call fails, with ERROR_INVALID_ACCESS
        // without a terminal and ERROR_INVALID_HANDLE with one.
        QSKIP(qPrintable(QStringLiteral("no console control event can be sent here (error %1)").arg(failure)));
    }
    QVERIFY(window.waitForFinished(30000));
    QCOMPARE(window.exitCode(), 128 + SIGBREAK);
    QVERIFY(window.readAll().contains("received " + QByteArray::number(SIGBREAK)));
}

// A tasklist.exe and a taskkill.exe beside the installer and in its current
// folder never run: the stop step starts the system's own by full path, and
// still ends the product.
void WindowsUnitsTest::stopStepRunsOnlyTheSystemsTools()
{
    QTemporaryDir folder;
    const QString app = folder.filePath(QStringLiteral("Downloads"));
    const QString current = folder.filePath(QStringLiteral("current"));
    for (const QString &place : {app, current}) {
        QVERIFY(copyOfThisTest(place + QStringLiteral("/tasklist.exe")));
        QVERIFY(copyOfThisTest(place + QStringLiteral("/taskkill.exe")));
    }
    QVERIFY(copyOfThisTest(app + QStringLiteral("/QuorantSetup.exe")));
    QVERIFY(copyOfThisTest(folder.filePath(QStringLiteral("product/Quorant.exe"))));
    const QString mark = folder.filePath(QStringLiteral("planted-tools-ran.txt"));

    QProcess product;
    product.start(folder.filePath(QStringLiteral("product/Quorant.exe")), {QStringLiteral("--window")});
    QVERIFY2(numberAfter(product, "window") > 0, "the product never showed its window");

    QProcess installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORANT_PLANTED_MARK"), QDir::toNativeSeparators(mark));
    installer.setProcessEnvironment(environment);
    installer.setWorkingDirectory(current);
    installer.start(app + QStringLiteral("/QuorantSetup.exe"), {QStringLiteral("--stop"), QStringLiteral("Quorant.exe")});
    const qint64 stopped = numberAfter(installer, "stopped");
    installer.waitForFinished(30000);

    QVERIFY2(!QFileInfo::exists(mark), "a planted tool ran");
    QCOMPARE(stopped, qint64(1));
    QVERIFY(product.waitForFinished(10000));
}

void WindowsUnitsTest::stopStepEndsTheUsersProduct_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("quit");
    QTest::addColumn<bool>("stopped");

    QTest::newRow("a window, which ends when asked") << "--window" << false << true;
    QTest::newRow("no window to ask: ended by force") << "--archiver" << false << true;
    QTest::newRow("a quit meanwhile ends nothing and says so") << "--window" << true << false;
}

void WindowsUnitsTest::stopStepEndsTheUsersProduct()
{
    QFETCH(QString, role);
    QFETCH(bool, quit);
    QFETCH(bool, stopped);

    QTemporaryDir folder;
    const QString product = folder.filePath(QStringLiteral("Quorant.exe"));
    QVERIFY(copyOfThisTest(product));
    QProcess running;
    running.start(product, {role});
    QVERIFY(numberAfter(running, role == QLatin1String("--window") ? "window" : "running") >= 0);

    const std::atomic<bool> cancel(quit);
    QCOMPARE(Platform::stopRunningProgram(QStringLiteral("Quorant.exe"), &cancel), stopped);
    QCOMPARE(running.state() == QProcess::NotRunning || running.waitForFinished(stopped ? 10000 : 500), stopped);
    QCOMPARE(WindowsPlatform::runningProcessesOf(QStringLiteral("quorant.EXE")).isEmpty(), stopped);
    running.kill();
    running.waitForFinished(10000);
    // With nothing of that name running there is nothing to end.
    QVERIFY(Platform::stopRunningProgram(QStringLiteral("Quorant.exe")));
}

// Under Wine every process runs under the one account, so a process of
// another user cannot be made here: what can be shown is that the user's
// own are found, by the account's SID, and that no process is no one's.
void WindowsUnitsTest::processesAreTheUsers()
{
    QTemporaryDir folder;
    const QString product = folder.filePath(QStringLiteral("Quorant.exe"));
    QVERIFY(copyOfThisTest(product));
    QProcess running;
    running.start(product, {QStringLiteral("--archiver")});
    QCOMPARE(numberAfter(running, "running"), qint64(0));

    QCOMPARE(WindowsPlatform::runningProcessesOf(QStringLiteral("Quorant.exe")),
             QVector<quint32>{quint32(running.processId())});
    QVERIFY(WindowsPlatform::ownedByCurrentUser(quint32(::GetCurrentProcessId())));
    // The idle process has no owner that can be read.
    QVERIFY(!WindowsPlatform::ownedByCurrentUser(0));

    // Where the installer cannot read its own token it cannot tell the
    // user's processes from another's: it ends none, and a product of that
    // name still running stops the installation instead of being copied over.
    const QByteArray unknown;
    QCOMPARE(WindowsPlatform::runningProcessesOf(QStringLiteral("Quorant.exe"), unknown),
             QVector<quint32>{quint32(running.processId())});
    QVERIFY(!WindowsPlatform::stopProcessesOf(QStringLiteral("Quorant.exe"), unknown, nullptr));
    QVERIFY2(!running.waitForFinished(1000), "a product was ended without knowing whose it is");

    running.kill();
    QVERIFY(running.waitForFinished(10000));
    // An ended process may stay in the system's list a moment longer, its
    // owner no longer readable.
    QTRY_VERIFY_WITH_TIMEOUT(WindowsPlatform::runningProcessesOf(QStringLiteral("Quorant.exe"), unknown).isEmpty(),
                             10000);
    QVERIFY(WindowsPlatform::runningProcessesOf(QStringLiteral("Quorant.exe")).isEmpty());
    QVERIFY(WindowsPlatform::stopProcessesOf(QStringLiteral("Quorant.exe"), unknown, nullptr));

    // The account as the tools' USERNAME filter takes it: DOMAIN\user.
    wchar_t user[256];
    DWORD size = 256;
    QVERIFY(::GetUserNameW(user, &size));
    const QString account = WindowsPlatform::accountOf(WindowsPlatform::currentUser());
    QVERIFY2(account.endsWith(QLatin1Char('\\') + QString::fromWCharArray(user)), qPrintable(account));
    QVERIFY(account.indexOf(QLatin1Char('\\')) > 0);

    QVERIFY(QFileInfo(WindowsPlatform::systemProgram(QStringLiteral("taskkill.exe"))).isFile());
    QVERIFY(QFileInfo(WindowsPlatform::systemProgram(QStringLiteral("taskkill.exe"))).isAbsolute());
}

void WindowsUnitsTest::taskToolArguments_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QStringList>("askToEnd");
    QTest::addColumn<QStringList>("endByForce");

    QTest::newRow("the user's processes of that name")
        << "PC\\anna"
        << QStringList{"/fi", "IMAGENAME eq Quorant.exe", "/fi", "USERNAME eq PC\\anna"}
        << QStringList{"/fi", "USERNAME eq PC\\anna", "/im", "Quorant.exe"}
        << QStringList{"/fi", "USERNAME eq PC\\anna", "/im", "Quorant.exe", "/f"};
    // One argument each, which QProcess quotes whole.
    QTest::newRow("an account name with a blank")
        << "WORK\\John Smith"
        << QStringList{"/fi", "IMAGENAME eq Quorant.exe", "/fi", "USERNAME eq WORK\\John Smith"}
        << QStringList{"/fi", "USERNAME eq WORK\\John Smith", "/im", "Quorant.exe"}
        << QStringList{"/fi", "USERNAME eq WORK\\John Smith", "/im", "Quorant.exe", "/f"};
}

void WindowsUnitsTest::taskToolArguments()
{
    QFETCH(QString, account);
    QFETCH(QStringList, list);
    QFETCH(QStringList, askToEnd);
    QFETCH(QStringList, endByForce);

    QCOMPARE(WindowsPlatform::taskListArguments(QStringLiteral("Quorant.exe"), account), list);
    QCOMPARE(WindowsPlatform::taskKillArguments(QStringLiteral("Quorant.exe"), account, false), askToEnd);
    QCOMPARE(WindowsPlatform::taskKillArguments(QStringLiteral("Quorant.exe"), account, true), endByForce);
    // Where the tool takes no filter (Wine's), the user's processes by id.
    QCOMPARE(WindowsPlatform::taskKillByIdArguments({12, 345}, true),
             (QStringList{"/pid", "12", "/pid", "345", "/f"}));
}

// "<tmp>" stands for a sandbox folder in which "My Apps\Quorant\Quorant.exe"
// and "Apps\Quorant.exe" exist; "<profile>" for USERPROFILE.
void WindowsUnitsTest::runValueIsReadAsWindowsStartsIt_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("program");

    QTest::newRow("plain, as written without a blank")
        << int(REG_SZ) << "C:\\Apps\\Quorant\\Quorant.exe" << "C:\\Apps\\Quorant\\Quorant.exe";
    QTest::newRow("quoted") << int(REG_SZ) << "\"<tmp>\\My Apps\\Quorant\\Quorant.exe\""
                            << "<tmp>\\My Apps\\Quorant\\Quorant.exe";
    QTest::newRow("quoted, with arguments") << int(REG_SZ) << "\"C:\\My Apps\\Quorant.exe\" /minimized -x"
                                            << "C:\\My Apps\\Quorant.exe";
    QTest::newRow("with arguments") << int(REG_SZ) << "<tmp>\\Apps\\Quorant.exe /minimized"
                                    << "<tmp>\\Apps\\Quorant.exe";
    QTest::newRow("with arguments, the program missing")
        << int(REG_SZ) << "C:\\Gone\\Quorant.exe /minimized" << "C:\\Gone\\Quorant.exe";
    QTest::newRow("blanks before it") << int(REG_SZ) << "  C:\\Apps\\Quorant.exe" << "C:\\Apps\\Quorant.exe";
    // As an earlier installer wrote it: Windows tries each blank in turn.
    QTest::newRow("bare, with a blank") << int(REG_SZ) << "<tmp>\\My Apps\\Quorant\\Quorant.exe"
                                        << "<tmp>\\My Apps\\Quorant\\Quorant.exe";
    QTest::newRow("bare, with a blank and arguments")
        << int(REG_SZ) << "<tmp>\\My Apps\\Quorant\\Quorant.exe /minimized"
        << "<tmp>\\My Apps\\Quorant\\Quorant.exe";
    QTest::newRow("REG_EXPAND_SZ") << int(REG_EXPAND_SZ) << "%USERPROFILE%\\AppData\\Roaming\\Quorant\\Quorant.exe"
                                   << "<profile>\\AppData\\Roaming\\Quorant\\Quorant.exe";
    QTest::newRow("REG_EXPAND_SZ, quoted, with arguments")
        << int(REG_EXPAND_SZ) << "\"%USERPROFILE%\\My Apps\\Quorant.exe\" /minimized"
        << "<profile>\\My Apps\\Quorant.exe";
    QTest::newRow("REG_SZ with a variable, which log-on expands too")
        << int(REG_SZ) << "%USERPROFILE%\\Quorant\\Quorant.exe" << "<profile>\\Quorant\\Quorant.exe";
    QTest::newRow("empty") << int(REG_SZ) << "" << "";
    QTest::newRow("not a text") << int(REG_DWORD) << "" << "error";
    QTest::newRow("no value") << -1 << "" << "error";
}

void WindowsUnitsTest::runValueIsReadAsWindowsStartsIt()
{
    QFETCH(int, type);
    QFETCH(QString, data);
    QFETCH(QString, program);

    const QString tmp = QDir::toNativeSeparators(work.path());
    for (const char *file : {"My Apps/Quorant/Quorant.exe", "Apps/Quorant.exe"}) {
        const QString path = work.filePath(QLatin1String(file));
        QDir().mkpath(QFileInfo(path).path());
        QFile(path).open(QIODevice::WriteOnly);
    }
    const QString profile = qEnvironmentVariable("USERPROFILE");
    QVERIFY(!profile.isEmpty());
    data.replace(QLatin1String("<tmp>"), tmp);
    program.replace(QLatin1String("<tmp>"), tmp).replace(QLatin1String("<profile>"), profile);

    removeRunValue();
    if (type >= 0)
        writeRunValue(DWORD(type), data);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(Platform::autostartValue(QLatin1String(valueName)), program);
    removeRunValue();
}

void WindowsUnitsTest::runValueIsQuotedWhereThePathHoldsABlank_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("written");

    QTest::newRow("no blank: as it stands")
        << "C:\\Users\\x\\AppData\\Roaming\\Quorant\\Quorant.exe"
        << "C:\\Users\\x\\AppData\\Roaming\\Quorant\\Quorant.exe";
    QTest::newRow("a blank: quoted") << "C:\\users\\x\\My Apps\\Quorant\\Quorant.exe"
                                     << "\"C:\\users\\x\\My Apps\\Quorant\\Quorant.exe\"";
    QTest::newRow("Chinese and a blank") << "D:\\软件 目录\\Quorant\\Quorant.exe"
                                         << "\"D:\\软件 目录\\Quorant\\Quorant.exe\"";
}

void WindowsUnitsTest::runValueIsQuotedWhereThePathHoldsABlank()
{
    QFETCH(QString, program);
    QFETCH(QString, written);

    removeRunValue();
    QString error;
    QVERIFY2(Platform::setAutostartValue(QLatin1String(valueName), program, &error), qPrintable(error));
    DWORD type = 0;
    QCOMPARE(runValueData(&type), written);
    QCOMPARE(type, DWORD(REG_SZ));
    // Read back as the program it starts, quotes gone.
    QCOMPARE(Platform::autostartValue(QLatin1String(valueName)), program);
    removeRunValue();
}

void WindowsUnitsTest::appPathIsReadAsWritten_data()
{
    QTest::addColumn<QByteArray>("line"); // the AppPath line, or empty: QSettings writes `folder`
    QTest::addColumn<QByteArray>("codec"); // the codec QSettings writes with
    QTest::addColumn<QString>("folder");

    QTest::newRow("by hand, single backslashes")
        << QByteArray("AppPath=C:\\Users\\x\\Quorant") << QByteArray() << "C:\\Users\\x\\Quorant";
    QTest::newRow("by hand, backslashes that look like escapes")
        << QByteArray("AppPath = D:\\new\\apps\\x64\\Quorant ") << QByteArray() << "D:\\new\\apps\\x64\\Quorant";
    // QSettings reads E:¡, which is no full path.
    QTest::newRow("by hand, an escape of hex digits")
        << QByteArray("AppPath=E:\\xa1") << QByteArray() << "E:\\xa1";
    QTest::newRow("by hand, quoted, with a blank")
        << QByteArray("AppPath=\"C:\\Program Files\\Quorant\"") << QByteArray() << "C:\\Program Files\\Quorant";
    QTest::newRow("by hand, a network folder")
        << QByteArray("AppPath=\\\\server\\share\\Quorant") << QByteArray() << "\\\\server\\share\\Quorant";
    QTest::newRow("by hand, a trailing backslash")
        << QByteArray("AppPath=C:\\Quorant\\") << QByteArray() << "C:\\Quorant\\";
    QTest::newRow("by hand, Chinese in UTF-8")
        << QByteArray("AppPath=C:\\用户\\Quorant") << QByteArray() << "C:\\用户\\Quorant";
    QTest::newRow("by hand, doubled backslashes") << QByteArray("AppPath=C:\\\\Users\\\\x\\\\Quorant")
                                                  << QByteArray() << "C:\\Users\\x\\Quorant";
    QTest::newRow("by hand, slashes") << QByteArray("AppPath=C:/Users/x/Quorant") << QByteArray() << "C:/Users/x/Quorant";
    QTest::newRow("by QSettings, backslashes") << QByteArray() << QByteArray() << "C:\\Users\\x\\Quorant";
    QTest::newRow("by QSettings, a comma and a quote") << QByteArray() << QByteArray() << "C:\\a,b\\Quo\"rant";
    QTest::newRow("by QSettings, Chinese as escapes") << QByteArray() << QByteArray() << "C:\\用户\\小明\\Quorant";
    QTest::newRow("by QSettings, Chinese in UTF-8") << QByteArray() << QByteArray("UTF-8") << "C:\\用户\\小明\\Quorant";
}

void WindowsUnitsTest::appPathIsReadAsWritten()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, codec);
    QFETCH(QString, folder);

    const QString file = work.filePath(QStringLiteral("config.ini"));
    QFile::remove(file);
    if (line.isEmpty()) {
        QSettings settings(file, QSettings::IniFormat);
        if (!codec.isEmpty())
            settings.setIniCodec(codec.constData());
        settings.setValue(QStringLiteral("System/AppPath"), folder);
        settings.setValue(QStringLiteral("System/Version"), QStringLiteral("1.5"));
    } else {
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write("[General]\r\nAppPath=C:\\Elsewhere\r\n[System]\r\nVersion=1.5\r\n" + line
                      + "\r\n[Window]\r\nWidth=800\r\n");
    }
    QCOMPARE(Platform::settingsValue(file, QStringLiteral("System/AppPath")), folder);
}

// "<tmp>" stands for a sandbox folder that exists and holds a file "file";
// "<drive>" for a drive letter that names no drive.
void WindowsUnitsTest::installFolderIsCheckedUpFront_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("parentsAreMade");
    QTest::addColumn<QStringList>("said"); // what the refusal says; empty where the folder is taken

    const QString name255(255, QLatin1Char('n'));
    const auto levels = [](int count, int length) {
        QString path = (QString(length, QLatin1Char('d')) + QLatin1Char('/')).repeated(count);
        path.chop(1);
        return path;
    };
    QTest::newRow("a folder that can be made") << "<tmp>/Apps/Quorant" << true << QStringList();
    QTest::newRow("forbidden characters")
        << "<tmp>/a<b>c/Quorant" << true << QStringList{"“a<b>c”", "< >"};
    for (const char *character : {":", "\"", "|", "?", "*"}) {
        QTest::addRow("the character %s", character)
            << QStringLiteral("<tmp>/Q%1/x").arg(QLatin1String(character)) << true
            << QStringList{QStringLiteral("“Q%1”").arg(QLatin1String(character)), QLatin1String(character)};
    }
    QTest::newRow("CON") << "<tmp>/CON" << true << QStringList{"“CON”", "设备名"};
    QTest::newRow("nul, with an extension, as a level above")
        << "<tmp>/nul.txt/Quorant" << true << QStringList{"“nul.txt”", "设备名"};
    QTest::newRow("Com1 with two extensions") << "<tmp>/Com1.tar.gz" << true << QStringList{"“Com1.tar.gz”", "设备名"};
    QTest::newRow("AUX, blanks before its extension") << "<tmp>/AUX .x" << true << QStringList{"“AUX .x”", "设备名"};
    QTest::newRow("LPT9") << "<tmp>/LPT9/Quorant" << true << QStringList{"“LPT9”", "设备名"};
    QTest::newRow("PRN") << "<tmp>/prn" << true << QStringList{"“prn”", "设备名"};
    QTest::newRow("COM with a superscript digit") << "<tmp>/COM\u00b2" << true << QStringList{"设备名"};
    QTest::newRow("COM10, CONSOLE and COM0 are names") << "<tmp>/COM10/CONSOLE/COM0" << true << QStringList();
    QTest::newRow("a trailing dot") << "<tmp>/Quorant." << true << QStringList{"“Quorant.”", "句点"};
    QTest::newRow("a trailing blank") << "<tmp>/Quorant " << true << QStringList{"“Quorant ”", "空格"};
    QTest::newRow("a trailing dot above") << "<tmp>/Apps./Quorant" << true << QStringList{"“Apps.”", "句点"};
    QTest::newRow("a name of 255 units") << QStringLiteral("<tmp>/") + name255 << true << QStringList();
    QTest::newRow("a name of 256 units")
        << QStringLiteral("<tmp>/") + name255 + QLatin1Char('n') << true << QStringList{"256", "255"};
    // 130 Chinese characters are 260 bytes in the local code page.
    QTest::newRow("130 Chinese characters")
        << QStringLiteral("<tmp>/") + QString(130, QChar(0x5B89)) << true << QStringList();
    QTest::newRow("a path longer than MAX_PATH")
        << QStringLiteral("<tmp>/") + levels(12, 30)
        << true << QStringList();
    QTest::newRow("a path longer than the file work takes")
        << QStringLiteral("<tmp>/") + levels(130, 250)
        << true << QStringList{"路径太长"};
    QTest::newRow("a file above it") << "<tmp>/file/Quorant" << true << QStringList{"<tmp>\\file", "不是文件夹"};
    QTest::newRow("a file at it") << "<tmp>/file" << true << QStringList{"<tmp>\\file", "不是文件夹"};
    QTest::newRow("a missing parent") << "<tmp>/missing/Quorant" << false << QStringList{"<tmp>\\missing", "不存在"};
    QTest::newRow("a missing folder whose parent exists") << "<tmp>/Quorant" << false << QStringList();
    QTest::newRow("a drive that does not exist") << "<drive>/Quorant" << true << QStringList{"<drive>\\"};
    // Looked at from the share, named in the refusal, never from C:\.
    QTest::newRow("a network share that cannot be reached")
        << "//no-such-server.invalid/share/Apps/Quorant" << true
        << QStringList{"\\\\no-such-server.invalid\\share："};
    QTest::newRow("a reserved name on a share")
        << "//server/share/CON/Quorant" << true << QStringList{"“CON”", "设备名"};
    QTest::newRow("a verbatim path's question mark") << "//?/C:/Quorant" << true << QStringList{"“?”"};
    QTest::newRow("no drive") << "/Quorant" << true << QStringList{"\\Quorant", "盘符"};
}

void WindowsUnitsTest::installFolderIsCheckedUpFront()
{
    QFETCH(QString, folder);
    QFETCH(bool, parentsAreMade);
    QFETCH(QStringList, said);

    QTemporaryDir sandbox;
    const QString tmp = QDir::cleanPath(sandbox.path());
    QFile file(sandbox.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString drive = unusedDrive();
    if (folder.startsWith(QLatin1String("<drive>")) && drive.isEmpty())
        QSKIP("every drive letter names a drive here");
    folder.replace(QLatin1String("<tmp>"), tmp).replace(QLatin1String("<drive>"), drive);

    const QString problem = Platform::installFolderProblem(folder, parentsAreMade);
    if (said.isEmpty())
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    for (QString words : said) {
        words.replace(QLatin1String("<tmp>"), QDir::toNativeSeparators(tmp)).replace(QLatin1String("<drive>"), drive);
        QVERIFY2(problem.contains(words), qPrintable(QStringLiteral("“%1” not in “%2”").arg(words, problem)));
    }
    // Looked at only: nothing made, no probe left.
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("file")));
}

// Z:\sys is Linux's sysfs, in which no one can make a file or a folder:
// the folder that denies writing that Wine can show (Wine keeps no ACLs,
// and root writes through Unix permissions).
void WindowsUnitsTest::folderThatCannotBeWrittenIsRefused_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("said");

    QTest::newRow("an existing folder: a file is tried in it") << "Z:/sys" << "无法写入文件夹 Z:\\sys：";
    QTest::newRow("a folder to be made: a folder is tried in its parent")
        << "Z:/sys/Quorant" << "无法在 Z:\\sys 中创建文件夹：";
    QTest::newRow("an existing folder that can be written") << "<tmp>" << "";
}

void WindowsUnitsTest::folderThatCannotBeWrittenIsRefused()
{
    QFETCH(QString, folder);
    QFETCH(QString, said);

    if (folder.startsWith(QLatin1String("Z:/sys")) && !QFileInfo(QStringLiteral("Z:/sys/kernel")).isDir())
        QSKIP("no sysfs at Z:\\sys here");
    folder.replace(QLatin1String("<tmp>"), QDir::cleanPath(work.path()));
    const QString problem = Platform::installFolderProblem(folder, false);
    if (said.isEmpty()) {
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(hiddenLeftovers(folder), QStringList());
        return;
    }
    QVERIFY2(problem.startsWith(said), qPrintable(problem));
    // The system's cause follows, whatever it is called here.
    QVERIFY(problem.size() > said.size());
    QVERIFY(!saysSuccess(problem));
}

void WindowsUnitsTest::shortcutReplacesAndSaysWhyItFailed()
{
    const QString folder = QDir::cleanPath(work.filePath(QStringLiteral("links")));
    QVERIFY(QDir().mkpath(folder));
    const QString link = folder + QStringLiteral("/Quorant.lnk");
    const QString first = QDir::cleanPath(work.filePath(QStringLiteral("first/Quorant.exe")));
    const QString second = QDir::cleanPath(work.filePath(QStringLiteral("second/Quorant.exe")));
    QString error;
    QVERIFY2(Platform::createShortcut(first, link, &error), qPrintable(error));
    QCOMPARE(QFileInfo(link).symLinkTarget(), first);
    // An earlier installation's shortcut is replaced whole.
    QVERIFY2(Platform::createShortcut(second, link, &error), qPrintable(error));
    QCOMPARE(QFileInfo(link).symLinkTarget(), second);
    QCOMPARE(hiddenLeftovers(folder), QStringList());

    // Where the shell's object fails, its own cause is said.
    const QString nowhere = folder + QStringLiteral("/missing/Quorant.lnk");
    QVERIFY(!Platform::createShortcut(second, nowhere, &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法创建快捷方式 %1：").arg(QDir::toNativeSeparators(nowhere))),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("不存在")), qPrintable(error));
    QVERIFY(!saysSuccess(error));
    QCOMPARE(hiddenLeftovers(folder), QStringList());

    // In the programs menu the product's folder is made with the shortcut,
    // one level, and goes again when the shortcut cannot be made there.
    const QString menu = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    QVERIFY(QFileInfo(menu).isDir());
    const QString inMenu = menu + QStringLiteral("/Pellacor-test/Quorant.lnk");
    QVERIFY2(Platform::createShortcut(first, inMenu, &error), qPrintable(error));
    QCOMPARE(QFileInfo(inMenu).symLinkTarget(), first);
    QVERIFY(QFile::remove(inMenu));
    QVERIFY(QDir().rmdir(menu + QStringLiteral("/Pellacor-test")));
    const QString badName = menu + QStringLiteral("/Pellacor-test/Quorant?.lnk");
    QVERIFY(!Platform::createShortcut(first, badName, &error));
    QVERIFY(!QFileInfo::exists(menu + QStringLiteral("/Pellacor-test")));
}

void WindowsUnitsTest::windowsCausesAreWorded_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<quint32>("sameAs"); // the code whose words it shares, or 0

    QTest::newRow("an HRESULT of a Windows code") << quint32(0x80070005) << quint32(ERROR_ACCESS_DENIED);
    QTest::newRow("an HRESULT of a missing folder") << quint32(0x80070003) << quint32(ERROR_PATH_NOT_FOUND);
    QTest::newRow("an HRESULT of COM's own") << quint32(E_FAIL) << quint32(0);
    QTest::newRow("no code at all") << quint32(ERROR_SUCCESS) << quint32(0);
}

void WindowsUnitsTest::windowsCausesAreWorded()
{
    QFETCH(quint32, code);
    QFETCH(quint32, sameAs);

    const QString words = SystemError::describeWindowsError(code);
    QVERIFY(!words.isEmpty());
    QVERIFY2(!saysSuccess(words), qPrintable(words));
    if (sameAs)
        QCOMPARE(words, SystemError::describeWindowsError(sameAs));
    else
        QVERIFY2(!words.contains(QStringLiteral("Windows error %1").arg(code)), qPrintable(words));
}

// The archiver's and the task list's output come in the OEM code page,
// which differs from the code page of windowed programs (437 and 1252 for
// English, as Wine has it by default).
void WindowsUnitsTest::consoleOutputIsReadInTheOemCodePage()
{
    struct Sample
    {
        UINT codePage;
        QByteArray bytes;
        QString text;
    };
    const Sample samples[] = {
        {437, QByteArray("\x82t\x82 \x9c" "5 \xb0"), QStringLiteral("été £5 ░")},
        {850, QByteArray("\x82t\x82 \x9c" "5 \xb0"), QStringLiteral("été £5 ░")},
        {936, QByteArray("\xc3\xbb\xd3\xd0\xd4\xcb\xd0\xd0\xb5\xc4\xc8\xce\xce\xf1"),
         QStringLiteral("没有运行的任务")},
    };
    const UINT oem = ::GetOEMCP();
    for (const Sample &sample : samples) {
        if (sample.codePage != oem)
            continue;
        QCOMPARE(Platform::decodeConsoleOutput(sample.bytes), sample.text);
        if (::GetACP() != oem)
            QVERIFY(QString::fromLocal8Bit(sample.bytes) != sample.text);
        QCOMPARE(Platform::decodeConsoleOutput(QByteArray()), QString());
        return;
    }
    QSKIP(qPrintable(QStringLiteral("no sample for the OEM code page %1 here").arg(oem)));
}

int main(int argc, char **argv)
{
    if (runAsPlantedTool())
        return 0;
    if (argc == 3 && qstrcmp(argv[1], "--stop") == 0) {
        QCoreApplication app(argc, argv);
        say("stopped " + QByteArray::number(Platform::stopRunningProgram(QString::fromLocal8Bit(argv[2]))));
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], "--installer") == 0)
        return runAsInstaller(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--archiver") == 0) {
        say("running");
        ::Sleep(INFINITE);
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], "--window") == 0)
        return runAsWindow(argc, argv);
    QCoreApplication app(argc, argv);
    WindowsUnitsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsunits.moc"
