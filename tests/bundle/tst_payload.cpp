// The product archive as the install flow relies on it: seven volumes that
// join into one plain zip, unpacked by the carried archiver exactly as the
// installer runs it, into a tree whose walk ends where the installer's copy
// expects, with a demo product that records its folder when it starts.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// The archive is cut into this many volumes, numbered 1 to 7 by volumeName. initTestCase reads and
// stages every one of them.
const int VolumeCount = 7;
// Each volume except the last holds exactly 9 MiB, which is 9437184 bytes.
const qint64 VolumeSize = 9 * 1024 * 1024;
// Seven volumes need more than six full ones: at least 6 × 9437184 + 1 = 56623105 bytes, and at
// most 7 × 9437184 = 66060288 bytes.
const qint64 SmallestSevenVolumeZip = 6 * VolumeSize + 1;
const qint64 LargestSevenVolumeZip = 7 * VolumeSize;
// The top folder and its 13 subfolders each have their own central directory entry: 1 + 13 = 14.
const int FolderEntries = 14;
// 32 files in the top folder plus 44 in subfolders. With the 14 folders, the end record must count
// 90 entries.
const int FileEntries = 76;
const int FilesInTopFolder = 32;
const int Subfolders = 13;
const int FilesInSubfolders = 44;

// Signatures from the zip format. Each is read little-endian at the start of its record.
const quint32 LocalHeaderSignature = 0x04034b50;
const quint32 CentralHeaderSignature = 0x02014b50;
const quint32 EndRecordSignature = 0x06054b50;
const quint32 Zip64LocatorSignature = 0x07064b50;
// This is the end record's fixed size without a comment. The tests look for it in the archive's
// last 22 bytes, which only works while the comment length is zero.
const int EndRecordSize = 22;
// Size of the zip64 end-of-central-directory locator, which would sit directly before the end
// record.
const int Zip64LocatorSize = 20;
// Header id of the zip64 extended information field inside an entry's extra data.
const quint16 Zip64ExtraTag = 0x0001;

QString volumeName(int number)
{
    // Three digits, so volume 1 is Quorant.zip.001 and volume 7 is Quorant.zip.007.
    return QStringLiteral("Quorant.zip.%1").arg(number, 3, 10, QLatin1Char('0'));
}

quint16 u16(const QByteArray &bytes, qint64 at)
{
    // Zip stores every number little-endian, so the bytes are read that way whatever the host
    // order is.
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 u32(const QByteArray &bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The fields of one central directory header that the tests check, taken from the offsets of the
// zip format.
struct CentralEntry
{
    QString name;
    quint16 flags;
    quint16 method;
    quint32 packedSize;
    quint32 size;
    quint32 localHeaderOffset;
    QByteArray extra;
};

// Reads the central directory that the end record points at. Returns what is
// malformed, or an empty text when every header is whole.
QString readCentralDirectory(const QByteArray &zip, QVector<CentralEntry> *entries)
{
    // Assumes there is no archive comment, so the end record fills the last 22 bytes.
    // endRecordCountsNinetyEntries checks that the comment length is zero.
    const qint64 end = zip.size() - EndRecordSize;
    // The total entry count is at offset 10 of the end record, and the start of the central
    // directory is at offset 16.
    const int count = u16(zip, end + 10);
    qint64 at = u32(zip, end + 16);
    for (int i = 0; i < count; ++i) {
        // The 46-byte fixed part must end before the end record and must start with the central
        // header signature. The reported offset shows where the chain broke.
        if (at + 46 > end || u32(zip, at) != CentralHeaderSignature)
            return QStringLiteral("central header %1 missing at %2").arg(i).arg(at);
        const int nameLength = u16(zip, at + 28);
        const int extraLength = u16(zip, at + 30);
        const int commentLength = u16(zip, at + 32);
        CentralEntry entry;
        entry.flags = u16(zip, at + 8);
        entry.method = u16(zip, at + 10);
        entry.packedSize = u32(zip, at + 20);
        entry.size = u32(zip, at + 24);
        entry.localHeaderOffset = u32(zip, at + 42);
        entry.name = QString::fromLatin1(zip.mid(at + 46, nameLength));
        entry.extra = zip.mid(at + 46 + nameLength, extraLength);
        entries->append(entry);
        // The next header follows this header's variable-length name, extra and comment fields.
        at += 46 + nameLength + extraLength + commentLength;
    }
    // After the last header, the walk must land exactly on the end record. A gap or an overlap
    // means the count or the lengths disagree with the bytes.
    if (at != end)
        return QStringLiteral("central directory ends at %1, the end record starts at %2").arg(at).arg(end);
    return QString();
}

bool hasZip64Extra(const QByteArray &extra)
{
    // Extra data is a run of fields, each a 2-byte id and a 2-byte length followed by that many
    // bytes. The loop hops from field to field and stops when fewer than 4 bytes remain.
    for (int at = 0; at + 4 <= extra.size(); at += 4 + u16(extra, at + 2)) {
        if (u16(extra, at) == Zip64ExtraTag)
            return true;
    }
    return false;
}

// The walk of the installer's copy: folders and files mixed in the given
// order, descending into each folder where it comes.
void walk(const QString &folder, QDir::SortFlags order, QStringList *files)
{
    // Without QDir::Hidden, hidden entries are skipped. A folder is descended as soon as it comes
    // up in the sort, so its files land between its neighbours. For example, with case ignored,
    // A/inner.txt comes before b.txt.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, order);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir())
            walk(entry.filePath(), order, files);
        else
            files->append(entry.filePath());
    }
}

// Every entry below the folder with its size, hidden ones included.
QStringList listing(const QString &folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        lines << QStringLiteral("%1 %2").arg(it.filePath()).arg(it.fileInfo().size());
    }
    // QDirIterator gives no fixed order, so sorting lets two listings of the same tree compare
    // equal.
    lines.sort();
    return lines;
}

} // namespace

