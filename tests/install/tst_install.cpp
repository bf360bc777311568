// One whole installation driven in-process, and every way it can fail.
#include "desktopentry.h"
#include "installfiles.h"
#include "platform.h"
#include "testfiles.h"
#include "testmounts.h"
#include "testprocesses.h"
#include "widgetprobe.h"
#include "windowrequests.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <memory>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const int PayloadFiles = 76;

using TestFiles::autostartEntryPath;
using TestFiles::desktopEntryPath;
using TestFiles::menuEntryPath;
using TestFiles::writeFile;
using TestProcesses::processesMentioning;

// Relative path -> SHA-1 of every file below `folder`, hidden ones included.
QMap<QString, QByteArray> treeDigest(const QString &folder)
{
    QMap<QString, QByteArray> digest;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        digest.insert(QDir(folder).relativeFilePath(path),
                      QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1));
    }
    return digest;
}

// The program a desktop entry starts, or "<none>".
QString entryProgram(const QString &path)
{
    QString program;
    return DesktopEntry::readProgram(path, &program) ? program : QStringLiteral("<none>");
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

const QFile::Permissions Executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Mounts made by this test stay in its own mount namespace (set up in main
// when running as root) and vanish with it.
bool privateMounts = false;

// Relative path -> kind, mode and content of everything below `folder`,
// hidden entries and links (as links) included: "the same" means the same
// bytes, the same modes, the same folders.
QMap<QString, QString> snapshot(const QString &folder)
{
    QMap<QString, QString> state;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString mode = QString::number(entry.permissions(), 16);
        QString what;
        if (entry.isSymLink()) {
            what = "link to " + entry.symLinkTarget();
        } else if (entry.isDir()) {
            what = "folder " + mode;
        } else {
            QFile file(entry.filePath());
            file.open(QIODevice::ReadOnly);
            what = "file " + mode + " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        }
        state.insert(QDir(folder).relativeFilePath(entry.filePath()), what);
    }
    return state;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

const char ChildInstallOption[] = "--install";
const int StillRunning = 3;

} // namespace

class InstallTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void quickInstallInstallsEverything();
    void reinstallReplacesFilesAndKeepsOthers();
    void optionBoxesMakeOnlyWhatIsTicked_data();
    void optionBoxesMakeOnlyWhatIsTicked();
    void entriesRoundTripAnyFolder_data();
    void entriesRoundTripAnyFolder();
    void plantedFilesInTempAreNeverUsed();
    void failuresAreShown_data();
    void failuresAreShown();
    void settingsFailureIsSaidOnFinishPage();
    void runningProductIsStopped();
    void productLeftRunningStopsTheInstallation();
    void startButtonLaunchesProductAndExits_data();
    void startButtonLaunchesProductAndExits();
    void agreementBoxUntickedDoesNothing();

    void refusedBeforeAnything_data();
    void refusedBeforeAnything();
    void failedCopyRestoresEarlierInstallation_data();
    void failedCopyRestoresEarlierInstallation();
    void abandonedInstallationRestoresEverything_data();
    void abandonedInstallationRestoresEverything();
    void killedInstallerLeavesNoArchiverAndNextRunClears();
    void hardEndMidCopyIsClearedByNextInstallation();
    void linksInInstallFolderAreNeverFollowed_data();
    void linksInInstallFolderAreNeverFollowed();
    void undoThatCannotPutBackSaysSo_data();
    void undoThatCannotPutBackSaysSo();
    void oddTemporaryFolderName();
    void windowAnswersWhileFileWorkHolds_data();
    void windowAnswersWhileFileWorkHolds();
    void windowAnswersWhileProductIsStopped_data();
    void windowAnswersWhileProductIsStopped();
    void closeRequestDuringInstallationAsks_data();
    void closeRequestDuringInstallationAsks();

private:
    void checkShownWhole(Widget &window);
    void writeEarlierInstallation(const QString &folder);
    void writeWholeEarlierInstallation(const QString &folder);
    QMap<QString, QByteArray> productWithUsersFiles() const;
    QString startChildInstall(QProcess &child, const QString &folder, int holdAt, const QString &then);
    enum BundleKind { RealBundle, CorruptVolume, NotAProgram, CrashingArchiver, FewFilesArchiver };
    QString makeBundle(BundleKind kind);
    bool runInstall(Widget &window, int timeoutMs = 180000);
    bool runInstallToEnd(Widget &window, int timeoutMs = 180000);

    QString reference;     // the payload as the archiver unpacks it
    QString lastWalkFile;  // relative path of the last file the copy walk meets
    QScopedPointer<QTemporaryDir> scratch;
};

void InstallTest::initTestCase()
{
    // Unpack the payload once with the system's archiver as the reference tree.
    // Scratch folders live beside the temporary folder, not in it, so that
    // what the installer leaves in the temporary folder can be compared.
    QDir::setCurrent(qEnvironmentVariable("QUORANT_TEST_SANDBOX"));
    static QTemporaryDir unpacked(QDir::currentPath() + "/reference-XXXXXX");
    QVERIFY(unpacked.isValid());
    QProcess archiver;
    archiver.start("7zz", {"x", "-y", BUNDLE_FILE_DIR "/Quorant.zip.001", "-o" + unpacked.path()});
    QVERIFY(archiver.waitForFinished(180000));
    QCOMPARE(archiver.exitCode(), 0);
    reference = unpacked.path() + "/Quorant";
    QCOMPARE(treeDigest(reference).size(), PayloadFiles);

    // The walk's own order: by name ignoring case, folders and files mixed.
    std::function<void(const QString &)> walk = [&](const QString &folder) {
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                                  QDir::Name | QDir::IgnoreCase)) {
            if (entry.isDir())
                walk(entry.filePath());
            else
                lastWalkFile = QDir(reference).relativeFilePath(entry.filePath());
        }
    };
    walk(reference);
    QVERIFY(!lastWalkFile.contains('/'));
}

void InstallTest::init()
{
    scratch.reset(new QTemporaryDir(QDir::currentPath() + "/scratch-XXXXXX"));
    QVERIFY(scratch->isValid());
    // Each case starts from an account without shortcuts or earlier install.
    QFile::remove(desktopEntryPath());
    QFile::remove(menuEntryPath());
    QFile::remove(autostartEntryPath());
}

void InstallTest::cleanup()
{
    scratch.reset();
}

// A folder that stands in for ":/file": the real files, or one broken in a chosen way.
QString InstallTest::makeBundle(BundleKind kind)
{
    const QString folder = scratch->path() + "/bundle";
    QDir().mkpath(folder);
    // A fixture that cannot be written fails the test (the bundle is still returned).
    const auto write = [](const QString &path, const QByteArray &content, QFile::Permissions permissions = {}) {
        QVERIFY2(writeFile(path, content, permissions), qPrintable(path));
    };
    const QStringList names = {"7z.exe", "Quorant.zip.001", "Quorant.zip.002", "Quorant.zip.003",
                               "Quorant.zip.004", "Quorant.zip.005", "Quorant.zip.006", "Quorant.zip.007"};
    for (const QString &name : names) {
        if (kind == RealBundle || kind == CorruptVolume || name == "7z.exe")
            QFile::copy(BUNDLE_FILE_DIR "/" + name, folder + "/" + name);
        else
            write(folder + "/" + name, "volume");
    }
    switch (kind) {
    case RealBundle:
        break;
    case CorruptVolume: {
        // Damage the middle of a volume: the archiver's CRC check must catch it.
        QFile volume(folder + "/Quorant.zip.003");
        volume.setPermissions(volume.permissions() | QFile::WriteOwner);
        volume.open(QIODevice::ReadWrite);
        volume.seek(4 * 1024 * 1024);
        volume.write(QByteArray(64 * 1024, '\x5a'));
        break;
    }
    case NotAProgram:
        QFile::remove(folder + "/7z.exe");
        write(folder + "/7z.exe", "this is not a program\n");
        break;
    case CrashingArchiver:
        QFile::remove(folder + "/7z.exe");
        write(folder + "/7z.exe", "#!/bin/sh\nkill -SEGV $$\n", Executable);
        break;
    case FewFilesArchiver:
        QFile::remove(folder + "/7z.exe");
        // Unpacks a tree that lacks most of the product, and claims success.
        write(folder + "/7z.exe",
              "#!/bin/sh\nout=${4#-o}\nmkdir -p \"$out/Quorant/plugins\"\n"
              "for f in a b c; do echo $f > \"$out/Quorant/$f.dll\"; done\n"
              "echo p > \"$out/Quorant/plugins/p.dll\"\nexit 0\n",
              Executable);
        break;
    }
    return folder;
}

// Presses the quick-install button and waits until the installation has
// either finished or stopped with a message.
bool InstallTest::runInstall(Widget &window, int timeoutMs)
{
    QTest::mouseClick(WidgetProbe::ui(window)->pushButton, Qt::LeftButton);
    return runInstallToEnd(window, timeoutMs);
}

