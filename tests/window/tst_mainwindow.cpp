// The main window as the user first meets it: every control of the form in
// its place with its look and text, the stacking of the pages, the hidden
// exit overlay, the default install folder, and each button wired to its
// own slot and to nothing else.

#include "ui_widget.h"
#include "formchecks.h"
#include "widgetprobe.h"
#include "windowrequests.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace {

// The sheets, character for character. Those of the form come first; the
// window's constructor then gives four buttons and the bar their own.
const QString emptySheet;
// The background frame's sheet, whose image is loaded from the linked resources. It is the same
// before and after the window's constructor.
const QString backgroundSheet = QStringLiteral(
    "border-radius:0px;\nborder-top: 0px;\nborder-bottom:0px;\nborder-left: 0px;\n"
    "border-right: 0px;\nborder-style: solid;\nborder-color: #412B4E;\n"
    "background-color: rgb(0, 0, 0,0);\nbackground-image: url(:/image/bj0.png);");
const QString versionLabelSheet = QStringLiteral(
    "border-radius:0px;\nborder-top: 0px;\nborder-bottom:0px;\nborder-left: 0px;\n"
    "border-right: 0px;\nborder-style: solid;\nborder-color: #412B4E;\n"
    "background-image: url();\nbackground-color: rgba(255, 255, 255, 0);\n"
    "color: rgb(255, 255, 255);");
const QString logoSheet = QStringLiteral("background-image: url(:/image/logo.png);");
const QString pageSheet = QStringLiteral(
    "background-image: url();\nbackground-color: rgb(255, 255, 255,0);\n"
    "border-radius:0px;\nborder-top: 0px;\nborder-bottom:0px;\nborder-left: 0px;\n"
    "border-right: 0px;\nborder-style: solid;\nborder-color: #000000;");
// pushButton's sheet as the form sets it; the window's constructor replaces it with
// installButtonSheet.
const QString blueButtonSheet = QStringLiteral(
    "background-color: rgb(19, 183, 245);\nbackground-image: url();");
const QString flatControlSheet = QStringLiteral(
    "background-color: rgb(255, 255, 255,0);\nbackground-image: url();\n"
    "border-radius:0px;\nborder-top: 0px;\nborder-bottom:0px;\nborder-left: 0px;\n"
    "border-right: 0px;\nborder-style: solid;\nborder-color: #000000;");
// StarButton's sheet from the form; the constructor replaces it with startButtonSheet.
const QString whiteButtonSheet = QStringLiteral(
    "background-color: rgb(255, 255, 255);\nbackground-image: url();\n"
    "border-radius:5px;\nborder-top: 1px;\nborder-bottom:1px;\nborder-left: 1px;\n"
    "border-right: 1px;\nborder-style: solid;\nborder-color: #000000;");
// progressBar's sheet from the form; the constructor replaces it with progressBarSheet.
const QString blueBarSheet = QStringLiteral("background-color: rgb(0, 170, 255);");
const QString pathFieldSheet = QStringLiteral(
    "background-color: rgb(255, 255, 255);\nbackground-image: url();\n"
    "color: rgb(0, 0, 0);\nborder-radius:2px;\nborder-top: 1px;\nborder-bottom:1px;\n"
    "border-left: 1px;\nborder-right: 1px;\nborder-style: solid;\n"
    "border-color: #000000;\n");
const QString optionSheet = QStringLiteral(
    "background-color: rgb(255, 255, 255,0);\nbackground-image: url();\n");
// The sheet of pushButton_2 at both stages, and of pushButton_3 only as the form leaves it.
const QString browseButtonSheet = QStringLiteral(
    "background-color: rgb(255, 255, 255);\nbackground-image: url();\n"
    "border-radius:2px;\nborder-top: 1px;\nborder-bottom:1px;\nborder-left: 1px;\n"
    "border-right: 1px;\nborder-style: solid;\nborder-color: #000000;");

// Set by the constructor only, since the form gives the close button no sheet. The border image
// switches from close0 to close1 on hover and press.
const QString closeButtonSheet = QStringLiteral(
    "QPushButton{border-image: url(:/image/close0.png);background-image: url();"
    "background-color: rgb(255, 255, 255,0%);}"
    "QPushButton:hover{border-image: url(:/image/close1.png);background-image: url();"
    "background-color: rgb(255, 255, 255,0%);}"
    "QPushButton:pressed{border-image: url(:/image/close1.png);background-image: url();"
    "background-color: rgb(255, 255, 255,0%);}");
// The sheet for pushButton and pushButton_3 after the constructor. It differs from
// startButtonSheet only in an 18px radius instead of 20px.
const QString installButtonSheet = QString::fromUtf8(
    "QPushButton{border-image: url();border-radius:18px;border-width: 0px;background-image: url();"
    "background-color:#13B7F5;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}"
    "QPushButton:hover{border-image: url();background-image: url();border-radius:18px;"
    "border-width: 0px;background-color:#4DD2FF;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}"
    "QPushButton:pressed{border-image: url();background-image: url();border-radius:18px;"
    "border-width: 0px;background-color:#4DD2FF;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}");
const QString startButtonSheet = QString::fromUtf8(
    "QPushButton{border-image: url();border-radius:20px;border-width: 0px;background-image: url();"
    "background-color:#13B7F5;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}"
    "QPushButton:hover{border-image: url();background-image: url();border-radius:20px;"
    "border-width: 0px;background-color:#4DD2FF;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}"
    "QPushButton:pressed{border-image: url();background-image: url();border-radius:20px;"
    "border-width: 0px;background-color:#4DD2FF;color: rgb(255, 255, 255);font: 13pt 微软雅黑;}");
// The bar's sheet after the constructor, styling both the groove and the chunk with a 6px radius.
const QString progressBarSheet = QStringLiteral(
    "QProgressBar{border-radius:6px;border-width: 0px;border-style: solid;border-color:#289D66;"
    "color: #000000;text-align: center;background: #E0E0E0;}"
    "QProgressBar::chunk {border-radius:6px;border-width: 0px;border-style: solid;background: #0AABE9;}");

