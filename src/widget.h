#ifndef WIDGET_H
#define WIDGET_H

#include "installfiles.h"

#include <QFuture>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <memory>

class FormMessige;
class QCloseEvent;
class QEventLoop;
class QLabel;
class QMouseEvent;
class QScrollArea;
class Ui_Widget;

// The installer's one window: four pages (quick install, custom install,
// progress, finish) and the whole install flow behind them.
class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void Delay_MSec(unsigned int msec);
    void on_pushButton_clicked();
    bool copyFileToPath(QString sourceDir, QString toDir, bool coverFileIfExist);
    bool copyDirectoryFiles(const QString &fromDir, const QString &toDir, bool coverFileIfExist);
    void Decompression();
    void readOutput1();
    void OkOutput();
    void Testing();
    bool DelDir(const QString &path);
    void Detection();
    void on_ButtonCustomize_clicked();
    void on_pushButton_4_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();
    void on_StarButton_clicked();
    void SystemSettings();
    void OkOut();
    void on_closeButton_clicked();
    void on_ButtonUserLicense_clicked();

private:
    bool checkBeforeInstall();
    void stageBundle();
    void onStagingFinished(const QString &failure);
    void startArchiver(const QString &archive);
    void onArchiverFailedToStart();
    void copyUnpackedTree();
    bool placeFile(const QString &source, const QString &target, QString *error);
    QString waitOffThread(const QFuture<QString> &work);
    void setProgress(int value);
    void completeInstallation();
    void failInstallation(const QString &message);
    QVector<InstallFiles::InstallRecord::Unrestored> abandonInstallation();
    static void abandonAtExit();
    void stopBackgroundWork();
    void endOnSignal(int signalNumber);
    void showNotice(const QString &message);
    void waitWhileExitQuestionOpen();
    QString temporaryFolderProblem() const;
    void hideNotice();
    void removeStaging();
    QString stagedPath(const QString &name) const;
    QString defaultInstallFolder() const;
    bool isDefaultFolder(const QString &folder) const;

    QString tempPath;
    QString homePath;
    int archiveIndex;
    int fileCounter;
    Ui_Widget *ui;
    QPoint pressPoint;
    QPoint dragOffset;
    bool dragging;
    QProcess *archiver;
    FormMessige *exitOverlay;

    // One installation's private staging folder inside tempPath; the archiver,
    // the volumes and the unpacked tree live there and go with it.
    std::unique_ptr<InstallFiles::StagingFolder> staging;
    // What this installation added to and replaced in the install folder,
    // undone when it fails or is abandoned.
    InstallFiles::InstallRecord installRecord;
    // The copies out of the bundle and each file of the walk run here, so the
    // window stays responsive; one at a time, the GUI thread waits for each.
    QThreadPool fileWorker;
    std::atomic<bool> cancelFileWork{false};
    // Where the archiver and the volumes are copied from.
    QString bundleFolder;
    // Quit by 取消 or 确定 while the copy waits for the exit question.
    QEventLoop *exitQuestionAnswered = nullptr;
    // The stop step left none of the user's products running.
    bool productStopped = true;
    // The archiver's end (or failed start) of this installation has been dealt with.
    bool unpackHandled;
    // Why the copy walk stopped, for the status label.
    QString copyError;
    // Says on the page in view what could not be done: a refused install
    // folder, entries that could not be made, a product that did not start.
    QScrollArea *noticeArea;
    QLabel *notice;

    friend struct WidgetProbe;
};

#endif // WIDGET_H
