// The Windows side of the units that speak to the operating system, each
// tried on a real child process (a copy of this test in another role): the
// archiver's job ends it with the installer, the session's end and the
// console's control events reach the installer as termination requests,
// and a close sent to the window does not.
#include "boundprocess.h"
#include "terminationsignals.h"

#include <QtTest>

#include <QApplication>
#include <QWidget>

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

// Reads one line that starts with `word` from `process` and gives the number after it.
qint64 numberAfter(QProcess &process, const QByteArray &word)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!process.canReadLine() && !process.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
            break;
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(word + ' '))
                return line.mid(word.size() + 1).toLongLong();
        }
    }
    return -1;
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

int main(int argc, char **argv)
{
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
