// The window as the user moves around in it: where the install folder comes
// from (an earlier installation, the folder dialog), dragging the frameless
// window, switching pages, quitting (also in the middle of an installation),
// and the two slots that only a call by name reaches.
#include "platform.h"
#include "testfiles.h"
#include "testprocesses.h"
#include "widgetprobe.h"

#include <QtTest>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextCodec>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList PageNames = {"frame1", "frameZidingyi", "frameJindu", "framejieshu"};

QString defaultFolder()
{
    return QDir::homePath() + "/AppData/Roaming/Quorant";
}

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Quorant/config.ini";
}

using TestFiles::filesBelow;
using TestFiles::writeFile;
using TestProcesses::processesMentioning;

QWidget *control(Widget &window, const QString &name)
{
    return window.findChild<QWidget *>(name);
}

QStringList pagesShown(Widget &window)
{
    QStringList shown;
    for (const QString &page : PageNames) {
        if (control(window, page)->isVisibleTo(&window))
            shown << page;
    }
    return shown;
}

void showOnly(Widget &window, const QStringList &pages)
{
    for (const QString &page : PageNames)
        control(window, page)->setVisible(pages.contains(page));
}

// What the user chose or sees, besides the page: the install folder, the
// four boxes and the status line.
QStringList userState(Widget &window)
{
    Ui_Widget *ui = WidgetProbe::ui(window);
    QStringList state{ui->lineEditPath->text(), ui->PathHint->text()};
    for (QAbstractButton *box : {ui->DesktopIco, ui->SystemMenu, ui->StartUp, ui->checkBoxProtocol})
        state << box->objectName() + (box->isChecked() ? " ticked" : " unticked");
    return state;
}

// A choice unlike the form's defaults, so that anything resetting it shows.
void makeUserChoices(Widget &window)
{
    Ui_Widget *ui = WidgetProbe::ui(window);
    ui->lineEditPath->setText("/srv/typed by the user");
    ui->DesktopIco->setChecked(false);
    ui->StartUp->setChecked(false);
    ui->PathHint->setText("status as it was");
}

bool showAndWait(Widget &window)
{
    window.move(200, 150);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// A mouse event as the window system delivers it to `target`, with the
// pointer's position on the screen: ignored presses and moves travel on to
// the parents, up to the window.
void sendMouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
               const QPoint &global)
{
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Shows the window with `pages` (and the exit question over them when
// `overlay`); returns the control called `target` if it can be seen.
QWidget *showScene(Widget &window, const QStringList &pages, bool overlay, const QString &target)
{
    if (!showAndWait(window))
        return nullptr;
    showOnly(window, pages);
    if (overlay)
        QTest::mouseClick(WidgetProbe::ui(window)->closeButton, Qt::LeftButton);
    QWidget *control = window.findChild<QWidget *>(target);
    return control && control->isVisible() ? control : nullptr;
}

QPoint centreOnScreen(QWidget *widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

// Answers every folder dialog the window opens, from inside the dialog's own
// modal loop: each answer is a folder to choose, or empty to cancel. Notes
// the caption and start folder of each dialog it saw.
class DialogAnswerer : public QObject
{
public:
    explicit DialogAnswerer(const QStringList &answers)
        : answers(answers)
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, &DialogAnswerer::answer);
        timer.start();
    }

    QStringList seen;

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == answering)
            return;
        answering = modal;
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            // Anything else (the dialog's own warning, say) is noted and
            // dismissed, so that a wrong answer fails instead of hanging.
            seen << "unexpected " + modal->windowTitle();
            modal->close();
            return;
        }
        seen << dialog->windowTitle() + " at " + dialog->directory().absolutePath();
        const QString folder = answers.value(fileDialogs++);
        // Answered from outside this timer, so that whatever the answer
        // opens in turn is still seen here.
        QTimer::singleShot(0, dialog, [dialog, folder] {
            if (folder.isEmpty()) {
                dialog->reject();
            } else {
                // As a user opening the folder and pressing the dialog's OK.
                dialog->setDirectory(folder);
                static_cast<QDialog *>(dialog)->accept();
            }
        });
    }

    QPointer<QWidget> answering;
    int fileDialogs = 0;
    QStringList answers;
    QTimer timer;
};

// Quitting scenarios end the process; a child copy of this program runs them.
const char QuitOption[] = "--quit";
const int StillRunning = 3;

// Reports, one per line: the staging folder at the moment of quitting, then
// the files already in the install folder. Then confirms the exit question.
void quitNow(Widget &window, const QString &installFolder, const QString &report)
{
    QFile out(report);
    out.open(QIODevice::WriteOnly);
    out.write((QStringList(WidgetProbe::stagingPath(window)) + filesBelow(installFolder)).join('\n').toUtf8());
    out.close();
    QTest::mouseClick(WidgetProbe::ui(window)->closeButton, Qt::LeftButton);
    QTest::mouseClick(WidgetProbe::overlay(window)->findChild<QPushButton *>("pushButtonOK"), Qt::LeftButton);
}