class TestPayload : public QObject
{
    Q_OBJECT

    QByteArray zip;
    // Byte size of each volume in volume order, used by volumesCutAsTheInstallerStagesThem.
    QVector<qint64> volumeSizes;
    // Holds the staged volumes, the archiver and, after unpacking, the Quorant folder. It is
    // removed together with the test object.
    QTemporaryDir stage;
    // Result of the single unpack done in initTestCase. Each test that needs the tree fails with
    // this text instead of unpacking again.
    QString firstRunError;

    QString topFolder() const { return stage.filePath(QStringLiteral("Quorant")); }

    // As the installer runs it: the staged archiver as the program and each
    // argument whole, never through a shell.
    QString runArchiver()
    {
        QProcess archiver;
        archiver.setProgram(stage.filePath(QStringLiteral("7z.exe")));
        // x extracts with full paths, and -y answers every prompt with yes. -o joined to the
        // folder without a space names the output folder. Giving the .001 volume lets the archiver
        // pick up the remaining volumes.
        archiver.setArguments({QStringLiteral("x"), QStringLiteral("-y"), stage.filePath(volumeName(1)),
                               QStringLiteral("-o") + stage.path()});
        // Merged channels let readAll carry both the normal output and the error messages into the
        // failure text.
        archiver.setProcessChannelMode(QProcess::MergedChannels);
        archiver.start();
        if (!archiver.waitForStarted())
            return QStringLiteral("archiver did not start: ") + archiver.errorString();
        // The run counts as failed if it takes longer than two minutes.
        if (!archiver.waitForFinished(120000))
            return QStringLiteral("archiver did not finish: ") + archiver.errorString();
        // A crash counts as a failure even when the exit code reads zero.
        if (archiver.exitStatus() != QProcess::NormalExit || archiver.exitCode() != 0)
            return QStringLiteral("archiver failed with %1: %2")
                .arg(archiver.exitCode())
                .arg(QString::fromLocal8Bit(archiver.readAll()));
        return QString();
    }

private slots:
    void initTestCase()
    {
        // The demo product writes its settings file into the home folder.
        QVERIFY2(qEnvironmentVariableIsSet("QUORANT_TEST_SANDBOX"), "run this test inside tests/sandbox.sh");
        QVERIFY(stage.isValid());

        // The volumes are plain byte cuts of one zip, so appending them in order rebuilds the
        // archive in memory for the header checks.
        for (int number = 1; number <= VolumeCount; ++number) {
            QFile volume(QStringLiteral(":/file/") + volumeName(number));
            QVERIFY2(volume.open(QIODevice::ReadOnly), qPrintable(volume.fileName()));
            const QByteArray bytes = volume.readAll();
            volumeSizes.append(bytes.size());
            zip += bytes;
            QVERIFY(QFile::copy(volume.fileName(), stage.filePath(volumeName(number))));
        }
        const QString archiver = stage.filePath(QStringLiteral("7z.exe"));
        // Once copied out of the resources, the archiver gets owner read, write and execute, so
        // the process can start it.
        QVERIFY(QFile::copy(QStringLiteral(":/file/7z.exe"), archiver));
        QVERIFY(QFile::setPermissions(archiver, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner));
        // The error is kept rather than failed on here, because a failure in initTestCase would
        // stop every test. This way the header tests still run while the tree tests report the
        // error.
        firstRunError = runArchiver();
    }

