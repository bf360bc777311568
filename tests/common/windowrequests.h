#ifndef WINDOWREQUESTS_H
#define WINDOWREQUESTS_H

// Requests that reach a window from the window system rather than from the
// program: they travel the platform's own event path and arrive as
// spontaneous events, as Alt+F4 or a taskbar's close does. Header-only;
// needs Qt5::GuiPrivate.

#include <QWidget>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

namespace WindowRequests {

// The window manager asks `window` (shown) to close; true when the request
// was taken, i.e. the window agreed to close.
inline bool requestClose(QWidget *window)
{
    return window->windowHandle()
        && QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            window->windowHandle());
}

} // namespace WindowRequests

#endif // WINDOWREQUESTS_H
