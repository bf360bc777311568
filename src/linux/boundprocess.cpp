#include "boundprocess.h"

#include <QCoreApplication>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

BoundProcess::BoundProcess(QObject *parent)
    : QProcess(parent),
      parentId(QCoreApplication::applicationPid())
{
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void BoundProcess::setupChildProcess()
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(parentId))
        ::_exit(127);
#endif
}
