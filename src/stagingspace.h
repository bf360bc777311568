#ifndef STAGINGSPACE_H
#define STAGINGSPACE_H

#include <QString>
#include <QStringList>

// How much room one installation's staging takes in the temporary folder:
// the staged files themselves and the tree that the archiver unpacks from
// the zip whose volumes are among them.
namespace StagingSpace {

// The bytes the files `names` of `folder` take, plus what the split zip
// archive whose volumes they hold (`firstVolume` and the numbered volumes
// after it) unpacks to, as its central directory says. Where the directory
// cannot be read, the unpacked tree is taken as three times the volumes.
qint64 bytesNeeded(const QString &folder, const QStringList &names, const QString &firstVolume);

// What the zip cut into the `volumes` (in order, as whole files) unpacks to,
// from its central directory; -1 where that cannot be read.
qint64 unpackedSize(const QStringList &volumes);

} // namespace StagingSpace

#endif // STAGINGSPACE_H
