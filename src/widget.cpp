#include "widget.h"

#include "formmessige.h"
#include "platform.h"
#include "ui_widget.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cerrno>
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

// Copies one file as QFile::copy does (the target must not exist yet, and
// the permissions go along), but without the flush to disk that QFile::copy
// forces on every file on Linux: a bundle file, which lies uncompressed in
// the executable, in one write; a file on disk in large blocks. A failed
// copy leaves no partial target behind.
bool copyFile(const QString &sourcePath, const QString &targetPath, QString *error)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return false;
    }
    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = target.errorString();
        return false;
    }

    bool copied = true;
    const qint64 size = source.size();
    const bool inBundle = sourcePath.startsWith(QLatin1Char(':'));
    if (uchar *data = inBundle && size > 0 ? source.map(0, size) : nullptr) {
        copied = target.write(reinterpret_cast<const char *>(data), size) == size;
        source.unmap(data);
    } else {
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 read = source.read(block.data(), block.size());
            if (read < 0) {
                *error = source.errorString();
                copied = false;
                break;
            }
            if (read == 0)
                break;
            if (target.write(block.constData(), read) != read) {
                copied = false;
                break;
            }
        }
    }
    target.close();
    if (copied && target.error() != QFileDevice::NoError)
        copied = false;
    if (!copied) {
        if (error->isEmpty())
            *error = target.errorString();
        target.remove();
        return false;
    }
    target.setPermissions(source.permissions());
    return true;
}

// Why a folder could not be made, in words a user can act on.
QString mkdirFailureReason(const QString &folder, int error)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QObject::tr("已有同名文件");
    if (!QFileInfo(info.absolutePath()).isDir())
        return QObject::tr("上级文件夹 %1 不存在").arg(native(info.absolutePath()));
    return qt_error_string(error);
}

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
      settingsNotice(nullptr)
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

    tempPath = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
                   .replace(QLatin1String("\\"), QLatin1String("/"), Qt::CaseSensitive);
    homePath = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    ui->lineEditPath->setText(tr("%1/AppData/Roaming/Quorant").arg(homePath));
    qDebug() << tempPath;

    archiver = new QProcess(this);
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

    Detection();

    ui->closeButton->setStyleSheet(QString::fromUtf8(CloseButtonSheet));
    ui->pushButton->setStyleSheet(QString::fromUtf8(InstallButtonSheet));
    ui->StarButton->setStyleSheet(QString::fromUtf8(StartButtonSheet));
    ui->pushButton_3->setStyleSheet(QString::fromUtf8(InstallButtonSheet));
    ui->progressBar->setStyleSheet(QString::fromUtf8(ProgressBarSheet));
}

Widget::~Widget()
{
    removeStaging();
    delete ui;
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
}

void Widget::on_pushButton_4_clicked()
{
    ui->frame1->setVisible(true);
    ui->frameZidingyi->setVisible(false);
    ui->frameJindu->setVisible(false);
}

void Widget::on_closeButton_clicked()
{
    exitOverlay->show();
}

void Widget::OkOut()
{
    // exit() skips the destructors, so the staging folder goes first.
    removeStaging();
    std::exit(0);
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

    const QString settingsFile = localAppData + QStringLiteral("/Quorant/config.ini");
    if (QFile::exists(settingsFile)) {
        QSettings settings(settingsFile, QSettings::IniFormat);
        const QString appPath = settings.value(QStringLiteral("System/AppPath"), QVariant()).toString();
        if (!appPath.isEmpty())
            ui->lineEditPath->setText(tr("%1").arg(appPath));
    }

    const QString currentPathNote =
        native(QDir::currentPath() + QLatin1Char('/') + QLatin1String(ProductExecutable));
    qDebug() << "读取注册表！当前路径：" << currentPathNote;

    const QString autostart = Platform::autostartValue(QLatin1String(ProductName));
    qDebug() << autostart;
    if (autostart != QLatin1String("error") && !autostart.isEmpty()) {
        const QString folder = QFileInfo(autostart).absolutePath();
        qDebug() << folder;
        ui->lineEditPath->setText(tr("%1").arg(folder));
    }
}