// One control of the form: the member that holds it (also its object name),
// where it sits, its sheet from the form and after the window's constructor,
// and its text (none for frames and the bar).
struct FormControl
{
    const char *name;
    // A captureless lambda, converted to a function pointer, that reads the member from whichever
    // Ui_Widget is passed. This lets one table serve both the form set up alone and the form
    // inside a Widget.
    QWidget *(*member)(const Ui_Widget &);
    const char *className;
    // The parent's object name. "Widget" stands for the top widget itself and is resolved by
    // parentOf; any other name is looked up in this table.
    const char *parent;
    QRect rect;
    // Both sheet fields bind to the namespace constants above, which live for the whole program.
    // For controls the constructor leaves alone, both fields name the same constant.
    const QString &formSheet;
    const QString &windowSheet;
    // Null means the control's text is not checked at all, while an empty string requires the text
    // to be empty.
    const char *text;
};

// Expands to two initializers at once: the member's name as a string, and the lambda that returns
// that member.
#define MEMBER(m) #m, [](const Ui_Widget &form) -> QWidget * { return form.m; }

// Each entry yields two rows of formControls, one per stage. The entry's name is the key that
// formControl, parentOf and the other data tables use.
const FormControl formControlTable[] = {
    {MEMBER(frame), "QFrame", "Widget", {0, 0, 460, 416}, backgroundSheet, backgroundSheet, nullptr},
    {MEMBER(label), "QLabel", "frame", {460, 360, 81, 20}, versionLabelSheet, versionLabelSheet, "V1.4"},
    {MEMBER(closeButton), "QPushButton", "frame", {325, 15, 20, 20}, emptySheet, closeButtonSheet, ""},
    {MEMBER(logo), "QLabel", "frame", {155, 70, 147, 139}, logoSheet, logoSheet, ""},
    {MEMBER(frame1), "QFrame", "frame", {95, 240, 331, 171}, pageSheet, pageSheet, nullptr},
    {MEMBER(pushButton), "QPushButton", "frame1", {50, 20, 171, 36}, blueButtonSheet, installButtonSheet, "快速安装"},
    {MEMBER(ButtonCustomize), "QPushButton", "frame1", {170, 150, 81, 16}, flatControlSheet, flatControlSheet, "自定义安装 >"},
    {MEMBER(framejieshu), "QFrame", "Widget", {50, 220, 381, 140}, pageSheet, pageSheet, nullptr},
    {MEMBER(StarButton), "QPushButton", "framejieshu", {95, 40, 171, 40}, whiteButtonSheet, startButtonSheet, "安装完毕"},
    {MEMBER(frameJindu), "QFrame", "Widget", {50, 190, 361, 140}, pageSheet, pageSheet, nullptr},
    {MEMBER(PathHint), "QLabel", "frameJindu", {20, 50, 321, 20}, emptySheet, emptySheet, "正在准备..."},
    {MEMBER(progressBar), "QProgressBar", "frameJindu", {20, 80, 320, 12}, blueBarSheet, progressBarSheet, nullptr},
    {MEMBER(frameZidingyi), "QFrame", "Widget", {70, 230, 341, 181}, pageSheet, pageSheet, nullptr},
    {MEMBER(PathHint_2), "QLabel", "frameZidingyi", {0, 10, 81, 20}, emptySheet, emptySheet, "安装位置："},
    {MEMBER(lineEditPath), "QLineEdit", "frameZidingyi", {0, 33, 261, 21}, pathFieldSheet, pathFieldSheet, ""},
    {MEMBER(DesktopIco), "QCheckBox", "frameZidingyi", {10, 70, 111, 16}, optionSheet, optionSheet, "创建桌面图标"},
    {MEMBER(SystemMenu), "QCheckBox", "frameZidingyi", {120, 70, 111, 16}, optionSheet, optionSheet, "添加到系统菜单"},
    {MEMBER(StartUp), "QCheckBox", "frameZidingyi", {240, 70, 71, 16}, optionSheet, optionSheet, "开机启动"},
    {MEMBER(pushButton_2), "QPushButton", "frameZidingyi", {265, 33, 60, 21}, browseButtonSheet, browseButtonSheet, "浏览..."},
    {MEMBER(pushButton_3), "QPushButton", "frameZidingyi", {75, 100, 171, 36}, browseButtonSheet, installButtonSheet, "立即安装"},
    {MEMBER(pushButton_4), "QPushButton", "frameZidingyi", {228, 160, 51, 16}, flatControlSheet, flatControlSheet, "返回 >"},
    {MEMBER(checkBoxProtocol), "QCheckBox", "Widget", {90, 470, 81, 16}, flatControlSheet, flatControlSheet, "我已阅读             "},
};

#undef MEMBER

// Scans the table in order. An unknown name ends the run through qFatal, so a mistyped data row
// stops at once rather than failing later on a null pointer.
const FormControl &formControl(const QString &name)
{
    for (const FormControl &control : formControlTable) {
        if (name == QLatin1String(control.name))
            return control;
    }
    qFatal("no form control named %s", qPrintable(name));
}

// The default install folder expected with the current HOME; defaultInstallFolder builds the same
// suffix on the home it expects.
QString expectedInstallFolder()
{
    return QDir::homePath() + QStringLiteral("/AppData/Roaming/Quorant");
}

// The form either set up alone on a plain widget, as uic's class leaves it,
// or inside a constructed installer window.
class FormUnderTest
{
public:
    // With alone set, a plain QWidget and its own Ui_Widget are built and owned here. Otherwise a
    // Widget is built and its Ui_Widget is borrowed through WidgetProbe, and the Widget keeps
    // owning it.
    explicit FormUnderTest(bool alone)
    {
        if (alone) {
            plain.reset(new QWidget);
            ownForm.reset(new Ui_Widget);
            ownForm->setupUi(plain.get());
            // Both branches set top and form, which stay valid exactly as long as this object
            // does.
            top = plain.get();
            form = ownForm.get();
        } else {
            window.reset(new Widget);
            top = window.get();
            form = WidgetProbe::ui(*window);
        }
    }

