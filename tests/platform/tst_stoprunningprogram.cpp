// Stopping a running product on Linux: real processes are started under the
// product's executable name (copies of sleep, or of this program acting as a
// product that answers SIGTERM) and must be gone when
// Platform::stopRunningProgram returns, while everything else keeps running;
// it says true exactly when none of the user's products is left running.
// Every process it ends is one this test started.

#include "platform.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString productExecutable = QStringLiteral("Quorant.exe");
const char stopProductMode[] = "--stop-product";
// This program, copied under the product's name, acting as a product that
// notes each SIGTERM in a marker file and then ends, or goes on running.
const char endsWhenAskedMode[] = "--ends-when-asked";
const char ignoresBeingAskedMode[] = "--ignores-being-asked";
// A product that, when asked to end, starts a copy of itself that runs on
// (and notes the copy's process id in a marker file), then ends.
const char restartsWhenAskedMode[] = "--restarts-when-asked";
// The first process of a PID namespace of its own: it starts this program
// to stop the product from inside that namespace, and ends with its status.
const char firstOfNamespaceMode[] = "--first-of-namespace";
// The stop step's exit codes in stopProductMode.
const int allStopped = 0;
const int productLeft = 3;
const QString sleepProgram = QStringLiteral("/bin/sleep");

// The processes a test started; whatever still runs is ended with the test.
struct Processes
{
    std::vector<std::unique_ptr<QProcess>> started;

    ~Processes()
    {
        for (const auto &process : started) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

// Gone from /proc, or a zombie: either way it runs no more.
bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    return nameEnd < 0 || nameEnd + 2 >= line.size() || line.at(nameEnd + 2) == 'Z';
}

QByteArray realUidOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0);
    }
    return QByteArray();
}

bool copyExecutable(const QString &from, const QString &to)
{
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                         | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                         | QFileDevice::ExeOther);
}

QProcess *start(Processes &processes, const QString &program, const QStringList &arguments)
{
    processes.started.push_back(std::make_unique<QProcess>());
    QProcess *process = processes.started.back().get();
    process->start(program, arguments);
    return process->waitForStarted(10000) ? process : nullptr;
}

// This program copied as `program`, acting as a product in `mode`, once it
// has set up what it does when asked to end; null when it did not get so far.
QProcess *startProduct(Processes &processes, const QString &program, const char *mode, const QString &marker)
{
    QProcess *process = start(processes, program, QStringList() << QLatin1String(mode) << marker);
    if (!process || !process->waitForReadyRead(10000) || process->readAllStandardOutput() != "ready\n")
        return nullptr;
    return process;
}

QProcess *startSleeping(Processes &processes, const QString &program)
{
    return start(processes, program, QStringList() << QStringLiteral("300"));
}

char termMarker[PATH_MAX];

void noteTerm(int)
{
    const int fd = open(termMarker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t written = write(fd, "TERM\n", 5);
        Q_UNUSED(written);
        close(fd);
    }
}

void noteTermAndEnd(int signalNumber)
{
    noteTerm(signalNumber);
    _exit(0);
}

// Ended by the asking signal when `ended`, still running otherwise.
void checkAskedToEnd(QProcess *process, bool ended)
{
    QCOMPARE(hasEnded(process->processId()), ended);
    if (ended) {
        QVERIFY(process->waitForFinished(5000));
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        QCOMPARE(process->exitCode(), int(SIGTERM));
    } else {
        QCOMPARE(process->state(), QProcess::Running);
    }
}

int actAsProduct(bool endsWhenAsked, const char *marker)
{
    std::strncpy(termMarker, marker, sizeof termMarker - 1);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = endsWhenAsked ? noteTermAndEnd : noteTerm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    // Only now may the test ask it to end.
    if (write(STDOUT_FILENO, "ready\n", 6) != 6)
        return 1;
    for (;;)
        pause();
}

volatile sig_atomic_t askedToEnd = 0;

void noteAskedToEnd(int)
{
    askedToEnd = 1;
}