bool InstallTest::runInstallToEnd(Widget &window, int timeoutMs)
{
    Ui_Widget *ui = WidgetProbe::ui(window);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (ui->framejieshu->isVisibleTo(&window)) {
            WidgetProbe::waitForFileWork(window);
            return true;
        }
        if (!WidgetProbe::failure(window).isEmpty() && WidgetProbe::stagingPath(window).isEmpty()) {
            qInfo().noquote() << "installation stopped:" << WidgetProbe::failure(window);
            return false;
        }
        QTest::qWait(20);
    }
    qWarning("installation did not end in time");
    return false;
}

void InstallTest::quickInstallInstallsEverything()
{
    Widget window;
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    const QString installFolder = QDir::homePath() + "/AppData/Roaming/Quorant";
    QCOMPARE(ui->lineEditPath->text(), installFolder);
    const QStringList tempBefore = entriesOf(WidgetProbe::tempPath(window));

    // What the progress page shows each time the bar moves.
    QList<QPair<int, QString>> shown;
    connect(ui->progressBar, &QProgressBar::valueChanged, this,
            [&](int value) { shown.append({value, ui->PathHint->text()}); });

    QVERIFY(runInstall(window));

    QCOMPARE(treeDigest(installFolder), treeDigest(reference));
    QVERIFY(QFileInfo(installFolder + "/Quorant.exe").isExecutable());
    QCOMPARE(WidgetProbe::fileCounter(window), PayloadFiles + 1);

    QVERIFY(!ui->frameJindu->isVisibleTo(&window));
    QVERIFY(!ui->frameZidingyi->isVisibleTo(&window));
    QVERIFY(!ui->frame1->isVisibleTo(&window));

    // The bar is full exactly at the last file, and every path shown is a
    // "/"-separated target below the install folder.
    QCOMPARE(ui->progressBar->maximum(), PayloadFiles);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last().first, PayloadFiles);
    QCOMPARE(shown.last().second, installFolder + "/" + lastWalkFile);
    for (int i = 0; i + 1 < shown.size(); ++i)
        QVERIFY(shown.at(i).first < PayloadFiles);
    for (const auto &step : shown) {
        if (step.first < 2)
            continue;
        QVERIFY2(step.second.startsWith(installFolder + "/"), qPrintable(step.second));
        QVERIFY(!step.second.contains('\\'));
    }

    const QString target = installFolder + "/Quorant.exe";
    QCOMPARE(entryProgram(desktopEntryPath()), target);
    QVERIFY(QFileInfo(desktopEntryPath()).isExecutable());
    QCOMPARE(entryProgram(menuEntryPath()), target);
    QCOMPARE(Platform::autostartValue("Quorant"), target);
    QVERIFY(!WidgetProbe::noticeShown(window));

    // The private staging folder is gone and the temporary folder is as before.
    QVERIFY(WidgetProbe::stagingPath(window).isEmpty());
    QCOMPARE(entriesOf(WidgetProbe::tempPath(window)), tempBefore);
    QVERIFY(QDir(WidgetProbe::tempPath(window)).exists());
}

void InstallTest::reinstallReplacesFilesAndKeepsOthers()
{
    const QString installFolder = scratch->path() + "/earlier install";
    QVERIFY(writeFile(installFolder + "/Quorant.exe", "an older product"));
    QVERIFY(writeFile(installFolder + "/user-notes.txt", "mine"));
    QVERIFY(writeFile(installFolder + "/plugins-of-mine/extra.dll", "mine too"));

    Widget window;
    WidgetProbe::ui(window)->lineEditPath->setText(installFolder);
    QVERIFY(runInstall(window));

    QMap<QString, QByteArray> installed = treeDigest(installFolder);
    QCOMPARE(installed.take("user-notes.txt"), QCryptographicHash::hash("mine", QCryptographicHash::Sha1));
    QCOMPARE(installed.take("plugins-of-mine/extra.dll"),
             QCryptographicHash::hash("mine too", QCryptographicHash::Sha1));
    QCOMPARE(installed, treeDigest(reference));
}

void InstallTest::optionBoxesMakeOnlyWhatIsTicked_data()
{
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<bool>("autostart");
    QTest::newRow("none") << false << false << false;
    QTest::newRow("desktop only") << true << false << false;
    QTest::newRow("menu only") << false << true << false;
    QTest::newRow("autostart only") << false << false << true;
    QTest::newRow("all") << true << true << true;
}

void InstallTest::optionBoxesMakeOnlyWhatIsTicked()
{
    QFETCH(bool, desktop);
    QFETCH(bool, menu);
    QFETCH(bool, autostart);

    // Entries of an earlier installation stay wherever a box is unticked.
    const QString earlier = "/opt/earlier/Quorant.exe";
    QString error;
    QVERIFY(Platform::createShortcut(earlier, desktopEntryPath(), &error));
    QVERIFY(Platform::setAutostartValue("Quorant", earlier, &error));

    Widget window;
    Ui_Widget *ui = WidgetProbe::ui(window);
    const QString folder = scratch->path() + "/target";
    ui->lineEditPath->setText(folder);
    ui->DesktopIco->setChecked(desktop);
    ui->SystemMenu->setChecked(menu);
    ui->StartUp->setChecked(autostart);
    WidgetProbe::systemSettings(window);

    const QString target = folder + "/Quorant.exe";
    QCOMPARE(entryProgram(desktopEntryPath()), desktop ? target : earlier);
    QCOMPARE(QFile::exists(menuEntryPath()), menu);
    if (menu)
        QCOMPARE(entryProgram(menuEntryPath()), target);
    QCOMPARE(Platform::autostartValue("Quorant"), autostart ? target : earlier);
    QVERIFY(!WidgetProbe::noticeShown(window));
}

void InstallTest::entriesRoundTripAnyFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blanks") << "My Programs/Quorant here";
    QTest::newRow("double quote") << "say \"hi\"";
    QTest::newRow("single quote") << "it's";
    QTest::newRow("dollar") << "$HOME and ${PATH}";
    QTest::newRow("percent") << "100% sure %f %%u";
    QTest::newRow("backslashes") << "C:\\Apps\\Quorant\\";
    QTest::newRow("backtick") << "`date`";
    QTest::newRow("non-ASCII") << "程序/夸朗特 Ωmega";
}

void InstallTest::entriesRoundTripAnyFolder()
{
    QFETCH(QString, name);
    Widget window;
    Ui_Widget *ui = WidgetProbe::ui(window);
    const QString folder = scratch->path() + "/" + name;
    QVERIFY(writeFile(folder + "/Quorant.exe", "the product"));
    QVERIFY(writeFile(folder + "/Xiezai.exe", "its uninstaller"));
    ui->lineEditPath->setText(folder);
    WidgetProbe::systemSettings(window);

    const QString target = folder + "/Quorant.exe";
    QCOMPARE(entryProgram(desktopEntryPath()), target);
    QCOMPARE(entryProgram(menuEntryPath()), target);
    QCOMPARE(Platform::autostartValue("Quorant"), target);

    // And the next run of the installer finds the folder again.
    Widget next;
    QCOMPARE(WidgetProbe::ui(next)->lineEditPath->text(), QFileInfo(target).absolutePath());
}

void InstallTest::plantedFilesInTempAreNeverUsed()
{
    Widget window;
    const QString temp = WidgetProbe::tempPath(window);
    const QString marker = scratch->path() + "/planted-archiver-ran";
    // What another user could leave in a shared temporary folder.
    QVERIFY(writeFile(temp + "/7z.exe", ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8(), Executable));
    for (int n = 1; n <= 7; ++n)
        QVERIFY(writeFile(temp + QString("/Quorant.zip.00%1").arg(n), "planted"));
    QVERIFY(writeFile(temp + "/Quorant/Quorant.exe", "planted product"));
    const QMap<QString, QByteArray> plantedBefore = treeDigest(temp);

    const QString installFolder = scratch->path() + "/fresh";
    WidgetProbe::ui(window)->lineEditPath->setText(installFolder);
    QVERIFY(runInstall(window));

    QVERIFY(!QFile::exists(marker));
    QCOMPARE(treeDigest(installFolder), treeDigest(reference));
    QCOMPARE(treeDigest(temp), plantedBefore);
}

void InstallTest::failuresAreShown_data()
{
    QTest::addColumn<int>("bundle");
    QTest::addColumn<QString>("installName");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("said");   // the cause, in words

    QTest::newRow("archiver cannot start") << int(NotAProgram) << "ok" << "无法启动解压程序 "
                                           << "文件不是可以运行的程序（Exec format error）";
    QTest::newRow("corrupt volume") << int(CorruptVolume) << "ok" << "解压失败：" << "CRC Failed";
    QTest::newRow("archiver crashes") << int(CrashingArchiver) << "ok" << "解压失败：" << "解压程序意外终止";
    QTest::newRow("too few files") << int(FewFilesArchiver) << "ok" << "安装包不完整：" << "只有 4 个文件";
    QTest::newRow("file cannot be copied") << int(RealBundle) << "blocked" << "无法复制文件 "
                                           << "同名的是一个文件夹（Is a directory）";
}