    QWidget *top = nullptr;
    Ui_Widget *form = nullptr;

private:
    std::unique_ptr<QWidget> plain;
    std::unique_ptr<Ui_Widget> ownForm;
    std::unique_ptr<Widget> window;
};

// "Widget" always means the top, whatever object name the top has; any other name goes through the
// table.
QWidget *parentOf(const FormUnderTest &built, const QString &parentName)
{
    if (parentName == QLatin1String("Widget"))
        return built.top;
    return formControl(parentName).member(*built.form);
}

// Only widget children are kept, so layouts and other objects do not show up. The list keeps the
// parent's children order, which runs from the bottom of the stack to the top.
QStringList childWidgetNames(const QWidget *container)
{
    QStringList names;
    for (QObject *child : container->children()) {
        if (child->isWidgetType())
            names << child->objectName();
    }
    return names;
}

// Shows exactly one of the four pages and hides the other three. This puts the window on a given
// page without clicking through the switch buttons.
void showOnlyPage(Ui_Widget *form, QWidget *page)
{
    for (QWidget *each : {static_cast<QWidget *>(form->frame1), static_cast<QWidget *>(form->frameZidingyi),
                          static_cast<QWidget *>(form->frameJindu), static_cast<QWidget *>(form->framejieshu)})
        each->setVisible(each == page);
}

// A click that the window system delivers: it lands on whichever widget
// lies on top at the centre of `target`, not necessarily on `target`.
void clickThroughWindow(QWidget *window, QWidget *target)
{
    // The target must lie inside window for mapTo; its centre is converted into window
    // coordinates.
    const QPoint centre = target->mapTo(window, target->rect().center());
    // Clicking the QWindow instead of the widget lets Qt pick the receiver by position. A widget
    // lying on top, such as the shown overlay, therefore gets the click instead of target.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
}

// Everything in the window that the user sees or set: pages, install
// folder, option boxes, status text, bar and position.
QStringList windowState(Widget &window)
{
    // The state is a flat list of strings, so comparing two snapshots catches a change in any
    // single entry.
    Ui_Widget *form = WidgetProbe::ui(window);
    QStringList state;
    for (QWidget *page : {static_cast<QWidget *>(form->frame1), static_cast<QWidget *>(form->frameZidingyi),
                          static_cast<QWidget *>(form->frameJindu), static_cast<QWidget *>(form->framejieshu)})
        state << page->objectName() + (page->isVisibleTo(&window) ? QStringLiteral(" shown") : QStringLiteral(" hidden"));
    for (QCheckBox *box : {form->DesktopIco, form->SystemMenu, form->StartUp, form->checkBoxProtocol})
        state << box->objectName() + (box->isChecked() ? QStringLiteral(" ticked") : QStringLiteral(" unticked"));
    // The window's position is part of the state, so a click that moves the frameless window also
    // counts as a change.
    state << QStringLiteral("folder ") + form->lineEditPath->text()
          << QStringLiteral("status ") + form->PathHint->text()
          << QStringLiteral("bar %1").arg(form->progressBar->value())
          << QStringLiteral("position %1,%2").arg(window.x()).arg(window.y());
    return state;
}

