#include "widget.h"

#include "boundprocess.h"
#include "formmessige.h"
#include "installfilessystem.h"
#include "platform.h"
#include "stagingspace.h"
#include "systemerror.h"
#include "terminationsignals.h"
#include "ui_widget.h"

#include <QFutureWatcher>
#include <QScrollArea>
#include <QScrollBar>
#include <QtConcurrent/QtConcurrentRun>

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>

namespace {

// The product archive holds exactly this many files; the progress bar runs
// up to it and an unpacked tree with fewer files is incomplete.
const int PayloadFileCount = 76;

const char *const ProductExecutable = "Quorant.exe";
const char *const ProductName = "Quorant";
const char *const MenuFolderName = "Pellacor";
const char *const AgreementPage = "https://www.pellacor.example/portal.php?mod=topic&topicid=2";

const QStringList StagedFiles = {
    QStringLiteral("7z.exe"),
    QStringLiteral("Quorant.zip.001"),
    QStringLiteral("Quorant.zip.002"),
    QStringLiteral("Quorant.zip.003"),
    QStringLiteral("Quorant.zip.004"),
    QStringLiteral("Quorant.zip.005"),
    QStringLiteral("Quorant.zip.006"),
    QStringLiteral("Quorant.zip.007"),
};

const char *const CloseButtonSheet =
    "QPushButton{border-image: url(:/image/close0.png);background-image: url();"
    "background-color: rgb(255, 255, 255,0%);}"
    "QPushButton:hover{border-image: url(:/image/close1.png);background-image: url();"
    "background-color: rgb(255, 255, 255,0%);}"
    "QPushButton:pressed{border-image: url(:/image/close1.png);background-image: url();"
    "background-color: rgb(255, 255, 255,0%);}";

const char *const InstallButtonSheet =
    "QPushButton{border-image: url();border-radius:18px;border-width: 0px;background-image: url();"
    "background-color:#13B7F5;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}"
    "QPushButton:hover{border-image: url();background-image: url();border-radius:18px;"
    "border-width: 0px;background-color:#4DD2FF;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}"
    "QPushButton:pressed{border-image: url();background-image: url();border-radius:18px;"
    "border-width: 0px;background-color:#4DD2FF;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}";

const char *const StartButtonSheet =
    "QPushButton{border-image: url();border-radius:20px;border-width: 0px;background-image: url();"
    "background-color:#13B7F5;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}"
    "QPushButton:hover{border-image: url();background-image: url();border-radius:20px;"
    "border-width: 0px;background-color:#4DD2FF;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}"
    "QPushButton:pressed{border-image: url();background-image: url();border-radius:20px;"
    "border-width: 0px;background-color:#4DD2FF;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}";

const char *const ProgressBarSheet =
    "QProgressBar{border-radius:6px;border-width: 0px;border-style: solid;border-color:#289D66;"
    "color: #000000;text-align: center;background: #E0E0E0;}"
    "QProgressBar::chunk {border-radius:6px;border-width: 0px;border-style: solid;background: #0AABE9;}";

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Files the copy walk will meet: the same listing rules as the walk itself
// (no hidden or system entries), counted before anything is copied.
int countFiles(const QString &folder)
{
    int files = 0;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    return files;
}

// What a full path starts with, as the user knows it.
#ifdef Q_OS_WIN
const char *const AbsolutePathRule = QT_TRANSLATE_NOOP("QObject", "安装目录须为以盘符（如 C:\\）开头的完整路径");
#else
const char *const AbsolutePathRule = QT_TRANSLATE_NOOP("QObject", "安装目录须为以 / 开头的完整路径");
#endif

// What is wrong with a folder path typed or remembered, or an empty string.
// How long a path may be is the platform's to say.
QString folderPathProblem(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QObject::tr("请填写安装目录");
    if (InstallFiles::Shared::hasControlCharacter(path))
        return QObject::tr("安装目录不能含有换行等控制字符");
    if (QDir::isRelativePath(path))
        return QObject::tr(AbsolutePathRule);
    return QString();
}

// The folder a typed path names, as the file system will take it: the blanks
// around it dropped, "/" separators, "." and ".." resolved by name (as
// Windows does), no trailing separator. The folder checked is the one used.
QString cleanedFolder(const QString &typed)
{
    int first = 0;
    int last = typed.size() - 1;
    while (first <= last && typed.at(first) == QLatin1Char(' '))
        ++first;
    while (last >= first && typed.at(last) == QLatin1Char(' '))
        --last;
    const QString path = QDir::fromNativeSeparators(typed.mid(first, last - first + 1));
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

const char *const UninstallerExecutable = "Xiezai.exe";

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// The folder of an earlier installation that `path` names, cleaned, or an
// empty string: a remembered folder counts only where the product and its
// uninstaller are, so a Quorant.exe run from Downloads never makes Downloads
// an install folder.
QString earlierInstallation(const QString &path)
{
    if (!folderPathProblem(path).isEmpty())
        return QString();
    const QDir folder(QDir::cleanPath(path));
    return folder.exists() && isRegularFile(folder.filePath(QLatin1String(ProductExecutable)))
                   && isRegularFile(folder.filePath(QLatin1String(UninstallerExecutable)))
               ? folder.path()
               : QString();
}

// `text` with a zero-width space wherever a line may break inside a long
// path or name: after each separator, and inside a run of characters too
// long for a line, after each character. Word wrapping breaks only there and
// at blanks, so a long path would otherwise run out of the notice.
QString breakableAnywhere(const QString &text)
{
    const QChar mayBreak(0x200b);
    const int longestRun = 16;
    QString shown;
    shown.reserve(text.size() * 2);
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        shown += c;
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        ++run;
        const bool last = i + 1 == text.size() || text.at(i + 1).isSpace();
        if (!last && (c == QLatin1Char('/') || c == QLatin1Char('\\') || run >= longestRun)) {
            shown += mayBreak;
            if (run < longestRun)
                run = 0;
        }
    }
    return shown;
}

// Takes away what the file dialog wrote into Qt's own settings (its last
// folder, its history) unless the user's settings held it before.
class DialogSettingsGuard
{
public:
    DialogSettingsGuard()
    {
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        hadDialogGroup = settings.childGroups().contains(QStringLiteral("FileDialog"));
        settingsFile = settings.fileName();
        hadFile = QFileInfo::exists(settingsFile);
        settingsFolder = QFileInfo(settingsFile).absolutePath();
        hadFolder = QFileInfo::exists(settingsFolder);
    }

