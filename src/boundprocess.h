#ifndef BOUNDPROCESS_H
#define BOUNDPROCESS_H

#include <QProcess>

// A child process that does not outlive the installer: on Linux the child
// asks the kernel for SIGKILL when its parent dies (even by kill -9) before
// it runs the program, and gives up at once when the parent is already gone.
class BoundProcess : public QProcess
{
    Q_OBJECT

public:
    explicit BoundProcess(QObject *parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    qint64 parentId;
};

#endif // BOUNDPROCESS_H