void InstallTest::failuresAreShown()
{
    QFETCH(int, bundle);
    QFETCH(QString, installName);
    QFETCH(QString, message);
    QFETCH(QString, said);

    const QString installFolder = scratch->path() + "/" + installName;
    if (installName == "blocked") {
        // A folder where the product's executable has to go cannot be replaced.
        QVERIFY(writeFile(installFolder + "/Quorant.exe/keep.txt", "mine"));
    } else if (installName == "ok") {
        QVERIFY(writeFile(installFolder + "/Quorant.exe", "the user's earlier product"));
    }
    const QMap<QString, QByteArray> before = treeDigest(installFolder);

    Widget window;
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    WidgetProbe::setBundleFolder(window, makeBundle(BundleKind(bundle)));
    ui->lineEditPath->setText(installFolder);
    const QStringList tempBefore = entriesOf(WidgetProbe::tempPath(window));

    QVERIFY(!runInstall(window));

    const QString shown = WidgetProbe::failure(window);
    QVERIFY2(shown.startsWith(message) && shown.contains(said), qPrintable(shown));
    QVERIFY2(!shown.contains("））"), qPrintable(shown));
    checkShownWhole(window);
    QVERIFY(ui->frameJindu->isVisibleTo(&window));
    QVERIFY(!ui->framejieshu->isVisibleTo(&window));

    // Nothing of the user's is lost and nothing is left in the temporary folder.
    const QMap<QString, QByteArray> after = treeDigest(installFolder);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    QVERIFY(WidgetProbe::stagingPath(window).isEmpty());
    if (QDir(WidgetProbe::tempPath(window)).exists())
        QCOMPARE(entriesOf(WidgetProbe::tempPath(window)), tempBefore);

    // A picture of the message as the window shows it, for people to look at.
    const QString shots = BUILD_DIR "/screenshots/failures";
    QDir().mkpath(shots);
    window.grab().save(shots + "/" + QString(QTest::currentDataTag()).replace(' ', '-') + ".png");

    // The bar stops, and the close button still offers to quit.
    const int value = ui->progressBar->value();
    QTest::qWait(100);
    QCOMPARE(ui->progressBar->value(), value);
    QTest::mouseClick(ui->closeButton, Qt::LeftButton);
    QVERIFY(WidgetProbe::overlay(window)->isVisible());
}

// The status label says that the installation failed; the notice below the
// bar holds the whole message, wrapped, inside the window (what its area
// cannot show at once scrolls into view), and no tool tip.
void InstallTest::checkShownWhole(Widget &window)
{
    Ui_Widget *ui = WidgetProbe::ui(window);
    QCOMPARE(ui->PathHint->text(), QString("安装失败"));
    QCOMPARE(ui->PathHint->toolTip(), QString());
    QLabel *notice = WidgetProbe::notice(window);
    QCOMPARE(notice->toolTip(), QString());
    QVERIFY(notice->wordWrap());
    QTest::qWait(0);
    QVERIFY2(notice->height() >= notice->heightForWidth(notice->width()),
             qPrintable(QString("%1 < %2").arg(notice->height()).arg(notice->heightForWidth(notice->width()))));
    auto *area = qobject_cast<QScrollArea *>(notice->parentWidget()->parentWidget());
    QVERIFY(area);
    QVERIFY(window.rect().contains(area->geometry()));
    // No part of a line is cut off at the side: every line breaks within the width.
    QVERIFY2(notice->minimumSizeHint().width() <= area->viewport()->width(),
             qPrintable(QString("%1 > %2").arg(notice->minimumSizeHint().width()).arg(area->viewport()->width())));
    QVERIFY(area->geometry().top() >= ui->frameJindu->geometry().top() + ui->progressBar->geometry().bottom());
}

void InstallTest::settingsFailureIsSaidOnFinishPage()
{
    // None of the three entries can be made: a folder stands where the
    // desktop entry goes, and files hold the names of the menu folder and of
    // the autostart folder. The product is installed, and the finish page
    // says every problem in full.
    const QString menuFolder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + "/Pellacor";
    const QString autostartFolder = QFileInfo(autostartEntryPath()).absolutePath();
    QDir(menuFolder).removeRecursively();
    QDir(autostartFolder).removeRecursively();
    QVERIFY(writeFile(menuFolder, "file"));
    QVERIFY(writeFile(autostartFolder, "file"));
    QVERIFY(QDir().mkpath(desktopEntryPath()));
    Widget window;
    window.show();
    const QString folder = scratch->path() + "/with notice";
    WidgetProbe::ui(window)->lineEditPath->setText(folder);
    WidgetProbe::ui(window)->framejieshu->setVisible(true);
    WidgetProbe::systemSettings(window);

    QVERIFY(WidgetProbe::noticeShown(window));
    QLabel *notice = WidgetProbe::notice(window);
    const QStringList lines = WidgetProbe::noticeText(window).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith("无法写入快捷方式 "), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith("无法写入快捷方式 ") && lines.at(1).contains("/Pellacor"), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).startsWith("无法写入开机启动项 "), qPrintable(lines.at(2)));
    QVERIFY2(!WidgetProbe::noticeText(window).contains("））"), qPrintable(WidgetProbe::noticeText(window)));
    // Every line can be read: the label is as tall as its wrapped text (what
    // its area cannot show at once scrolls into view), inside the window.
    QTest::qWait(0);
    auto *scroll = qobject_cast<QScrollArea *>(notice->parentWidget()->parentWidget());
    QVERIFY(scroll);
    QVERIFY2(notice->height() >= notice->heightForWidth(notice->width()),
             qPrintable(QString("%1 < %2").arg(notice->height()).arg(notice->heightForWidth(notice->width()))));
    QVERIFY(window.rect().contains(scroll->geometry()));

    QFile::remove(menuFolder);
    QFile::remove(autostartFolder);
    QDir().rmdir(desktopEntryPath());
}

void InstallTest::runningProductIsStopped()
{
    // A real copy of the product, running under its own name.
    const QString folder = scratch->path() + "/running";
    QDir().mkpath(folder);
    QVERIFY(QFile::copy(PRODUCT_EXECUTABLE, folder + "/Quorant.exe"));
    QProcess product;
    product.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    product.setProcessEnvironment(env);
    product.start(folder + "/Quorant.exe", QStringList());
    QVERIFY(product.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir::homePath() + "/.config/Quorant/config.ini"), 10000);

    Widget window;
    WidgetProbe::testing(window);
    // The window's event loop may have seen the end already.
    QVERIFY(product.state() == QProcess::NotRunning || product.waitForFinished(5000));
    QCOMPARE(product.exitStatus(), QProcess::CrashExit);
    QFile::remove(QDir::homePath() + "/.config/Quorant/config.ini");
}

// A product that is still running after the stop step (here one that keeps
// being started anew while the old copies are ended) stops the installation before
// anything is staged, and the page in view says so.
void InstallTest::productLeftRunningStopsTheInstallation()
{
    const QString folder = scratch->path() + "/respawned";
    QDir().mkpath(folder);
    QVERIFY(QFile::copy("/bin/sleep", folder + "/Quorant.exe"));
    QProcess starter;
    // Each copy ignores being asked to end, so new ones start while the stop
    // step waits for the old ones.
    starter.start("/bin/sh", {"-c", "while :; do (trap '' TERM; exec \"$1\" 30) & sleep 0.05; done", "starter",
                              folder + "/Quorant.exe"});
    QVERIFY(starter.waitForStarted());
    auto stopStarter = qScopeGuard([&] {
        starter.kill();
        starter.waitForFinished();
        Platform::stopRunningProgram("Quorant.exe");
    });
    QTest::qWait(200);

    const QString installFolder = scratch->path() + "/not while running";
    Widget window;
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    QTest::mouseClick(ui->ButtonCustomize, Qt::LeftButton);
    ui->lineEditPath->setText(installFolder);
    const QStringList tempBefore = entriesOf(QDir::tempPath());
    QTest::mouseClick(ui->pushButton_3, Qt::LeftButton);

    QVERIFY(WidgetProbe::noticeShown(window));
    const QString shown = WidgetProbe::noticeText(window);
    QVERIFY2(shown.startsWith("Quorant 仍在运行"), qPrintable(shown));
    QVERIFY(ui->frameZidingyi->isVisibleTo(&window));
    QVERIFY(!ui->frameJindu->isVisibleTo(&window));
    QVERIFY(WidgetProbe::stagingPath(window).isEmpty());
    QCOMPARE(WidgetProbe::archiver(window)->state(), QProcess::NotRunning);
    QCOMPARE(entriesOf(QDir::tempPath()), tempBefore);
    QVERIFY(!QFileInfo::exists(installFolder));
}

