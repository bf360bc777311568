#ifndef TERMINATIONSIGNALS_H
#define TERMINATIONSIGNALS_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT, SIGHUP and SIGQUIT into a Qt signal delivered by the event
// loop, so that the installer can end in order (stop the archiver, restore
// the install folder, remove its staging) instead of dying mid-step.
// One instance per process, made on first use.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    static TerminationSignals *instance();

signals:
    void received(int signalNumber);

private:
    explicit TerminationSignals(QObject *parent = nullptr);
    void readPending();

    QSocketNotifier *notifier = nullptr;
};

#endif // TERMINATIONSIGNALS_H
