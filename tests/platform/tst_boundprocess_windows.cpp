// The archiver's binding where no job can be joined: the installer runs in a
// job that lets nothing leave it, and its children cannot enter the
// installer's own job (Windows 7 puts a process into one job only). The
// archiver must still run, unbound, to its end.
#include "boundprocess.h"

#include <QtTest>

#include <cstdio>

#include <windows.h>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The limits of the innermost job this process runs in, or -1 outside any.
qint64 ownJobLimits()
{
    BOOL inJob = FALSE;
    if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob) || !inJob)
        return -1;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
        return -1;
    return qint64(limits.BasicLimitInformation.LimitFlags);
}

bool waitForLine(QProcess &process, const QByteArray &line)
{
    QDeadlineTimer deadline(30000);
    while (!process.readAllStandardOutput().contains(line)) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
            return false;
    }
    return true;
}

// The installer's part. A first bound child, started outside any job, puts
// the installer's job for its children to use; the installer then enters a
// job of its own that lets nothing break away. A second bound child is made
// in that job and cannot enter the installer's job as well: a job that
// already holds processes cannot be nested in another, as on Windows 7 no
// job can. The second child's end and the limits of the job it ran in are
// said on one line.
int runAsInstaller(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BoundProcess first;
    first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--waiting-child")});
    if (!waitForLine(first, "running")) {
        say("the first child never ran");
        return 1;
    }

    const HANDLE closedJob = ::CreateJobObjectW(nullptr, nullptr);
    if (!closedJob || !::AssignProcessToJobObject(closedJob, ::GetCurrentProcess())) {
        say("cannot enter a job: error " + QByteArray::number(quint64(::GetLastError())));
        return 1;
    }

    BoundProcess second;
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
    const bool finished = second.waitForFinished(30000);
    say("second " + QByteArray(finished ? "finished" : "timed-out") + " status "
        + QByteArray::number(int(second.exitStatus())) + " code " + QByteArray::number(second.exitCode()) + " "
        + second.readAllStandardOutput().trimmed());

    first.kill();
    first.waitForFinished(30000);
    return 0;
}

} // namespace

class BoundProcessWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void childRunsWhereNoJobCanBeJoined();
};

void BoundProcessWindowsTest::childRunsWhereNoJobCanBeJoined()
{
    // In a copy of this test, so that this process stays outside any job.
    QProcess installer;
    installer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--installer")});
    QVERIFY(installer.waitForFinished(60000));
    const QByteArray said = installer.readAllStandardOutput().trimmed();
    QVERIFY2(installer.exitCode() == 0, said.constData());
    // It ran to its own end, in the job that lets nothing leave it: the
    // installer's job, which ends its processes when closed, could not take it.
    const QByteArray expected = "second finished status 0 code 0 ran in a job with limits 0";
    QVERIFY2(said == expected, said.constData());
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--installer") == 0)
        return runAsInstaller(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--waiting-child") == 0) {
        say("running");
        ::Sleep(INFINITE);
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], "--child") == 0) {
        say("ran in a job with limits " + QByteArray::number(ownJobLimits()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    BoundProcessWindowsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_boundprocess_windows.moc"