// `idle`: quit before installing. `unpacking`: quit while the archiver runs.
// `copying`: quit once a few files are in the install folder; the copy walk
// handles events between files, which is where the quit lands.
int runQuitScenario(const QString &scenario, const QString &installFolder, const QString &report)
{
    Widget window;
    if (!showAndWait(window))
        return 2;
    WidgetProbe::ui(window)->lineEditPath->setText(installFolder);
    if (scenario == "idle") {
        quitNow(window, installFolder, report);
        return StillRunning;
    }
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        const bool moment = scenario == "unpacking"
                                ? WidgetProbe::archiver(window)->state() == QProcess::Running
                                : filesBelow(installFolder).size() >= 5;
        if (moment)
            quitNow(window, installFolder, report);
    });
    watcher.start();
    QTest::mouseClick(WidgetProbe::ui(window)->pushButton, Qt::LeftButton);
    QTest::qWait(60000);
    return StillRunning;
}

} // namespace

// Records the addresses handed to the system's handler for a scheme.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class NavigationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void detectionFindsEarlierInstall_data();
    void detectionFindsEarlierInstall();
    void browseSetsFolder_data();
    void browseSetsFolder();

    void leftPressDragsWindow_data();
    void leftPressDragsWindow();
    void pressesThatStartNoDrag_data();
    void pressesThatStartNoDrag();
    void releaseOfAnyButtonEndsDrag();

    void pageSwitches_data();
    void pageSwitches();
    void cancelInExitQuestionChangesNothing();
    void confirmedQuitEndsWithCodeZero_data();
    void confirmedQuitEndsWithCodeZero();

    void decompressionBeforeInstallDoesNothing_data();
    void decompressionBeforeInstallDoesNothing();
    void agreementPageOpensOnlyByName();

private:
    QString workingFolder;
    QString installsFolder;
};