    void volumesCutAsTheInstallerStagesThem()
    {
        // Volumes 1 to 6 must be full 9 MiB cuts. Only the last may be shorter, and it must not be
        // empty.
        for (int i = 0; i < VolumeCount - 1; ++i)
            QCOMPARE(volumeSizes.at(i), VolumeSize);
        QVERIFY(volumeSizes.last() > 0 && volumeSizes.last() <= VolumeSize);
        QVERIFY2(zip.size() >= SmallestSevenVolumeZip && zip.size() <= LargestSevenVolumeZip,
                 qPrintable(QString::number(zip.size())));
        // The joined bytes begin with a local header, so nothing comes before the first entry.
        QCOMPARE(u32(zip, 0), LocalHeaderSignature);
    }

    void endRecordCountsNinetyEntries()
    {
        const qint64 end = zip.size() - EndRecordSize;
        QCOMPARE(u32(zip, end), EndRecordSignature);
        QCOMPARE(u16(zip, end + 4), quint16(0));  // this disk
        QCOMPARE(u16(zip, end + 6), quint16(0));  // disk of the central directory
        // Entries on this disk and in total must both be 14 + 76 = 90, so the volume set reads as
        // a single disk.
        QCOMPARE(u16(zip, end + 8), quint16(FolderEntries + FileEntries));
        QCOMPARE(u16(zip, end + 10), quint16(FolderEntries + FileEntries));
        QCOMPARE(u16(zip, end + 20), quint16(0)); // comment length
        // The central directory's offset plus its size must reach the end record exactly, so
        // nothing lies between them.
        QCOMPARE(qint64(u32(zip, end + 16)) + u32(zip, end + 12), end);
        // There is no zip64 locator in front of the end record, so the archive is a plain zip.
        QVERIFY(u32(zip, end - Zip64LocatorSize) != Zip64LocatorSignature);
    }

    void entriesStoredFoldersAndDeflatedFiles()
    {
        QVector<CentralEntry> entries;
        const QString malformed = readCentralDirectory(zip, &entries);
        QVERIFY2(malformed.isEmpty(), qPrintable(malformed));

        int folders = 0;
        int files = 0;
        QSet<QString> foldedNames;
        for (const CentralEntry &entry : entries) {
            const QByteArray name = entry.name.toLatin1();
            // Every entry lies under Quorant/, so unpacking yields that single folder.
            QVERIFY2(entry.name.startsWith(QLatin1String("Quorant/")), name);
            // No path part may start with a dot; these hidden names are also ruled out on disk by
            // archiverUnpacksTheWholeTree.
            QVERIFY2(!entry.name.startsWith(QLatin1Char('.')) && !entry.name.contains(QLatin1String("/.")), name);
            // No two names may differ only in case, checked by comparing lowercased names.
            QVERIFY2(!foldedNames.contains(entry.name.toLower()), name);
            foldedNames.insert(entry.name.toLower());
            // Zero flags mean no encryption, no data descriptor and no UTF-8 name flag.
            QCOMPARE(entry.flags, quint16(0));
            QVERIFY2(!hasZip64Extra(entry.extra), name);
            // A value of 0xFFFFFFFF in a size or offset would mean the real value sits in a zip64
            // field.
            QVERIFY2(entry.size != 0xFFFFFFFFu && entry.packedSize != 0xFFFFFFFFu
                         && entry.localHeaderOffset != 0xFFFFFFFFu, name);
            if (entry.name.endsWith(QLatin1Char('/'))) {
                ++folders;
                // Folder entries are stored with method 0 and carry no data. File entries use
                // method 8, deflate.
                QCOMPARE(entry.method, quint16(0));
                QCOMPARE(entry.size, 0u);
                QCOMPARE(entry.packedSize, 0u);
            } else {
                ++files;
                QCOMPARE(entry.method, quint16(8));
            }
            // No data descriptor may hide behind the local header either.
            QCOMPARE(u32(zip, entry.localHeaderOffset), LocalHeaderSignature);
            // The local header's flags at offset 6 must be zero, and its method at offset 8 must
            // match the central entry's.
            QCOMPARE(u16(zip, entry.localHeaderOffset + 6), quint16(0));
            QCOMPARE(u16(zip, entry.localHeaderOffset + 8), entry.method);
        }
        QCOMPARE(folders, FolderEntries);
        QCOMPARE(files, FileEntries);
        // The top folder itself must have its own entry.
        QVERIFY(foldedNames.contains(QStringLiteral("quorant/")));
    }