    ~DialogSettingsGuard()
    {
        if (hadDialogGroup)
            return;
        {
            QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
            settings.remove(QStringLiteral("FileDialog"));
            settings.sync();
            if (hadFile || !settings.allKeys().isEmpty())
                return;
        }
        // A file of its own, on Linux: it goes, with the folder made for it.
        if (QFileInfo(settingsFile).isFile())
            QFile::remove(settingsFile);
        if (!hadFolder)
            QDir().rmdir(settingsFolder);
    }

    DialogSettingsGuard(const DialogSettingsGuard &) = delete;
    DialogSettingsGuard &operator=(const DialogSettingsGuard &) = delete;

private:
    bool hadDialogGroup;
    bool hadFile;
    bool hadFolder;
    QString settingsFile;
    QString settingsFolder;
};

// The window whose installation an exit() undoes: Qt ends the process with
// exit() when the X server goes away, and no destructor runs then.
Widget *installerWindow = nullptr;

// Where a notice may go on each page without covering a control: the free
// space below the page's controls, and, for what does not fit there, a white
// panel over the picture in the window's upper part.
const QRect QuickPageNotice(40, 300, 380, 86);
const QRect CustomPageNotice(40, 368, 252, 46);
const QRect ProgressPageNotice(40, 288, 380, 124);
const QRect FinishPageNotice(40, 304, 380, 108);
const QRect PicturePanelNotice(36, 40, 388, 186);

} // namespace

Widget::Widget(QWidget *parent)
    : QWidget(parent),
      archiveIndex(0),
      fileCounter(0),
      ui(new Ui_Widget),
      pressPoint(0, 0),
      dragOffset(0, 0),
      dragging(false),
      archiver(nullptr),
      exitOverlay(nullptr),
      bundleFolder(QStringLiteral(":/file")),
      unpackHandled(false),
      noticeArea(nullptr),
      notice(nullptr)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    dragging = false;

    ui->frameZidingyi->setVisible(false);
    ui->frameJindu->setVisible(false);
    ui->framejieshu->setVisible(false);

    exitOverlay = new FormMessige(this);
    exitOverlay->move(0, 0);
    exitOverlay->resize(size());
    connect(exitOverlay, SIGNAL(Ok()), this, SLOT(OkOut()));
    exitOverlay->hide();
    exitOverlay->installEventFilter(this);

    tempPath = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
                   .replace(QLatin1String("\\"), QLatin1String("/"), Qt::CaseSensitive);
    homePath = Platform::homeFolder();
    ui->lineEditPath->setText(defaultInstallFolder());
    qDebug() << tempPath;

    // The archiver dies with the installer, even when the installer is killed.
    archiver = new BoundProcess(this);
    connect(archiver, SIGNAL(readyRead()), this, SLOT(readOutput1()));
    connect(archiver, SIGNAL(readChannelFinished()), this, SLOT(OkOutput()));
    // The output channel can close a moment before the archiver's exit status
    // is known; the hand-over waits for whichever of the two comes last.
    connect(archiver, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &Widget::OkOutput);
    connect(archiver, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onArchiverFailedToStart();
    });

    fileWorker.setMaxThreadCount(1);
    static const bool undoneAtExit = std::atexit(&Widget::abandonAtExit) == 0;
    Q_UNUSED(undoneAtExit);
    installerWindow = this;
    connect(TerminationSignals::instance(), &TerminationSignals::received, this, &Widget::endOnSignal);

    Detection();

    ui->closeButton->setStyleSheet(QString::fromUtf8(CloseButtonSheet));
    ui->pushButton->setStyleSheet(QString::fromUtf8(InstallButtonSheet));
    ui->StarButton->setStyleSheet(QString::fromUtf8(StartButtonSheet));
    ui->pushButton_3->setStyleSheet(QString::fromUtf8(InstallButtonSheet));
    ui->progressBar->setStyleSheet(QString::fromUtf8(ProgressBarSheet));
}