void NavigationTest::initTestCase()
{
    // A working folder apart from home and from every install folder, so
    // that what depends on it shows.
    const QString folder = qEnvironmentVariable("QUORANT_TEST_SANDBOX") + "/working folder";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir::setCurrent(folder));
    workingFolder = QDir::currentPath();

    // Earlier installations hold the product and its uninstaller; the other
    // folders do not, whatever else they hold.
    installsFolder = qEnvironmentVariable("QUORANT_TEST_SANDBOX") + "/installs";
    for (const char *product : {"earlier", "other", "程序/夸朗特", "my q", "q r", "say \"hi\""}) {
        QVERIFY(writeFile(installsFolder + "/" + QString::fromUtf8(product) + "/Quorant.exe", "the product"));
        QVERIFY(writeFile(installsFolder + "/" + QString::fromUtf8(product) + "/Xiezai.exe", "its uninstaller"));
    }
    QVERIFY(writeFile(installsFolder + "/documents/notes.txt", "the user's own"));
    QVERIFY(QDir().mkpath(installsFolder + "/exe is a folder/Quorant.exe"));
    QVERIFY(writeFile(installsFolder + "/exe is a folder/Xiezai.exe", "its uninstaller"));
    // A Quorant.exe run from Downloads, beside the user's own files.
    QVERIFY(writeFile(installsFolder + "/Downloads/Quorant.exe", "the product"));
    QVERIFY(writeFile(installsFolder + "/Downloads/Qt5Core.dll", "the user's own library"));
    // The uninstaller's name taken by a folder, or by a link to the product.
    QVERIFY(writeFile(installsFolder + "/uninstaller is a folder/Quorant.exe", "the product"));
    QVERIFY(QDir().mkpath(installsFolder + "/uninstaller is a folder/Xiezai.exe"));
    QVERIFY(writeFile(installsFolder + "/uninstaller is a link/Quorant.exe", "the product"));
    QVERIFY(QFile::link(installsFolder + "/uninstaller is a link/Quorant.exe",
                        installsFolder + "/uninstaller is a link/Xiezai.exe"));
    // A folder whose name is not UTF-8, made from its bytes.
    const QByteArray latin1 = QFile::encodeName(installsFolder) + "/latin1-\xe9";
    QCOMPARE(::mkdir(latin1.constData(), 0700), 0);
    for (const char *name : {"/Quorant.exe", "/Xiezai.exe"}) {
        const int product = ::open((latin1 + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(product >= 0);
        ::close(product);
    }
}

void NavigationTest::init()
{
    QFile::remove(settingsFile());
    QFile::remove(TestFiles::autostartEntryPath());
}

void NavigationTest::detectionFindsEarlierInstall_data()
{
    // A null column means: no such file; "<fifo>" puts a FIFO there.
    // "<installs>" is a folder of earlier installations made for the test
    // (see initTestCase); "<default>" in the expectation stands for the
    // default folder. `locale` names the system's encoding of file names
    // where it is not UTF-8.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("autostartProgram"); // written as the installer writes it
    QTest::addColumn<QByteArray>("autostartFile");  // written by hand
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("expected");

    const QByteArray none;
    const QString noProgram;
    const QByteArray utf8;
    const QByteArray other = "[System]\nAppPath=<installs>/other\n";
    const QByteArray entryHead = "[Desktop Entry]\nType=Application\nName=Quorant\n";
    const QByteArray fifo = "<fifo>";

    QTest::newRow("nothing found") << none << noProgram << none << utf8 << "<default>";
    // A remembered folder is used only when it is a sane absolute path.
    QTest::newRow("settings file with a Windows path")
        << QByteArray("[System]\nAppPath=C:\\\\Apps\\\\Quorant\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file with a relative path")
        << QByteArray("[System]\nAppPath=Apps/Quorant\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file with a newline in the path")
        << QByteArray("[System]\nAppPath=\"/srv/a\\nb\"\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file naming a file")
        << QByteArray("[System]\nAppPath=/etc/hostname\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file in plain UTF-8")
        << QByteArray("[System]\nAppPath=<installs>/程序/夸朗特\n") << noProgram << none << utf8
        << "<installs>/程序/夸朗特";
    QTest::newRow("settings file as the product writes it")
        << QByteArray("[System]\nAppPath=<installs>/\\x7a0b\\x5e8f/\\x5938\\x6717\\x7279\n") << noProgram << none << utf8
        << "<installs>/程序/夸朗特";
    QTest::newRow("settings file without the key")
        << QByteArray("[System]\nOther=/srv/x\n[Display]\nAppPath=<installs>/earlier\n") << noProgram << none << utf8
        << "<default>";
    QTest::newRow("settings file with an empty value")
        << QByteArray("[System]\nAppPath=\n") << noProgram << none << utf8 << "<default>";

    // Only an earlier installation counts: a folder that holds the product.
    QTest::newRow("settings file naming a system folder")
        << QByteArray("[System]\nAppPath=/etc\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file naming a folder of the user's without the product")
        << QByteArray("[System]\nAppPath=<installs>/documents\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file naming a gone folder")
        << QByteArray("[System]\nAppPath=<installs>/gone\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file whose product is a folder")
        << QByteArray("[System]\nAppPath=<installs>/exe is a folder\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file naming a loose product in Downloads")
        << QByteArray("[System]\nAppPath=<installs>/Downloads\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file naming a product whose uninstaller is a folder")
        << QByteArray("[System]\nAppPath=<installs>/uninstaller is a folder\n") << noProgram << none << utf8
        << "<default>";
    QTest::newRow("settings file naming a product whose uninstaller is a link")
        << QByteArray("[System]\nAppPath=<installs>/uninstaller is a link\n") << noProgram << none << utf8
        << "<default>";
    QTest::newRow("settings file with .. out of an installation")
        << QByteArray("[System]\nAppPath=<installs>/earlier/../documents\n") << noProgram << none << utf8
        << "<default>";
    QTest::newRow("settings file with .. up to a system folder")
        << QByteArray("[System]\nAppPath=/usr/lib/../bin\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file path is cleaned")
        << QByteArray("[System]\nAppPath=<installs>/documents/..//earlier/\n") << noProgram << none << utf8
        << "<installs>/earlier";
    // Bytes that are not UTF-8 name a folder as the file system names it,
    // and only one that is there.
    QTest::newRow("settings file in Latin-1, system in UTF-8")
        << QByteArray("[System]\nAppPath=<installs>/latin1-\xe9\n") << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file in Latin-1, system in Latin-1")
        << QByteArray("[System]\nAppPath=<installs>/latin1-\xe9\n") << noProgram << none
        << QByteArray("ISO-8859-1") << QString("<installs>/latin1-\u00e9");
    QTest::newRow("settings file in Latin-1 naming a gone folder")
        << QByteArray("[System]\nAppPath=<installs>/gone-\xe9\n") << noProgram << none << QByteArray("ISO-8859-1")
        << "<default>";

    QTest::newRow("autostart entry") << none << "<installs>/earlier/Quorant.exe" << none << utf8 << "<installs>/earlier";
    QTest::newRow("autostart entry wins over settings file")
        << other << "<installs>/earlier/Quorant.exe" << none << utf8 << "<installs>/earlier";
    QTest::newRow("autostart entry to a folder that is gone")
        << other << "/nowhere/at all/程序/Quorant.exe" << none << utf8 << "<installs>/other";
    QTest::newRow("autostart entry to a loose product in Downloads")
        << other << "<installs>/Downloads/Quorant.exe" << none << utf8 << "<installs>/other";
    QTest::newRow("autostart entry at the root") << none << "/Quorant.exe" << none << utf8 << "<default>";
    QTest::newRow("autostart entry with .. out of an installation")
        << other << "<installs>/earlier/../Quorant.exe" << none << utf8 << "<installs>/other";
    QTest::newRow("autostart entry whose product is a folder")
        << other << "<installs>/exe is a folder/Quorant.exe" << none << utf8 << "<installs>/other";
    QTest::newRow("autostart entry with a bare name") << other << "Quorant.exe" << none << utf8 << "<installs>/other";
    QTest::newRow("autostart entry of another program")
        << none << "<installs>/earlier/other.exe" << none << utf8 << "<default>";
    QTest::newRow("autostart entry through env, relative")
        << other << noProgram << entryHead + "Exec=/usr/bin/env x\n" << utf8 << "<installs>/other";
    QTest::newRow("autostart entry with empty Exec, settings file")
        << other << noProgram << entryHead + "Exec=\n" << utf8 << "<installs>/other";
    QTest::newRow("autostart entry with empty Exec") << none << noProgram << entryHead + "Exec=\n" << utf8 << "<default>";
    QTest::newRow("autostart entry with empty quoted Exec")
        << other << noProgram << entryHead + "Exec=\"\"\n" << utf8 << "<installs>/other";
    QTest::newRow("autostart entry without Exec") << other << noProgram << entryHead << utf8 << "<installs>/other";

    // Reading never waits: what is not a regular file is not read.
    QTest::newRow("settings file is a FIFO") << fifo << noProgram << none << utf8 << "<default>";
    QTest::newRow("autostart entry is a FIFO") << other << noProgram << fifo << utf8 << "<installs>/other";
    QTest::newRow("both are FIFOs") << fifo << noProgram << fifo << utf8 << "<default>";

    // Garbage: nothing crashes, and what is read is taken as it stands.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary += char(i % 256);
    QTest::newRow("settings file of binary bytes") << binary << noProgram << none << utf8 << "<default>";
    QTest::newRow("settings file with binary bytes before the key")
        << QByteArray("\x00\xff\xfe\x01\x7f", 5) + " garbage\n[System]\nAppPath=<installs>/earlier\n" << noProgram << none
        << utf8 << "<installs>/earlier";
    const QString huge = "/srv/" + QString(1024 * 1024, 'x');
    QTest::newRow("settings file with a 1 MB value")
        << "[System]\nAppPath=" + huge.toLatin1() + "\n" << noProgram << none << utf8 << "<default>";
    QTest::newRow("autostart file of binary bytes") << other << noProgram << binary << utf8 << "<installs>/other";
    QTest::newRow("autostart Exec with arguments")
        << other << noProgram << entryHead + "Exec=<installs>/earlier/Quorant.exe --minimized %U\n" << utf8
        << "<installs>/earlier";
    QTest::newRow("autostart Exec quoted, with arguments")
        << none << noProgram << entryHead + "Exec=\"<installs>/my q/Quorant.exe\" -x \"y z\"\n" << utf8
        << "<installs>/my q";
    QTest::newRow("autostart Exec with an unclosed quote")
        << none << noProgram << entryHead + "Exec=\"<installs>/q r/Quorant.exe\n" << utf8 << "<installs>/q r";
    QTest::newRow("autostart Exec with escaped quotes")
        << none << noProgram << entryHead + "Exec=\"<installs>/say \\\\\"hi\\\\\"/Quorant.exe\"\n" << utf8
        << "<installs>/say \"hi\"";
}

// The sources are in place before the window is built: the detection runs
// in its constructor. A FIFO is let go by a writer after a while, so that a
// reader stuck on it shows as a failure instead of a hang.
void NavigationTest::detectionFindsEarlierInstall()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, autostartProgram);
    QFETCH(QByteArray, autostartFile);
    QFETCH(QByteArray, locale);
    QFETCH(QString, expected);

    const QByteArray installs = QFile::encodeName(installsFolder);
    settings.replace("<installs>", installs);
    autostartFile.replace("<installs>", installs);
    autostartProgram.replace("<installs>", installsFolder);
    expected.replace("<default>", defaultFolder()).replace("<installs>", installsFolder);

    QStringList fifos;
    for (const auto &source : {qMakePair(settings, settingsFile()),
                               qMakePair(autostartFile, TestFiles::autostartEntryPath())}) {
        if (source.first == "<fifo>") {
            QVERIFY(QDir().mkpath(QFileInfo(source.second).path()));
            QCOMPARE(mkfifo(QFile::encodeName(source.second).constData(), 0600), 0);
            fifos << source.second;
        } else if (!source.first.isNull()) {
            QVERIFY(writeFile(source.second, source.first));
        }
    }
    if (!autostartProgram.isNull()) {
        QString error;
        QVERIFY2(Platform::setAutostartValue("Quorant", autostartProgram, &error), qPrintable(error));
    }

    std::atomic<bool> built{false};
    std::atomic<int> letGo{0};
    std::thread writer([&] {
        QElapsedTimer waited;
        waited.start();
        while (!built && waited.elapsed() < 5000)
            QThread::msleep(10);
        // A writer that opens and closes lets a reader waiting on it go.
        while (!built) {
            for (const QString &fifo : qAsConst(fifos)) {
                const int end = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (end >= 0) {
                    ++letGo;
                    ::close(end);
                }
            }
            QThread::msleep(10);
        }
    });
    if (!locale.isEmpty())
        QTextCodec::setCodecForLocale(QTextCodec::codecForName(locale));
    QString shown;
    int maxLength = 0;
    {
        Widget window;
        shown = WidgetProbe::ui(window)->lineEditPath->text();
        maxLength = WidgetProbe::ui(window)->lineEditPath->maxLength();
    }
    QTextCodec::setCodecForLocale(nullptr);
    built = true;
    writer.join();

    QCOMPARE(letGo.load(), 0);
    // A line edit holds at most maxLength characters; longer values are cut.
    QCOMPARE(shown, expected.left(maxLength));

    // The product's settings file is read, never written.
    if (settings.isNull()) {
        QVERIFY(!QFileInfo::exists(settingsFile()));
    } else if (!fifos.contains(settingsFile())) {
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == settings);
    }
}

