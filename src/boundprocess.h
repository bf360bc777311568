#ifndef BOUNDPROCESS_H
#define BOUNDPROCESS_H

#include <QProcess>

// A child process that does not outlive the installer: on Linux the child
// asks the kernel for SIGKILL when its parent dies (even by kill -9) before
// it runs the program, and gives up at once when the parent is already gone.
// On Windows the child is made suspended, put into a job object that kills
// its processes when the installer's last handle to it closes (however the
// installer ends), and only then let run; a child that cannot be put into
// the job (the installer's own job lets nothing leave it, and the system
// allows one job per process) runs unbound, ended by the installer's quit
// and undo but not by the installer's sudden death.
class BoundProcess : public QProcess
{
    Q_OBJECT

public:
    explicit BoundProcess(QObject *parent = nullptr);

#ifdef Q_OS_WIN
private:
    void joinJobAndRun();
#else
protected:
    void setupChildProcess() override;

private:
    qint64 parentId;
#endif
};

#endif // BOUNDPROCESS_H