Widget::~Widget()
{
    if (installerWindow == this)
        installerWindow = nullptr;
    abandonInstallation();
    delete ui;
}

void Widget::abandonAtExit()
{
    if (installerWindow)
        installerWindow->abandonInstallation();
}

// ---------------------------------------------------------------------------
// Dragging the frameless window

void Widget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        pressPoint = event->globalPos() - frameGeometry().topLeft();
        if (pressPoint.y() < 550)
            dragging = true;
    }
    dragOffset = event->globalPos() - pos();
}

void Widget::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging)
        return;
    move(event->globalPos() - dragOffset);
}

void Widget::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

// ---------------------------------------------------------------------------
// Pages and quitting

void Widget::on_ButtonCustomize_clicked()
{
    ui->frame1->setVisible(false);
    ui->frameZidingyi->setVisible(true);
    ui->frameJindu->setVisible(false);
    hideNotice();
}

void Widget::on_pushButton_4_clicked()
{
    ui->frame1->setVisible(true);
    ui->frameZidingyi->setVisible(false);
    ui->frameJindu->setVisible(false);
    hideNotice();
}

void Widget::on_closeButton_clicked()
{
    exitOverlay->show();
}

// A close request from the window manager (Alt+F4, a taskbar's close) is the
// close button's: the exit question asks and the window stays. A close the
// program asks for itself goes ahead.
void Widget::closeEvent(QCloseEvent *event)
{
    if (!event->spontaneous()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    on_closeButton_clicked();
}

// The copy does not go on under the exit question: 取消 lets it go on,
// 确定 undoes it, however long the question was open.
void Widget::waitWhileExitQuestionOpen()
{
    if (exitOverlay->isHidden())
        return;
    QEventLoop loop;
    exitQuestionAnswered = &loop;
    loop.exec();
    exitQuestionAnswered = nullptr;
}

bool Widget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == exitOverlay && event->type() == QEvent::Hide && exitOverlay->isHidden() && exitQuestionAnswered)
        exitQuestionAnswered->quit();
    return QWidget::eventFilter(watched, event);
}