void InstallTest::startButtonLaunchesProductAndExits_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("said");   // why it cannot start
    QTest::newRow("installed product") << "installed" << "";
    QTest::newRow("executable missing") << "missing" << "文件或文件夹不存在（No such file or directory）";
    QTest::newRow("not executable") << "not executable" << "文件没有运行权限（Permission denied）";
    QTest::newRow("a folder") << "folder" << "这是一个文件夹，不是程序（Is a directory）";
    QTest::newRow("not a program") << "not a program" << "文件不是可以运行的程序（Exec format error）";
    QTest::newRow("interpreter missing") << "no interpreter"
                                         << "找不到运行它所需的解释器或加载程序（No such file or directory）";
    QTest::newRow("on a noexec mount") << "noexec"
                                       << "它所在的文件系统以 noexec 方式挂载，不允许运行程序（Permission denied）";
}

void InstallTest::startButtonLaunchesProductAndExits()
{
    QFETCH(QString, product);
    QFETCH(QString, said);
    const bool installed = product == "installed";
    const QString folder = scratch->path() + "/start button";
    const QString program = folder + "/Quorant.exe";
    QDir().mkpath(folder);
    TestMounts::SmallFileSystems noexecFileSystem;
    if (product == "noexec") {
        if (!privateMounts)
            QSKIP("needs root and a private mount namespace for a noexec mount");
        if (!noexecFileSystem.mount(folder, "64m", MS_NOEXEC))
            QSKIP("a file system cannot be mounted here");
    }
    if (installed || product == "noexec") {
        QVERIFY(QFile::copy(PRODUCT_EXECUTABLE, program));
        QVERIFY(QFile::setPermissions(program, Executable | QFile::ReadGroup | QFile::ExeGroup));
    } else if (product == "not executable") {
        QVERIFY(writeFile(program, "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner));
    } else if (product == "folder") {
        QVERIFY(QDir().mkpath(program));
    } else if (product == "not a program") {
        QVERIFY(writeFile(program, "neither a script nor a program of this system\n", Executable));
    } else if (product == "no interpreter") {
        QVERIFY(writeFile(program, "#!/no/such/interpreter\n", Executable));
    }
    const QString settings = QDir::homePath() + "/.config/Quorant/config.ini";
    QFile::remove(settings);

    // The button ends the process, so it is pressed in a child process.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--press-start-button", folder});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // The installer ends only when the product has started; otherwise it
    // stays and says why.
    const QString shown = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    QCOMPARE(child.exitCode(), installed ? 0 : StillRunning);
    if (!installed)
        QCOMPARE(shown, "无法启动 " + program + "：" + said);

    if (installed) {
        // The product outlives the installer and records where it runs from.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(settings), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QSettings(settings, QSettings::IniFormat).value("System/AppPath").toString(),
                                  folder, 5000);
        Platform::stopRunningProgram("Quorant.exe");
    } else {
        QTest::qWait(300);
        QVERIFY(!QFile::exists(settings));
    }
}

void InstallTest::agreementBoxUntickedDoesNothing()
{
    Widget window;
    Ui_Widget *ui = WidgetProbe::ui(window);
    const QStringList tempBefore = entriesOf(WidgetProbe::tempPath(window));
    for (QPushButton *button : {ui->pushButton, ui->pushButton_3}) {
        ui->checkBoxProtocol->setChecked(false);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(ui->frame1->isVisibleTo(&window));
        QVERIFY(!ui->frameJindu->isVisibleTo(&window));
        QVERIFY(WidgetProbe::stagingPath(window).isEmpty());
        QCOMPARE(WidgetProbe::archiver(window)->state(), QProcess::NotRunning);
        QCOMPARE(entriesOf(WidgetProbe::tempPath(window)), tempBefore);
    }
}


void InstallTest::refusedBeforeAnything_data()
{
    // "<temp missing>": a good folder, no temporary folder. "<scratch>" and
    // "<home>" stand for the test's scratch folder and the home folder; the
    // fixture is made at the path after "file:", "dangling:" or "locked:"
    // (a folder without write permission), or "read-only:" (a read-only
    // file system mounted there).
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("suggestsDefault"); // says what to type
    QTest::newRow("empty") << "" << "" << "请填写安装目录" << true;
    QTest::newRow("blanks only") << "   " << "" << "请填写安装目录" << true;
    QTest::newRow("relative") << "Apps" << "" << "以 / 开头的完整路径" << true;
    QTest::newRow("home shorthand") << "~/Apps" << "" << "以 / 开头的完整路径" << true;
    QTest::newRow("newline") << "/srv/a\nb" << "" << "控制字符" << true;
    QTest::newRow("temporary folder missing") << "<temp missing>" << "" << "不存在：请创建它，或把环境变量 TMPDIR" << false;
    QTest::newRow("temporary folder is a file") << "<temp file>" << "" << "不是文件夹：请把环境变量 TMPDIR" << false;
    QTest::newRow("temporary folder without room for the staging")
        << "<temp full>" << "" << "空间不足：安装需要约 " << false;

    // Folders that cannot hold the installation.
    QTest::newRow("install folder is a file")
        << "<scratch>/a file" << "file:<scratch>/a file" << "<scratch>/a file 不是文件夹" << false;
    QTest::newRow("file at a parent")
        << "<scratch>/a file/Quorant" << "file:<scratch>/a file" << "<scratch>/a file 不是文件夹" << false;
    QTest::newRow("file above the default folder")
        << "<home>/AppData/Roaming/Quorant" << "file:<home>/AppData" << "<home>/AppData 不是文件夹" << false;
    QTest::newRow("dangling link at the folder")
        << "<scratch>/gone" << "dangling:<scratch>/gone" << "<scratch>/gone 是一个链接，它指向的位置不存在" << false;
    QTest::newRow("dangling link at a parent")
        << "<scratch>/gone/Quorant" << "dangling:<scratch>/gone" << "<scratch>/gone 是一个链接，它指向的位置不存在"
        << false;
    QTest::newRow("parent missing")
        << "<scratch>/no such parent/Quorant" << "" << "<scratch>/no such parent 不存在" << false;
    const QString longName(256, QLatin1Char('n'));
    QTest::newRow("name too long") << "<scratch>/" + longName << "" << "太长" << false;
    QTest::newRow("name too long in bytes, not in characters")
        << "<scratch>/" + QString(100, QChar(0x7a0b)) << "" << "太长" << false;
    QTest::newRow("parent not writable")
        << "<scratch>/locked/Quorant" << "locked:<scratch>/locked" << "无法在 <scratch>/locked 中创建文件夹" << false;
    QTest::newRow("parent on a read-only file system")
        << "<scratch>/read-only/Quorant" << "read-only:<scratch>/read-only" << "文件系统是只读的" << false;
    // An existing folder is tried as the copy would use it.
    QTest::newRow("existing folder on a read-only file system")
        << "<scratch>/read-only" << "read-only:<scratch>/read-only" << "文件系统是只读的" << false;
    QTest::newRow("earlier installation made read-only")
        << "<scratch>/locked" << "locked:<scratch>/locked" << "<scratch>/locked" << false;
    // The folder checked is the folder used: ".." goes by name first.
    QTest::newRow("dot-dot past a missing folder to a missing parent")
        << "<scratch>/missing/../also missing/Quorant" << "" << "<scratch>/also missing 不存在" << false;
    QTest::newRow("blanks around a path to a missing parent")
        << "  <scratch>/no such parent/Quorant  " << "" << "<scratch>/no such parent 不存在" << false;
}

// A folder the installer cannot use, or a missing temporary folder, is said
// on the page in view before anything happens: no running product is
// stopped, nothing is staged, nothing is written anywhere.
void InstallTest::refusedBeforeAnything()
{
    QFETCH(QString, folder);
    QFETCH(QString, fixture);
    QFETCH(QString, said);
    QFETCH(bool, suggestsDefault);
    // The rows about the temporary folder install into a good folder from
    // the quick page, with TMPDIR naming what the row says.
    const bool tempMissing = folder.startsWith("<temp ");
    const QString missingTemp = scratch->path() + (folder == "<temp file>"   ? "/temp is a file"
                                                   : folder == "<temp full>" ? "/small temp"
                                                                             : "/no such temp");
    // A home of its own, where the row puts something in the default folder's way.
    const QString home = folder.contains("<home>") ? scratch->path() + "/home" : QDir::homePath();
    for (QString *text : {&folder, &fixture, &said})
        text->replace("<scratch>", scratch->path()).replace("<home>", home);

    const QString fixturePath = fixture.mid(fixture.indexOf(':') + 1);
    TestMounts::SmallFileSystems readOnly;
    if (fixture.startsWith("file:")) {
        QVERIFY(writeFile(fixturePath, "the user's own file"));
    } else if (fixture.startsWith("dangling:")) {
        QVERIFY(QFile::link(scratch->path() + "/nothing here", fixturePath));
    } else if (fixture.startsWith("locked:")) {
        if (geteuid() == 0)
            QSKIP("root may write anywhere; the read-only row covers a parent that takes no folder");
        QVERIFY(QDir().mkpath(fixturePath));
        QVERIFY(QFile::setPermissions(fixturePath, QFile::ReadOwner | QFile::ExeOwner));
    } else if (fixture.startsWith("read-only:")) {
        if (!privateMounts || !readOnly.mount(fixturePath, "64k") || !TestMounts::makeReadOnly(fixturePath))
            QSKIP("needs root and a private mount namespace for a read-only mount");
    }
    if (folder == "<temp file>") {
        QVERIFY(writeFile(missingTemp, "the user's own file"));
    } else if (folder == "<temp full>") {
        if (!privateMounts || !readOnly.mount(missingTemp, "1m"))
            QSKIP("needs root and a private mount namespace for a small file system");
    }
    auto removeFixture = qScopeGuard([&] {
        readOnly.unmountAll();
        if (fixture.startsWith("locked:"))
            QFile::setPermissions(fixturePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    const QMap<QString, QString> scratchBefore = snapshot(scratch->path());

    const QString productFolder = scratch->path() + "/running";
    QDir().mkpath(productFolder);
    QVERIFY(QFile::copy(PRODUCT_EXECUTABLE, productFolder + "/Quorant.exe"));
    QProcess product;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    product.setProcessEnvironment(env);
    product.start(productFolder + "/Quorant.exe", QStringList());
    QVERIFY(product.waitForStarted());

    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QByteArray savedHome = qgetenv("HOME");
    if (tempMissing)
        qputenv("TMPDIR", QFile::encodeName(missingTemp));
    qputenv("HOME", QFile::encodeName(home));
    Widget window;
    qputenv("HOME", savedHome);
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    const QStringList tempBefore = entriesOf(savedTmp);
    const QStringList workingBefore = entriesOf(QDir::currentPath());
    if (!tempMissing) {
        QTest::mouseClick(ui->ButtonCustomize, Qt::LeftButton);
        ui->lineEditPath->setText(folder);
    }

    QTest::mouseClick(tempMissing ? ui->pushButton : ui->pushButton_3, Qt::LeftButton);
    qputenv("TMPDIR", savedTmp);

    QVERIFY(WidgetProbe::noticeShown(window));
    const QString shots = BUILD_DIR "/screenshots/refused";
    QDir().mkpath(shots);
    window.grab().save(shots + "/" + QString(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]+"), "-") + ".png");
    const QString shown = WidgetProbe::noticeText(window);
    QVERIFY2(shown.contains(said), qPrintable(shown));
    if (tempMissing)
        QVERIFY2(shown.contains(missingTemp), qPrintable(shown));
    else if (suggestsDefault)
        QVERIFY2(shown.contains(QDir::homePath() + "/AppData/Roaming/Quorant"), qPrintable(shown));
    else // says what is in the way
        QVERIFY2(shown.startsWith("无法安装到这个文件夹："), qPrintable(shown));
    QCOMPARE(ui->frame1->isVisibleTo(&window), tempMissing);
    QCOMPARE(ui->frameZidingyi->isVisibleTo(&window), !tempMissing);
    QVERIFY(!ui->frameJindu->isVisibleTo(&window));
    QVERIFY(WidgetProbe::stagingPath(window).isEmpty());
    QCOMPARE(WidgetProbe::archiver(window)->state(), QProcess::NotRunning);
    QCOMPARE(entriesOf(savedTmp), tempBefore);
    QCOMPARE(entriesOf(QDir::currentPath()), workingBefore);
    QVERIFY(!QFile::exists(desktopEntryPath()) && !QFile::exists(autostartEntryPath()));
    QTest::qWait(100);
    QCOMPARE(product.state(), QProcess::Running);
    QMap<QString, QString> scratchAfter = snapshot(scratch->path());
    for (const QString &name : scratchAfter.keys()) {
        if (name.startsWith("running"))
            scratchAfter.remove(name);
    }
    QCOMPARE(scratchAfter, scratchBefore);

    // Back on the other page the notice is gone.
    QTest::mouseClick(tempMissing ? ui->ButtonCustomize : ui->pushButton_4, Qt::LeftButton);
    QVERIFY(!WidgetProbe::noticeShown(window));
    product.kill();
    product.waitForFinished();
    QFile::remove(QDir::homePath() + "/.config/Quorant/config.ini");
}

// An earlier installation: two product files with old content and their own
// modes, and the user's own files beside them.
void InstallTest::writeEarlierInstallation(const QString &folder)
{
    QVERIFY(writeFile(folder + "/Quorant.exe", "the earlier product", Executable));
    const QString firstSubfolder = QDir(reference).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).first();
    const QString productFile = firstSubfolder + "/" + QDir(reference + "/" + firstSubfolder).entryList(QDir::Files).first();
    QVERIFY(writeFile(folder + "/" + productFile, "an earlier library", QFile::ReadOwner | QFile::ReadGroup));
    QVERIFY(writeFile(folder + "/user-notes.txt", "mine", QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(writeFile(folder + "/mine/extra.dll", "mine too"));
}

void InstallTest::failedCopyRestoresEarlierInstallation_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("step");   // what could not be done, below the install folder
    QTest::addColumn<QString>("said");
    QTest::newRow("disk full (writes fail)") << "seam" << "无法复制文件" << "磁盘空间不足（No space left on device）";
    QTest::newRow("disk full (small file system)") << "tmpfs" << "无法复制文件" << "磁盘空间不足（No space left on device）";
    QTest::newRow("immutable file") << "immutable" << "无法复制文件" << "操作不被允许";
    // An install folder on a read-only file system, or one the user may not
    // write to, is refused before anything happens (refusedBeforeAnything).
}

// Whatever stops the copy, afterwards every file and folder of the install
// folder is what it was before the click, and the message names the cause.
void InstallTest::failedCopyRestoresEarlierInstallation()
{
    QFETCH(QString, fault);
    QFETCH(QString, step);
    QFETCH(QString, said);
    const bool root = geteuid() == 0;
    if (fault == "tmpfs" && !privateMounts)
        QSKIP("needs root and a private mount namespace for a small mount");
    if (fault == "immutable" && (!root || QStandardPaths::findExecutable("chattr").isEmpty()))
        QSKIP("needs root and chattr (e2fsprogs) for an immutable file");

    const QString folder = scratch->path() + "/earlier";
    QDir().mkpath(folder);
    TestMounts::SmallFileSystems smallFileSystem;
    // Where this machine refuses the mount or the attribute (a container,
    // a user namespace), the row cannot run and says so.
    if (fault == "tmpfs" && !smallFileSystem.mount(folder, "24m"))
        QSKIP("a small file system cannot be mounted here");
    writeEarlierInstallation(folder);
    if (fault == "immutable" && !run("chattr", {"+i", folder + "/Quorant.exe"}))
        QSKIP("chattr +i is refused here");
    if (fault == "seam") {
        // A few files into the walk, the disk is full.
        InstallFiles::setBeforeCopyHook([folder](const QString &target, const std::atomic<bool> *) {
            static bool armed = false;
            if (!armed && target.startsWith(folder + "/")) {
                armed = true;
                InstallFiles::failNthWrite(30, ENOSPC);
            }
        });
    }
    const QMap<QString, QString> before = snapshot(folder);

    Widget window;
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    ui->lineEditPath->setText(folder);
    const QStringList tempBefore = entriesOf(WidgetProbe::tempPath(window));
    const bool installed = runInstall(window);
    InstallFiles::setBeforeCopyHook(nullptr);
    InstallFiles::failNthWrite(0, 0);
    const QMap<QString, QString> after = snapshot(folder);
    if (fault == "immutable")
        run("chattr", {"-i", folder + "/Quorant.exe"});
    smallFileSystem.unmountAll();

    QVERIFY(!installed);
    const QString shown = WidgetProbe::failure(window);
    QVERIFY2(shown.startsWith(step + " " + folder + "/") && shown.contains("：" + said), qPrintable(shown));
    checkShownWhole(window);
    QCOMPARE(after, before);
    QVERIFY(WidgetProbe::stagingPath(window).isEmpty());
    QCOMPARE(entriesOf(WidgetProbe::tempPath(window)), tempBefore);

    const QString shots = BUILD_DIR "/screenshots/failures";
    QDir().mkpath(shots);
    window.grab().save(shots + "/" + QString(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]+"), "-") + ".png");
}

// Starts this test program as an installer of its own (see main) that
// installs into `folder`. Returns the staging folder, once made.
QString InstallTest::startChildInstall(QProcess &child, const QString &folder, int holdAt, const QString &then)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {ChildInstallOption, folder, QString::number(holdAt), then});
    if (!child.waitForStarted())
        return QString();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && child.state() == QProcess::Running) {
        child.waitForReadyRead(50);
        const QString said = QString::fromUtf8(child.peek(4096));
        const int at = said.indexOf("staging ");
        if (at >= 0 && said.indexOf('\n', at) > 0)
            return said.mid(at + 8, said.indexOf('\n', at) - at - 8);
    }
    return QString();
}

void InstallTest::abandonedInstallationRestoresEverything_data()
{
    QTest::addColumn<QString>("moment");   // staging, unpacking or copying
    QTest::addColumn<QString>("how");      // quit (the exit question) or a signal's name
    QTest::addColumn<int>("status");
    QTest::newRow("quit while staging") << "staging" << "quit" << 0;
    QTest::newRow("quit while copying") << "copying" << "quit" << 0;
    // The copy waits under the question: 确定 after a while undoes it too.
    QTest::newRow("quit after the question was open a while") << "copying" << "quit-late" << 0;
    QTest::newRow("SIGTERM while unpacking") << "unpacking" << "TERM" << 128 + SIGTERM;
    QTest::newRow("SIGTERM while copying") << "copying" << "TERM" << 128 + SIGTERM;
    QTest::newRow("SIGINT while copying") << "copying" << "INT" << 128 + SIGINT;
    QTest::newRow("SIGHUP while staging") << "staging" << "HUP" << 128 + SIGHUP;
    QTest::newRow("SIGQUIT while copying") << "copying" << "QUIT" << 128 + SIGQUIT;
    // Qt ends the process with exit(1) when the X server goes away.
    QTest::newRow("exit() while copying, as on a lost X server") << "copying" << "exit" << 1;
}

// However an installation is abandoned, the archiver is stopped, the install
// folder is restored and the staging folder is gone.
void InstallTest::abandonedInstallationRestoresEverything()
{
    QFETCH(QString, moment);
    QFETCH(QString, how);
    QFETCH(int, status);
    const QString folder = scratch->path() + "/earlier";
    writeEarlierInstallation(folder);
    const QMap<QString, QString> before = snapshot(folder);
    const QStringList tempBefore = entriesOf(QDir::tempPath());

    // The child holds a staging copy or the 20th file of the walk until the
    // installation is abandoned; while unpacking nothing needs to be held.
    const int holdAt = moment == "staging" ? -3 : moment == "copying" ? 20 : 0;
    QProcess child;
    const bool byItself = how == "quit" || how == "quit-late" || how == "exit";
    const QString staging = startChildInstall(child, folder, holdAt, byItself ? how : "stay");
    QVERIFY2(!staging.isEmpty(), "the child made no staging folder");
    if (!byItself) {
        QElapsedTimer clock;
        clock.start();
        if (moment == "unpacking") {
            while (clock.elapsed() < 60000 && processesMentioning(staging + "/7z.exe").isEmpty())
                QThread::msleep(5);
            QVERIFY2(!processesMentioning(staging + "/7z.exe").isEmpty(), "the archiver never ran");
        } else {
            while (clock.elapsed() < 60000 && !QString::fromUtf8(child.peek(65536)).contains("held\n"))
                child.waitForReadyRead(20);
        }
        const int signalNumber = how == "TERM" ? SIGTERM : how == "INT" ? SIGINT : how == "QUIT" ? SIGQUIT : SIGHUP;
        QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
    }
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), status);
    const QString said = QString::fromUtf8(child.readAllStandardOutput());
    if (moment != "unpacking")
        QVERIFY2(said.contains("held\n"), qPrintable(said));

    QCOMPARE(processesMentioning(staging), QStringList());
    QVERIFY(!QFileInfo::exists(staging));
    QCOMPARE(entriesOf(QDir::tempPath()), tempBefore);
    QCOMPARE(snapshot(folder), before);
}

// kill -9 cannot be handled: the archiver still dies with the installer, and
// the next installation removes the staging folder left behind.
void InstallTest::killedInstallerLeavesNoArchiverAndNextRunClears()
{
    const QString folder = scratch->path() + "/killed";
    QProcess child;
    const QString staging = startChildInstall(child, folder, 0, "stay");
    QVERIFY(!staging.isEmpty());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && processesMentioning(staging + "/7z.exe").isEmpty())
        QThread::msleep(5);
    QVERIFY2(!processesMentioning(staging + "/7z.exe").isEmpty(), "the archiver never ran");
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(processesMentioning(staging), QStringList(), 5000);
    QVERIFY(QFileInfo(staging).isDir());

    // A live installer's staging is never taken: a second installation runs
    // while the first (this process) holds its own.
    Widget window;
    window.show();
    WidgetProbe::ui(window)->lineEditPath->setText(scratch->path() + "/next");
    QVERIFY(runInstall(window));
    QVERIFY(!QFileInfo::exists(staging));
    QCOMPARE(QDir(QDir::tempPath()).entryList({"quorant-setup-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    QCOMPARE(treeDigest(scratch->path() + "/next"), treeDigest(reference));
}

// Every product file with earlier content, and the user's own files beside them.
void InstallTest::writeWholeEarlierInstallation(const QString &folder)
{
    for (const QString &file : treeDigest(reference).keys())
        QVERIFY(writeFile(folder + "/" + file, "earlier " + file.toUtf8()));
    QVERIFY(writeFile(folder + "/user-notes.txt", "mine"));
    QVERIFY(writeFile(folder + "/mine/extra.dll", "mine too"));
}

// The product as installed, with the user's files of writeWholeEarlierInstallation.
QMap<QString, QByteArray> InstallTest::productWithUsersFiles() const
{
    QMap<QString, QByteArray> expected = treeDigest(reference);
    expected.insert("user-notes.txt", QCryptographicHash::hash("mine", QCryptographicHash::Sha1));
    expected.insert("mine/extra.dll", QCryptographicHash::hash("mine too", QCryptographicHash::Sha1));
    return expected;
}

// kill -9 mid-copy leaves the earlier files kept aside under hidden names;
// the next installation into the folder clears them and ends with exactly
// the product and the user's files.
void InstallTest::hardEndMidCopyIsClearedByNextInstallation()
{
    const QString folder = scratch->path() + "/hard end";
    writeWholeEarlierInstallation(folder);
    QProcess child;
    const QString staging = startChildInstall(child, folder, 20, "stay");
    QVERIFY(!staging.isEmpty());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && !QString::fromUtf8(child.peek(65536)).contains("held\n"))
        child.waitForReadyRead(20);
    QVERIFY(QString::fromUtf8(child.peek(65536)).contains("held\n"));
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    const QStringList left = TestFiles::filesBelow(folder).filter(".quorant-");
    QVERIFY2(left.size() >= 19, qPrintable(left.join(", "))); // the 19 files placed, kept aside, and a lock

    Widget window;
    window.show();
    WidgetProbe::ui(window)->lineEditPath->setText(folder);
    QVERIFY(runInstall(window));
    QCOMPARE(treeDigest(folder), productWithUsersFiles());
    QVERIFY(!QFileInfo::exists(staging));
}

void InstallTest::linksInInstallFolderAreNeverFollowed_data()
{
    QTest::addColumn<QString>("where");    // "folder": where the product has a folder; "file": its executable
    QTest::addColumn<QString>("pointsTo"); // "user's folder", "user's file" or "nowhere"
    QTest::addColumn<bool>("fails");       // the installation fails late and is undone
    for (const bool fails : {false, true}) {
        const char *end = fails ? "undone" : "installed";
        QTest::addRow("link to user's folder where a folder goes, %s", end) << "folder" << "user's folder" << fails;
        QTest::addRow("link to user's file where a folder goes, %s", end) << "folder" << "user's file" << fails;
        QTest::addRow("dangling link where a folder goes, %s", end) << "folder" << "nowhere" << fails;
        QTest::addRow("link to user's folder where a file goes, %s", end) << "file" << "user's folder" << fails;
    }
}

// An earlier installation's subfolder that is a link to the user's own
// folder: the link is replaced like a file, nothing is written where it
// points, and an undo puts the link itself back.
void InstallTest::linksInInstallFolderAreNeverFollowed()
{
    QFETCH(QString, where);
    QFETCH(QString, pointsTo);
    QFETCH(bool, fails);
    const QString folder = scratch->path() + "/linked";
    const QString documents = scratch->path() + "/Documents";
    const QString subfolder = QDir(reference).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).first();
    const QString productFile = QDir(reference + "/" + subfolder).entryList(QDir::Files, QDir::Name).first();
    // The user's folder holds a file named like a product file, and one of its own.
    QVERIFY(writeFile(documents + "/" + subfolder + "/" + productFile, "the user's own"));
    QVERIFY(writeFile(documents + "/" + subfolder + "/notes.txt", "the user's notes"));
    QVERIFY(writeFile(folder + "/user-notes.txt", "mine"));
    const QString target = pointsTo == "user's folder" ? documents + "/" + subfolder
        : pointsTo == "user's file" ? documents + "/" + subfolder + "/notes.txt"
                                    : scratch->path() + "/nowhere";
    const QString link = folder + "/" + (where == "folder" ? subfolder : QString("Quorant.exe"));
    QVERIFY(QFile::link(target, link));
    const QMap<QString, QString> before = snapshot(folder);
    const QMap<QString, QString> documentsBefore = snapshot(documents);
    if (fails) {
        // The last file of the walk cannot be written: everything is undone.
        auto walked = std::make_shared<std::atomic<int>>(0);
        InstallFiles::setBeforeCopyHook([folder, walked](const QString &copying, const std::atomic<bool> *) {
            if (copying.startsWith(folder + "/") && ++*walked == PayloadFiles)
                InstallFiles::failNthWrite(1, ENOSPC);
        });
    }

    Widget window;
    window.show();
    WidgetProbe::ui(window)->lineEditPath->setText(folder);
    const bool installed = runInstall(window);
    InstallFiles::setBeforeCopyHook(nullptr);
    InstallFiles::failNthWrite(0, 0);

    QCOMPARE(snapshot(documents), documentsBefore);
    if (fails) {
        QVERIFY(!installed);
        QCOMPARE(snapshot(folder), before);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    } else {
        QVERIFY(installed);
        QMap<QString, QByteArray> expected = treeDigest(reference);
        expected.insert("user-notes.txt", QCryptographicHash::hash("mine", QCryptographicHash::Sha1));
        QCOMPARE(treeDigest(folder), expected);
        QVERIFY(!QFileInfo(link).isSymLink());
    }
}

void InstallTest::undoThatCannotPutBackSaysSo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only remount mid-copy") << "read-only";
    QTest::newRow("folders made unwritable mid-copy") << "unwritable";
}

