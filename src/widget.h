#ifndef WIDGET_H
#define WIDGET_H

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QWidget>

#include <memory>

class FormMessige;
class QLabel;
class QMouseEvent;
class QTemporaryDir;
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
    bool stageBundle();
    void startArchiver(const QString &archive);
    void onArchiverFailedToStart();
    void copyUnpackedTree();
    void completeInstallation();
    void failInstallation(const QString &message);
    void showSettingsNotice(const QStringList &problems);
    void removeStaging();
    QString stagedPath(const QString &name) const;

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
    std::unique_ptr<QTemporaryDir> staging;
    // Where the archiver and the volumes are copied from.
    QString bundleFolder;
    // The archiver's end (or failed start) of this installation has been dealt with.
    bool unpackHandled;
    // Why the copy walk stopped, for the status label.
    QString copyError;
    QLabel *settingsNotice;

    friend struct WidgetProbe;
};

#endif // WIDGET_H