void Widget::OkOut()
{
    // exit() skips the destructors: an installation under way is undone first.
    abandonInstallation();
    std::exit(0);
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT end the installer as a confirmed quit does,
// with the status a shell expects of a signalled program.
void Widget::endOnSignal(int signalNumber)
{
    qWarning("Quorant setup: signal %d, ending", signalNumber);
    abandonInstallation();
    std::exit(128 + signalNumber);
}

// ---------------------------------------------------------------------------
// Install folder

void Widget::Detection()
{
    const QString configProbe = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                                + QStringLiteral(".exe");
    qDebug() << configProbe;
    const QString localAppData = QFileInfo(configProbe).absolutePath();
    qDebug() << localAppData;

    // What the product recorded is used only when it names an earlier installation.
    const QString settingsFile = localAppData + QStringLiteral("/Quorant/config.ini");
    const QString recorded = earlierInstallation(
        Platform::settingsValue(settingsFile, QStringLiteral("System/AppPath")));
    if (!recorded.isEmpty())
        ui->lineEditPath->setText(tr("%1").arg(recorded));

    const QString currentPathNote =
        native(QDir::currentPath() + QLatin1Char('/') + QLatin1String(ProductExecutable));
    qDebug() << "读取注册表！当前路径：" << currentPathNote;

    // Only an entry that starts the product by its full path names a folder.
    const QString autostart = Platform::autostartValue(QLatin1String(ProductName));
    qDebug() << autostart;
    const QString program = QDir::cleanPath(QDir::fromNativeSeparators(autostart));
    if (autostart != QLatin1String("error") && QFileInfo(program).fileName() == QLatin1String(ProductExecutable)) {
        const QString folder = earlierInstallation(QFileInfo(program).path());
        if (!folder.isEmpty()) {
            qDebug() << folder;
            ui->lineEditPath->setText(tr("%1").arg(folder));
        }
    }
}

void Widget::on_pushButton_2_clicked()
{
    // The dialog keeps its history in Qt's own settings; the installer leaves
    // nothing behind that was not there before.
    const QString folder = [this] {
        const DialogSettingsGuard keepNothing;
        return QFileDialog::getExistingDirectory(
            this, tr("选择安装目录"), QDir::currentPath(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    }();
    if (folder.isEmpty())
        return;
    ui->lineEditPath->setText(tr("%1/Quorant").arg(folder));
}

// ---------------------------------------------------------------------------
// Stopping a running product, staging and unpacking

void Widget::on_pushButton_3_clicked()
{
    on_pushButton_clicked();
}

void Widget::on_pushButton_clicked()
{
    if (!ui->checkBoxProtocol->isChecked())
        return;
    if (staging)
        return; // an installation is already under way
    if (!checkBeforeInstall())
        return; // nothing is stopped, staged or written

    // The window answers while a running product is ended, but the choices
    // just checked stay as they are, and the button cannot start a second run.
    ui->frame1->setEnabled(false);
    ui->frameZidingyi->setEnabled(false);
    Testing();
    ui->frame1->setEnabled(true);
    ui->frameZidingyi->setEnabled(true);
    if (!productStopped) {
        showNotice(tr("Quorant 仍在运行，未能将它结束：请先退出 Quorant，再安装"));
        return; // nothing is staged or copied over a running product
    }

    ui->frame1->setVisible(false);
    ui->frameZidingyi->setVisible(false);
    ui->frameJindu->setVisible(true);
    hideNotice();

    fileCounter = 0;
    archiveIndex = 0;
    unpackHandled = false;
    ui->progressBar->setMaximum(PayloadFileCount);
    // Copies made outside an installation are not this installation's to undo.
    installRecord.commit();

    stageBundle();
}

// The install folder and the temporary folder are looked at before anything
// happens; what is wrong is said on the page in view, with what to type. The
// folder is used as checked: cleaned, and written back so when it differs.
bool Widget::checkBeforeInstall()
{
    const QString typed = ui->lineEditPath->text();
    const QString folder = cleanedFolder(typed);
    QString problem = folderPathProblem(folder);
    if (!problem.isEmpty()) {
        problem = tr("%1，例如 %2")
                      .arg(problem, native(defaultInstallFolder()));
    } else if (const QString cause = Platform::installFolderProblem(folder, isDefaultFolder(folder));
               !cause.isEmpty()) {
        problem = tr("无法安装到这个文件夹：%1").arg(cause);
    } else {
        problem = temporaryFolderProblem();
    }
    if (problem.isEmpty()) {
        if (QDir::fromNativeSeparators(typed) != folder)
            ui->lineEditPath->setText(native(folder));
        return true;
    }

    showNotice(problem);
    if (ui->frameZidingyi->isVisible()) {
        ui->lineEditPath->setFocus();
        ui->lineEditPath->selectAll();
    }
    return false;
}

// Why the staging cannot go into the temporary folder, or an empty string:
// it is missing or no folder, cannot be written, or lacks the room for the
// staged files and the unpacked tree.
QString Widget::temporaryFolderProblem() const
{
    const QString variable = Platform::temporaryFolderVariable();
    // On Linux the temporary folder is empty when the one TMPDIR names is missing.
    const QString temp = tempPath.isEmpty() ? qEnvironmentVariable("TMPDIR", QDir::tempPath()) : tempPath;
    const QFileInfo tempInfo(temp);
    if (tempPath.isEmpty() || !tempInfo.exists())
        return tr("临时文件夹 %1 不存在：请创建它，或把环境变量 %2 设为一个存在的文件夹").arg(native(temp), variable);
    if (!tempInfo.isDir())
        return tr("临时文件夹 %1 不是文件夹：请把环境变量 %2 设为一个文件夹").arg(native(temp), variable);
    if (!tempInfo.isWritable())
        return tr("临时文件夹 %1 不可写入：请把环境变量 %2 设为一个可写入的文件夹").arg(native(temp), variable);
    const QStorageInfo storage(temp);
    const qint64 needed = StagingSpace::bytesNeeded(bundleFolder, StagedFiles, QStringLiteral("Quorant.zip.001"));
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed) {
        const qint64 megabyte = 1024 * 1024;
        return tr("临时文件夹 %1 空间不足：安装需要约 %2 MB，那里只有 %3 MB 可用。请释放空间，或把环境变量 %4 设为空间足够的文件夹")
            .arg(native(temp))
            .arg((needed + megabyte - 1) / megabyte)
            .arg(storage.bytesAvailable() / megabyte)
            .arg(variable);
    }
    return QString();
}

// A product that ignores being asked to end takes seconds: the wait runs on
// the worker while the window goes on answering, and a quit cuts it short.
// Whether the product is still running afterwards is kept for the install
// slot: an installation never copies over a running product.
void Widget::Testing()
{
    const std::atomic<bool> *cancel = &cancelFileWork;
    productStopped = waitOffThread(QtConcurrent::run(&fileWorker, [cancel]() -> QString {
        return Platform::stopRunningProgram(QLatin1String(ProductExecutable), cancel) ? QString()
                                                                                   : QStringLiteral("running");
    })).isEmpty();
}

// Makes a fresh private folder and copies the archiver and the volumes out of
// the bundle into it on the worker thread; nothing left in the shared
// temporary folder is ever used. Staging of installers that were killed is
// cleared on the way.
void Widget::stageBundle()
{
    staging.reset(new InstallFiles::StagingFolder(tempPath));
    if (!staging->isValid()) {
        const QString reason = staging->errorString();
        staging.reset();
        failInstallation(tr("无法创建临时文件夹 %1：%2").arg(native(tempPath), reason));
        return;
    }

    const QString from = bundleFolder;
    const QString to = staging->path();
    const QString temp = tempPath;
    const std::atomic<bool> *cancel = &cancelFileWork;
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        watcher->deleteLater();
        onStagingFinished(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&fileWorker, [from, to, temp, cancel]() -> QString {
        InstallFiles::StagingFolder::removeAbandoned(temp);
        for (const QString &name : StagedFiles) {
            const QString target = to + QLatin1Char('/') + name;
            QString error;
            if (!InstallFiles::copyFile(from + QLatin1Char('/') + name, target, &error, cancel))
                return tr("无法复制文件 %1：%2").arg(native(target), error);
        }
        const QString stagedArchiver = to + QLatin1Char('/') + StagedFiles.first();
        if (!Platform::makeExecutable(stagedArchiver))
            return tr("无法启动解压程序 %1：无法设为可执行").arg(native(stagedArchiver));
        return QString();
    }));
}

void Widget::onStagingFinished(const QString &failure)
{
    if (!staging)
        return; // the installation was abandoned meanwhile
    if (!failure.isEmpty()) {
        failInstallation(failure);
        return;
    }
    ui->PathHint->setText(tr("开始解压..."));
    startArchiver(stagedPath(QStringLiteral("Quorant.zip.001")));
}

QString Widget::defaultInstallFolder() const
{
    return tr("%1/AppData/Roaming/Quorant").arg(homePath);
}

// Only the default folder gets its missing parents made.
bool Widget::isDefaultFolder(const QString &folder) const
{
    return QDir::cleanPath(folder) == QDir::cleanPath(defaultInstallFolder());
}

QString Widget::stagedPath(const QString &name) const
{
    return staging ? QDir(staging->path()).filePath(name) : QString();
}

void Widget::startArchiver(const QString &archive)
{
    // The archiver reads "*" and "?" in its arguments as wildcards, even in
    // the output switch, and a temporary folder may hold them: it runs inside
    // the staging folder and is given paths relative to it.
    archiver->setWorkingDirectory(staging->path());
    const QStringList arguments = {
        QStringLiteral("x"),
        QStringLiteral("-y"),
        QDir(staging->path()).relativeFilePath(archive),
        QStringLiteral("-o."),
    };
    archiver->start(QFileInfo(stagedPath(StagedFiles.first())).absoluteFilePath(), arguments, QIODevice::ReadWrite);
}

void Widget::readOutput1()
{
}

void Widget::onArchiverFailedToStart()
{
    if (!staging || unpackHandled)
        return;
    unpackHandled = true;
    failInstallation(tr("无法启动解压程序 %1：%2")
                         .arg(native(archiver->program()), Platform::whyProcessFailedToStart(*archiver)));
}

void Widget::OkOutput()
{
    if (!staging || unpackHandled)
        return; // no installation under way, or its unpacking is dealt with
    if (archiver->state() != QProcess::NotRunning)
        return; // the exit status follows with finished()
    unpackHandled = true;

    if (archiver->exitStatus() == QProcess::CrashExit) {
        failInstallation(tr("解压失败：解压程序意外终止（%1）").arg(archiver->errorString()));
        return;
    }
    if (archiver->exitCode() != 0) {
        QStringList lines = Platform::decodeConsoleOutput(archiver->readAllStandardError())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &line : lines)
            line = line.trimmed();
        lines.removeAll(QString());
        const QString reason = lines.isEmpty()
                                   ? tr("错误代码 %1").arg(archiver->exitCode())
                                   : tr("错误代码 %1：%2").arg(archiver->exitCode()).arg(lines.mid(lines.size() - 3).join(QStringLiteral("；")));
        failInstallation(tr("解压失败：%1").arg(reason));
        return;
    }

    ++fileCounter;
    setProgress(fileCounter);
    copyUnpackedTree();
}