// Returns false when the window is not exposed within qWaitForWindowExposed's default timeout.
bool showAndWait(QWidget &window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// Scenarios that end the process; they run in a child copy of this program.
const char ScenarioVariable[] = "QUORANT_WINDOW_TEST_SCENARIO";
// The install folder passed to the child; the start-button scenario writes it into the path field.
const char FolderVariable[] = "QUORANT_WINDOW_TEST_FOLDER";
// Returned only when the clicked slot did not end the process. Since the parent expects exit code
// 0, this value fails the test.
const int StillRunning = 3;

// The child process's body. Each non-zero return marks where it stopped: 2 when the window is not
// exposed, 4 when the exit question or its confirm button is missing, 5 for an unknown scenario,
// and 6 when a close request closed the window.
int runEndingScenario(const QByteArray &scenario)
{
    Widget window;
    if (!showAndWait(window))
        return 2;
    Ui_Widget *form = WidgetProbe::ui(window);
    if (scenario == "start-button") {
        form->lineEditPath->setText(QString::fromLocal8Bit(qgetenv(FolderVariable)));
        // Shows the finish page alone, so that StarButton is what lies under the click.
        showOnlyPage(form, form->framejieshu);
        clickThroughWindow(&window, form->StarButton);
    } else if (scenario == "confirm-quit" || scenario == "close-request-then-confirm") {
        if (scenario == "confirm-quit")
            clickThroughWindow(&window, form->closeButton);
        else if (WindowRequests::requestClose(&window))
            return 6; // the window closed without asking
        // The overlay's confirm button is found by object name among the overlay's descendants.
        auto *confirm = WidgetProbe::overlay(window)->findChild<QPushButton *>(QStringLiteral("pushButtonOK"));
        if (!confirm || !WidgetProbe::overlay(window)->isVisible())
            return 4;
        // Clicked by position, like a user would, so the click must land on the shown overlay's
        // button.
        clickThroughWindow(&window, confirm);
    } else {
        return 5;
    }
    return StillRunning;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void formControls_data();
    void formControls();
    void formControlStates_data();
    void formControlStates();
    void childrenStackInCreationOrder_data();
    void childrenStackInCreationOrder();
    void presetObjectNameIsKept();
    void windowSettings();
    void opensOnQuickInstallPage();
    void overlayCoversWindowHidden();
    void defaultInstallFolder_data();
    void defaultInstallFolder();
    void tempPathIsTheTemporaryFolder();
    void buttonsReachOnlyTheirSlot_data();
    void buttonsReachOnlyTheirSlot();
    void licenseSlotHasNoButton();
    void pageSwitchButtons();
    void installButtonsIdleWhileAgreementUnticked_data();
    void installButtonsIdleWhileAgreementUnticked();
    void browseOpensOneFolderDialog();
    void cancelLeavesWindowAsItWas_data();
    void cancelLeavesWindowAsItWas();
    void closeRequestAsksLikeCloseButton_data();
    void closeRequestAsksLikeCloseButton();
    void closeByTheProgramCloses();
    void buttonsThatEndTheInstaller_data();
    void buttonsThatEndTheInstaller();
    void noticesShowWholeWithoutCoveringControls_data();
    void noticesShowWholeWithoutCoveringControls();
};

// Adds one row per control and stage, tagged like "form alone: frame" or "window: frame".
void MainWindowTest::formControls_data()
{
    QTest::addColumn<bool>("alone");
    QTest::addColumn<QString>("name");
    for (bool alone : {true, false}) {
        for (const FormControl &control : formControlTable) {
            QTest::addRow("%s: %s", alone ? "form alone" : "window", control.name)
                << alone << QString::fromLatin1(control.name);
        }
    }
}

// Class, parent, rectangle, sheet and text of every control, both as the
// form leaves them and after the window's constructor has run.
void MainWindowTest::formControls()
{
    QFETCH(bool, alone);
    QFETCH(QString, name);
    const FormControl &control = formControl(name);
    const FormUnderTest built(alone);

    // The same member is read from the form of either stage.
    QWidget *widget = control.member(*built.form);
    QVERIFY(widget);
    QCOMPARE(widget->objectName(), name);
    // Compares the exact class name, so a subclass of the expected class would not match.
    QCOMPARE(QByteArray(widget->metaObject()->className()), QByteArray(control.className));
    QCOMPARE(widget->parentWidget(), parentOf(built, QString::fromLatin1(control.parent)));
    QCOMPARE(widget->geometry(), control.rect);
    // The expected sheet depends on the stage: formSheet as the form leaves it, windowSheet after
    // the constructor.
    QCOMPARE(widget->styleSheet(), alone ? control.formSheet : control.windowSheet);
    // Checked only for the form set up alone, because the window's constructor hides pages.
    if (alone)
        QVERIFY2(!widget->isHidden(), "the form hides nothing, not even a page");

    if (control.text) {
        QString text = QString::fromUtf8(control.text);
        // The window's constructor fills the path field with the default install folder, while the
        // form alone leaves it empty.
        if (!alone && name == QLatin1String("lineEditPath"))
            text = expectedInstallFolder();
        QCOMPARE(widget->property("text").toString(), text);
    }
}

void MainWindowTest::formControlStates_data()
{
    QTest::addColumn<bool>("alone");
    QTest::newRow("form alone") << true;
    QTest::newRow("window") << false;
}

void MainWindowTest::formControlStates()
{
    QFETCH(bool, alone);
    const FormUnderTest built(alone);
    const Ui_Widget &form = *built.form;

    // Of the five frames, only frame1 has a StyledPanel shape; all of them are Raised.
    const struct {
        QFrame *frame;
        QFrame::Shape shape;
    } frames[] = {
        {form.frame, QFrame::NoFrame},
        {form.frame1, QFrame::StyledPanel},
        {form.framejieshu, QFrame::NoFrame},
        {form.frameJindu, QFrame::NoFrame},
        {form.frameZidingyi, QFrame::NoFrame},
    };
    for (const auto &each : frames) {
        QCOMPARE(each.frame->frameShape(), each.shape);
        QCOMPARE(each.frame->frameShadow(), QFrame::Raised);
    }

    QCOMPARE(form.label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(form.closeButton->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form.closeButton->toolTip(), QString());
    // All four boxes start ticked at both stages, the agreement box included.
    for (QCheckBox *box : {form.DesktopIco, form.SystemMenu, form.StartUp, form.checkBoxProtocol})
        QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
    QCOMPARE(form.progressBar->minimum(), 0);
    // The bar runs from 0 to 46 and starts at 0.
    QCOMPARE(form.progressBar->maximum(), 46);
    QCOMPARE(form.progressBar->value(), 0);
}

void MainWindowTest::childrenStackInCreationOrder_data()
{
    QTest::addColumn<bool>("alone");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QStringList>("children");

    // QWidget::raise moves a widget to the end of its parent's children list. The form's raise
    // calls therefore leave this order, not the order in which the frames were created.
    const QStringList windowChildren = {"frame", "frameZidingyi", "checkBoxProtocol", "frameJindu", "framejieshu"};
    QTest::newRow("form alone: window, after the raises") << true << "Widget" << windowChildren;
    // In the window, the exit overlay comes last in the list, which puts it above every other
    // child.
    QTest::newRow("window: overlay on top of everything")
        << false << "Widget" << (QStringList(windowChildren) << "FormMessige");
    for (bool alone : {true, false}) {
        const char *stage = alone ? "form alone" : "window";
        QTest::addRow("%s: frame", stage) << alone << "frame" << QStringList{"label", "closeButton", "logo", "frame1"};
        QTest::addRow("%s: frame1", stage) << alone << "frame1" << QStringList{"pushButton", "ButtonCustomize"};
        QTest::addRow("%s: framejieshu", stage) << alone << "framejieshu" << QStringList{"StarButton"};
        QTest::addRow("%s: frameJindu", stage) << alone << "frameJindu" << QStringList{"PathHint", "progressBar"};
        QTest::addRow("%s: frameZidingyi", stage)
            << alone << "frameZidingyi"
            << QStringList{"PathHint_2", "lineEditPath", "DesktopIco", "SystemMenu", "StartUp",
                           "pushButton_2", "pushButton_3", "pushButton_4"};
    }
}

// A widget's children list runs bottom to top, so this is both the form's
// tree and the final stacking order.
void MainWindowTest::childrenStackInCreationOrder()
{
    QFETCH(bool, alone);
    QFETCH(QString, container);
    QFETCH(QStringList, children);
    const FormUnderTest built(alone);

    // parentOf turns the container's name into a widget at the stage under test.
    QCOMPARE(childWidgetNames(parentOf(built, container)), children);
}

void MainWindowTest::presetObjectNameIsKept()
{
    // Same rule as for the exit form: setupUi names the top "Widget" only when it has no name yet.
    QCOMPARE(objectNameAfterSetup<Ui_Widget>(QString()), QStringLiteral("Widget"));
    QCOMPARE(objectNameAfterSetup<Ui_Widget>(QStringLiteral("installerWindow")), QStringLiteral("installerWindow"));
}

void MainWindowTest::windowSettings()
{
    Widget window;
    QCOMPARE(window.objectName(), QStringLiteral("Widget"));
    QCOMPARE(window.size(), QSize(460, 416));
    QCOMPARE(window.windowTitle(), QStringLiteral("Install Tessaline "));
    QCOMPARE(window.styleSheet(), QString());
    QVERIFY(window.isWindow());
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The window is frameless and has a translucent background, which both must hold for a
    // constructed Widget.
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));

    const QImage icon(QStringLiteral(":/image/ico.png"));
    QVERIFY2(!icon.isNull(), "the image collection is not linked in");
    // The icon holds exactly one size, that of the resource image.
    QCOMPARE(window.windowIcon().availableSizes(), QList<QSize>{icon.size()});
    // A pixmap holds premultiplied colours, so both sides are compared so.
    QCOMPARE(window.windowIcon().pixmap(icon.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             icon.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void MainWindowTest::opensOnQuickInstallPage()
{
    Widget window;
    QVERIFY(showAndWait(window));
    const Ui_Widget *form = WidgetProbe::ui(window);
    // isVisible is meaningful only once the window is shown, hence showAndWait first.
    QVERIFY(form->frame1->isVisible());
    QVERIFY(!form->frameZidingyi->isVisible());
    QVERIFY(!form->frameJindu->isVisible());
    QVERIFY(!form->framejieshu->isVisible());
}

void MainWindowTest::overlayCoversWindowHidden()
{
    Widget window;
    FormMessige *overlay = WidgetProbe::overlay(window);
    QVERIFY(overlay);
    QCOMPARE(overlay->parentWidget(), &window);
    QVERIFY(!overlay->isWindow());
    // The overlay is already sized to the whole 460 x 416 window at construction, but is hidden
    // until asked for.
    QVERIFY(overlay->isHidden());
    QCOMPARE(overlay->geometry(), QRect(0, 0, 460, 416));

    QVERIFY(showAndWait(window));
    // Showing the window does not show a child that was explicitly hidden.
    QVERIFY(!overlay->isVisible());
}

void MainWindowTest::defaultInstallFolder_data()
{
    // A null HOME is unset; "<sandbox>" is the sandbox's home.
    QTest::addColumn<QByteArray>("home");
    // "<sandbox>" keeps the HOME the test runs with, which is the only row where HOME is expected
    // to decide the folder.
    QTest::newRow("HOME set") << QByteArray("<sandbox>");
    QTest::newRow("HOME unset") << QByteArray();
    // An empty QByteArray is not null, so this row sets HOME to an empty value rather than
    // unsetting it.
    QTest::newRow("HOME empty") << QByteArray("");
    QTest::newRow("HOME relative") << QByteArray("relative/home");
}

// The sandbox gives a fresh home: no settings file and no log-on entry of
// an earlier installation for the detection to find. Without a usable HOME
// the home is the account's, from the password database.
void MainWindowTest::defaultInstallFolder()
{
    QFETCH(QByteArray, home);
    // The HOME in effect is saved so the guard below can put it back after each row.
    const QByteArray sandboxHome = qgetenv("HOME");
    const struct passwd *account = getpwuid(getuid());
    QVERIFY(account && account->pw_dir);
    // Only the sandbox row expects HOME itself. An unset, empty or relative HOME must give way to
    // the account's home directory.
    const QString expectedHome = home == "<sandbox>" ? QString::fromLocal8Bit(sandboxHome)
                                                     : QString::fromLocal8Bit(account->pw_dir);
    if (home.isNull())
        qunsetenv("HOME");
    else if (home != "<sandbox>")
        qputenv("HOME", home);
    // qScopeGuard runs when the function returns, including the early return a failed QCOMPARE
    // makes, so later rows start with the sandbox HOME.
    auto restore = qScopeGuard([&] { qputenv("HOME", sandboxHome); });

    Widget window;
    // The home the window worked out, read through WidgetProbe.
    QCOMPARE(WidgetProbe::homePath(window), expectedHome);
    QCOMPARE(WidgetProbe::ui(window)->lineEditPath->text(), expectedHome + QStringLiteral("/AppData/Roaming/Quorant"));
}

void MainWindowTest::tempPathIsTheTemporaryFolder()
{
    Widget window;
    const QString tempPath = WidgetProbe::tempPath(window);
    // No backslashes are allowed: the path must use forward slashes only.
    QVERIFY2(!tempPath.contains(QLatin1Char('\\')), qPrintable(tempPath));
    QCOMPARE(tempPath, QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::TempLocation)));
    // Canonical paths resolve symbolic links, so the temporary folder matches TMPDIR even when one
    // of them reaches it through a link.
    QCOMPARE(QDir(tempPath).canonicalPath(), QDir(QString::fromLocal8Bit(qgetenv("TMPDIR"))).canonicalPath());
}

// One row per push button outside the overlay: seven buttons, each with the slot named after it.
void MainWindowTest::buttonsReachOnlyTheirSlot_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("slot");
    QTest::newRow("closeButton") << "closeButton" << QByteArray(SLOT(on_closeButton_clicked()));
    QTest::newRow("pushButton") << "pushButton" << QByteArray(SLOT(on_pushButton_clicked()));
    QTest::newRow("ButtonCustomize") << "ButtonCustomize" << QByteArray(SLOT(on_ButtonCustomize_clicked()));
    QTest::newRow("StarButton") << "StarButton" << QByteArray(SLOT(on_StarButton_clicked()));
    QTest::newRow("pushButton_2") << "pushButton_2" << QByteArray(SLOT(on_pushButton_2_clicked()));
    QTest::newRow("pushButton_3") << "pushButton_3" << QByteArray(SLOT(on_pushButton_3_clicked()));
    QTest::newRow("pushButton_4") << "pushButton_4" << QByteArray(SLOT(on_pushButton_4_clicked()));
}

