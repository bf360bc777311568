// The copy walk, the tree removal, the single-file copy and the pause, on
// small real folder trees.
#include "testfiles.h"
#include "widgetprobe.h"

#include <QtTest>

using TestFiles::filesBelow;
using TestFiles::readFile;
using TestFiles::writeFile;

// Each slot builds small trees in its own temporary folder and drives the window's private copy
// helpers through WidgetProbe.
class CopyWalkTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void walkCopiesVisibleTreeInNameOrder();
    void walkStopsAtFirstFailure_data();
    void walkStopsAtFirstFailure();
    void walkOfMissingSourceMakesTargetOnly();
    void delDirRemovesOnlyWhatItIsGiven_data();
    void delDirRemovesOnlyWhatItIsGiven();
    void copyFileToPath_data();
    void copyFileToPath();
    void pauseWaitsInTheEventLoop();

private:
    // init makes it fresh and cleanup drops it, so every test function and data row starts with an
    // empty folder that is removed afterwards.
    QScopedPointer<QTemporaryDir> root;
    // Joins with a slash. Names may include subfolders, such as from/A/inner.txt.
    QString path(const QString &name) const { return root->path() + "/" + name; }
};

void CopyWalkTest::init()
{
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
}

void CopyWalkTest::cleanup()
{
    root.reset();
}

void CopyWalkTest::walkCopiesVisibleTreeInNameOrder()
{
    // The source has two top-level files, one subfolder and a hidden file. The target already
    // holds an old b.txt and a file of its own.
    QVERIFY(writeFile(path("from/b.txt"), "b"));
    QVERIFY(writeFile(path("from/A/inner.txt"), "inner"));
    QVERIFY(writeFile(path("from/c.txt"), "c"));
    QVERIFY(writeFile(path("from/.hidden"), "not listed"));
    QVERIFY(writeFile(path("to/b.txt"), "old b"));
    QVERIFY(writeFile(path("to/mine.txt"), "mine"));

    Widget window;
    Ui_Widget *ui = WidgetProbe::ui(window);
    QStringList shown;
    // Each change of the bar's value records the path hint at that moment, which gives the order
    // in which files were copied.
    connect(ui->progressBar, &QProgressBar::valueChanged, this, [&] { shown << ui->PathHint->text(); });
    ui->progressBar->setMaximum(100);
    ui->progressBar->reset(); // so that the first file's value 0 is reported too
    const int before = WidgetProbe::fileCounter(window);

    QVERIFY(WidgetProbe::copyDirectoryFiles(window, path("from"), path("to"), true));

    // Case-insensitive order, folders where they fall: A/inner.txt, b.txt, c.txt.
    QCOMPARE(shown, QStringList({path("to/A/inner.txt"), path("to/b.txt"), path("to/c.txt")}));
    // Three files are copied; the hidden one is neither counted nor copied.
    QCOMPARE(WidgetProbe::fileCounter(window), before + 3);
    // With cover true, b.txt is replaced. mine.txt, which is absent from the source, is kept, so
    // the walk adds files rather than mirroring the source.
    QCOMPARE(readFile(path("to/b.txt")), QByteArray("b"));
    QCOMPARE(readFile(path("to/mine.txt")), QByteArray("mine"));
    QVERIFY(!QFile::exists(path("to/.hidden")));
}

void CopyWalkTest::walkStopsAtFirstFailure_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<QString>("message");
    // The message column holds the prefix that copyError must start with for each way to fail.
    QTest::newRow("target exists, no replacing") << "keep" << "无法复制文件 ";
    QTest::newRow("parent of target missing") << "parent" << "无法创建文件夹 ";
    QTest::newRow("file holds the target's name") << "file" << "无法创建文件夹 ";
}

void CopyWalkTest::walkStopsAtFirstFailure()
{
    QFETCH(QString, case_);
    QFETCH(QString, message);
    QVERIFY(writeFile(path("from/a.txt"), "a"));
    QVERIFY(writeFile(path("from/b.txt"), "b"));
    QString target = path("to");
    bool cover = true;
    // keep: b.txt exists and may not be replaced, so a.txt copies and b.txt fails. parent: the
    // target's parent folder is missing. file: a plain file already holds the target's name.
    if (case_ == "keep") {
        QVERIFY(writeFile(path("to/b.txt"), "old b"));
        cover = false;
    } else if (case_ == "parent") {
        target = path("missing/to");
    } else {
        QVERIFY(writeFile(target, "a file"));
    }

    Widget window;
    const int before = WidgetProbe::fileCounter(window);
    QVERIFY(!WidgetProbe::copyDirectoryFiles(window, path("from"), target, cover));
    QVERIFY2(WidgetProbe::copyError(window).startsWith(message), qPrintable(WidgetProbe::copyError(window)));

    if (case_ == "keep") {
        QCOMPARE(readFile(path("to/b.txt")), QByteArray("old b"));
        QCOMPARE(WidgetProbe::fileCounter(window), before + 1); // a.txt only
    } else {
        // The other two cases fail before any file is copied, and no folder appears at the target.
        QCOMPARE(WidgetProbe::fileCounter(window), before);
        QVERIFY(!QFileInfo(target).isDir());
    }
}