int actAsRestartingProduct(const char *marker)
{
    sigset_t term, unblocked;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &unblocked);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = noteAskedToEnd;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    if (write(STDOUT_FILENO, "ready\n", 6) != 6)
        return 1;
    while (!askedToEnd)
        sigsuspend(&unblocked);
    const pid_t copy = fork();
    if (copy != 0)
        return copy > 0 ? 0 : 1;
    // The copy keeps SIGTERM blocked: only an end by force ends it.
    const QByteArray pid = QByteArray::number(qint64(getpid())) + '\n';
    const int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, pid.constData(), size_t(pid.size())) != pid.size())
        _exit(1);
    close(fd);
    for (;;)
        pause();
}

// As the first process of a PID namespace, it has no handler for SIGTERM:
// the kernel drops every signal without a handler, SIGKILL included, that
// comes to it from inside its namespace, so the stop step run there cannot
// end it.
int actAsFirstOfNamespace(const char *stopper)
{
    if (getpid() != 1)
        return 2;
    const pid_t child = fork();
    if (child == 0) {
        execl(stopper, stopper, stopProductMode, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

// Starts `program` in `mode` as the first process of a new PID namespace
// (with /proc of its own), in a new user namespace where only that is
// allowed; its exit code, or -1 when no namespace can be made here.
int runAsFirstOfNamespace(const QString &program, const QString &stopper, QString *whyNot)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        *whyNot = QStringLiteral("unshare (util-linux) is missing");
        return -1;
    }
    const QStringList ways[] = {
        {"--pid", "--fork", "--mount-proc"},
        {"--user", "--map-current-user", "--pid", "--fork", "--mount-proc"},
    };
    for (const QStringList &way : ways) {
        QProcess probe;
        probe.start(unshare, way + QStringList{"true"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            *whyNot += QString::fromLocal8Bit(probe.readAllStandardError()).trimmed() + QLatin1Char(' ');
            continue;
        }
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(unshare, way + QStringList{program, firstOfNamespaceMode, stopper});
        if (!first.waitForFinished(60000) || first.exitStatus() != QProcess::NormalExit) {
            *whyNot = QStringLiteral("the namespace's first process did not end normally");
            first.kill();
            first.waitForFinished(5000);
            return 125;
        }
        return first.exitCode();
    }
    return -1;
}

} // namespace

class StopRunningProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void endsTheProductOnly_data();
    void endsTheProductOnly();
    void endsScriptsRunAsTheProduct_data();
    void endsScriptsRunAsTheProduct();
    void asksBeforeForcing_data();
    void asksBeforeForcing();
    void neverEndsTheCallingProcess();
    void leavesOtherUsersProcessesAlone();
    void saysWhenAProductIsLeft_data();
    void saysWhenAProductIsLeft();
    void aQuitEndsNothingByForce_data();
    void aQuitEndsNothingByForce();
};

void StopRunningProgramTest::endsTheProductOnly_data()
{
    QTest::addColumn<QString>("fileName");   // name of the copy of sleep
    QTest::addColumn<QString>("startedAs");  // a symlink to it, or empty
    QTest::addColumn<bool>("deleteFile");    // removed while it runs
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("ended");

    QTest::newRow("the product") << productExecutable << QString() << false << 1 << true;
    QTest::newRow("several copies") << productExecutable << QString() << false << 3 << true;
    QTest::newRow("started through a symlink") << productExecutable << "launcher" << false << 1 << true;
    QTest::newRow("file deleted while it runs") << productExecutable << QString() << true << 1 << true;
    QTest::newRow("another program") << "sleep-copy" << QString() << false << 1 << false;
    QTest::newRow("symlink named like the product")
        << "other-program" << productExecutable << false << 1 << false;
    QTest::newRow("name with a suffix") << "Quorant.exe.old" << QString() << false << 1 << false;
    QTest::newRow("name without extension") << "Quorant" << QString() << false << 1 << false;
    QTest::newRow("name with a prefix") << "MyQuorant.exe" << QString() << false << 1 << false;
}