// One receiver on clicked(), and that receiver is the slot named after the
// button: a click reaches that slot exactly once.
void MainWindowTest::buttonsReachOnlyTheirSlot()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, slot);
    Widget window;
    // formControl aborts on a button name missing from the table.
    QWidget *widget = formControl(button).member(*WidgetProbe::ui(window));

    QVERIFY(SignalReceivers::reachesOnly(widget, SIGNAL(clicked()), &window, slot.constData()));
}

void MainWindowTest::licenseSlotHasNoButton()
{
    Widget window;
    FormMessige *overlay = WidgetProbe::overlay(window);
    // No object named ButtonUserLicense exists, yet the window's slot is looked for on every
    // button.
    QVERIFY(!window.findChild<QObject *>(QStringLiteral("ButtonUserLicense")));

    int receivers = 0;
    for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        // The overlay's buttons connect to the overlay's own slots, so they are skipped.
        if (overlay->isAncestorOf(button))
            continue;
        // Check boxes are QAbstractButtons too, and add whatever receivers their clicked() has to
        // the total.
        receivers += SignalReceivers::count(button, SIGNAL(clicked()));
        QVERIFY2(!SignalReceivers::isConnected(button, SIGNAL(clicked()), &window,
                                               SLOT(on_ButtonUserLicense_clicked())),
                 qPrintable(button->objectName()));
    }
    // Seven in total: one receiver for each push button listed in buttonsReachOnlyTheirSlot_data.
    QCOMPARE(receivers, 7);
}