void NavigationTest::browseSetsFolder_data()
{
    // "<root>" is the sandbox folder; an empty answer cancels the dialog.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("expected");

    QTest::newRow("cancel keeps a typed text") << "/srv/typed" << QStringList{""} << "/srv/typed";
    QTest::newRow("chosen folder") << "" << QStringList{"<root>/Tools"} << "<root>/Tools/Quorant";
    QTest::newRow("same folder twice") << "" << QStringList{"<root>/Tools", "<root>/Tools"} << "<root>/Tools/Quorant";
    QTest::newRow("chosen, then cancelled") << "" << QStringList{"<root>/Tools", ""} << "<root>/Tools/Quorant";
    QTest::newRow("folder named Quorant") << "" << QStringList{"<root>/Tools/Quorant"} << "<root>/Tools/Quorant/Quorant";
    QTest::newRow("blanks and non-ASCII") << "" << QStringList{"<root>/我的 程序"} << "<root>/我的 程序/Quorant";
    QTest::newRow("root folder, nothing cleaned") << "" << QStringList{"/"} << "//Quorant";
}

void NavigationTest::browseSetsFolder()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, answers);
    QFETCH(QString, expected);

    const QString root = qEnvironmentVariable("QUORANT_TEST_SANDBOX");
    for (QString &answer : answers) {
        answer.replace("<root>", root);
        QVERIFY(answer.isEmpty() || QDir().mkpath(answer));
    }
    expected.replace("<root>", root);

    Widget window;
    QVERIFY(showAndWait(window));
    Ui_Widget *ui = WidgetProbe::ui(window);
    QTest::mouseClick(ui->ButtonCustomize, Qt::LeftButton);
    if (!typed.isEmpty()) {
        ui->lineEditPath->clear();
        QTest::keyClicks(ui->lineEditPath, typed);
    }

    DialogAnswerer answerer(answers);
    for (int i = 0; i < answers.size(); ++i)
        QTest::mouseClick(ui->pushButton_2, Qt::LeftButton);

    // Every dialog opens at the working folder, never at the field's folder.
    QStringList expectedDialogs;
    for (int i = 0; i < answers.size(); ++i)
        expectedDialogs << "选择安装目录 at " + workingFolder;
    QCOMPARE(answerer.seen, expectedDialogs);
    QCOMPARE(ui->lineEditPath->text(), expected);
    // The dialog's history in Qt's own settings is not left behind.
    const QString dialogSettings = QSettings(QSettings::UserScope, "QtProject").fileName();
    QVERIFY2(!QFileInfo::exists(dialogSettings), qPrintable(dialogSettings));
}

