// The bundle as the program sees it: every file under its exact path from
// the first statement of main on, stored uncompressed, byte for byte the file
// it was made from, and nothing under a path spelt otherwise.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QResource>
#include <QtTest>

namespace {

// One bundled file: the resource path the program opens and the file on disk it must match byte
// for byte.
struct BundleFile
{
    QString path;   // under ":/"
    QString source; // the file the collection was made from
};

// Builds the expected list afresh on each call, always in the same order: seven images under
// :/image, then the archiver and seven volumes under :/file, fifteen paths in all.
QList<BundleFile> bundleFiles()
{
    QList<BundleFile> files;
    for (const char *image : {"ico.png", "flash.gif", "bj.png", "bj0.png", "close0.png", "close1.png", "logo.png"})
        files.append({QStringLiteral(":/image/%1").arg(QLatin1String(image)),
                      QStringLiteral(SOURCE_DIR "/resources/image/%1").arg(QLatin1String(image))});
    files.append({QStringLiteral(":/file/7z.exe"), QStringLiteral(BUNDLE_FILE_DIR "/7z.exe")});
    for (int volume = 1; volume <= 7; ++volume) {
        // Volume numbers are padded to three digits, so 1 becomes "Quorant.zip.001" and 7 becomes
        // "Quorant.zip.007"; the "volume 008" row below checks that nothing past the last volume
        // resolves.
        const QString name = QStringLiteral("Quorant.zip.%1").arg(volume, 3, 10, QLatin1Char('0'));
        files.append({QStringLiteral(":/file/") + name, QStringLiteral(BUNDLE_FILE_DIR "/") + name});
    }
    return files;
}

// What QFileInfo reported for a bundle path before the application object was made;
// resolvesBeforeApplication later checks it against the source file.
struct SeenBeforeApplication
{
    bool exists;
    qint64 size;
};

// Filled by main before the application object exists.
QHash<QString, SeenBeforeApplication> seenBeforeApplication;

// Records the existence and size of every bundle path. A path that resolves only once Qt is set up
// is recorded as missing here, and its row fails even though it opens later.
void lookAtBundleBeforeApplication()
{
    for (const BundleFile &file : bundleFiles()) {
        const QFileInfo info(file.path);
        seenBeforeApplication.insert(file.path, {info.exists(), info.size()});
    }
}

// Gives the three per-file tests the same rows, one per bundle file, each named by its resource
// path.
void addBundleRows()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source");
    for (const BundleFile &file : bundleFiles())
        QTest::newRow(qPrintable(file.path)) << file.path << file.source;
}

} // namespace

class TestBundle : public QObject
{
    Q_OBJECT

private slots:
    void resolvesBeforeApplication_data() { addBundleRows(); }
    void resolvesBeforeApplication()
    {
        QFETCH(QString, path);
        QFETCH(QString, source);
        // The source is checked first, so a missing build file is reported as missing rather than
        // as a size mismatch.
        QVERIFY2(QFileInfo::exists(source), qPrintable(source));
        QVERIFY(seenBeforeApplication.contains(path));
        const SeenBeforeApplication seen = seenBeforeApplication.value(path);
        QVERIFY(seen.exists);
        QCOMPARE(seen.size, QFileInfo(source).size());
    }

    void holdsTheSourceBytes_data() { addBundleRows(); }
    void holdsTheSourceBytes()
    {
        QFETCH(QString, path);
        QFETCH(QString, source);
        QFile bundled(path);
        QFile original(source);
        QVERIFY2(bundled.open(QIODevice::ReadOnly), qPrintable(bundled.errorString()));
        QVERIFY2(original.open(QIODevice::ReadOnly), qPrintable(original.errorString()));
        const QByteArray bytes = bundled.readAll();
        // Sizes are compared before contents, so a short or padded copy shows both sizes instead
        // of only a failed equality.
        QCOMPARE(bytes.size(), int(original.size()));
        QVERIFY(bytes == original.readAll());
    }

    void storedUncompressed_data() { addBundleRows(); }
    void storedUncompressed()
    {
        QFETCH(QString, path);
        const QResource resource(path);
        QVERIFY(resource.isValid());
        // Compression is checked through QResource because reading through QFile returns the
        // unpacked bytes, so holdsTheSourceBytes alone could not tell a compressed entry from a
        // stored one.
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    }

    // Each row changes one thing about a real path: a volume past the last, the case of the folder
    // or the name, the folder name, or the folder dropped entirely.
    void otherSpellingsDoNotResolve_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("volume 008") << QStringLiteral(":/file/Quorant.zip.008");
        QTest::newRow("archiver path in capitals") << QStringLiteral(":/FILE/7Z.EXE");
        QTest::newRow("archiver name in capitals") << QStringLiteral(":/file/7Z.EXE");
        QTest::newRow("volume in lower case") << QStringLiteral(":/file/quorant.zip.001");
        QTest::newRow("icon under images") << QStringLiteral(":/images/ico.png");
        QTest::newRow("image folder capitalised") << QStringLiteral(":/Image/ico.png");
        QTest::newRow("archiver without prefix folder") << QStringLiteral(":/7z.exe");
    }
    void otherSpellingsDoNotResolve()
    {
        QFETCH(QString, path);
        QVERIFY(!QFile::exists(path));
        QFile file(path);
        QVERIFY(!file.open(QIODevice::ReadOnly));
    }

    void foldersListExactlyTheirFiles_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("names");
        // Listed in QDir::Name order, which is case-sensitive, so "7z.exe" sorts ahead of
        // "Quorant.zip.001".
        QTest::newRow("file") << QStringLiteral(":/file")
                              << QStringList{"7z.exe", "Quorant.zip.001", "Quorant.zip.002",
                                             "Quorant.zip.003", "Quorant.zip.004", "Quorant.zip.005",
                                             "Quorant.zip.006", "Quorant.zip.007"};
        QTest::newRow("image") << QStringLiteral(":/image")
                               << QStringList{"bj.png", "bj0.png", "close0.png", "close1.png",
                                              "flash.gif", "ico.png", "logo.png"};
    }
    void foldersListExactlyTheirFiles()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, names);
        // Hidden entries are included, so an extra hidden resource also makes the lists differ; a
        // missing or additional name fails the comparison.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                        QDir::Name),
                 names);
    }
};

int main(int argc, char *argv[])
{
    // This must run before QCoreApplication exists; it fills the record that
    // resolvesBeforeApplication reads.
    lookAtBundleBeforeApplication();
    QCoreApplication app(argc, argv);
    TestBundle test;
    // The tests get the program's own arguments, so qExec's command-line options still apply.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bundle.moc"