void Widget::on_pushButton_2_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("选择安装目录"), QDir::currentPath(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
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

    Testing();

    ui->frame1->setVisible(false);
    ui->frameZidingyi->setVisible(false);
    ui->frameJindu->setVisible(true);

    fileCounter = 0;
    archiveIndex = 0;
    unpackHandled = false;
    ui->progressBar->setMaximum(PayloadFileCount);

    if (!stageBundle())
        return;
    ui->PathHint->setText(tr("开始解压..."));
    startArchiver(stagedPath(QStringLiteral("Quorant.zip.001")));
}

void Widget::Testing()
{
    Platform::stopRunningProgram(QLatin1String(ProductExecutable));
}

// Copies the archiver and the volumes out of the bundle into a fresh private
// folder; nothing left in the shared temporary folder is ever used.
bool Widget::stageBundle()
{
    if (tempPath.isEmpty() || !QFileInfo(tempPath).isDir()) {
        const QString folder = tempPath.isEmpty() ? QDir::tempPath() : tempPath;
        failInstallation(tr("无法创建临时文件夹：%1（临时文件夹不存在）").arg(native(folder)));
        return false;
    }
    staging.reset(new QTemporaryDir(QDir(tempPath).filePath(QStringLiteral("quorant-setup-XXXXXX"))));
    if (!staging->isValid()) {
        const QString reason = staging->errorString();
        staging.reset();
        failInstallation(tr("无法创建临时文件夹：%1（%2）").arg(native(tempPath), reason));
        return false;
    }
    for (const QString &name : StagedFiles) {
        const QString target = stagedPath(name);
        QString error;
        if (!copyFile(bundleFolder + QLatin1Char('/') + name, target, &error)) {
            failInstallation(tr("无法复制文件：%1（%2）").arg(native(target), error));
            return false;
        }
    }
    const QString stagedArchiver = stagedPath(StagedFiles.first());
    if (!Platform::makeExecutable(stagedArchiver)) {
        failInstallation(tr("无法启动解压程序：%1（无法设为可执行）").arg(native(stagedArchiver)));
        return false;
    }
    return true;
}

QString Widget::stagedPath(const QString &name) const
{
    return staging ? QDir(staging->path()).filePath(name) : QString();
}

void Widget::startArchiver(const QString &archive)
{
    const QStringList arguments = {
        QStringLiteral("x"),
        QStringLiteral("-y"),
        archive,
        QStringLiteral("-o") + staging->path(),
    };
    archiver->start(stagedPath(StagedFiles.first()), arguments, QIODevice::ReadWrite);
}

void Widget::readOutput1()
{
}

void Widget::onArchiverFailedToStart()
{
    if (!staging || unpackHandled)
        return;
    unpackHandled = true;
    failInstallation(tr("无法启动解压程序：%1（%2）")
                         .arg(native(archiver->program()), archiver->errorString()));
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
        QStringList lines = QString::fromLocal8Bit(archiver->readAllStandardError())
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
    ui->progressBar->setValue(fileCounter);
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

    // On Windows the folders above the default install folder always exist;
    // a fresh Linux account has no AppData/Roaming yet.
    if (QDir::cleanPath(target) == QDir::cleanPath(homePath + QStringLiteral("/AppData/Roaming/Quorant")))
        QDir().mkpath(QFileInfo(QDir::cleanPath(target)).absolutePath());

    copyError.clear();
    if (!copyDirectoryFiles(source, target, true)) {
        failInstallation(copyError.isEmpty() ? tr("无法复制文件：%1").arg(native(target)) : copyError);
        return;
    }
    if (fileCounter - 1 < filesToCopy) {
        failInstallation(tr("安装包不完整：只复制了 %1 个文件，应有 %2 个").arg(fileCounter - 1).arg(filesToCopy));
        return;
    }
    completeInstallation();
}

// ---------------------------------------------------------------------------
// Copying the unpacked tree

