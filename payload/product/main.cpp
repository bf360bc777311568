// A small stand-in for the Quorant product: a window with the product's name
// and version, and the settings file that the real product keeps up to date.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

// The installer finds an earlier installation through this file, so the
// product records the folder it runs from each time it starts.
static void recordInstallFolder()
{
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + QStringLiteral("/Quorant/config.ini");
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("System/AppPath"), QCoreApplication::applicationDirPath());
    settings.sync();
    if (settings.status() != QSettings::NoError)
        std::fprintf(stderr, "Quorant: cannot write %s\n", qPrintable(file));
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorant"));
    QApplication::setApplicationVersion(QStringLiteral(QUORANT_VERSION));
    recordInstallFolder();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Quorant"));
    window.resize(360, 200);

    auto *name = new QLabel(QStringLiteral("Quorant"));
    QFont large = name->font();
    large.setPointSize(large.pointSize() * 2);
    large.setBold(true);
    name->setFont(large);
    name->setAlignment(Qt::AlignCenter);

    auto *version = new QLabel(QObject::tr("Version %1").arg(QApplication::applicationVersion()));
    version->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(name);
    layout->addWidget(version);

    window.show();
    return app.exec();
}