void Widget::copyUnpackedTree()
{
    const QString target = QDir::fromNativeSeparators(ui->lineEditPath->text());
    const QString source = stagedPath(QLatin1String(ProductName));

    const int filesToCopy = countFiles(source);
    if (filesToCopy < PayloadFileCount) {
        failInstallation(tr("安装包不完整：解压出的 %1 文件夹中只有 %2 个文件，应有 %3 个")
                             .arg(QLatin1String(ProductName))
                             .arg(filesToCopy)
                             .arg(PayloadFileCount));
        return;
    }
    ui->progressBar->setMaximum(filesToCopy);
    waitWhileExitQuestionOpen();

    // On Windows the folders above the default install folder always exist;
    // a fresh Linux account has no AppData/Roaming yet.
    const QString parent = QFileInfo(QDir::cleanPath(target)).absolutePath();
    QString reason;
    if (isDefaultFolder(target) && !installRecord.makeFolderPath(parent, &reason)) {
        failInstallation(tr("无法创建安装目录 %1：%2").arg(native(parent), reason));
        return;
    }
    const QString folder = QDir(target).absolutePath();
    if (!installRecord.makeFolder(folder, &reason)) {
        failInstallation(tr("无法创建安装目录 %1：%2").arg(native(folder), reason));
        return;
    }
    // The installation's lock in the install folder names its hidden files;
    // what installers killed there left is cleared on the way. Without the
    // lock the walk goes on and says why a file cannot be written there.
    InstallFiles::InstallRecord *record = &installRecord;
    const QString unlocked = waitOffThread(QtConcurrent::run(&fileWorker, [record, folder]() -> QString {
        QString error;
        return record->begin(folder, &error) ? QString() : error;
    }));
    if (!unlocked.isEmpty())
        qWarning().noquote() << "Quorant setup: no lock in" << native(folder) << unlocked;

    copyError.clear();
    if (!copyDirectoryFiles(source, target, true)) {
        failInstallation(copyError.isEmpty() ? tr("无法复制文件到 %1").arg(native(target)) : copyError);
        return;
    }
    if (fileCounter - 1 < filesToCopy) {
        failInstallation(tr("安装包不完整：只复制了 %1 个文件，应有 %2 个").arg(fileCounter - 1).arg(filesToCopy));
        return;
    }
    waitWhileExitQuestionOpen();
    completeInstallation();
}