void StopRunningProgramTest::endsTheProductOnly()
{
    QFETCH(QString, fileName);
    QFETCH(QString, startedAs);
    QFETCH(bool, deleteFile);
    QFETCH(int, copies);
    QFETCH(bool, ended);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(fileName);
    QVERIFY(copyExecutable(sleepProgram, file));
    QString program = file;
    if (!startedAs.isEmpty()) {
        program = folder.filePath(startedAs);
        QVERIFY(QFile::link(file, program));
    }

    Processes processes;
    for (int i = 0; i < copies; ++i)
        QVERIFY(startSleeping(processes, program));
    if (deleteFile)
        QVERIFY(QFile::remove(file));

    // Whatever was not the product runs on, and none of it counts.
    QVERIFY(Platform::stopRunningProgram(productExecutable));

    for (const auto &process : processes.started)
        checkAskedToEnd(process.get(), ended);
}

void StopRunningProgramTest::endsScriptsRunAsTheProduct_data()
{
    QTest::addColumn<QString>("fileName");     // the script's name
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("command");  // empty: the script itself; "<file>" is the script
    QTest::addColumn<bool>("ended");

    const QByteArray shell = "#!/bin/sh\nread line\n";
    QTest::newRow("shell script") << productExecutable << shell << QStringList() << true;
    QTest::newRow("script with an interpreter option")
        << productExecutable << QByteArray("#!/bin/sh -e\nread line\n") << QStringList() << true;
    QTest::newRow("python script")
        << productExecutable << QByteArray("#!/usr/bin/python3\nimport sys\nsys.stdin.read()\n") << QStringList()
        << true;
    QTest::newRow("script of another name") << "Quorant.sh" << shell << QStringList() << false;
    QTest::newRow("program given the product's script as an argument")
        << productExecutable << shell << QStringList{"/bin/sh", "-c", "read line", "viewer", "<file>"} << false;
}

// A script is run by its interpreter: /proc names the interpreter as the
// executable, and the kernel names the process after the script.
void StopRunningProgramTest::endsScriptsRunAsTheProduct()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, command);
    QFETCH(bool, ended);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(fileName);
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(script), qint64(script.size()));
    }
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    command.replaceInStrings("<file>", file);
    if (command.isEmpty())
        command << file;

    Processes processes;
    QProcess *process = start(processes, command.first(), command.mid(1));
    QVERIFY(process);
    // The interpreter has started the script: the kernel named the process.
    QTest::qWait(300);

    QVERIFY(Platform::stopRunningProgram(productExecutable));

    checkAskedToEnd(process, ended);
}

void StopRunningProgramTest::neverEndsTheCallingProcess()
{
    // This test program, copied under the product's name, stops the product
    // while another copy of the product runs.
    QTemporaryDir callerFolder;
    QTemporaryDir productFolder;
    QVERIFY(callerFolder.isValid() && productFolder.isValid());
    const QString caller = callerFolder.filePath(productExecutable);
    QVERIFY(copyExecutable(QCoreApplication::applicationFilePath(), caller));
    const QString product = productFolder.filePath(productExecutable);
    QVERIFY(copyExecutable(sleepProgram, product));

    Processes processes;
    QProcess *running = startSleeping(processes, product);
    QVERIFY(running);
    QProcess *stopper = start(processes, caller, QStringList() << QLatin1String(stopProductMode));
    QVERIFY(stopper);
    QVERIFY(stopper->waitForFinished(30000));
    QCOMPARE(stopper->exitStatus(), QProcess::NormalExit);
    // The caller, a Quorant.exe itself, is not a product left running.
    QCOMPARE(stopper->exitCode(), allStopped);
    QVERIFY(running->waitForFinished(5000));
    QCOMPARE(running->exitCode(), int(SIGTERM));
}

