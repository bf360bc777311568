// One whole installation driven in-process, and every way it can fail.
#include "desktopentry.h"
#include "platform.h"
#include "widgetprobe.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

namespace {

const int PayloadFiles = 76;

QString desktopEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/Quorant.desktop";
}

QString menuEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + "/Pellacor/Quorant.desktop";
}

QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/Quorant.desktop";
}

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

void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

const QFile::Permissions Executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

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
    void startButtonLaunchesProductAndExits_data();
    void startButtonLaunchesProductAndExits();
    void agreementBoxUntickedDoesNothing();

private:
    enum BundleKind { RealBundle, CorruptVolume, NotAProgram, CrashingArchiver, FewFilesArchiver };
    QString makeBundle(BundleKind kind);
    bool runInstall(Widget &window, int timeoutMs = 180000);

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
    const QStringList names = {"7z.exe", "Quorant.zip.001", "Quorant.zip.002", "Quorant.zip.003",
                               "Quorant.zip.004", "Quorant.zip.005", "Quorant.zip.006", "Quorant.zip.007"};
    for (const QString &name : names) {
        if (kind == RealBundle || kind == CorruptVolume || name == "7z.exe")
            QFile::copy(BUNDLE_FILE_DIR "/" + name, folder + "/" + name);
        else
            writeFile(folder + "/" + name, "volume");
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
        writeFile(folder + "/7z.exe", "this is not a program\n");
        break;
    case CrashingArchiver:
        QFile::remove(folder + "/7z.exe");
        writeFile(folder + "/7z.exe", "#!/bin/sh\nkill -SEGV $$\n", Executable);
        break;
    case FewFilesArchiver:
        QFile::remove(folder + "/7z.exe");
        // Unpacks a tree that lacks most of the product, and claims success.
        writeFile(folder + "/7z.exe",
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
    Ui_Widget *ui = WidgetProbe::ui(window);
    QTest::mouseClick(ui->pushButton, Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (ui->framejieshu->isVisibleTo(&window))
            return true;
        if (!ui->PathHint->toolTip().isEmpty() && WidgetProbe::stagingPath(window).isEmpty()) {
            qInfo().noquote() << "installation stopped:" << ui->PathHint->toolTip();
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
    writeFile(installFolder + "/Quorant.exe", "an older product");
    writeFile(installFolder + "/user-notes.txt", "mine");
    writeFile(installFolder + "/plugins-of-mine/extra.dll", "mine too");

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
    writeFile(temp + "/7z.exe", ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8(), Executable);
    for (int n = 1; n <= 7; ++n)
        writeFile(temp + QString("/Quorant.zip.00%1").arg(n), "planted");
    writeFile(temp + "/Quorant/Quorant.exe", "planted product");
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

    QTest::newRow("temporary folder missing") << int(RealBundle) << "ok" << "无法创建临时文件夹：";
    QTest::newRow("archiver cannot start") << int(NotAProgram) << "ok" << "无法启动解压程序：";
    QTest::newRow("corrupt volume") << int(CorruptVolume) << "ok" << "解压失败：";
    QTest::newRow("archiver crashes") << int(CrashingArchiver) << "ok" << "解压失败：";
    QTest::newRow("too few files") << int(FewFilesArchiver) << "ok" << "安装包不完整：";
    QTest::newRow("install folder parent missing") << int(RealBundle) << "no such parent/Quorant"
                                                   << "无法创建安装目录：";
    QTest::newRow("install folder is a file") << int(RealBundle) << "a file" << "无法创建安装目录：";
    QTest::newRow("file cannot be copied") << int(RealBundle) << "blocked" << "无法复制文件：";
}

void InstallTest::failuresAreShown()
{
    QFETCH(int, bundle);
    QFETCH(QString, installName);
    QFETCH(QString, message);

    const QString installFolder = scratch->path() + "/" + installName;
    if (installName == "a file") {
        writeFile(installFolder, "user data that is not a folder");
    } else if (installName == "blocked") {
        // A folder where the product's executable has to go cannot be replaced.
        writeFile(installFolder + "/Quorant.exe/keep.txt", "mine");
    } else if (installName == "ok") {
        writeFile(installFolder + "/Quorant.exe", "the user's earlier product");
    }
    const QMap<QString, QByteArray> before = treeDigest(installFolder);
    const QByteArray fileBefore = installName == "a file" ? QByteArray("user data that is not a folder") : QByteArray();

    const QByteArray savedTmp = qgetenv("TMPDIR");
    if (QString(QTest::currentDataTag()) == QLatin1String("temporary folder missing"))
        qputenv("TMPDIR", QFile::encodeName(scratch->path() + "/no such temp"));
    Widget window;
    qputenv("TMPDIR", savedTmp);
    window.show();
    Ui_Widget *ui = WidgetProbe::ui(window);
    WidgetProbe::setBundleFolder(window, makeBundle(BundleKind(bundle)));
    ui->lineEditPath->setText(installFolder);
    const QStringList tempBefore = entriesOf(WidgetProbe::tempPath(window));

    QVERIFY(!runInstall(window));

    const QString shown = ui->PathHint->toolTip();
    QVERIFY2(shown.startsWith(message), qPrintable(shown));
    QVERIFY2(shown.size() > message.size() + 3, qPrintable(shown)); // names what and why
    QVERIFY(ui->PathHint->text().size() <= shown.size());
    QVERIFY(ui->frameJindu->isVisibleTo(&window));
    QVERIFY(!ui->framejieshu->isVisibleTo(&window));

    // Nothing of the user's is lost and nothing is left in the temporary folder.
    if (installName == "a file") {
        QFile file(installFolder);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileBefore);
    } else {
        const QMap<QString, QByteArray> after = treeDigest(installFolder);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
    }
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

void InstallTest::settingsFailureIsSaidOnFinishPage()
{
    // The menu folder's name is taken by a file: the product is installed,
    // and the finish page says what could not be made.
    const QString menuFolder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + "/Pellacor";
    QDir(menuFolder).removeRecursively();
    writeFile(menuFolder, "file");
    Widget window;
    const QString folder = scratch->path() + "/with notice";
    WidgetProbe::ui(window)->lineEditPath->setText(folder);
    WidgetProbe::systemSettings(window);

    QLabel *notice = WidgetProbe::notice(window);
    QVERIFY(notice);
    QVERIFY2(notice->text().startsWith("无法创建菜单文件夹："), qPrintable(notice->text()));
    QVERIFY(WidgetProbe::noticeShown(window));
    QCOMPARE(entryProgram(desktopEntryPath()), folder + "/Quorant.exe");
    QCOMPARE(Platform::autostartValue("Quorant"), folder + "/Quorant.exe");
    QFile::remove(menuFolder);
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
    QVERIFY(product.waitForFinished(5000));
    QCOMPARE(product.exitStatus(), QProcess::CrashExit);
    QFile::remove(QDir::homePath() + "/.config/Quorant/config.ini");
}

void InstallTest::startButtonLaunchesProductAndExits_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("installed product") << true;
    QTest::newRow("executable missing") << false;
}

void InstallTest::startButtonLaunchesProductAndExits()
{
    QFETCH(bool, installed);
    const QString folder = scratch->path() + "/start button";
    QDir().mkpath(folder);
    if (installed)
        QVERIFY(QFile::copy(PRODUCT_EXECUTABLE, folder + "/Quorant.exe"));
    const QString settings = QDir::homePath() + "/.config/Quorant/config.ini";
    QFile::remove(settings);

    // The button ends the process, so it is pressed in a child process.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--press-start-button", folder});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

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

// `--press-start-button <folder>`: a window whose install folder is <folder>
// presses its start button (which ends the process); otherwise the tests run.
int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--press-start-button") == 0) {
        QApplication app(argc, argv);
        Widget window;
        WidgetProbe::ui(window)->lineEditPath->setText(QString::fromLocal8Bit(argv[2]));
        QTest::mouseClick(WidgetProbe::ui(window)->StarButton, Qt::LeftButton);
        return 3; // not reached: the button ends the process with 0
    }
    QApplication app(argc, argv);
    Platform::registerFontSubstitutions();
    InstallTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_install.moc"