// ---------------------------------------------------------------------------
// Copying the unpacked tree

bool Widget::copyDirectoryFiles(const QString &fromDir, const QString &toDir, bool coverFileIfExist)
{
    QDir sourceDir(fromDir);
    QDir targetDir(toDir);

    if (!targetDir.exists()) {
        QString reason;
        if (!installRecord.makeFolder(targetDir.absolutePath(), &reason)) {
            // The install folder itself, or a folder of the product inside it.
            const bool installFolder = QDir::cleanPath(targetDir.absolutePath())
                == QDir::cleanPath(QDir::fromNativeSeparators(ui->lineEditPath->text()));
            copyError = (installFolder ? tr("无法创建安装目录 %1：%2") : tr("无法创建文件夹 %1：%2"))
                            .arg(native(targetDir.absolutePath()), reason);
            return false;
        }
    }

    const QFileInfoList entries = sourceDir.entryInfoList(QDir::NoFilter, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == QLatin1String(".") || entry.fileName() == QLatin1String(".."))
            continue;
        waitWhileExitQuestionOpen();
        if (entry.isDir()) {
            // A link standing where the product has a folder is replaced, never followed.
            const QString folder = targetDir.filePath(entry.fileName());
            QString reason;
            if (!installRecord.placeFolder(folder, &reason)) {
                copyError = tr("无法创建文件夹 %1：%2").arg(native(folder), reason);
                return false;
            }
            if (!copyDirectoryFiles(entry.filePath(), folder, coverFileIfExist))
                return false;
            continue;
        }

        const QString target = targetDir.filePath(entry.fileName());
        QString error;
        const QFileInfo standing(target);
        if (!coverFileIfExist && (standing.exists() || standing.isSymLink()))
            error = SystemError::describe(EEXIST);
        else
            placeFile(entry.filePath(), target, &error);
        if (!error.isEmpty()) {
            copyError = tr("无法复制文件 %1：%2").arg(native(target), error);
            return false;
        }
        ui->PathHint->setText(tr("%1").arg(target));
        setProgress(fileCounter);
        ++fileCounter;
        Delay_MSec(10);
    }
    return true;
}

// One file of the walk, written on the worker thread while the window goes on.
bool Widget::placeFile(const QString &source, const QString &target, QString *error)
{
    InstallFiles::InstallRecord *record = &installRecord;
    const std::atomic<bool> *cancel = &cancelFileWork;
    const QString failure = waitOffThread(QtConcurrent::run(&fileWorker, [=]() -> QString {
        QString reason;
        if (record->placeFile(source, target, &reason, cancel))
            return QString();
        return reason.isEmpty() ? tr("原因不明") : reason;
    }));
    *error = failure;
    return failure.isEmpty();
}

