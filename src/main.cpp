#include "platform.h"
#include "widget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Relative XDG folder variables are invalid and ignored, before anything
    // looks a folder up.
    Platform::applyBaseDirectoryRules();
    QApplication application(argc, argv);
    Platform::registerFontSubstitutions();
    Widget window;
    window.show();
    return application.exec();
}
