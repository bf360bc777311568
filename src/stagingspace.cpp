/*
 * Works out how much room one installation's staging needs, from file sizes and the zip's own
 * central directory. VolumeStream joins the split volumes into one byte stream, using the file
 * sizes taken when it is built. unpackedSize reads the end-of-central-directory record from the
 * stream's tail. It then reads the directory and adds up every entry's uncompressed size.
 * bytesNeeded adds the staged files' sizes to that sum, or to a fallback when the directory cannot
 * be read.
 */
#include "stagingspace.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <QtEndian>

namespace StagingSpace {

namespace {

// The volumes read as one stream of bytes, as the archive was written.
class VolumeStream
{
public:
    explicit VolumeStream(const QStringList &volumes)
        : paths(volumes)
    {
        for (const QString &path : volumes)
            sizes.append(QFileInfo(path).size());
    }

    // Adds up the sizes of the volumes before `volume`, stopping at the last one; with sizes 100
    // and 50, sizeBefore(1) is 100 and sizeBefore(5) is 150.
    qint64 sizeBefore(int volume) const
    {
        qint64 total = 0;
        for (int i = 0; i < volume && i < sizes.size(); ++i)
            total += sizes.at(i);
        return total;
    }

    qint64 totalSize() const { return sizeBefore(sizes.size()); }

    // `length` bytes from `offset` of the whole stream, or fewer at its end.
    QByteArray read(qint64 offset, qint64 length) const
    {
        QByteArray bytes;
        qint64 start = 0;
        // A read that runs past one volume's end goes on in the next, because offset has moved up
        // to that end.
        for (int i = 0; i < paths.size() && length > 0; ++i) {
            const qint64 end = start + sizes.at(i);
            if (offset < end) {
                QFile volume(paths.at(i));
                // A volume that cannot be opened or sought discards everything read so far,
                // including earlier volumes' bytes.
                if (!volume.open(QIODevice::ReadOnly) || !volume.seek(offset - start))
                    return QByteArray();
                const QByteArray part = volume.read(qMin(length, end - offset));
                bytes += part;
                offset += part.size();
                length -= part.size();
                if (offset < end)
                    return bytes; // the volume was shorter than it said
            }
            start = end;
        }
        return bytes;
    }

private:
    QStringList paths;
    QVector<qint64> sizes;
};

// Zip fields are little-endian; the caller must keep at+2 within bytes.
quint16 word(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// The caller must keep at+4 within bytes.
quint32 doubleWord(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

} // namespace

qint64 unpackedSize(const QStringList &volumes)
{
    const VolumeStream stream(volumes);
    const qint64 total = stream.totalSize();
    // The end record is the last 22 bytes, or more with a comment.
    const int endRecordSize = 22;
    // The record plus the longest possible comment (22 + 65535 bytes), or the whole stream when it
    // is shorter.
    const qint64 tailLength = qMin<qint64>(total, endRecordSize + 0xffff);
    const QByteArray tail = stream.read(total - tailLength, tailLength);
    // The last signature in the tail is taken; fewer than 22 bytes after it cannot be a whole
    // record.
    const int at = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (at < 0 || tail.size() - at < endRecordSize)
        return -1;
    // Record fields: the volume where the directory starts (offset 6), its total entries (10), its
    // size (12) and its offset within that volume (16).
    const int directoryVolume = word(tail, at + 6);
    const int entries = word(tail, at + 10);
    const qint64 directorySize = doubleWord(tail, at + 12);
    const qint64 directoryOffset = doubleWord(tail, at + 16);
    if (directoryVolume >= volumes.size())
        return -1;
    // The directory offset counts from the start of its own volume, so the sizes of the volumes
    // before it are added.
    const QByteArray directory = stream.read(stream.sizeBefore(directoryVolume) + directoryOffset, directorySize);
    if (directory.size() != directorySize)
        return -1;

    qint64 unpacked = 0;
    int position = 0;
    const int headerSize = 46;
    for (int entry = 0; entry < entries; ++entry) {
        if (directory.size() - position < headerSize || !directory.mid(position, 4).startsWith("PK\x01\x02"))
            return -1;
        // Each central header holds the uncompressed size at 24, and the lengths of the name,
        // extra field and comment at 28, 30 and 32.
        unpacked += doubleWord(directory, position + 24);
        position += headerSize + word(directory, position + 28) + word(directory, position + 30)
            + word(directory, position + 32);
    }
    return unpacked;
}

qint64 bytesNeeded(const QString &folder, const QStringList &names, const QString &firstVolume)
{
    qint64 staged = 0;
    qint64 volumeBytes = 0;
    QStringList volumes;
    // "Quorant.zip.001" gives the stem "Quorant.zip.", so every numbered volume counts as a volume
    // and 7z.exe does not.
    const QString volumeStem = firstVolume.left(firstVolume.lastIndexOf(QLatin1Char('.')) + 1);
    for (const QString &name : names) {
        const qint64 size = QFileInfo(folder + QLatin1Char('/') + name).size();
        staged += size;
        if (name.startsWith(volumeStem)) {
            volumes << folder + QLatin1Char('/') + name;
            volumeBytes += size;
        }
    }
    const qint64 unpacked = unpackedSize(volumes);
    // An unreadable directory counts the unpacked tree as three times the volumes' bytes.
    return staged + (unpacked >= 0 ? unpacked : 3 * volumeBytes);
}

} // namespace StagingSpace