void NavigationTest::leftPressDragsWindow_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<bool>("overlay");

    QTest::newRow("background frame") << "frame" << QStringList{"frame1"} << false;
    QTest::newRow("quick-install page") << "frame1" << QStringList{"frame1"} << false;
    QTest::newRow("logo") << "logo" << QStringList{"frame1"} << false;
    QTest::newRow("label on the custom page") << "PathHint_2" << QStringList{"frameZidingyi"} << false;
    QTest::newRow("progress bar") << "progressBar" << QStringList{"frameJindu"} << false;
    QTest::newRow("status line") << "PathHint" << QStringList{"frameJindu"} << false;
    QTest::newRow("exit question outside its buttons") << "FormMessige" << QStringList{"frame1"} << true;
}

void NavigationTest::leftPressDragsWindow()
{
    QFETCH(QString, target);
    QFETCH(QStringList, pages);
    QFETCH(bool, overlay);

    Widget window;
    QWidget *pressed = showScene(window, pages, overlay, target);
    QVERIFY(pressed);

    const QPoint start = window.pos();
    const QPoint grabbed = centreOnScreen(pressed);
    sendMouse(pressed, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, grabbed);
    QVERIFY(WidgetProbe::dragging(window));
    QCOMPARE(WidgetProbe::dragOffset(window), grabbed - start);
    QCOMPARE(WidgetProbe::pressPoint(window), grabbed - start);

    // The point of the window under the pointer stays under it, also where
    // the window goes partly off the screen.
    for (const QPoint step : {QPoint(37, 21), QPoint(-500, -400), QPoint(3000, 40), QPoint(1, -1)}) {
        const QPoint pointer = grabbed + step;
        sendMouse(pressed, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, pointer);
        QCOMPARE(window.pos(), pointer - (grabbed - start));
        QCOMPARE(centreOnScreen(pressed), pointer);
    }

    sendMouse(pressed, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, grabbed + QPoint(1, -1));
    QVERIFY(!WidgetProbe::dragging(window));
    const QPoint resting = window.pos();
    sendMouse(pressed, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, grabbed + QPoint(80, 80));
    QCOMPARE(window.pos(), resting);
}