bool Widget::copyDirectoryFiles(const QString &fromDir, const QString &toDir, bool coverFileIfExist)
{
    QDir sourceDir(fromDir);
    QDir targetDir(toDir);

    if (!targetDir.exists()) {
        if (!targetDir.mkdir(targetDir.absolutePath())) {
            const int error = errno;
            copyError = tr("无法创建安装目录：%1（%2）")
                            .arg(native(targetDir.absolutePath()), mkdirFailureReason(targetDir.absolutePath(), error));
            return false;
        }
    }

    const QFileInfoList entries = sourceDir.entryInfoList(QDir::NoFilter, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == QLatin1String(".") || entry.fileName() == QLatin1String(".."))
            continue;
        if (entry.isDir()) {
            if (!copyDirectoryFiles(entry.filePath(), targetDir.filePath(entry.fileName()), coverFileIfExist))
                return false;
            continue;
        }

        if (coverFileIfExist && targetDir.exists(entry.fileName()))
            targetDir.remove(entry.fileName());
        const QString target = targetDir.filePath(entry.fileName());
        QString error;
        if (!copyFile(entry.filePath(), target, &error)) {
            copyError = tr("无法复制文件：%1（%2）").arg(native(target), error);
            return false;
        }
        ui->PathHint->setText(tr("%1").arg(target));
        ui->progressBar->setValue(fileCounter);
        ++fileCounter;
        Delay_MSec(10);
    }
    return true;
}

void Widget::completeInstallation()
{
    ui->frameZidingyi->setVisible(false);
    ui->frameJindu->setVisible(false);
    ui->framejieshu->setVisible(true);
    SystemSettings();
    removeStaging();
}

void Widget::failInstallation(const QString &message)
{
    const QFontMetrics metrics(ui->PathHint->font());
    ui->PathHint->setText(metrics.elidedText(message, Qt::ElideMiddle, ui->PathHint->width()));
    ui->PathHint->setToolTip(message);
    qWarning().noquote() << message;
    removeStaging();
}

void Widget::removeStaging()
{
    if (archiver && archiver->state() != QProcess::NotRunning) {
        // An archiver stopped on purpose has not failed: its end reports nothing.
        const QSignalBlocker quiet(archiver);
        archiver->kill();
        archiver->waitForFinished(5000);
    }
    staging.reset();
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

    if (ui->SystemMenu->isChecked()) {
        const QString applications = Platform::programsMenuFolder(&error);
        if (applications.isEmpty()) {
            problems << error;
        } else {
            const QString menuFolder = applications + QLatin1Char('/') + QLatin1String(MenuFolderName);
            QDir dir(menuFolder);
            int mkdirError = 0;
            if (!dir.exists() && !dir.mkdir(menuFolder))
                mkdirError = errno;
            if (dir.exists()) {
                if (!Platform::createShortcut(target, menuFolder + QLatin1Char('/') + linkName, &error))
                    problems << error;
            } else {
                problems << tr("无法创建菜单文件夹：%1（%2）").arg(native(menuFolder), mkdirFailureReason(menuFolder, mkdirError));
            }
        }
    }

    if (ui->StartUp->isChecked()) {
        if (!Platform::setAutostartValue(QLatin1String(ProductName), native(target), &error))
            problems << error;
    }

    if (!problems.isEmpty())
        showSettingsNotice(problems);
}

// The product is installed; what could not be set up is said on the finish page.
void Widget::showSettingsNotice(const QStringList &problems)
{
    if (!settingsNotice) {
        settingsNotice = new QLabel(ui->framejieshu);
        settingsNotice->setObjectName(QStringLiteral("settingsNotice"));
        settingsNotice->setGeometry(0, 88, ui->framejieshu->width(), 52);
        settingsNotice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        settingsNotice->setWordWrap(true);
        settingsNotice->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0);"));
    }
    const QString message = problems.join(QLatin1Char('\n'));
    settingsNotice->setText(message);
    settingsNotice->setToolTip(message);
    settingsNotice->show();
    qWarning().noquote() << message;
}

void Widget::on_StarButton_clicked()
{
    const QString program = ui->lineEditPath->text() + QLatin1Char('/') + QLatin1String(ProductExecutable);
    QProcess::startDetached(program, QStringList());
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