void StopRunningProgramTest::asksBeforeForcing_data()
{
    QTest::addColumn<QStringList>("modes");  // one product each
    QTest::newRow("ends when asked") << QStringList{endsWhenAskedMode};
    QTest::newRow("ignores being asked") << QStringList{ignoresBeingAskedMode};
    QTest::newRow("one of each") << QStringList{endsWhenAskedMode, ignoresBeingAskedMode};
}

// Every product is asked once with SIGTERM; what is still running after the
// wait is ended with SIGKILL.
void StopRunningProgramTest::asksBeforeForcing()
{
    QFETCH(QStringList, modes);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString product = folder.filePath(productExecutable);
    QVERIFY(copyExecutable(QCoreApplication::applicationFilePath(), product));

    Processes processes;
    QStringList markers;
    for (int i = 0; i < modes.size(); ++i) {
        markers << folder.filePath(QStringLiteral("asked-%1").arg(i));
        QVERIFY(startProduct(processes, product, qPrintable(modes.at(i)), markers.last()));
    }

    QVERIFY(Platform::stopRunningProgram(productExecutable));

    for (int i = 0; i < modes.size(); ++i) {
        QProcess *process = processes.started.at(size_t(i)).get();
        QVERIFY(hasEnded(process->processId()));
        QVERIFY(process->waitForFinished(5000));
        QFile marker(markers.at(i));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("TERM\n"));
        if (modes.at(i) == QLatin1String(endsWhenAskedMode)) {
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        } else {
            QCOMPARE(process->exitStatus(), QProcess::CrashExit);
            QCOMPARE(process->exitCode(), int(SIGKILL));
        }
    }
}

void StopRunningProgramTest::leavesOtherUsersProcessesAlone()
{
    if (getuid() != 0)
        QSKIP("needs root to start a process as another user");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is missing");

    // The sandbox is private to us; the other user needs a folder it can reach.
    QTemporaryDir shared(QDir::rootPath() + QStringLiteral("tmp/quorant-other-user-XXXXXX"));
    QVERIFY(shared.isValid());
    QVERIFY(QFile::setPermissions(shared.path(), QFile::permissions(shared.path()) | QFileDevice::ReadOther
                                                     | QFileDevice::ExeOther));
    const QString othersCopy = shared.filePath(productExecutable);
    QVERIFY(copyExecutable(sleepProgram, othersCopy));

    QTemporaryDir ourFolder;
    QVERIFY(ourFolder.isValid());
    const QString ourCopy = ourFolder.filePath(productExecutable);
    QVERIFY(copyExecutable(sleepProgram, ourCopy));

    Processes processes;
    QProcess *others = start(processes, setpriv,
                             QStringList() << "--reuid=65534" << "--regid=65534" << "--clear-groups"
                                           << othersCopy << "300");
    QVERIFY(others);
    // setpriv has become the product once the process runs as the other user.
    QTRY_COMPARE_WITH_TIMEOUT(realUidOf(others->processId()), QByteArray("65534"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(others->processId())),
                              othersCopy, 5000);
    QProcess *ours = startSleeping(processes, ourCopy);
    QVERIFY(ours);

    // Another user's product is not ours to end, nor to wait for.
    QVERIFY(Platform::stopRunningProgram(productExecutable));

    QVERIFY(hasEnded(ours->processId()));
    QVERIFY(!hasEnded(others->processId()));
    QCOMPARE(others->state(), QProcess::Running);
}

void StopRunningProgramTest::saysWhenAProductIsLeft_data()
{
    QTest::addColumn<QString>("product");  // how it survives
    QTest::addColumn<QString>("name");     // its executable's name
    QTest::addColumn<bool>("stopped");

    QTest::newRow("starts a copy of itself when asked") << "restarts" << productExecutable << false;
    QTest::newRow("cannot be ended: first process of its namespace") << "first" << productExecutable << false;
    QTest::newRow("another program as first process of its namespace") << "first" << "other-program" << true;
}