    void archiverUnpacksTheWholeTree()
    {
        QVERIFY2(firstRunError.isEmpty(), qPrintable(firstRunError));
        // Only one folder may be in the stage, since the volumes and the archiver are files.
        QCOMPARE(QDir(stage.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Quorant"});

        const QDir top(topFolder());
        const QDir::Filters everything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        // The counts include hidden and system files, so any stray file changes them.
        QCOMPARE(top.entryList(QDir::Files | QDir::Hidden | QDir::System).size(), FilesInTopFolder);
        const QFileInfoList subfolders = top.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(subfolders.size(), Subfolders);
        int filesInSubfolders = 0;
        for (const QFileInfo &subfolder : subfolders) {
            // Each subfolder must hold at least one entry and only files, with no deeper folders.
            const QFileInfoList inside = QDir(subfolder.filePath()).entryInfoList(everything);
            QVERIFY2(!inside.isEmpty(), qPrintable(subfolder.fileName()));
            for (const QFileInfo &entry : inside)
                QVERIFY2(entry.isFile(), qPrintable(entry.filePath()));
            filesInSubfolders += inside.size();
        }
        QCOMPARE(filesInSubfolders, FilesInSubfolders);

        QDirIterator it(topFolder(), everything, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            const QByteArray path = entry.filePath().toLocal8Bit();
            // Each entry, hidden ones included, must be visible and owner-writable. Among the
            // files, only Quorant.exe may carry any execute bit.
            QVERIFY2(!entry.isHidden(), path);
            QVERIFY2(entry.permissions() & QFileDevice::WriteOwner, path);
            const bool runnable = entry.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            const bool isProduct = entry.filePath() == top.filePath(QStringLiteral("Quorant.exe"));
            if (entry.isFile())
                QVERIFY2(runnable == isProduct, path);
        }
        // The product must be runnable by its owner so that productRecordsItsFolder can start it.
        QVERIFY(QFileInfo(top.filePath(QStringLiteral("Quorant.exe"))).permissions() & QFileDevice::ExeOwner);
    }

    void secondUnpackOverwritesWithoutAsking()
    {
        QVERIFY2(firstRunError.isEmpty(), qPrintable(firstRunError));
        const QStringList before = listing(topFolder());
        // The same command runs over the existing tree. -y must overwrite without prompting, and
        // the paths and sizes must come out unchanged.
        const QString secondRunError = runArchiver();
        QVERIFY2(secondRunError.isEmpty(), qPrintable(secondRunError));
        QCOMPARE(listing(topFolder()), before);
    }

    void walkEndsInTopFolderOnlyIgnoringCase_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("endsInTopFolder");
        // Rows carry the sort order as an int, which the test turns back into flags.
        QTest::newRow("ignoring case") << int(QDir::Name | QDir::IgnoreCase) << true;
        QTest::newRow("case-sensitive") << int(QDir::Name) << false;
    }
    void walkEndsInTopFolderOnlyIgnoringCase()
    {
        QFETCH(int, order);
        QFETCH(bool, endsInTopFolder);
        QVERIFY2(firstRunError.isEmpty(), qPrintable(firstRunError));
        QStringList files;
        walk(topFolder(), QDir::SortFlags(order), &files);
        // walk skips hidden entries, so all 76 files must be visible to it.
        QCOMPARE(files.size(), FileEntries);
        // With case ignored, the last file found sits directly in the top folder. With a
        // case-sensitive order, it does not.
        QCOMPARE(QFileInfo(files.last()).absolutePath() == topFolder(), endsInTopFolder);
    }

    void productRecordsItsFolder()
    {
        QVERIFY2(firstRunError.isEmpty(), qPrintable(firstRunError));
        const QString settingsFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                     + QStringLiteral("/Quorant/config.ini");
        // The sandbox home must start without a settings file, so any value found later can only
        // come from this run.
        QVERIFY(!QFile::exists(settingsFile));

        QProcess product;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the product start without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        product.setProcessEnvironment(environment);
        product.setProgram(QDir(topFolder()).filePath(QStringLiteral("Quorant.exe")));
        product.start();
        QVERIFY2(product.waitForStarted(), qPrintable(product.errorString()));

        // Building a new QSettings on each call rereads the file the product writes.
        const auto recordedFolder = [&] {
            return QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("System/AppPath")).toString();
        };
        // Polls for up to 15 seconds until the product has written its folder under
        // System/AppPath.
        QTRY_VERIFY_WITH_TIMEOUT(!recordedFolder().isEmpty(), 15000);
        // The state is taken before the kill, because the product must still be running after it
        // records its folder. If it is not, its error output goes into the failure message.
        const bool stillRunning = product.state() == QProcess::Running;
        product.kill();
        product.waitForFinished();

        QVERIFY2(stillRunning, qPrintable(QString::fromLocal8Bit(product.readAllStandardError())));
        // Canonical paths keep links or alternate spellings of the temporary path from making the
        // same folder compare unequal.
        QCOMPARE(QFileInfo(recordedFolder()).canonicalFilePath(), QFileInfo(topFolder()).canonicalFilePath());
    }
};

// The test process needs no GUI application, because the product runs as its own process.
QTEST_GUILESS_MAIN(TestPayload)

#include "tst_payload.moc"