// The file system turns read-only (or the folders unwritable) in the middle
// of the walk: the undo cannot put the earlier files back, and the message
// says which places are not as before and where each earlier file is kept.
// The next installation, once the folder can be written again, ends with
// exactly the product and the user's files.
void InstallTest::undoThatCannotPutBackSaysSo()
{
    QFETCH(QString, fault);
    if (fault == "read-only" && !privateMounts)
        QSKIP("needs root and a private mount namespace for a read-only remount");
    if (fault == "unwritable" && geteuid() == 0)
        QSKIP("root may write into any folder; the read-only remount row covers it");
    const QString folder = scratch->path() + "/turns read-only";
    TestMounts::SmallFileSystems smallFileSystem;
    if (fault == "read-only" && !smallFileSystem.mount(folder, "320m"))
        QSKIP("a small file system cannot be mounted here");
    writeWholeEarlierInstallation(folder);
    const QMap<QString, QByteArray> before = treeDigest(folder);
    const QStringList folders = QStringList{folder} + [&] {
        QStringList below;
        for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            below << folder + "/" + name;
        return below;
    }();
    const auto setWritable = [folders](bool writable) {
        for (const QString &each : folders)
            QFile::setPermissions(each, QFile::ReadOwner | QFile::ExeOwner | (writable ? QFile::WriteOwner : QFile::Permissions()));
    };
    std::atomic<bool> turned{false};
    std::atomic<int> walked{0};
    InstallFiles::setBeforeCopyHook([&](const QString &copying, const std::atomic<bool> *) {
        if (!copying.startsWith(folder + "/") || ++walked != 30)
            return;
        if (fault == "read-only")
            turned = TestMounts::makeReadOnly(folder);
        else
            setWritable(false), turned = true;
    });

    Widget window;
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    ui->lineEditPath->setText(folder);
    const bool installed = runInstall(window);
    InstallFiles::setBeforeCopyHook(nullptr);
    QVERIFY(turned);
    QVERIFY(!installed);
    // (Contents only: on a read-only file system every file reads as unwritable.)
    const QMap<QString, QByteArray> after = treeDigest(folder);

    // Each place that is not as before is named; where an earlier file is
    // kept aside, it is named too and holds the earlier content.
    const QString shown = WidgetProbe::failure(window);
    QVERIFY2(shown.startsWith("无法复制文件 " + folder + "/"), qPrintable(shown));
    QCOMPARE(ui->PathHint->text(), QString("安装失败"));
    const QStringList lines = shown.split('\n');
    QVERIFY2(lines.size() > 2 && lines.at(1).startsWith("以下 ") && lines.at(1).endsWith(" 处未能恢复原状："),
             qPrintable(shown));
    int keptAsideNamed = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        if (name.startsWith(".quorant-install-"))
            continue; // this installation's lock, left for the next one
        if (name.startsWith('.')) {
            QVERIFY2(name.contains(".quorant-old-"), qPrintable(it.key()));
            const QString line = lines.filter(folder + "/" + it.key()).value(0);
            QVERIFY2(line.contains("原有的留在 " + folder + "/" + it.key()), qPrintable(it.key() + "\n" + shown));
            const QString place = QFileInfo(it.key()).path() + "/" + name.mid(1, name.indexOf(".quorant-old-") - 1);
            QCOMPARE(TestFiles::readFile(folder + "/" + it.key()), "earlier " + QDir::cleanPath(place).toUtf8());
            ++keptAsideNamed;
        } else if (before.value(it.key()) != it.value()) {
            QVERIFY2(!lines.filter(folder + "/" + it.key() + "：").isEmpty(), qPrintable(it.key() + "\n" + shown));
        }
    }
    QVERIFY(keptAsideNamed > 0);
    QCOMPARE(lines.size() - 2, keptAsideNamed);

    // Writable again, the next installation clears what was left.
    if (fault == "read-only")
        QVERIFY(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT, nullptr) == 0);
    else
        setWritable(true);
    Widget next;
    next.show();
    WidgetProbe::ui(next)->lineEditPath->setText(folder);
    QVERIFY(runInstall(next));
    QCOMPARE(treeDigest(folder), productWithUsersFiles());
}

