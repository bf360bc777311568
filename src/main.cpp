#include "platform.h"
#include "widget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Platform::registerFontSubstitutions();
    Widget window;
    window.show();
    return application.exec();
}
