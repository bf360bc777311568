#ifndef TESTPROCESSES_H
#define TESTPROCESSES_H

// What tests look up about the processes running beside them. Header-only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace TestProcesses {

// The ids of the processes, this one left out, whose command line names `text`.
inline QStringList processesMentioning(const QString &text)
{
    const QByteArray wanted = text.toUtf8();
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QLatin1String("/proc/") + pid + QLatin1String("/cmdline"));
        if (pid.toInt() > 0 && pid.toInt() != getpid() && cmdline.open(QIODevice::ReadOnly)
            && cmdline.readAll().contains(wanted))
            found << pid;
    }
    return found;
}

} // namespace TestProcesses

#endif // TESTPROCESSES_H
