// Desktop entries written and read by the Linux platform layer: the log-on
// start entry, the launchers, and the Exec quoting behind both.

#include "desktopentry.h"
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QtTest>

namespace {

const QString productName = QStringLiteral("Quorant");

QString autostartEntryIn(const QString &configHome)
{
    return configHome + QStringLiteral("/autostart/Quorant.desktop");
}

QString defaultAutostartEntry()
{
    return autostartEntryIn(QDir::homePath() + QStringLiteral("/.config"));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Restores an environment variable when the test function ends.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(const char *name)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_value;
};

} // namespace

class DesktopEntriesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void programRoundTrips_data();
    void programRoundTrips();
    void execIsQuotedAsDesktopsExpect_data();
    void execIsQuotedAsDesktopsExpect();
    void handEditedEntriesReadBack_data();
    void handEditedEntriesReadBack();
    void garbageNeverCrashes_data();
    void garbageNeverCrashes();
    void controlCharacterIsRefused_data();
    void controlCharacterIsRefused();

    void shortcutIsAnExecutableLauncher();
    void shortcutWriteFailureNamesFileAndReason_data();
    void shortcutWriteFailureNamesFileAndReason();

    void autostartFollowsConfigHome_data();
    void autostartFollowsConfigHome();
    void autostartWriteFailureNamesFileAndReason();

    void programsMenuFolderIsCreated();
    void makeExecutableGivesOwnerFullAccess();
    void chineseFontFamilyIsSubstituted();
};

void DesktopEntriesTest::init()
{
    // Every function starts from an account without an autostart entry.
    QFile::remove(defaultAutostartEntry());
}

void DesktopEntriesTest::programRoundTrips_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("default folder") << QDir::homePath() + "/AppData/Roaming/Quorant/Quorant.exe";
    QTest::newRow("blanks") << "/home/user/My Programs/Quorant/Quorant.exe";
    QTest::newRow("double quotes") << R"(/opt/say "hi"/Quorant.exe)";
    QTest::newRow("single quote") << "/opt/it's/Quorant.exe";
    QTest::newRow("dollar") << "/opt/$HOME/${x}/Quorant.exe";
    QTest::newRow("backtick") << "/opt/`id`/Quorant.exe";
    QTest::newRow("percent") << "/opt/100%/Quorant.exe";
    QTest::newRow("double percent") << "/opt/%%/Quorant.exe";
    QTest::newRow("field code lookalikes") << "/opt/%f %u %%u/Quorant.exe";
    QTest::newRow("backslashes") << R"(C:\Users\user\AppData\Roaming\Quorant\Quorant.exe)";
    QTest::newRow("trailing backslash") << R"(/opt/Quorant\)";
    QTest::newRow("escape lookalikes") << R"(/opt/\s\n\t\r\\\"\$/Quorant.exe)";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/home/用户/安装 目录/Quorant.exe");
    QTest::newRow("outside the BMP") << QString::fromUtf8("/opt/😀/Quorant.exe");
    QTest::newRow("leading dash") << "-rf/Quorant.exe";
    QTest::newRow("equals") << "/opt/a=b/Quorant.exe";
    QTest::newRow("hash") << "#/opt/Quorant.exe";
    QTest::newRow("leading blank") << " /opt/Quorant.exe";
    QTest::newRow("trailing blank") << "/opt/Quorant.exe ";
    QTest::newRow("shell and group characters") << "/opt/[Desktop Entry];&|<>*?~()/Quorant.exe";
    QTest::newRow("empty") << "";
}

void DesktopEntriesTest::programRoundTrips()
{
    QFETCH(QString, program);

    QString error;
    QVERIFY2(Platform::setAutostartValue(productName, program, &error), qPrintable(error));
    QCOMPARE(Platform::autostartValue(productName), program);

    const QString launcher = QDir::homePath() + "/Desktop/" + Platform::shortcutFileName(productName);
    QVERIFY2(Platform::createShortcut(program, launcher, &error), qPrintable(error));
    QString readBack;
    QVERIFY(DesktopEntry::readProgram(launcher, &readBack));
    QCOMPARE(readBack, program);
}

