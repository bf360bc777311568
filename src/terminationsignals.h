#ifndef TERMINATIONSIGNALS_H
#define TERMINATIONSIGNALS_H

#include <QObject>

class QSocketNotifier;

// Turns the outside requests to end into a Qt signal, so that the installer
// can end in order (stop the archiver, restore the install folder, remove its
// staging) instead of dying mid-step. One instance per process, made on first
// use.
//
// On Linux these are SIGTERM, SIGINT, SIGHUP and SIGQUIT, delivered by the event loop.
// On Windows they are the end of the session (log-off, shut-down: a window of
// the program gets WM_ENDSESSION, and the signal is emitted before that
// message returns, since Windows may end the process right after it; the
// instance must be made on the thread of the windows) and the
// console's control events, given the number of the C signal that stands for
// them: SIGINT (Ctrl+C), SIGBREAK (Ctrl+Break) and SIGTERM (the console
// closed, log-off, shut-down). A close sent to a window is not one of them.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    static TerminationSignals *instance();

signals:
    void received(int signalNumber);

private:
    explicit TerminationSignals(QObject *parent = nullptr);
#ifndef Q_OS_WIN
    void readPending();

    QSocketNotifier *notifier = nullptr;
#endif
};

#endif // TERMINATIONSIGNALS_H
