#ifndef TESTFILES_H
#define TESTFILES_H

// Small file helpers that several tests share: fixture files, reading a file
// back, a listing of a whole tree or of its files, and where the installer's
// three desktop entries go. Header-only; everything works inside the test's sandbox.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace TestFiles {

// Writes `content` to `path`, making the folders above it; gives the file
// `permissions` when not empty. False when any step fails.
inline bool writeFile(const QString &path, const QByteArray &content,
                      QFileDevice::Permissions permissions = QFileDevice::Permissions())
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return file.error() == QFileDevice::NoError && (!permissions || file.setPermissions(permissions));
}

// The whole file, or `unreadable` (empty unless given) when it cannot be
// read; a marker there tells a missing file from an empty one.
inline QByteArray readFile(const QString &path, const QByteArray &unreadable = QByteArray())
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : unreadable;
}

// The files below `folder`, hidden ones included, as sorted paths relative to
// it: everything but folders and links to folders (a dangling link counts).
inline QStringList filesBelow(const QString &folder)
{
    QStringList files;
    const QDir base(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << base.relativeFilePath(it.next());
    files.sort();
    return files;
}

// Everything below `folder`, hidden entries included, as sorted paths
// relative to it: a folder ends with "/", a link reads "name -> target" (the
// absolute target) and is never followed.
inline QStringList listTree(const QString &folder)
{
    QStringList entries;
    const QDir base(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(info.filePath());
        if (info.isSymLink())
            entries << relative + QLatin1String(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            entries << relative + QLatin1Char('/');
        else
            entries << relative;
    }
    entries.sort();
    return entries;
}

// The launcher on the desktop.
inline QString desktopEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
        + QLatin1String("/Quorant.desktop");
}

// The launcher in the applications menu, in the folder "Pellacor".
inline QString menuEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
        + QLatin1String("/Pellacor/Quorant.desktop");
}

// The log-on start entry.
inline QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/autostart/Quorant.desktop");
}

} // namespace TestFiles

#endif // TESTFILES_H