// Waits in an event loop until the work is done: the window is painted,
// dragged and closed meanwhile.
QString Widget::waitOffThread(const QFuture<QString> &work)
{
    QFutureWatcher<QString> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<QString>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(work);
    if (!work.isFinished())
        loop.exec();
    return work.result();
}

// Moves the bar without the repaint QProgressBar::setValue makes on the
// spot: the bar is painted with the file name in the same pass of the event
// loop, during the pause after the file. A translucent window is handed over
// whole on every paint, so each extra paint held the walk for several
// milliseconds a file.
void Widget::setProgress(int value)
{
    ui->progressBar->setUpdatesEnabled(false);
    ui->progressBar->setValue(value);
    ui->progressBar->setUpdatesEnabled(true);
}

void Widget::completeInstallation()
{
    installRecord.commit();
    ui->frameZidingyi->setVisible(false);
    ui->frameJindu->setVisible(false);
    ui->framejieshu->setVisible(true);
    SystemSettings();
    // Removing the staging folder's 200 MB takes a while: the worker does it
    // while the finish page shows; quitting or starting the product waits for it.
    stopBackgroundWork();
    std::shared_ptr<InstallFiles::StagingFolder> finished(staging.release());
    QtConcurrent::run(&fileWorker, [finished]() mutable { finished.reset(); });
}

// The status label says that the installation failed, the notice below the
// bar says what and why, whole; the install folder goes back to what it was
// before the click, and what could not be put back is named there too, with
// where the earlier files are kept.
void Widget::failInstallation(const QString &message)
{
    ui->PathHint->setText(tr("安装失败"));
    const QVector<InstallFiles::InstallRecord::Unrestored> unrestored = abandonInstallation();
    QString full = message;
    if (!unrestored.isEmpty()) {
        full += QLatin1Char('\n') + tr("以下 %1 处未能恢复原状：").arg(unrestored.size());
        for (const auto &place : unrestored) {
            full += QLatin1Char('\n');
            if (place.keptAside.isEmpty())
                full += tr("%1：%2").arg(native(place.path), place.reason);
            else
                full += tr("%1：%2；原有的留在 %3").arg(native(place.path), place.reason, native(place.keptAside));
        }
    }
    showNotice(full);
}

// Failure, quit, signal, exit or destruction during an installation, in this
// order: the worker and the archiver stop, the install folder is restored,
// the staging folder goes. Returns what could not be restored.
QVector<InstallFiles::InstallRecord::Unrestored> Widget::abandonInstallation()
{
    stopBackgroundWork();
    if (!staging)
        return {};
    const QVector<InstallFiles::InstallRecord::Unrestored> unrestored = installRecord.rollback();
    staging.reset();
    return unrestored;
}

void Widget::removeStaging()
{
    stopBackgroundWork();
    staging.reset();
}

void Widget::stopBackgroundWork()
{
    cancelFileWork = true;
    fileWorker.waitForDone();
    cancelFileWork = false;
    if (archiver && archiver->state() != QProcess::NotRunning) {
        // An archiver stopped on purpose has not failed: its end reports nothing.
        const QSignalBlocker quiet(archiver);
        archiver->kill();
        archiver->waitForFinished(5000);
    }
}

void Widget::Delay_MSec(unsigned int msec)
{
    if (msec == 0)
        return;
    // Waits in an event loop on a monotonic timer: the window stays alive,
    // nothing spins, and a clock change cannot stretch the pause.
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(msec), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Widget::DelDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    QDir dir(path);
    if (!dir.exists())
        return true;
    dir.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QFileInfoList entries = dir.entryInfoList(QDir::NoFilter, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // A link is removed as a link: what it points to is not ours.
        if (entry.isFile() || entry.isSymLink())
            entry.dir().remove(entry.fileName());
        else
            DelDir(entry.absoluteFilePath());
    }
    return dir.rmdir(dir.absolutePath());
}

bool Widget::copyFileToPath(QString sourceDir, QString toDir, bool coverFileIfExist)
{
    toDir = QDir::fromNativeSeparators(toDir);
    if (sourceDir == toDir)
        return true;
    if (!QFile::exists(sourceDir))
        return false;
    // Two spellings of one file: removing the target would remove the source.
    const QFileInfo target(toDir);
    if (target.exists() && QFileInfo(sourceDir).canonicalFilePath() == target.canonicalFilePath())
        return true;
    QDir current;
    if (current.exists(toDir) && coverFileIfExist)
        current.remove(toDir);
    return QFile::copy(sourceDir, toDir);
}

// ---------------------------------------------------------------------------
// Shortcuts, log-on entry and launch

