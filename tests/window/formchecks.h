#ifndef FORMCHECKS_H
#define FORMCHECKS_H

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QWidget>

// The object name a top widget has once a form class has been set up on it,
// starting from `preset` (empty: no name yet).
template <class Form>
QString objectNameAfterSetup(const QString &preset)
{
    QWidget top;
    top.setObjectName(preset);
    Form form;
    form.setupUi(&top);
    return top.objectName();
}

// What is connected to a signal: how many receivers in all, and whether one
// of them is a given slot of a given object. Signals and slots are written
// with SIGNAL() and SLOT().
struct SignalReceivers : QObject
{
    // QObject::receivers is protected; a pointer to it formed here may be
    // called on any object.
    static int count(const QObject *sender, const char *signal)
    {
        return (sender->*(&SignalReceivers::receivers))(signal);
    }

    // A unique connection is refused when the same one already exists, so a
    // refusal between a signal and a slot that both exist means "connected".
    // A connection made here after all is taken back at once.
    static bool isConnected(const QObject *sender, const char *signal,
                            const QObject *receiver, const char *slot)
    {
        // Skip the code digit that SIGNAL() and SLOT() put in front.
        if (sender->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signal + 1)) < 0
            || receiver->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot + 1)) < 0)
            return false;
        const QMetaObject::Connection added =
            QObject::connect(sender, signal, receiver, slot, Qt::UniqueConnection);
        if (!added)
            return true;
        QObject::disconnect(added);
        return false;
    }

    // The signal reaches that slot and nothing else, exactly once per emission.
    static bool reachesOnly(const QObject *sender, const char *signal,
                            const QObject *receiver, const char *slot)
    {
        return count(sender, signal) == 1 && isConnected(sender, signal, receiver, slot);
    }
};

#endif // FORMCHECKS_H
