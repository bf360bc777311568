#include "terminationsignals.h"

#include <QCoreApplication>

// The system's own source (linux/ or windows/terminationsignals.cpp) makes
// the instance listen to that system's requests to end.
TerminationSignals *TerminationSignals::instance()
{
    static TerminationSignals *const watcher = new TerminationSignals(QCoreApplication::instance());
    return watcher;
}
