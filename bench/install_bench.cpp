// Drives the installer headless and prints what it measured as one JSON
// object on stdout.
//
//   install_bench install [--cold] --volumes DIR
//                           one quick installation into the default folder;
//                           --cold first drops the driver's executable (the
//                           bundle lies inside it) and the seven volumes in
//                           DIR from the page cache. How much of those files
//                           is in the page cache right before the click is
//                           reported either way.
//   install_bench idle      the window shown for a moment, then closed
//
// The Windows build runs under Wine: there the memory figures come from the
// process's working set, and a cold run is not offered (the page cache is
// the Linux kernel's, out of a Windows program's reach).
//
// Everything is measured from outside the window, through what it shows and
// the archiver's process object; the installer's code is not instrumented.
// Run it in a private sandbox (tests/sandbox.sh): an installation writes into
// $HOME, $TMPDIR and the XDG folders.
#include "platform.h"
#include "widgetprobe.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>

#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The probe timer's period: its late arrivals are the event loop's stalls.
const int TickMsec = 10;
// The pause after each copied file, measured this many times on its own.
const int PauseSamples = 76;
const int InstallTimeoutMsec = 10 * 60 * 1000;
// The payload is cut into this many volumes.
const int VolumeCount = 7;

double msBetween(qint64 fromNs, qint64 toNs)
{
    return (toNs - fromNs) / 1e6;
}

#ifdef Q_OS_WIN
// The peak working set so far; Windows does not tell the file-backed part
// of the working set, which is -1 here.
qint64 peakKiB()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return qint64(counters.PeakWorkingSetSize / 1024);
}

qint64 fileBackedKiB()
{
    return -1;
}

struct Residency
{
    qint64 sizeKiB = -1;
    qint64 residentKiB = -1;
};

Residency pageCacheResidency(const QStringList &)
{
    return {};
}

QString dropFromPageCache(const QStringList &)
{
    return QStringLiteral("no cold runs on Windows");
}
#else
// A size in KiB from /proc/self/status: VmHWM (peak resident set so far),
// RssFile (resident pages backed by files, the executable's included).
qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 peakKiB()
{
    return statusKiB("VmHWM");
}

qint64 fileBackedKiB()
{
    return statusKiB("RssFile");
}

// How much of some files lies in the page cache, in KiB of whole pages: each
// file is mapped and asked with mincore, which touches no page. Where a file
// cannot be asked, both figures are -1, so that it cannot pass for a cold one.
struct Residency
{
    qint64 sizeKiB = 0;
    qint64 residentKiB = 0;
};

bool addResidency(const QString &file, Residency *total)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    const size_t size = fstat(fd, &info) == 0 ? size_t(info.st_size) : 0;
    void *map = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED)
        return false;
    std::vector<unsigned char> pages((size + pageSize - 1) / pageSize);
    const bool asked = mincore(map, size, pages.data()) == 0;
    munmap(map, size);
    qint64 resident = 0;
    for (unsigned char page : pages)
        resident += page & 1;
    total->sizeKiB += qint64(pages.size()) * pageSize / 1024;
    total->residentKiB += resident * pageSize / 1024;
    return asked;
}

Residency pageCacheResidency(const QStringList &files)
{
    Residency total;
    for (const QString &file : files) {
        if (!addResidency(file, &total))
            return {-1, -1};
    }
    return total;
}

// Flushes pending writes, then asks the kernel to drop the files' clean
// pages from the page cache. Pages some process has mapped (the driver's own
// code, the window's images read out of the bundle) stay.
QString dropFromPageCache(const QStringList &files)
{
    ::sync();
    for (const QString &file : files) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return file + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
        const int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
        if (error != 0)
            return file + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error));
    }
    return QString();
}
#endif

int countFiles(const QString &folder)
{
    int files = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    return files;
}

// The installer's copy walk without its labels, progress and pauses: the
// same listing order, one QFile::copy per file.
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkdir(to))
        return false;
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                            QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (!(entry.isDir() ? copyTree(entry.filePath(), target) : QFile::copy(entry.filePath(), target)))
            return false;
    }
    return true;
}

// Notes when the finish page is shown and when it is first painted, which is
// when a user sees it; the first paint ends the run.
class FinishPageWatch : public QObject
{
public:
    using QObject::QObject;
    qint64 shownNs = -1;
    qint64 paintedNs = -1;
    std::function<qint64()> now;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && shownNs < 0) {
            shownNs = now();
        } else if (event->type() == QEvent::Paint && paintedNs < 0 && shownNs >= 0) {
            paintedNs = now();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }
};

void print(const QJsonObject &result)
{
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
}

int runIdle()
{
    Widget window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QTest::qWait(500);
    print({{"mode", "idle"}, {"peak_kib", peakKiB()}, {"file_backed_kib", fileBackedKiB()}});
    return 0;
}