// "*", "?" and "[" in the temporary folder's path are plain characters: the
// installation works and nothing is unpacked beside the temporary folder.
void InstallTest::oddTemporaryFolderName()
{
    const QString parent = scratch->path() + "/temp parent";
    const QString temp = parent + "/t*m?p[1]";
    QVERIFY(QDir().mkpath(temp));
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    Widget window;
    qputenv("TMPDIR", savedTmp);
    window.show();
    QCOMPARE(WidgetProbe::tempPath(window), temp);
    const QString folder = scratch->path() + "/odd temp install";
    WidgetProbe::ui(window)->lineEditPath->setText(folder);

    QVERIFY(runInstall(window));
    QCOMPARE(treeDigest(folder), treeDigest(reference));
    QCOMPARE(entriesOf(parent), QStringList({"t*m?p[1]"}));
    QCOMPARE(entriesOf(temp), QStringList());
}

void InstallTest::windowAnswersWhileFileWorkHolds_data()
{
    QTest::addColumn<QString>("held");
    QTest::newRow("a copy out of the bundle") << "Quorant.zip.004";
    QTest::newRow("a file of the walk") << "Quorant.exe";
}

// The file work runs beside the window: a copy is held until the window
// itself lets it go from a timer, so the installation can only end when the
// window handles events while the worker holds.
void InstallTest::windowAnswersWhileFileWorkHolds()
{
    QFETCH(QString, held);
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    InstallFiles::setBeforeCopyHook([&](const QString &target, const std::atomic<bool> *cancel) {
        if (release || !QFileInfo(target).fileName().contains(held))
            return;
        holding = true;
        while (!release && !(cancel && *cancel))
            QThread::msleep(1);
    });

    Widget window;
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    const QString folder = scratch->path() + "/held";
    ui->lineEditPath->setText(folder);
    QTimer letGo;
    connect(&letGo, &QTimer::timeout, this, [&] {
        if (holding)
            release = true;
    });
    letGo.start(5);
    QTest::mouseClick(ui->pushButton, Qt::LeftButton);
    QVERIFY(ui->frameJindu->isVisibleTo(&window)); // the page switched at the click
    const bool installed = runInstallToEnd(window, 60000);
    release = true;
    InstallFiles::setBeforeCopyHook(nullptr);
    QVERIFY(installed);
    QVERIFY(holding);
    QCOMPARE(treeDigest(folder), treeDigest(reference));
}