void NavigationTest::pressesThatStartNoDrag_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("reachesWindow");

    const QStringList quick{"frame1"};
    const QStringList custom{"frameZidingyi"};
    QTest::newRow("right press on the background") << "frame" << quick << false << int(Qt::RightButton) << true;
    QTest::newRow("middle press on the background") << "frame" << quick << false << int(Qt::MiddleButton) << true;
    QTest::newRow("right press on a label") << "logo" << quick << false << int(Qt::RightButton) << true;
    QTest::newRow("left press on a push button") << "ButtonCustomize" << quick << false << int(Qt::LeftButton) << false;
    QTest::newRow("left press on the close button") << "closeButton" << quick << false << int(Qt::LeftButton) << false;
    QTest::newRow("left press on the folder field") << "lineEditPath" << custom << false << int(Qt::LeftButton) << false;
    QTest::newRow("left press on an option box") << "StartUp" << custom << false << int(Qt::LeftButton) << false;
    QTest::newRow("left press on the browse button") << "pushButton_2" << custom << false << int(Qt::LeftButton) << false;
    QTest::newRow("left press on the exit question's cancel")
        << "pushButtonNO" << quick << true << int(Qt::LeftButton) << false;
}

void NavigationTest::pressesThatStartNoDrag()
{
    QFETCH(QString, target);
    QFETCH(QStringList, pages);
    QFETCH(bool, overlay);
    QFETCH(int, button);
    QFETCH(bool, reachesWindow);
    const auto mouseButton = Qt::MouseButton(button);

    Widget window;
    QWidget *pressed = showScene(window, pages, overlay, target);
    QVERIFY(pressed);

    const QPoint start = window.pos();
    const QPoint offsetBefore = WidgetProbe::dragOffset(window);
    const QPoint point = centreOnScreen(pressed);
    sendMouse(pressed, QEvent::MouseButtonPress, mouseButton, mouseButton, point);
    QVERIFY(!WidgetProbe::dragging(window));
    // A press the window gets renews the offset; one a control takes never arrives.
    QCOMPARE(WidgetProbe::dragOffset(window), reachesWindow ? point - start : offsetBefore);

    // Even moves that reach the window itself leave it where it is.
    for (const QPoint step : {QPoint(30, 20), QPoint(-200, 90)})
        sendMouse(&window, QEvent::MouseMove, Qt::NoButton, mouseButton, point + step);
    QCOMPARE(window.pos(), start);
    sendMouse(pressed, QEvent::MouseButtonRelease, mouseButton, Qt::NoButton, point + QPoint(-200, 90));
    QCOMPARE(window.pos(), start);
}

