#ifndef WIDGETPROBE_H
#define WIDGETPROBE_H

#include "formmessige.h"
#include "ui_widget.h"
#include "widget.h"

#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QTemporaryDir>

// Gives tests access to the window's private state; Widget names this
// struct as a friend. Nothing of the product uses it.
struct WidgetProbe
{
    static Ui_Widget *ui(Widget &w) { return w.ui; }
    static FormMessige *overlay(Widget &w) { return w.exitOverlay; }
    static QProcess *archiver(Widget &w) { return w.archiver; }
    static QString tempPath(const Widget &w) { return w.tempPath; }
    static QString homePath(const Widget &w) { return w.homePath; }
    static int fileCounter(const Widget &w) { return w.fileCounter; }
    static int archiveIndex(const Widget &w) { return w.archiveIndex; }
    static void setArchiveIndex(Widget &w, int index) { w.archiveIndex = index; }
    static bool dragging(const Widget &w) { return w.dragging; }
    static QPoint pressPoint(const Widget &w) { return w.pressPoint; }
    static QPoint dragOffset(const Widget &w) { return w.dragOffset; }
    // Why the last copy walk stopped.
    static QString copyError(const Widget &w) { return w.copyError; }
    // The red notice below the page's button (refused folder, entries not made, product not started).
    static QLabel *notice(const Widget &w) { return w.notice; }
    // The notice's message, as plain text: without the zero-width spaces
    // that let long paths break.
    static QString noticeText(const Widget &w)
    {
        return w.notice ? w.notice->text().remove(QChar(0x200b)) : QString();
    }
    static void showNotice(Widget &w, const QString &message) { w.showNotice(message); }
    static bool noticeShown(const Widget &w) { return w.noticeArea && w.noticeArea->isVisibleTo(const_cast<Widget *>(&w)); }
    // Why the installation failed, as the progress page shows it; empty while none has.
    static QString failure(const Widget &w)
    {
        return noticeShown(w) && w.ui->frameJindu->isVisibleTo(const_cast<Widget *>(&w)) ? noticeText(w) : QString();
    }

    // Where the archiver and the volumes are staged from (":/file" in the product).
    static void setBundleFolder(Widget &w, const QString &folder) { w.bundleFolder = folder; }
    // The private staging folder of the installation under way, or empty.
    static QString stagingPath(const Widget &w) { return w.staging ? w.staging->path() : QString(); }

    static bool copyDirectoryFiles(Widget &w, const QString &from, const QString &to, bool cover)
    {
        return w.copyDirectoryFiles(from, to, cover);
    }
    static bool delDir(Widget &w, const QString &path) { return w.DelDir(path); }
    static bool copyFileToPath(Widget &w, const QString &from, const QString &to, bool cover)
    {
        return w.copyFileToPath(from, to, cover);
    }
    static void delayMSec(Widget &w, unsigned int msec) { w.Delay_MSec(msec); }
    static void testing(Widget &w) { w.Testing(); }
    // Waits until the worker is done (after completion it removes the staging folder).
    static void waitForFileWork(Widget &w) { w.fileWorker.waitForDone(); }
    static void systemSettings(Widget &w) { w.SystemSettings(); }
    static void detection(Widget &w) { w.Detection(); }
};

#endif // WIDGETPROBE_H