void InstallTest::windowAnswersWhileProductIsStopped_data()
{
    // How the product runs: a shell under the product's name, or a script
    // named like the product, which the system runs under its interpreter.
    // Both ignore being asked to end, so the stop step waits its full time
    // before it ends them by force.
    QTest::addColumn<bool>("script");
    QTest::newRow("product that ignores being asked") << false;
    QTest::newRow("script product that ignores being asked") << true;
}

// While the stop step waits for the product, the window answers: a click on
// the close button shows the exit question while the product still runs.
// The installation goes on in its order: the progress page shows only once
// the product has ended.
void InstallTest::windowAnswersWhileProductIsStopped()
{
    QFETCH(bool, script);
    const QString productFolder = scratch->path() + "/running";
    const QString product = productFolder + "/Quorant.exe";
    QStringList arguments;
    if (script) {
        QVERIFY(writeFile(product, "#!/bin/sh\ntrap '' TERM\nread line\n", Executable));
    } else {
        QVERIFY(QDir().mkpath(productFolder));
        QVERIFY(QFile::copy("/bin/sh", product));
        arguments << "-c" << "trap '' TERM; read line";
    }
    QProcess running;
    running.start(product, arguments);
    QVERIFY(running.waitForStarted());
    const QString stat = QString("/proc/%1/stat").arg(running.processId());
    // Gone or a zombie: ended, whether or not collected yet.
    const auto ended = [&stat] {
        QByteArray line = TestFiles::readFile(stat);
        return line.isEmpty() || line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    };
    QTest::qWait(200); // the shell has set its trap

    Widget window;
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    const QString folder = scratch->path() + "/after stop";
    ui->lineEditPath->setText(folder);
    QString askedWhile;
    QString progressShownWhile;
    QTimer::singleShot(500, this, [&] {
        QTest::mouseClick(ui->closeButton, Qt::LeftButton);
        askedWhile = QString(WidgetProbe::overlay(window)->isVisible() ? "asked" : "not asked")
                     + (ended() ? ", product ended" : ", product running");
        QTest::mouseClick(WidgetProbe::overlay(window)->findChild<QPushButton *>("pushButtonNO"), Qt::LeftButton);
    });
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (progressShownWhile.isEmpty() && ui->frameJindu->isVisibleTo(&window))
            progressShownWhile = ended() ? "product ended" : "product running";
    });
    watch.start(5);
    QTest::mouseClick(ui->pushButton, Qt::LeftButton);
    const bool installed = runInstallToEnd(window);
    running.kill();
    QVERIFY(running.state() == QProcess::NotRunning || running.waitForFinished(5000));

    QCOMPARE(askedWhile, QString("asked, product running"));
    QCOMPARE(progressShownWhile, QString("product ended"));
    QVERIFY(installed);
    QCOMPARE(running.exitStatus(), QProcess::CrashExit);
    QCOMPARE(running.exitCode(), int(SIGKILL));
    QCOMPARE(treeDigest(folder), treeDigest(reference));
}