// A product still running after the stop step, ended by force or not, makes
// the result false.
void StopRunningProgramTest::saysWhenAProductIsLeft()
{
    QFETCH(QString, product);
    QFETCH(QString, name);
    QFETCH(bool, stopped);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(name);
    QVERIFY(copyExecutable(QCoreApplication::applicationFilePath(), program));

    if (product == QLatin1String("first")) {
        // The stop step runs inside the namespace and reports by its exit code.
        QString whyNot;
        const int status = runAsFirstOfNamespace(program, QCoreApplication::applicationFilePath(), &whyNot);
        if (status < 0)
            QSKIP(qPrintable("no PID namespace can be made here: " + whyNot));
        QCOMPARE(status, stopped ? allStopped : productLeft);
        return;
    }

    const QString marker = folder.filePath(QStringLiteral("copy-pid"));
    Processes processes;
    QProcess *original = startProduct(processes, program, restartsWhenAskedMode, marker);
    QVERIFY(original);

    QCOMPARE(Platform::stopRunningProgram(productExecutable), stopped);

    QVERIFY(original->waitForFinished(5000));
    QCOMPARE(original->exitStatus(), QProcess::NormalExit);
    QCOMPARE(original->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile(marker).size() > 0, 5000);
    const qint64 copy = TestFiles::readFile(marker).trimmed().toLongLong();
    QVERIFY(copy > 0);
    const bool copyRuns = !hasEnded(copy);
    ::kill(pid_t(copy), SIGKILL);
    QVERIFY(copyRuns);
    QTRY_VERIFY_WITH_TIMEOUT(hasEnded(copy), 5000);
}

void StopRunningProgramTest::aQuitEndsNothingByForce_data()
{
    QTest::addColumn<bool>("running");      // a product that ignores being asked
    QTest::addColumn<bool>("quitAtOnce");   // else once the product has been asked

    QTest::newRow("quit before the stop step") << true << true;
    QTest::newRow("quit while waiting for the product") << true << false;
    QTest::newRow("quit, no product running") << false << true;
}

// A quit cuts the waits short: the result is false, and a product that was
// asked and did not end is still running.
void StopRunningProgramTest::aQuitEndsNothingByForce()
{
    QFETCH(bool, running);
    QFETCH(bool, quitAtOnce);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString product = folder.filePath(productExecutable);
    QVERIFY(copyExecutable(QCoreApplication::applicationFilePath(), product));
    const QString marker = folder.filePath(QStringLiteral("asked"));
    Processes processes;
    QProcess *process = nullptr;
    if (running) {
        process = startProduct(processes, product, ignoresBeingAskedMode, marker);
        QVERIFY(process);
    }

    std::atomic<bool> cancel(quitAtOnce);
    // The quit comes once the product has noted being asked.
    std::thread quit([&cancel, &marker] {
        for (int i = 0; i < 500 && !cancel; ++i) {
            if (QFile(marker).size() > 0)
                cancel = true;
            else
                QThread::msleep(10);
        }
        cancel = true;
    });
    const bool stopped = Platform::stopRunningProgram(productExecutable, &cancel);
    quit.join();

    QVERIFY(!stopped);
    if (process) {
        // An end by force would have come by now.
        QVERIFY(!process->waitForFinished(1000));
        QVERIFY(!hasEnded(process->processId()));
    }
    if (running && !quitAtOnce)
        QCOMPARE(TestFiles::readFile(marker), QByteArray("TERM\n"));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], endsWhenAskedMode) == 0)
        return actAsProduct(true, argv[2]);
    if (argc == 3 && qstrcmp(argv[1], ignoresBeingAskedMode) == 0)
        return actAsProduct(false, argv[2]);
    if (argc == 3 && qstrcmp(argv[1], restartsWhenAskedMode) == 0)
        return actAsRestartingProduct(argv[2]);
    if (argc == 3 && qstrcmp(argv[1], firstOfNamespaceMode) == 0)
        return actAsFirstOfNamespace(argv[2]);
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], stopProductMode) == 0)
        return Platform::stopRunningProgram(productExecutable) ? allStopped : productLeft;
    StopRunningProgramTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stoprunningprogram.moc"
