#include "terminationsignals.h"

#include <QGuiApplication>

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

// The session's end reaches a program with windows as WM_ENDSESSION, sent to
// each of its top-level windows; Windows may end the process as soon as the
// first one returns. Qt's window procedure answers it before any native
// event filter sees it, so a hook on the thread's window procedures meets it
// first, and the signal is emitted right there, not queued.
TerminationSignals *sessionWatcher = nullptr;

LRESULT CALLBACK beforeWindowProcedure(int code, WPARAM wParam, LPARAM lParam)
{
    static bool ended = false;
    if (code == HC_ACTION) {
        const CWPSTRUCT *const message = reinterpret_cast<const CWPSTRUCT *>(lParam);
        if (message->message == WM_ENDSESSION && message->wParam && !ended) {
            ended = true;
            emit sessionWatcher->received(SIGTERM);
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // Asked whether the session may end, Qt would close every window; the
    // installer's window answers a close by asking the user, which would hold
    // the session up. The session's end undoes the installation instead.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    QGuiApplication::setFallbackSessionManagementEnabled(false);
QT_WARNING_POP

    // The windows are the thread's that makes this, the GUI thread.
    sessionWatcher = this;
    ::SetWindowsHookExW(WH_CALLWNDPROC, beforeWindowProcedure, nullptr, ::GetCurrentThreadId());
    ::SetConsoleCtrlHandler(consoleControl, TRUE);
}
