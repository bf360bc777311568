#include "terminationsignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <csignal>

#include <windows.h>

namespace {

void deliver(int signalNumber)
{
    TerminationSignals *const watcher = TerminationSignals::instance();
    QMetaObject::invokeMethod(
        watcher, [watcher, signalNumber] { emit watcher->received(signalNumber); }, Qt::QueuedConnection);
}

// Runs on a thread of its own that Windows starts for each event.
BOOL WINAPI consoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        deliver(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        deliver(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Windows ends the process as soon as this returns: it waits here
        // while the event loop undoes the installation, and the installer's
        // exit ends this thread too.
        deliver(SIGTERM);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

// The session's end reaches a program with windows as WM_ENDSESSION, once
// per top-level window; Windows may end the process as soon as the first
// one returns, so the signal is emitted right there, not queued.
class SessionEndFilter : public QAbstractNativeEventFilter
{
public:
    explicit SessionEndFilter(TerminationSignals *watcher)
        : watcher(watcher)
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
            return false;
        const MSG *const msg = static_cast<const MSG *>(message);
        if (msg->message != WM_ENDSESSION || !msg->wParam || ended)
            return false;
        ended = true;
        emit watcher->received(SIGTERM);
        if (result)
            *result = 0;
        return true;
    }

private:
    TerminationSignals *watcher;
    bool ended = false;
};

} // namespace

TerminationSignals *TerminationSignals::instance()
{
    static TerminationSignals *const watcher = new TerminationSignals(QCoreApplication::instance());
    return watcher;
}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // Kept for the process's life: it may be the filter that is running
    // when the installer exits.
    QCoreApplication::instance()->installNativeEventFilter(new SessionEndFilter(this));
    ::SetConsoleCtrlHandler(consoleControl, TRUE);
}