void MainWindowTest::pageSwitchButtons()
{
    Widget window;
    QVERIFY(showAndWait(window));
    Ui_Widget *form = WidgetProbe::ui(window);
    // The user's input is changed before switching pages, to show the switches keep it.
    form->lineEditPath->setText(QStringLiteral("/srv/elsewhere"));
    form->StartUp->setChecked(false);

    clickThroughWindow(&window, form->ButtonCustomize);
    // The first four entries of windowState are the pages, in the order frame1, frameZidingyi,
    // frameJindu, framejieshu.
    QCOMPARE(windowState(window).mid(0, 4),
             (QStringList{"frame1 hidden", "frameZidingyi shown", "frameJindu hidden", "framejieshu hidden"}));

    clickThroughWindow(&window, form->pushButton_4);
    const QStringList state = windowState(window);
    QCOMPARE(state.mid(0, 4),
             (QStringList{"frame1 shown", "frameZidingyi hidden", "frameJindu hidden", "framejieshu hidden"}));
    QVERIFY(state.contains(QStringLiteral("folder /srv/elsewhere")));
    QVERIFY(state.contains(QStringLiteral("StartUp unticked")));
    // A box the test did not touch stays ticked after the round trip.
    QVERIFY(state.contains(QStringLiteral("SystemMenu ticked")));
}

void MainWindowTest::installButtonsIdleWhileAgreementUnticked_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("page");
    QTest::newRow("quick install") << "pushButton" << "frame1";
    QTest::newRow("install now") << "pushButton_3" << "frameZidingyi";
}

void MainWindowTest::installButtonsIdleWhileAgreementUnticked()
{
    QFETCH(QString, button);
    QFETCH(QString, page);
    Widget window;
    QVERIFY(showAndWait(window));
    Ui_Widget *form = WidgetProbe::ui(window);
    showOnlyPage(form, formControl(page).member(*form));
    // The agreement box is unticked, after which the install button must do nothing at all.
    form->checkBoxProtocol->setChecked(false);
    const QStringList before = windowState(window);

    clickThroughWindow(&window, formControl(button).member(*form));
    // Pages, folder, boxes, status text, bar and position must all be unchanged.
    QCOMPARE(windowState(window), before);
    // No staging path was set and the archiver process never started, so no installation began.
    QCOMPARE(WidgetProbe::stagingPath(window), QString());
    QCOMPARE(WidgetProbe::archiver(window)->state(), QProcess::NotRunning);
}

void MainWindowTest::browseOpensOneFolderDialog()
{
    Widget window;
    QVERIFY(showAndWait(window));
    Ui_Widget *form = WidgetProbe::ui(window);
    showOnlyPage(form, form->frameZidingyi);
    const QString folder = form->lineEditPath->text();

    // The dialog runs its own modal loop; a timer inside it notes each
    // dialog that opens and cancels it.
    QStringList dialogs;
    QTimer watcher;
    // A 20 ms timer fires inside the dialog's nested event loop, which keeps the blocked click
    // call from waiting forever.
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, [&dialogs] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            // A dialog counts as folders-only only when both options are set.
            const bool foldersOnly = dialog->testOption(QFileDialog::ShowDirsOnly)
                                     && dialog->testOption(QFileDialog::DontResolveSymlinks);
            dialogs << dialog->windowTitle() + (foldersOnly ? " (folders only)" : " (files too)")
                           + (dialog->directory() == QDir::current() ? " in the working folder" : " elsewhere");
            // Rejecting the dialog lets the click call return, after which the path must be
            // unchanged.
            dialog->reject();
        }
    });
    watcher.start();
    clickThroughWindow(&window, form->pushButton_2);
    // Stopped before the checks, so no later dialog is recorded.
    watcher.stop();

    // Exactly one dialog is expected: titled as given, folders-only, and starting in the working
    // folder.
    QCOMPARE(dialogs, QStringList{QStringLiteral("选择安装目录 (folders only) in the working folder")});
    QCOMPARE(form->lineEditPath->text(), folder);
}