// The volumes the build generated into its bundle folder.
QStringList volumesIn(const QString &folder)
{
    QStringList volumes;
    const QFileInfoList found = QDir(folder).entryInfoList({QStringLiteral("Quorant.zip.*")}, QDir::Files, QDir::Name);
    for (const QFileInfo &volume : found)
        volumes.append(volume.absoluteFilePath());
    return volumes;
}

void insertResidency(QJsonObject *result, const QString &prefix, const Residency &executable, const Residency &volumes)
{
    result->insert(prefix + QStringLiteral("exe_kib"), executable.sizeKiB);
    result->insert(prefix + QStringLiteral("exe_resident_kib"), executable.residentKiB);
    result->insert(prefix + QStringLiteral("volumes_kib"), volumes.sizeKiB);
    result->insert(prefix + QStringLiteral("volumes_resident_kib"), volumes.residentKiB);
}

int runInstall(bool cold, const QString &volumeFolder)
{
    QElapsedTimer clock;
    clock.start();
    const auto now = [&clock] { return clock.nsecsElapsed(); };

    const QStringList executable = {QCoreApplication::applicationFilePath()};
    const QStringList volumes = volumesIn(volumeFolder);
    if (volumes.size() != VolumeCount) {
        print({{"mode", "install"},
               {"ok", false},
               {"message", QStringLiteral("%1 volumes in %2, not %3").arg(volumes.size()).arg(volumeFolder).arg(VolumeCount)}});
        return 1;
    }

    Widget window;
    Ui_Widget *ui = WidgetProbe::ui(window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QTest::qWait(200);

    qint64 clickNs = -1, clickReturnNs = -1, archiverStartingNs = -1, archiverEndedNs = -1;
    QObject::connect(WidgetProbe::archiver(window), &QProcess::stateChanged, &window,
                     [&](QProcess::ProcessState state) {
                         if (state == QProcess::Starting && archiverStartingNs < 0)
                             archiverStartingNs = now();
                         else if (state == QProcess::NotRunning && archiverEndedNs < 0)
                             archiverEndedNs = now();
                     });

    FinishPageWatch finish;
    finish.now = now;
    ui->framejieshu->installEventFilter(&finish);

    bool failed = false;
    QVector<qint64> ticks;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(TickMsec);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (finish.paintedNs < 0)
            ticks.append(now());
        // A failed installation says why below the progress bar.
        if (!WidgetProbe::failure(window).isEmpty() && !failed) {
            failed = true;
            QCoreApplication::quit();
        }
    });
    probe.start();

    QString dropError;
    Residency exeBeforeDrop, volumesBeforeDrop, exeAtClick, volumesAtClick;
    QTimer::singleShot(50, [&] {
        if (cold) {
            exeBeforeDrop = pageCacheResidency(executable);
            volumesBeforeDrop = pageCacheResidency(volumes);
            dropError = dropFromPageCache(executable + volumes);
            if (!dropError.isEmpty()) {
                QCoreApplication::quit();
                return;
            }
        }
        exeAtClick = pageCacheResidency(executable);
        volumesAtClick = pageCacheResidency(volumes);
        clickNs = now();
        QTest::mouseClick(ui->pushButton, Qt::LeftButton);
        clickReturnNs = now();
    });
    QTimer::singleShot(InstallTimeoutMsec, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    const qint64 peak = peakKiB();
    const qint64 fileBacked = fileBackedKiB();
    const QString installFolder = QDir::fromNativeSeparators(ui->lineEditPath->text());
    const int files = countFiles(installFolder);
    if (!dropError.isEmpty() || failed || finish.paintedNs < 0 || archiverStartingNs < 0 || archiverEndedNs < 0) {
        const QString message = !dropError.isEmpty() ? QStringLiteral("could not drop from the page cache: ") + dropError
                                : failed             ? WidgetProbe::failure(window)
                                                     : QStringLiteral("no finish page in time");
        print({{"mode", "install"}, {"ok", false}, {"message", message}});
        return 1;
    }

    // The walk's file copies alone: the installed tree copied again by the
    // same walk into a fresh folder on the same file system.
    QTemporaryDir scratch;
    QElapsedTimer copies;
    copies.start();
    const bool copiedAgain = copyTree(installFolder, scratch.path() + QStringLiteral("/again"));
    const double fileCopiesMs = copies.nsecsElapsed() / 1e6;

    QElapsedTimer pauses;
    pauses.start();
    for (int i = 0; i < PauseSamples; ++i)
        WidgetProbe::delayMSec(window, TickMsec);
    const double pauseMs = pauses.nsecsElapsed() / 1e6 / PauseSamples;
    probe.stop();

    QElapsedTimer stopCheck;
    stopCheck.start();
    WidgetProbe::testing(window);
    const double stopCheckMs = stopCheck.nsecsElapsed() / 1e6;

    // Longest late arrival of the probe timer in each phase after the click
    // handler's return. The timer is late from when it was due until it
    // fired; lateness up to the handler's return is the handler's own and is
    // reported as such. The phases' bounds are noted on the GUI thread as it
    // moves from one phase's work to the next, so a stall that spans a bound
    // counts whole in the phase in which most of it lies: one that spans the
    // archiver's end belongs to the copy that blocked it, one that spans the
    // archiver's start to staging work done before it. The finish page's
    // first paint closes the last gap. Where the archiver is started inside
    // the handler, no stall falls in staging.
    enum { Staging, Unpacking, Copying, Completion, PhaseCount };
    const qint64 stagingEndNs = qMax(clickReturnNs, archiverStartingNs);
    const qint64 phaseFromNs[PhaseCount] = {clickReturnNs, stagingEndNs, archiverEndedNs, finish.shownNs};
    const qint64 phaseToNs[PhaseCount] = {stagingEndNs, archiverEndedNs, finish.shownNs, finish.paintedNs};
    double stallMs[PhaseCount] = {};
    // Inside the click handler the event loop runs only where the handler
    // waits in one of its own (the stopping check on the worker); the
    // longest lateness there is the handler's stall, its length otherwise.
    double handlerStallMs = 0;
    ticks.append(finish.paintedNs);
    for (int i = 1; i < ticks.size(); ++i) {
        const qint64 dueNs = ticks.at(i - 1) + qint64(TickMsec) * 1000000, firedNs = ticks.at(i);
        const qint64 inHandlerNs = qMin(firedNs, clickReturnNs) - qMax(dueNs, clickNs);
        if (inHandlerNs > 0)
            handlerStallMs = qMax(handlerStallMs, inHandlerNs / 1e6);
        const qint64 lateFromNs = qMax(dueNs, clickReturnNs);
        if (firedNs <= lateFromNs)
            continue;
        int phase = Staging;
        qint64 mostNs = -1;
        for (int p = Staging; p < PhaseCount; ++p) {
            const qint64 overlapNs = qMin(firedNs, phaseToNs[p]) - qMax(lateFromNs, phaseFromNs[p]);
            if (overlapNs > mostNs) {
                mostNs = overlapNs;
                phase = p;
            }
        }
        stallMs[phase] = qMax(stallMs[phase], msBetween(lateFromNs, firedNs));
    }

    QJsonObject result = {{"mode", "install"},
                          {"ok", copiedAgain},
                          {"cold", cold},
                          {"files", files},
                          {"install_ms", msBetween(clickNs, finish.paintedNs)},
                          {"click_handler_ms", msBetween(clickNs, clickReturnNs)},
                          {"stall_handler_ms", handlerStallMs},
                          {"started_in_handler", archiverStartingNs <= clickReturnNs},
                          {"staging_ms", msBetween(clickNs, archiverStartingNs)},
                          {"stop_check_ms", stopCheckMs},
                          {"unpacking_ms", msBetween(archiverStartingNs, archiverEndedNs)},
                          {"copying_ms", msBetween(archiverEndedNs, finish.paintedNs)},
                          {"walk_ms", msBetween(archiverEndedNs, finish.shownNs)},
                          {"completion_ms", msBetween(finish.shownNs, finish.paintedNs)},
                          {"file_copies_ms", fileCopiesMs},
                          {"pause_ms", pauseMs},
                          {"stall_staging_ms", stallMs[Staging]},
                          {"stall_unpacking_ms", stallMs[Unpacking]},
                          {"stall_copying_ms", stallMs[Copying]},
                          {"stall_completion_ms", stallMs[Completion]},
                          {"peak_kib", peak},
                          {"file_backed_kib", fileBacked}};
    insertResidency(&result, QStringLiteral("at_click_"), exeAtClick, volumesAtClick);
    if (cold)
        insertResidency(&result, QStringLiteral("before_drop_"), exeBeforeDrop, volumesBeforeDrop);
    print(result);
    return copiedAgain ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Platform::registerFontSubstitutions();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString mode = arguments.value(0);
    const int volumesAt = arguments.indexOf(QStringLiteral("--volumes"));
    if (mode == QLatin1String("install") && volumesAt > 0 && volumesAt + 1 < arguments.size())
        return runInstall(arguments.contains(QStringLiteral("--cold")), arguments.at(volumesAt + 1));
    if (mode == QLatin1String("idle") && arguments.size() == 1)
        return runIdle();
    std::fprintf(stderr, "usage: %s install [--cold] --volumes FOLDER | idle\n", argv[0]);
    return 2;
}