void CopyWalkTest::walkOfMissingSourceMakesTargetOnly()
{
    Widget window;
    // A missing source is not a failure: the target folder is made and stays empty.
    QVERIFY(WidgetProbe::copyDirectoryFiles(window, path("no such folder"), path("to"), true));
    QVERIFY(QFileInfo(path("to")).isDir());
    QVERIFY(filesBelow(path("to")).isEmpty());
}

void CopyWalkTest::delDirRemovesOnlyWhatItIsGiven_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<bool>("result");
    // An empty path is refused, while a missing path counts as already removed.
    QTest::newRow("empty path") << "empty" << false;
    QTest::newRow("missing path") << "missing" << true;
    // A file path returns true yet leaves the whole tree as it was.
    QTest::newRow("a file") << "file" << true;
    QTest::newRow("plain tree") << "tree" << true;
    // A hidden file makes removal fail and remains as the only file in the tree.
    QTest::newRow("tree with hidden file") << "hidden" << false;
    // A link to an outside folder is removed without being followed.
    QTest::newRow("tree with link to outside folder") << "link" << true;
}

void CopyWalkTest::delDirRemovesOnlyWhatItIsGiven()
{
    QFETCH(QString, case_);
    QFETCH(bool, result);
    // The folder sits alone in its parent: removing it must not take the parent along.
    QVERIFY(writeFile(path("parent/tree/a.txt"), "a"));
    QVERIFY(writeFile(path("parent/tree/sub/b.txt"), "b"));
    QVERIFY(writeFile(path("outside/precious.txt"), "precious"));
    QString target = path("parent/tree");
    if (case_ == "empty")
        target.clear();
    else if (case_ == "missing")
        target = path("parent/none");
    else if (case_ == "file")
        target = path("parent/tree/a.txt");
    else if (case_ == "hidden")
        QVERIFY(writeFile(path("parent/tree/sub/.keep"), "hidden"));
    else if (case_ == "link")
        QVERIFY(QFile::link(path("outside"), path("parent/tree/sub/outside-link")));

    Widget window;
    QCOMPARE(WidgetProbe::delDir(window, target), result);

    // In every case, the parent folder and the outside file survive.
    QVERIFY(QFileInfo(path("parent")).isDir());
    QCOMPARE(readFile(path("outside/precious.txt")), QByteArray("precious"));
    if (case_ == "tree" || case_ == "link")
        QVERIFY(!QFileInfo::exists(path("parent/tree")));
    else if (case_ == "hidden")
        QCOMPARE(filesBelow(path("parent/tree")), QStringList({"sub/.keep"}));
    else
        QCOMPARE(filesBelow(path("parent/tree")), QStringList({"a.txt", "sub/b.txt"}));
}

void CopyWalkTest::copyFileToPath_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("cover");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("targetAfter");
    // Source and target are the same path with no file behind it: the call returns true and no
    // file appears.
    QTest::newRow("same string, no such file") << "ghost" << "ghost" << true << true << QByteArray("<missing>");
    QTest::newRow("plain copy") << "src.txt" << "new.txt" << false << true << QByteArray("source");
    QTest::newRow("missing source") << "none.txt" << "new.txt" << true << false << QByteArray("<missing>");
    // With cover false, an existing target is kept and the call fails.
    QTest::newRow("existing target kept") << "src.txt" << "old.txt" << false << false << QByteArray("old");
    QTest::newRow("existing target replaced") << "src.txt" << "old.txt" << true << true << QByteArray("source");
    // A spelling that resolves to the source itself succeeds and leaves its content intact.
    QTest::newRow("same file, other spelling") << "src.txt" << "./sub/../src.txt" << true << true
                                               << QByteArray("source");
}

void CopyWalkTest::copyFileToPath()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, cover);
    QFETCH(bool, result);
    QFETCH(QByteArray, targetAfter);
    QVERIFY(writeFile(path("src.txt"), "source"));
    QVERIFY(writeFile(path("old.txt"), "old"));
    // sub must exist for ./sub/.. to resolve.
    QDir().mkpath(path("sub"));

    Widget window;
    QCOMPARE(WidgetProbe::copyFileToPath(window, path(source), path(target), cover), result);
    // "<missing>": no file to read at the target.
    QCOMPARE(readFile(path(target), "<missing>"), targetAfter);
    // The source is never altered, whatever the row.
    QCOMPARE(readFile(path("src.txt")), QByteArray("source"));
}

void CopyWalkTest::pauseWaitsInTheEventLoop()
{
    Widget window;
    int delivered = 0;
    // A zero-delay timer is queued before the pauses run.
    QTimer::singleShot(0, this, [&] { ++delivered; });
    WidgetProbe::delayMSec(window, 0);
    QCOMPARE(delivered, 0); // a zero pause handles nothing

    QElapsedTimer clock;
    clock.start();
    WidgetProbe::delayMSec(window, 40);
    QVERIFY(clock.elapsed() >= 38); // timer and clock may round apart by a millisecond
    QCOMPARE(delivered, 1); // events are handled while it waits
}

QTEST_MAIN(CopyWalkTest)
#include "tst_copywalk.moc"