void DesktopEntriesTest::execIsQuotedAsDesktopsExpect_data()
{
    // Quoting escapes " ` $ \ with a backslash, then the string-value escape
    // doubles every backslash: a literal $ is \\$ and a literal \ is \\\\.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/Quorant/Quorant.exe" << R"("/opt/Quorant/Quorant.exe")";
    QTest::newRow("blank") << "/opt/a b/Q" << R"("/opt/a b/Q")";
    QTest::newRow("double quote") << R"(/a"b)" << R"("/a\\"b")";
    QTest::newRow("backtick") << "/a`b" << R"("/a\\`b")";
    QTest::newRow("dollar") << "/a$b" << R"("/a\\$b")";
    QTest::newRow("backslash") << R"(/a\b)" << R"("/a\\\\b")";
    QTest::newRow("percent") << "/100%" << R"("/100%%")";
    QTest::newRow("single quote") << "/it's" << R"("/it's")";
}

void DesktopEntriesTest::execIsQuotedAsDesktopsExpect()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);

    QString error;
    QVERIFY2(Platform::setAutostartValue(productName, program, &error), qPrintable(error));
    const QList<QByteArray> lines = readFile(defaultAutostartEntry()).split('\n');
    QVERIFY(lines.contains("Exec=" + exec.toUtf8()));
}

void DesktopEntriesTest::handEditedEntriesReadBack_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("program");

    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Quorant\n";
    QTest::newRow("arguments after the program")
        << head + R"(Exec="/opt/My Quorant/Quorant.exe" --hidden %u)" << "/opt/My Quorant/Quorant.exe";
    QTest::newRow("unquoted") << head + "Exec=/opt/Quorant/Quorant.exe" << "/opt/Quorant/Quorant.exe";
    QTest::newRow("unquoted with arguments")
        << head + "Exec=/opt/Quorant/Quorant.exe -m now" << "/opt/Quorant/Quorant.exe";
    QTest::newRow("unquoted double percent") << head + "Exec=/opt/100%%/Q.exe %F" << "/opt/100%/Q.exe";
    QTest::newRow("blanks around equals") << head + "Exec  =   /opt/Q.exe" << "/opt/Q.exe";
    QTest::newRow("leading blanks before the value") << head + "Exec=\t \"/opt/Q.exe\"" << "/opt/Q.exe";
    QTest::newRow("escaped blank inside quotes") << head + R"(Exec="/opt/my\sdir/Q.exe")" << "/opt/my dir/Q.exe";
    QTest::newRow("escaped blank ends an unquoted argument") << head + R"(Exec=/opt/my\sdir/Q.exe)" << "/opt/my";
    QTest::newRow("single backslash escapes") << head + R"(Exec="/a\"b\$c\`d")" << "/a\"b$c`d";
    QTest::newRow("unterminated quote") << head + R"(Exec="/opt/a b)" << "/opt/a b";
    QTest::newRow("empty value") << head + "Exec=" << "";
    QTest::newRow("CRLF line ends")
        << QByteArray("[Desktop Entry]\r\nType=Application\r\nExec=\"/opt/Q.exe\"\r\n") << "/opt/Q.exe";
    QTest::newRow("comments and other groups")
        << QByteArray("# Exec=/commented\n[Desktop Action New]\nExec=/action\n"
                      "[Desktop Entry]\n#Exec=/also-commented\nExec=/real\n")
        << "/real";
    QTest::newRow("localized key is not Exec") << head + "Exec[de]=/opt/Q.exe" << "error";
    QTest::newRow("Exec missing") << head << "error";
    QTest::newRow("Exec only in another group")
        << QByteArray("[Desktop Entry]\nName=Quorant\n[Desktop Action Run]\nExec=/opt/Q.exe\n") << "error";
    QTest::newRow("no group header") << QByteArray("Exec=/opt/Q.exe\n") << "error";
    QTest::newRow("empty file") << QByteArray() << "error";
}

void DesktopEntriesTest::handEditedEntriesReadBack()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, program);

    QVERIFY(writeFile(defaultAutostartEntry(), content));
    QCOMPARE(Platform::autostartValue(productName), program);
}

