// Drives the installer headless and prints what it measured as one JSON
// object on stdout.
//
//   install_bench install   one quick installation into the default folder
//   install_bench idle      the window shown for a moment, then closed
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

#include <cstdio>
#include <functional>

namespace {

// The probe timer's period: its late arrivals are the event loop's stalls.
const int TickMsec = 10;
// The pause after each copied file, measured this many times on its own.
const int PauseSamples = 76;
const int InstallTimeoutMsec = 10 * 60 * 1000;

double msBetween(qint64 fromNs, qint64 toNs)
{
    return (toNs - fromNs) / 1e6;
}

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
    print({{"mode", "idle"}, {"peak_kib", statusKiB("VmHWM")}, {"file_backed_kib", statusKiB("RssFile")}});
    return 0;
}

int runInstall()
{
    QElapsedTimer clock;
    clock.start();
    const auto now = [&clock] { return clock.nsecsElapsed(); };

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
        // A failed installation says why in the status label's tool tip.
        if (!ui->PathHint->toolTip().isEmpty() && !failed) {
            failed = true;
            QCoreApplication::quit();
        }
    });
    probe.start();

    QTimer::singleShot(50, [&] {
        clickNs = now();
        QTest::mouseClick(ui->pushButton, Qt::LeftButton);
        clickReturnNs = now();
    });
    QTimer::singleShot(InstallTimeoutMsec, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    const qint64 peakKiB = statusKiB("VmHWM");
    const qint64 fileBackedKiB = statusKiB("RssFile");
    const QString installFolder = QDir::fromNativeSeparators(ui->lineEditPath->text());
    const int files = countFiles(installFolder);
    if (failed || finish.paintedNs < 0 || archiverEndedNs < 0) {
        print({{"mode", "install"},
               {"ok", false},
               {"message", failed ? ui->PathHint->toolTip() : QStringLiteral("no finish page in time")}});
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

    // Longest late arrival of the probe timer. The gap around the click is
    // the click handler's own and is reported as such; a gap that spans the
    // archiver's end belongs to the copy that blocked it. The finish page's
    // first paint closes the last gap, the completion step's.
    ticks.append(finish.paintedNs);
    double unpackingStallMs = 0, copyingStallMs = 0;
    for (int i = 1; i < ticks.size(); ++i) {
        const qint64 from = ticks.at(i - 1), to = ticks.at(i);
        const double lateMs = msBetween(from, to) - TickMsec;
        if (from >= clickReturnNs && to <= archiverEndedNs)
            unpackingStallMs = qMax(unpackingStallMs, lateMs);
        else if (to > archiverEndedNs && from < finish.paintedNs)
            copyingStallMs = qMax(copyingStallMs, lateMs);
    }

    print({{"mode", "install"},
           {"ok", copiedAgain},
           {"files", files},
           {"install_ms", msBetween(clickNs, finish.paintedNs)},
           {"click_handler_ms", msBetween(clickNs, clickReturnNs)},
           {"staging_ms", msBetween(clickNs, archiverStartingNs)},
           {"stop_check_ms", stopCheckMs},
           {"unpacking_ms", msBetween(archiverStartingNs, archiverEndedNs)},
           {"copying_ms", msBetween(archiverEndedNs, finish.paintedNs)},
           {"walk_ms", msBetween(archiverEndedNs, finish.shownNs)},
           {"completion_ms", msBetween(finish.shownNs, finish.paintedNs)},
           {"file_copies_ms", fileCopiesMs},
           {"pause_ms", pauseMs},
           {"stall_unpacking_ms", unpackingStallMs},
           {"stall_copying_ms", copyingStallMs},
           {"peak_kib", peakKiB},
           {"file_backed_kib", fileBackedKiB}});
    return copiedAgain ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Platform::registerFontSubstitutions();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("install"))
        return runInstall();
    if (mode == QLatin1String("idle"))
        return runIdle();
    std::fprintf(stderr, "usage: %s install|idle\n", argv[0]);
    return 2;
}