void MainWindowTest::cancelLeavesWindowAsItWas_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("quick install") << "frame1";
    QTest::newRow("custom install") << "frameZidingyi";
    QTest::newRow("progress") << "frameJindu";
    QTest::newRow("finish") << "framejieshu";
}

void MainWindowTest::cancelLeavesWindowAsItWas()
{
    QFETCH(QString, page);
    Widget window;
    QVERIFY(showAndWait(window));
    Ui_Widget *form = WidgetProbe::ui(window);
    FormMessige *overlay = WidgetProbe::overlay(window);
    auto *cancel = overlay->findChild<QPushButton *>(QStringLiteral("pushButtonNO"));
    QVERIFY(cancel);

    // Each row puts the window on one page and changes the folder, a box, the status text and the
    // bar. The snapshot is then taken from these values.
    showOnlyPage(form, formControl(page).member(*form));
    form->lineEditPath->setText(QStringLiteral("/opt/Quorant here"));
    form->DesktopIco->setChecked(false);
    form->PathHint->setText(QStringLiteral("/opt/Quorant here/readme.txt"));
    form->progressBar->setValue(12);
    const QStringList before = windowState(window);

    clickThroughWindow(&window, form->closeButton);
    QVERIFY(overlay->isVisible());
    // The overlay now lies over the close button: another click there
    // lands on the overlay and changes nothing.
    clickThroughWindow(&window, form->closeButton);
    QVERIFY(overlay->isVisible());
    QCOMPARE(windowState(window), before);

    // Clicked by position, so the click lands on the overlay's cancel button, which lies above
    // everything else.
    clickThroughWindow(&window, cancel);
    QVERIFY(!overlay->isVisible());
    QCOMPARE(windowState(window), before);

    clickThroughWindow(&window, form->closeButton);
    QVERIFY(overlay->isVisible());
    // Reopening reuses the same overlay: the window holds exactly one FormMessige, not one per
    // close.
    QCOMPARE(WidgetProbe::overlay(window), overlay);
    QCOMPARE(window.findChildren<FormMessige *>().size(), 1);
}

void MainWindowTest::closeRequestAsksLikeCloseButton_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("askedAlready");
    QTest::newRow("quick install") << "frame1" << false;
    QTest::newRow("custom install") << "frameZidingyi" << false;
    QTest::newRow("progress") << "frameJindu" << false;
    QTest::newRow("finish") << "framejieshu" << false;
    // In this row the exit question is already showing when the close request arrives.
    QTest::newRow("exit question already showing") << "frame1" << true;
}

// Alt+F4 or a taskbar's close reaches the window as a close request of the
// window manager: the exit question shows, the window stays as it was.
void MainWindowTest::closeRequestAsksLikeCloseButton()
{
    QFETCH(QString, page);
    QFETCH(bool, askedAlready);
    Widget window;
    QVERIFY(showAndWait(window));
    Ui_Widget *form = WidgetProbe::ui(window);
    FormMessige *overlay = WidgetProbe::overlay(window);
    showOnlyPage(form, formControl(page).member(*form));
    if (askedAlready)
        clickThroughWindow(&window, form->closeButton);
    const QStringList before = windowState(window);

    // Two requests in a row: the second one, arriving while the question is showing, must change
    // nothing either.
    for (int request = 0; request < 2; ++request) {
        // A false return means the window refused to close.
        QVERIFY(!WindowRequests::requestClose(&window));
        // Gives posted events 50 ms to run before the window is inspected.
        QTest::qWait(50);
        QVERIFY(window.isVisible());
        QVERIFY(overlay->isVisible());
        QCOMPARE(windowState(window), before);
    }

    // Answered as the close button's question is.
    clickThroughWindow(&window, overlay->findChild<QPushButton *>(QStringLiteral("pushButtonNO")));
    QVERIFY(!overlay->isVisible());
    QVERIFY(window.isVisible());
    QCOMPARE(windowState(window), before);
}

// A close the program asks for itself is not a user's request: it goes ahead.
void MainWindowTest::closeByTheProgramCloses()
{
    Widget window;
    QVERIFY(showAndWait(window));
    // close() called by the program returns true and hides the window without showing the exit
    // question.
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(!WidgetProbe::overlay(window)->isVisible());
}

void MainWindowTest::buttonsThatEndTheInstaller_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("launchesProduct");
    QTest::newRow("start button launches the product") << QByteArray("start-button") << true;
    QTest::newRow("confirming the exit question") << QByteArray("confirm-quit") << false;
    QTest::newRow("confirming after a window manager's close request")
        << QByteArray("close-request-then-confirm") << false;
}

// Both buttons end the process from inside their slot with exit code 0, so
// they are clicked in a child copy of this program.
void MainWindowTest::buttonsThatEndTheInstaller()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, launchesProduct);

    // The temporary folder and everything in it are removed when the test returns.
    QTemporaryDir installFolder;
    QVERIFY(installFolder.isValid());
    const QString product = installFolder.filePath(QStringLiteral("Quorant.exe"));
    const QString launches = installFolder.filePath(QStringLiteral("launches"));
    {
        QFile script(product);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The product is a shell script that appends its own path to a launches file beside it, so
        // each launch adds one line.
        script.write("#!/bin/sh\necho \"$0\" >> \"$(dirname \"$0\")/launches\"\n");
    }
    // Owner execute permission lets the child start the script.
    QVERIFY(QFile::setPermissions(product, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ScenarioVariable), QString::fromLatin1(scenario));
    environment.insert(QString::fromLatin1(FolderVariable), installFolder.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Starts this same executable with no arguments. main sees the scenario variable and runs
    // runEndingScenario instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Exit code 0 can only come from the slot ending the process, because runEndingScenario itself
    // returns only non-zero codes.
    QCOMPARE(child.exitCode(), 0);

    if (launchesProduct) {
        // The script runs in a process of its own and may write after the child has exited, so the
        // file is polled for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(launches), 10000);
        QFile log(launches);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Exactly one line holding the product's path: one launch, taken from the install folder.
        QCOMPARE(QString::fromLocal8Bit(log.readAll()), product + QLatin1Char('\n'));
    } else {
        // Waits 200 ms so that a stray launch would have time to write, then requires that the log
        // does not exist.
        QTest::qWait(200);
        QVERIFY(!QFile::exists(launches));
    }
}