void NavigationTest::releaseOfAnyButtonEndsDrag()
{
    Widget window;
    QVERIFY(showAndWait(window));
    QWidget *background = WidgetProbe::ui(window)->frame;
    const QPoint start = window.pos();
    QPoint pointer = centreOnScreen(background);

    sendMouse(background, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, pointer);
    pointer += QPoint(10, 10);
    sendMouse(background, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, pointer);
    QCOMPARE(window.pos(), start + QPoint(10, 10));

    // A right press alone changes nothing: the drag goes on.
    sendMouse(background, QEvent::MouseButtonPress, Qt::RightButton, Qt::LeftButton | Qt::RightButton, pointer);
    QVERIFY(WidgetProbe::dragging(window));
    pointer += QPoint(5, 0);
    sendMouse(background, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton | Qt::RightButton, pointer);
    QCOMPARE(window.pos(), start + QPoint(15, 10));

    // Its release ends the drag, although the left button is still held.
    sendMouse(background, QEvent::MouseButtonRelease, Qt::RightButton, Qt::LeftButton, pointer);
    QVERIFY(!WidgetProbe::dragging(window));
    sendMouse(background, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, pointer + QPoint(40, 40));
    QCOMPARE(window.pos(), start + QPoint(15, 10));

    // Until the next left press, which grabs the window where it is now.
    sendMouse(background, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, pointer + QPoint(40, 40));
    sendMouse(background, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, pointer + QPoint(43, 44));
    QCOMPARE(window.pos(), start + QPoint(18, 14));
}

void NavigationTest::pageSwitches_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("customise") << QStringList{"frame1"} << "ButtonCustomize" << QStringList{"frameZidingyi"};
    QTest::newRow("back") << QStringList{"frameZidingyi"} << "pushButton_4" << QStringList{"frame1"};
    QTest::newRow("customise hides the progress page")
        << QStringList{"frame1", "frameJindu"} << "ButtonCustomize" << QStringList{"frameZidingyi"};
    QTest::newRow("back hides the progress page")
        << QStringList{"frameZidingyi", "frameJindu"} << "pushButton_4" << QStringList{"frame1"};
    QTest::newRow("customise leaves the finish page")
        << QStringList{"frame1", "framejieshu"} << "ButtonCustomize" << QStringList{"frameZidingyi", "framejieshu"};
    QTest::newRow("back leaves the finish page")
        << QStringList{"frameZidingyi", "framejieshu"} << "pushButton_4" << QStringList{"frame1", "framejieshu"};
}

// Each switch sets three pages and touches nothing else: not the finish
// page, not the folder, the boxes or the status line.
void NavigationTest::pageSwitches()
{
    QFETCH(QStringList, before);
    QFETCH(QString, button);
    QFETCH(QStringList, after);

    Widget window;
    QVERIFY(showAndWait(window));
    makeUserChoices(window);
    showOnly(window, before);
    const QStringList choices = userState(window);

    QTest::mouseClick(control(window, button), Qt::LeftButton);
    QCOMPARE(pagesShown(window), after);
    QCOMPARE(userState(window), choices);
}

void NavigationTest::cancelInExitQuestionChangesNothing()
{
    Widget window;
    QVERIFY(showAndWait(window));
    Ui_Widget *ui = WidgetProbe::ui(window);
    FormMessige *overlay = WidgetProbe::overlay(window);
    QTest::mouseClick(ui->ButtonCustomize, Qt::LeftButton);
    makeUserChoices(window);
    const QStringList pages = pagesShown(window);
    const QStringList choices = userState(window);
    const QPoint position = window.pos();

    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(ui->closeButton, Qt::LeftButton);
        QVERIFY(overlay->isVisible());
        QTest::mouseClick(overlay->findChild<QPushButton *>("pushButtonNO"), Qt::LeftButton);
        QVERIFY(!overlay->isVisible());
        QCOMPARE(pagesShown(window), pages);
        QCOMPARE(userState(window), choices);
        QCOMPARE(window.pos(), position);
        QVERIFY(window.isVisible());
    }
}

void NavigationTest::confirmedQuitEndsWithCodeZero_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("before installing") << "idle";
    QTest::newRow("while unpacking") << "unpacking";
    QTest::newRow("while copying") << "copying";
}

