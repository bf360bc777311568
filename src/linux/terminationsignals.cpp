/*
 * Turns SIGTERM, SIGINT, SIGHUP and SIGQUIT into the Qt signal `received`: the handler writes each
 * signal number as one byte into a socket pair, and a notifier on the other end reads the bytes in
 * the event loop. When the pair cannot be made, no handler is installed.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
const int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

extern "C" void forwardSignal(int signalNumber)
{
    // The write may change errno under the interrupted code, so it is put back.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing else is safe here: the event loop takes it from the pipe.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // Non-blocking, so the handler never waits on a full pair and readPending's loop ends once it
    // is drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : HandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    // Several signals may arrive before one notification.
    while (::read(signalPipe[0], &byte, 1) == 1)
        emit received(byte);
}