void DesktopEntriesTest::garbageNeverCrashes_data()
{
    QTest::addColumn<QByteArray>("content");
    // Empty when any answer will do, as long as there is one.
    QTest::addColumn<QString>("program");

    QByteArray binary;
    for (int i = 0; i < 64 * 1024; ++i)
        binary += char((i * 131 + 7) % 256);
    binary.replace("[", "{");
    QTest::newRow("binary bytes") << binary << "error";

    const QByteArray head = "[Desktop Entry]\n";
    QByteArray invalid = head + "Exec=\"/opt/\xff\xfe";
    invalid.append('\0');
    invalid.append("\x80x\" \xc3");
    QTest::newRow("invalid UTF-8 and NULs in Exec") << invalid << QString();

    const QString longFolder(1024 * 1024, QLatin1Char('a'));
    QTest::newRow("1 MB quoted value") << head + "Exec=\"/" + longFolder.toLatin1() + "\"" << "/" + longFolder;

    QByteArray quotes;
    for (int i = 0; i < 512 * 1024; ++i)
        quotes += "\"\\";
    QTest::newRow("1 MB of quotes and backslashes") << head + "Exec=" + quotes << QString();
    QTest::newRow("1 MB line without equals") << head + QByteArray(1024 * 1024, 'E') << "error";
}

void DesktopEntriesTest::garbageNeverCrashes()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, program);

    QVERIFY(writeFile(defaultAutostartEntry(), content));
    const QString answer = Platform::autostartValue(productName);
    if (!program.isNull())
        QCOMPARE(answer, program);
    else
        QVERIFY(answer != QLatin1String("error"));
}

void DesktopEntriesTest::controlCharacterIsRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("line feed") << "/opt/a\nExec=/bin/evil/Quorant.exe";
    QTest::newRow("carriage return") << "/opt/a\r/Quorant.exe";
    QTest::newRow("tab") << "/opt/a\t/Quorant.exe";
    QTest::newRow("start of heading") << "/opt/a\x01/Quorant.exe";
    QTest::newRow("delete") << "/opt/a\x7f/Quorant.exe";
    QTest::newRow("next line (C1)") << QString::fromUtf8("/opt/a\xc2\x85/Quorant.exe");
}

void DesktopEntriesTest::controlCharacterIsRefused()
{
    QFETCH(QString, program);

    // An earlier entry stays exactly as it was.
    QString error;
    QVERIFY(Platform::setAutostartValue(productName, "/opt/earlier/Quorant.exe", &error));
    const QByteArray earlier = readFile(defaultAutostartEntry());
    QVERIFY(!Platform::setAutostartValue(productName, program, &error));
    QVERIFY2(error.contains(QString::fromUtf8("控制字符")), qPrintable(error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(defaultAutostartEntry())), qPrintable(error));
    QCOMPARE(readFile(defaultAutostartEntry()), earlier);

    const QString launcher = QDir::homePath() + "/Desktop/Quorant.desktop";
    QFile::remove(launcher);
    error.clear();
    QVERIFY(!Platform::createShortcut(program, launcher, &error));
    QVERIFY2(error.contains(QString::fromUtf8("控制字符")), qPrintable(error));
    QVERIFY(!QFileInfo::exists(launcher));
    QCOMPARE(QDir(QDir::homePath() + "/Desktop").entryList(QDir::Files | QDir::Hidden), QStringList());
}

void DesktopEntriesTest::shortcutIsAnExecutableLauncher()
{
    const QString desktop = QDir::homePath() + "/Desktop";
    const QString launcher = desktop + "/" + Platform::shortcutFileName(productName);
    QCOMPARE(QFileInfo(launcher).fileName(), QStringLiteral("Quorant.desktop"));

    // A second installation into another folder replaces the launcher.
    QString error;
    QVERIFY2(Platform::createShortcut("/opt/old/Quorant.exe", launcher, &error), qPrintable(error));
    QVERIFY2(Platform::createShortcut(QString::fromUtf8("/home/user/安装/Quorant.exe"), launcher, &error),
             qPrintable(error));

    QCOMPARE(readFile(launcher),
             QString::fromUtf8("[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Quorant\n"
                               "Exec=\"/home/user/安装/Quorant.exe\"\n")
                 .toUtf8());
    const QFileDevice::Permissions launcherMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(launcher) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             launcherMode);
    // The atomic write leaves no temporary file beside it.
    QCOMPARE(QDir(desktop).entryList(QDir::Files | QDir::Hidden), QStringList() << "Quorant.desktop");
}

void DesktopEntriesTest::shortcutWriteFailureNamesFileAndReason_data()
{
    QTest::addColumn<QString>("launcher");
    QTest::newRow("folder missing") << QDir::homePath() + "/no-such-folder/Quorant.desktop";
    QTest::newRow("a folder in the way") << QDir::homePath() + "/Desktop/occupied";
    QTest::newRow("a file as folder") << QDir::homePath() + "/plain-file/Quorant.desktop";
}