// The confirm button ends the process at once with code 0. Mid-install the
// private staging folder goes with it, and the install folder is put back
// as it was: here it did not exist before, so it is gone again.
void NavigationTest::confirmedQuitEndsWithCodeZero()
{
    QFETCH(QString, scenario);
    QTemporaryDir scratch(qEnvironmentVariable("QUORANT_TEST_SANDBOX") + "/scratch-XXXXXX");
    QVERIFY(scratch.isValid());
    const QString installFolder = scratch.filePath("install here");
    const QString report = scratch.filePath("report");
    const QString temp = QDir::tempPath();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QuitOption, scenario, installFolder, report});
    QVERIFY(child.waitForFinished(90000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    QFile reportFile(report);
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(reportFile.readAll()).split('\n');
    const QString staging = lines.takeFirst();
    lines.removeAll(QString());
    QCOMPARE(QDir(temp).entryList({"quorant-setup-*"}, QDir::AllEntries | QDir::Hidden), QStringList());

    if (scenario == "idle") {
        QCOMPARE(staging, QString());
        return;
    }
    QVERIFY2(staging.startsWith(temp + "/quorant-setup-"), qPrintable(staging));
    QVERIFY(!QFileInfo::exists(staging));
    QCOMPARE(processesMentioning(staging), QStringList());
    if (scenario == "unpacking") {
        QCOMPARE(lines, QStringList());
        QCOMPARE(filesBelow(installFolder), QStringList());
    } else {
        QVERIFY2(lines.size() >= 5 && lines.size() < 76, qPrintable(lines.join(", ")));
        QVERIFY(!QFileInfo::exists(installFolder));
    }
}

void NavigationTest::decompressionBeforeInstallDoesNothing_data()
{
    QTest::addColumn<int>("archiveIndex");
    QTest::newRow("first archive") << 0;
    QTest::newRow("copy step") << 8;
    QTest::newRow("past the end") << 9;
    QTest::newRow("negative") << -1;
}

void NavigationTest::decompressionBeforeInstallDoesNothing()
{
    QFETCH(int, archiveIndex);
    QTemporaryDir scratch(qEnvironmentVariable("QUORANT_TEST_SANDBOX") + "/scratch-XXXXXX");
    QVERIFY(scratch.isValid());
    Widget window;
    QVERIFY(showAndWait(window));
    Ui_Widget *ui = WidgetProbe::ui(window);
    const QString temp = WidgetProbe::tempPath(window);

    // What a second product's run could have left in the temporary folder,
    // with an archiver there that leaves a mark if anything starts it.
    const QString marker = scratch.filePath("archiver ran");
    QVERIFY(writeFile(temp + "/7z.exe", ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8()));
    QVERIFY(QFile::setPermissions(temp + "/7z.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(writeFile(temp + "/Tessaline1.zip", "archive"));
    QVERIFY(writeFile(temp + "/Tessaline/Tessaline.exe", "program"));
    const QStringList tempBefore = filesBelow(temp);
    const QString installFolder = scratch.filePath("install here");
    ui->lineEditPath->setText(installFolder);
    WidgetProbe::setArchiveIndex(window, archiveIndex);
    const QStringList pages = pagesShown(window);
    const QStringList choices = userState(window);
    const int progress = ui->progressBar->value();

    QVERIFY(QMetaObject::invokeMethod(&window, "Decompression"));
    QTest::qWait(200);

    QCOMPARE(WidgetProbe::archiver(window)->state(), QProcess::NotRunning);
    QVERIFY(!QFile::exists(marker));
    QVERIFY(!QFileInfo::exists(installFolder));
    QCOMPARE(WidgetProbe::stagingPath(window), QString());
    QCOMPARE(filesBelow(temp), tempBefore);
    QCOMPARE(WidgetProbe::fileCounter(window), 0);
    QCOMPARE(ui->progressBar->value(), progress);
    QCOMPARE(pagesShown(window), pages);
    QCOMPARE(userState(window), choices);
}

void NavigationTest::agreementPageOpensOnlyByName()
{
    UrlRecorder browser;
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(scheme, &browser, "open");
    auto unset = qScopeGuard([] {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(scheme);
    });

    Widget window;
    QVERIFY(showAndWait(window));

    // Every button of the window but those that install or quit; the folder
    // dialog that one of them opens is cancelled.
    const QStringList installOrQuit{"pushButton", "pushButton_3", "StarButton", "pushButtonOK"};
    QStringList clicked;
    DialogAnswerer cancel({""});
    for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        if (installOrQuit.contains(button->objectName()))
            continue;
        QTest::mouseClick(button, Qt::LeftButton);
        clicked << button->objectName();
    }
    clicked.sort();
    QCOMPARE(clicked, (QStringList{"ButtonCustomize", "DesktopIco", "StartUp", "SystemMenu", "checkBoxProtocol",
                                   "closeButton", "pushButtonNO", "pushButton_2", "pushButton_4"}));
    QCOMPARE(cancel.seen.size(), 1);
    QCOMPARE(browser.urls, QList<QUrl>());

    const QStringList pages = pagesShown(window);
    const QStringList choices = userState(window);
    for (int call = 1; call <= 2; ++call) {
        QVERIFY(QMetaObject::invokeMethod(&window, "on_ButtonUserLicense_clicked"));
        QCOMPARE(browser.urls.size(), call);
        const QUrl &url = browser.urls.last();
        QVERIFY(url.isValid());
        QVERIFY(!url.host().isEmpty());
        QCOMPARE(url.path() + "?" + url.query(), QString("/portal.php?mod=topic&topicid=2"));
    }
    QCOMPARE(pagesShown(window), pages);
    QCOMPARE(userState(window), choices);
}

// `--quit <scenario> <install folder> <report file>` runs one quitting
// scenario (it ends the process); otherwise the tests run.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], QuitOption) == 0)
        return runQuitScenario(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                               QString::fromLocal8Bit(argv[4]));
    NavigationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_navigation.moc"