void MainWindowTest::noticesShowWholeWithoutCoveringControls_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("message");
    // The longest messages the checks make: a 250-character path with its
    // cause, a failure with what could not be put back, a short one.
    const QString longPath = "/home/user/" + QString(230, 'x') + "/Quorant";
    const QString refused = "无法安装到这个文件夹：文件夹 " + longPath + " 不存在";
    const QString failed = "无法复制文件 " + longPath + "/Qt5Core.dll：磁盘空间不足（No space left on device）\n"
                           "以下 2 处未能恢复原状：\n" + longPath + "/a.dll：没有访问权限（Permission denied）\n"
                           + longPath + "/b.dll：没有访问权限（Permission denied）；原有的留在 " + longPath + "/.b.dll.kept";
    // 120 copies of the CJK character U+7A0B make a path of wide glyphs, for checking wrapping by
    // width rather than by character count.
    const QString chinese = "无法安装到这个文件夹：文件夹 /home/" + QString(120, QChar(0x7a0b)) + " 不存在";
    // Every page gets the short, long-path and CJK rows; the progress and finish pages each get
    // one extra row below.
    for (const char *page : {"quick", "custom", "progress", "finish"}) {
        QTest::newRow(qPrintable(QString("%1, short").arg(page))) << page << "请填写安装目录";
        QTest::newRow(qPrintable(QString("%1, long path").arg(page))) << page << refused;
        QTest::newRow(qPrintable(QString("%1, long Chinese path").arg(page))) << page << chinese;
    }
    QTest::newRow("progress, failure with what was not put back") << "progress" << failed;
    QTest::newRow("finish, start failure") << "finish" << "无法启动 " + longPath + "/Quorant.exe：文件或文件夹不存在（No such file or directory）";
}

// A notice on any page shows its whole text, every line inside its width,
// inside the window, and covers none of the page's controls.
void MainWindowTest::noticesShowWholeWithoutCoveringControls()
{
    QFETCH(QString, page);
    QFETCH(QString, message);
    Widget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Ui_Widget *ui = WidgetProbe::ui(window);
    // Each page is shown or hidden from its key word, so exactly one page is visible.
    ui->frame1->setVisible(page == "quick");
    ui->frameZidingyi->setVisible(page == "custom");
    ui->frameJindu->setVisible(page == "progress");
    ui->framejieshu->setVisible(page == "finish");
    WidgetProbe::showNotice(window, message);
    // A zero-length wait processes pending events, so the notice's layout is done before the
    // screenshot and the measurements.
    QTest::qWait(0);
    const QString shots = BUILD_DIR "/screenshots/notices";
    QDir().mkpath(shots);
    // Saves a screenshot per row, named by the data tag with every run of other characters
    // replaced by "-". The images are only saved, never compared.
    window.grab().save(shots + "/" + QString(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]+"), "-") + ".png");

    QCOMPARE(WidgetProbe::noticeText(window), message);
    QLabel *notice = WidgetProbe::notice(window);
    // A widget set on a QScrollArea is parented to the area's viewport, whose parent is the area.
    // This finds the area only when the notice label is itself the area's widget.
    auto *area = qobject_cast<QScrollArea *>(notice->parentWidget()->parentWidget());
    QVERIFY(area);
    const QRect placed = area->geometry();
    // The area must lie inside x 16 to 445 and y 2 to 415, which is within the 460 x 416 window.
    QVERIFY2(QRect(16, 2, 430, 414).contains(placed), qPrintable(QString("%1,%2 %3x%4").arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())));
    QVERIFY(!area->verticalScrollBar()->isVisible());
    // The label must be at least as tall as its wrapped text needs at its present width.
    QVERIFY2(notice->height() >= notice->heightForWidth(notice->width()),
             qPrintable(QString("%1 < %2").arg(notice->height()).arg(notice->heightForWidth(notice->width()))));
    // The widest unbreakable line must fit in the viewport, so no line is cut off at the side.
    QVERIFY2(notice->minimumSizeHint().width() <= area->viewport()->width(),
             qPrintable(QString("%1 > %2").arg(notice->minimumSizeHint().width()).arg(area->viewport()->width())));
    QVERIFY(area->viewport()->height() >= notice->heightForWidth(area->viewport()->width()));

    const QList<QWidget *> controls = window.findChildren<QWidget *>();
    for (QWidget *control : controls) {
        // Buttons of every kind, path fields, the bar and both hint labels count as controls the
        // notice must not cover.
        const bool isControl = qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)
                               || qobject_cast<QProgressBar *>(control) || control == ui->PathHint
                               || control == ui->PathHint_2;
        // Hidden controls, widgets in other windows and the agreement box are left out of the
        // overlap check.
        if (!isControl || !control->isVisibleTo(&window) || control->window() != &window
            || control == ui->checkBoxProtocol)
            continue;
        const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
        QVERIFY2(!at.intersects(placed), qPrintable(control->objectName()));
    }
}

// A custom main instead of QTEST_MAIN, so that a child copy started with the scenario variable
// runs a single scenario instead of the tests.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QByteArray scenario = qgetenv(ScenarioVariable);
    // The scenario's return value becomes the child's exit code.
    if (!scenario.isEmpty())
        return runEndingScenario(scenario);

    MainWindowTest test;
    // Records the source path that QFINDTESTDATA uses, then runs every slot of MainWindowTest with
    // the command-line arguments.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