void Widget::SystemSettings()
{
    const QString folder = ui->lineEditPath->text();
    const QString target = folder + QLatin1Char('/') + QLatin1String(ProductExecutable);
    const QString linkName = Platform::shortcutFileName(QLatin1String(ProductName));
    QStringList problems;
    QString error;

    if (ui->DesktopIco->isChecked()) {
        // No desktop folder means no desktop to put a launcher on.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (QFileInfo(desktop).isDir()
            && !Platform::createShortcut(target, desktop + QLatin1Char('/') + linkName, &error))
            problems << error;
    }

    // The menu's folders are made with the shortcut, and only for it.
    if (ui->SystemMenu->isChecked()) {
        const QString menuFolder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
                                   + QLatin1Char('/') + QLatin1String(MenuFolderName);
        if (!Platform::createShortcut(target, menuFolder + QLatin1Char('/') + linkName, &error))
            problems << error;
    }

    if (ui->StartUp->isChecked()) {
        if (!Platform::setAutostartValue(QLatin1String(ProductName), native(target), &error))
            problems << error;
    }

    // The product is installed; what could not be set up is said in full.
    if (!problems.isEmpty())
        showNotice(problems.join(QLatin1Char('\n')));
}

// A red, wrapped text on the page in view, whole: below the page's
// controls where it fits, else on a white panel over the picture above them;
// only what even that cannot hold scrolls.
void Widget::showNotice(const QString &message)
{
    if (!noticeArea) {
        noticeArea = new QScrollArea(this);
        noticeArea->setObjectName(QStringLiteral("noticeArea"));
        noticeArea->setFrameShape(QFrame::NoFrame);
        noticeArea->setWidgetResizable(true);
        noticeArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        notice = new QLabel;
        notice->setObjectName(QStringLiteral("notice"));
        notice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        notice->setWordWrap(true);
        notice->setTextFormat(Qt::PlainText);
        notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        noticeArea->setWidget(notice);
        noticeArea->stackUnder(exitOverlay);
    }
    notice->setText(breakableAnywhere(message));

    const QRect below = ui->framejieshu->isVisible() ? FinishPageNotice
                        : ui->frameJindu->isVisible() ? ProgressPageNotice
                        : ui->frameZidingyi->isVisible() ? CustomPageNotice
                                                         : QuickPageNotice;
    const auto fits = [this](const QRect &area) {
        return notice->heightForWidth(area.width()) <= area.height();
    };
    const QString noticeSheet = QStringLiteral("color: rgb(200, 0, 0); font: %1pt;");
    notice->setStyleSheet(noticeSheet.arg(8));
    notice->ensurePolished(); // measured in the font of its style sheet
    notice->setContentsMargins(QMargins());
    const bool fitsBelow = fits(below);
    if (!fitsBelow) {
        notice->setContentsMargins(8, 6, 8, 6);
        // The longest messages (several long paths) get a smaller font
        // before they would need a scroll bar.
        for (int points = 7; points >= 6 && !fits(PicturePanelNotice); --points)
            notice->setStyleSheet(noticeSheet.arg(points));
    }
    // The panel is as tall as its text, up from the page's white part.
    QRect panel = PicturePanelNotice;
    panel.setTop(qMax(panel.top(), panel.bottom() - notice->heightForWidth(panel.width())));
    noticeArea->setGeometry(fitsBelow ? below : panel);
    noticeArea->setStyleSheet(
        fitsBelow ? QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget {background: transparent;}")
                  : QStringLiteral("QScrollArea {background: white; border-radius: 6px;}"
                                   "QScrollArea > QWidget > QWidget {background: transparent;}"));
    // A scroll bar only for what even the panel cannot hold.
    const bool whole = fitsBelow || fits(PicturePanelNotice);
    noticeArea->setVerticalScrollBarPolicy(whole ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    noticeArea->verticalScrollBar()->setValue(0);
    noticeArea->show();
    qWarning().noquote() << message;
}

void Widget::hideNotice()
{
    if (noticeArea)
        noticeArea->hide();
}

// The installer ends only when the product has started; otherwise the
// finish page says why and the window stays.
void Widget::on_StarButton_clicked()
{
    const QString program = ui->lineEditPath->text() + QLatin1Char('/') + QLatin1String(ProductExecutable);
    QString reason;
    if (!Platform::startProgram(program, &reason)) {
        showNotice(tr("无法启动 %1：%2").arg(native(program), reason));
        return;
    }
    removeStaging();
    std::exit(0);
}

// ---------------------------------------------------------------------------
// Reached only through the meta-object system

void Widget::Decompression()
{
    // The archiver exists only while an installation has it staged.
    if (!staging) {
        qDebug() << "Decompression: no staged archiver";
        return;
    }
    if (archiveIndex >= 0 && archiveIndex <= 7) {
        startArchiver(stagedPath(QStringLiteral("Tessaline%1.zip").arg(archiveIndex + 1)));
    } else if (archiveIndex == 8) {
        const QString target = QDir::fromNativeSeparators(ui->lineEditPath->text());
        copyDirectoryFiles(stagedPath(QStringLiteral("Tessaline")), target, true);
    }
}

void Widget::on_ButtonUserLicense_clicked()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(AgreementPage), QUrl::TolerantMode));
}