void DesktopEntriesTest::shortcutWriteFailureNamesFileAndReason()
{
    QFETCH(QString, launcher);
    QVERIFY(QDir().mkpath(QDir::homePath() + "/Desktop/occupied"));
    QVERIFY(writeFile(QDir::homePath() + "/plain-file", "x"));

    QString error;
    QVERIFY(!Platform::createShortcut("/opt/Quorant/Quorant.exe", launcher, &error));
    const QString prefix = QString::fromUtf8("无法写入快捷方式 ") + QDir::toNativeSeparators(launcher)
        + QString::fromUtf8("：");
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    QVERIFY2(error.size() > prefix.size(), "the system's reason is missing");
}

void DesktopEntriesTest::autostartFollowsConfigHome_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("expectedConfigHome");

    const QString custom = QDir::homePath() + QString::fromUtf8("/其他 配置");
    QTest::newRow("set") << true << custom << custom;
    QTest::newRow("unset") << false << QString() << QDir::homePath() + "/.config";
    QTest::newRow("empty") << true << QString() << QDir::homePath() + "/.config";
}

void DesktopEntriesTest::autostartFollowsConfigHome()
{
    QFETCH(bool, set);
    QFETCH(QString, configHome);
    QFETCH(QString, expectedConfigHome);

    EnvironmentGuard guard("XDG_CONFIG_HOME");
    if (set)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    else
        qunsetenv("XDG_CONFIG_HOME");

    // A fresh account has no autostart folder yet.
    const QString entry = autostartEntryIn(expectedConfigHome);
    QVERIFY(QDir(QFileInfo(entry).absolutePath()).removeRecursively());
    QCOMPARE(Platform::autostartValue(productName), QStringLiteral("error"));

    QString error;
    QVERIFY2(Platform::setAutostartValue(productName, "/opt/Quorant/Quorant.exe", &error), qPrintable(error));
    QVERIFY(QFileInfo(entry).isFile());
    QCOMPARE(Platform::autostartValue(productName), QStringLiteral("/opt/Quorant/Quorant.exe"));
}

void DesktopEntriesTest::autostartWriteFailureNamesFileAndReason()
{
    EnvironmentGuard guard("XDG_CONFIG_HOME");
    const QString notAFolder = QDir::homePath() + "/config-is-a-file";
    QVERIFY(writeFile(notAFolder, "x"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(notAFolder));

    QString error;
    QVERIFY(!Platform::setAutostartValue(productName, "/opt/Quorant/Quorant.exe", &error));
    const QString prefix = QString::fromUtf8("无法写入开机启动项 ")
        + QDir::toNativeSeparators(autostartEntryIn(notAFolder)) + QString::fromUtf8("：");
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    QVERIFY2(error.size() > prefix.size(), "the system's reason is missing");
    QCOMPARE(Platform::autostartValue(productName), QStringLiteral("error"));
}

void DesktopEntriesTest::programsMenuFolderIsCreated()
{
    EnvironmentGuard guard("XDG_DATA_HOME");
    const QString dataHome = QDir::homePath() + "/fresh-data";
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    QVERIFY(!QFileInfo::exists(dataHome));

    QCOMPARE(Platform::programsMenuFolder(), dataHome + "/applications");
    QVERIFY(QFileInfo(dataHome + "/applications").isDir());
}

void DesktopEntriesTest::makeExecutableGivesOwnerFullAccess()
{
    // As a file copied out of the resource bundle arrives: read-only.
    const QString staged = QDir::homePath() + "/staged-archiver";
    QVERIFY(writeFile(staged, "#!/bin/sh\n"));
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(staged, readOnly));

    QVERIFY(Platform::makeExecutable(staged));
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QCOMPARE(QFile::permissions(staged) & (owner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                           | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             owner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    QVERIFY(!Platform::makeExecutable(QDir::homePath() + "/no-such-file"));
}

void DesktopEntriesTest::chineseFontFamilyIsSubstituted()
{
    Platform::registerFontSubstitutions();
    // Qt keeps family names in lower case.
    QCOMPARE(QFont::substitutes(QString::fromUtf8("微软雅黑")),
             QStringList() << "wenquanyi micro hei" << "noto sans cjk sc");
}

QTEST_MAIN(DesktopEntriesTest)
#include "tst_desktopentries.moc"