void InstallTest::closeRequestDuringInstallationAsks_data()
{
    QTest::addColumn<int>("holdAt"); // < 0: that copy out of the bundle; > 0: that file of the walk
    QTest::newRow("while staging") << -3;
    QTest::newRow("while copying") << 20;
}

// A close request of the window manager in the middle of an installation
// (Alt+F4, a taskbar's close) is the close button's: the exit question
// shows and the window stays. While it is open nothing more is copied into
// the install folder, however long it stays open; 取消 lets the installation
// go on to its end.
void InstallTest::closeRequestDuringInstallationAsks()
{
    QFETCH(int, holdAt);
    const QString folder = scratch->path() + "/asked";
    std::atomic<int> walkCopies{0};
    std::atomic<int> stagingCopies{0};
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    InstallFiles::setBeforeCopyHook([&](const QString &target, const std::atomic<bool> *cancel) {
        const int number = target.startsWith(folder + "/") ? ++walkCopies : -++stagingCopies;
        if (number != holdAt)
            return;
        held = true;
        while (!release && !(cancel && *cancel))
            QThread::msleep(1);
    });
    auto unhook = qScopeGuard([] { InstallFiles::setBeforeCopyHook(nullptr); });

    Widget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Ui_Widget *ui = WidgetProbe::ui(window);
    ui->lineEditPath->setText(folder);
    QString answered;
    QElapsedTimer askedFor;
    int copiedUnderQuestion = -1;
    bool finishedUnderQuestion = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (held && answered.isEmpty()) {
            const bool closed = WindowRequests::requestClose(&window);
            answered = QString(closed ? "closed" : "kept") + (window.isVisible() ? ", window shown" : ", window gone")
                       + (WidgetProbe::overlay(window)->isVisible() ? ", asked" : ", not asked");
            release = true;
            askedFor.start();
        } else if (askedFor.isValid() && copiedUnderQuestion < 0 && askedFor.hasExpired(5000)) {
            // Long enough for the unpacking to end and for every file to be copied.
            copiedUnderQuestion = walkCopies;
            finishedUnderQuestion = ui->framejieshu->isVisible();
            QTest::mouseClick(WidgetProbe::overlay(window)->findChild<QPushButton *>("pushButtonNO"), Qt::LeftButton);
        }
    });
    watch.start(5);
    const bool installed = runInstall(window);
    release = true;

    QCOMPARE(answered, QString("kept, window shown, asked"));
    QCOMPARE(copiedUnderQuestion, qMax(holdAt, 0));
    QVERIFY(!finishedUnderQuestion);
    QVERIFY(installed);
    QVERIFY(window.isVisible());
    QVERIFY(!WidgetProbe::overlay(window)->isVisible());
    QCOMPARE(treeDigest(folder), treeDigest(reference));
}

// `--install <folder> <hold> <then>`: an installation into <folder>, run as a
// child so that it can be quit or signalled. It prints "staging <path>" once
// its staging folder exists, and "held" when it holds the copy it was told to
// hold (<hold> > 0: that file of the walk; < 0: that copy out of the bundle),
// until the installation is abandoned (with "quit-late", until the exit
// question is open, which it answers after 3 s); <then> "quit" answers the exit
// question then, "exit" calls exit(1) as Qt does when the X server is gone.
int runChildInstall(const QString &folder, int holdAt, const QString &then)
{
    std::atomic<int> walkCopies{0};
    std::atomic<int> stagingCopies{0};
    std::atomic<bool> held{false};
    std::atomic<bool> asked{false};
    InstallFiles::setBeforeCopyHook([&](const QString &target, const std::atomic<bool> *cancel) {
        const bool inWalk = target.startsWith(folder + "/");
        const int number = inWalk ? ++walkCopies : -++stagingCopies;
        if (holdAt == 0 || number != holdAt)
            return;
        held = true;
        while (!(cancel && *cancel) && !(then == "quit-late" && asked))
            QThread::msleep(1);
    });
    Widget window;
    window.show();
    WidgetProbe::ui(window)->lineEditPath->setText(folder);
    bool stagingSaid = false, heldSaid = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!stagingSaid && !WidgetProbe::stagingPath(window).isEmpty()) {
            stagingSaid = true;
            std::printf("staging %s\n", WidgetProbe::stagingPath(window).toUtf8().constData());
            std::fflush(stdout);
        }
        if (held && !heldSaid) {
            heldSaid = true;
            std::printf("held\n");
            std::fflush(stdout);
            if (then == "quit" || then == "quit-late") {
                QTest::mouseClick(WidgetProbe::ui(window)->closeButton, Qt::LeftButton);
                asked = true;
                QTimer::singleShot(then == "quit" ? 0 : 3000, [&window] {
                    QTest::mouseClick(WidgetProbe::overlay(window)->findChild<QPushButton *>("pushButtonOK"),
                                      Qt::LeftButton);
                });
            } else if (then == "exit") {
                std::exit(1);
            }
        }
    });
    watch.start(2);
    QTest::mouseClick(WidgetProbe::ui(window)->pushButton, Qt::LeftButton);
    QTest::qWait(120000);
    return StillRunning;
}

// `--press-start-button <folder>`: a window whose install folder is <folder>
// presses its start button (which ends the process); otherwise the tests run.
int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--press-start-button") == 0) {
        QApplication app(argc, argv);
        Widget window;
        WidgetProbe::ui(window)->lineEditPath->setText(QString::fromLocal8Bit(argv[2]));
        QTest::mouseClick(WidgetProbe::ui(window)->StarButton, Qt::LeftButton);
        // Still here: the product did not start, and the window says why.
        if (WidgetProbe::noticeShown(window))
            std::fputs(WidgetProbe::noticeText(window).toUtf8().constData(), stdout);
        return StillRunning;
    }
    if (argc == 5 && qstrcmp(argv[1], ChildInstallOption) == 0) {
        QApplication app(argc, argv);
        return runChildInstall(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(),
                               QString::fromLocal8Bit(argv[4]));
    }
    // As root, mounts the tests make stay private to this process.
    privateMounts = geteuid() == 0 && TestMounts::enterPrivateMountNamespace();
    QApplication app(argc, argv);
    Platform::registerFontSubstitutions();
    InstallTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_install.moc"
