// The exit question on its own: the box its form builds, the sheets its
// constructor puts on the two buttons, and what each button does.

#include "formmessige.h"
#include "ui_formmessige.h"
#include "formchecks.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QtTest>

namespace {

// The backdrop sheet of frame_2, with an alpha of 2 out of 255. Sheets are compared as whole
// strings, so a change to the form's spacing, line breaks or property order fails these checks.
// The same constant serves both after setupUi alone and after FormMessige's constructor, because
// the constructor leaves frame_2 as the form set it.
const QString tintSheet = QStringLiteral("background-color: rgba(0, 0, 0, 2);");
// The white box's sheet on frame, with a 1px solid black border and 2px radius; it is expected
// unchanged by the constructor.
const QString boxSheet = QStringLiteral(
    "border-radius:2px;\nborder-width: 1px;\nborder-style: solid;\nborder-color: rgb(0, 0, 0);\n"
    "background-image: url();\nbackground-color: rgb(255, 255, 255);");
// The sheet the form gives both buttons; FormMessige's constructor replaces it with
// overlayButtonSheet, so it is seen only on a form set up alone.
const QString plainButtonSheet = QStringLiteral("border-width: 0px;\nborder-style: solid;");
// The question label's sheet; its 14pt size is the only font setting the label gets, which
// formBuildsTheBox checks after polishing.
const QString questionSheet = QString::fromUtf8("font: 14pt \"微软雅黑\";\nborder-width: 0px;\nborder-style: solid;");
// The constructor's sheet for both buttons, with normal, hover and pressed states: #999999 at rest
// and #13B7F5 on hover and press, with white text and no border.
const QString overlayButtonSheet = QString::fromUtf8(
    "QPushButton{border-image: url();background-image: url();background-color:#999999;"
    "color: rgb(255, 255, 255);font: 13pt 微软雅黑;border-width: 0px;border-style: solid;}"
    "QPushButton:hover{border-image: url();background-image: url();background-color:#13B7F5;"
    "color: rgb(255, 255, 255);font: 13pt 微软雅黑;border-width: 0px;border-style: solid;}"
    "QPushButton:pressed{border-image: url();background-image: url();background-color:#13B7F5;"
    "color: rgb(255, 255, 255);font: 13pt 微软雅黑;border-width: 0px;border-style: solid;}");

// The main window's part in the overlay's life: a 460 x 416 parent, the
// overlay laid over all of it and shown.
struct CoveredWindow
{
    // The overlay is parented to window, so window deletes it. No explicit delete is needed, and
    // the overlay pointer must not be used once window is gone.
    CoveredWindow()
        : overlay(new FormMessige(&window))
    {
        // 460 x 416 is the size the main window's tests expect of the installer window, so the
        // overlay here covers the same area it covers there.
        window.resize(460, 416);
        overlay->move(0, 0);
        // The overlay is a child widget, so move and resize are relative to window. Resizing it
        // after the window takes window.size() as 460 x 416 rather than the form's 440 x 282.
        overlay->resize(window.size());
        // Showing the parent also shows the overlay, because the constructor leaves it not hidden
        // (see constructorGivesButtonsTheOverlaySheet).
        window.show();
    }

    // Looks a button up among the overlay's descendants by object name, and gives null when no
    // button has that name.
    QPushButton *button(const char *name) const
    {
        return overlay->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // Declared before overlay on purpose: members are built in declaration order and overlay's
    // initializer takes &window. With the order swapped, the overlay would be parented to a widget
    // not yet constructed.
    QWidget window;
    // Owned by window and deleted with it; the struct only keeps the pointer.
    FormMessige *overlay;
};

} // namespace

// QTest runs the private slots in declaration order, and each slot ending in _data fills the rows
// for the slot of the same name without that suffix.
class ExitOverlayTest : public QObject
{
    Q_OBJECT

private slots:
    void formBuildsTheBox();
    void spacersSurroundTheBox_data();
    void spacersSurroundTheBox();
    void presetObjectNameIsKept();
    void constructorGivesButtonsTheOverlaySheet();
    void boxIsCentredInWindowSizedOverlay();
    void buttonsReachOnlyTheirSlot_data();
    void buttonsReachOnlyTheirSlot();
    void confirmEmitsOkOncePerClickThenHides();
    void cancelOnlyHides();
};

// Sets the form up on a plain QWidget rather than a FormMessige, so what is checked is the form as
// uic's class leaves it, before the constructor restyles the buttons.
void ExitOverlayTest::formBuildsTheBox()
{
    QWidget top;
    Ui_FormMessige form;
    form.setupUi(&top);

    // The name, 440 x 282 size and title come from setupUi because top had no name or size of its
    // own.
    QCOMPARE(top.objectName(), QStringLiteral("FormMessige"));
    QCOMPARE(top.size(), QSize(440, 282));
    QCOMPARE(top.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(top.styleSheet(), QString());

    // The outer grid has zero spacing and margins and exactly one item, frame_2 at row 0, column
    // 0, so the tinted backdrop fills the whole top widget.
    QCOMPARE(top.layout(), form.gridLayout);
    QCOMPARE(form.gridLayout->objectName(), QStringLiteral("gridLayout"));
    QCOMPARE(form.gridLayout->spacing(), 0);
    QCOMPARE(form.gridLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(form.gridLayout->count(), 1);
    QCOMPARE(form.gridLayout->itemAtPosition(0, 0)->widget(), form.frame_2);

    QCOMPARE(form.frame_2->objectName(), QStringLiteral("frame_2"));
    QCOMPARE(form.frame_2->parentWidget(), &top);
    QCOMPARE(form.frame_2->styleSheet(), tintSheet);
    QCOMPARE(form.frame_2->frameShape(), QFrame::StyledPanel);
    QCOMPARE(form.frame_2->frameShadow(), QFrame::Raised);
    QCOMPARE(form.frame_2->layout(), form.gridLayout_2);
    QCOMPARE(form.gridLayout_2->objectName(), QStringLiteral("gridLayout_2"));
    // Five items: the box at the centre cell (1, 1) plus the four spacers that
    // spacersSurroundTheBox checks around it.
    QCOMPARE(form.gridLayout_2->count(), 5);
    QCOMPARE(form.gridLayout_2->itemAtPosition(1, 1)->widget(), form.frame);

    QCOMPARE(form.frame->objectName(), QStringLiteral("frame"));
    QCOMPARE(form.frame->parentWidget(), form.frame_2);
    QCOMPARE(form.frame->minimumSize(), QSize(408, 250));
    QCOMPARE(form.frame->styleSheet(), boxSheet);
    QCOMPARE(form.frame->frameShape(), QFrame::StyledPanel);
    QCOMPARE(form.frame->frameShadow(), QFrame::Raised);
    // The box has no layout, so its buttons and label sit at fixed geometries; this is why their
    // exact rectangles are compared below.
    QCOMPARE(form.frame->layout(), nullptr);

    // One row per child of the box. Each sheet is a reference to one of the namespace constants
    // above, and each text is UTF-8 bytes converted when compared.
    const struct {
        QWidget *widget;
        const char *name;
        QRect rect;
        const QString &sheet;
        const char *text;
    } contents[] = {
        {form.pushButtonOK, "pushButtonOK", {30, 190, 161, 40}, plainButtonSheet, "确定"},
        {form.pushButtonNO, "pushButtonNO", {218, 190, 161, 40}, plainButtonSheet, "取消"},
        {form.label, "label", {30, 80, 351, 41}, questionSheet, "确定要退出Quorant安装？"},
    };
    QStringList children;
    // The names are gathered in the table's order and compared as a list after the loop.
    for (const auto &each : contents) {
        QCOMPARE(each.widget->objectName(), QString::fromLatin1(each.name));
        QCOMPARE(each.widget->parentWidget(), form.frame);
        QCOMPARE(each.widget->geometry(), each.rect);
        QCOMPARE(each.widget->styleSheet(), each.sheet);
        QCOMPARE(each.widget->property("text").toString(), QString::fromUtf8(each.text));
        children << each.widget->objectName();
    }
    QCOMPARE(form.label->alignment(), Qt::AlignCenter);
    QCOMPARE(children, (QStringList{"pushButtonOK", "pushButtonNO", "label"}));
    // The question's size comes from its sheet alone, not from a font the
    // form sets.
    QVERIFY(!form.label->testAttribute(Qt::WA_SetFont));
    // Polishing applies the style sheet. Before it, the label still reports the application font,
    // so reading the size earlier would not see the 14pt the sheet sets.
    form.label->ensurePolished();
    QCOMPARE(form.label->font().pointSizeF(), 14.0);
}

// One row per spacer of gridLayout_2: its member name, cell, size hint and both policies. The
// policies are stored as plain ints and compared after an int cast at the end of the test.
void ExitOverlayTest::spacersSurroundTheBox_data()
{
    QTest::addColumn<QString>("spacer");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QSize>("sizeHint");
    QTest::addColumn<int>("horizontalPolicy");
    QTest::addColumn<int>("verticalPolicy");

    const int minimum = QSizePolicy::Minimum;
    const int expanding = QSizePolicy::Expanding;
    // The vertical spacers are Minimum across and Expanding down, and the horizontal ones the
    // reverse, so each grows only along its own axis.
    QTest::newRow("above") << "verticalSpacer" << 0 << 1 << QSize(20, 76) << minimum << expanding;
    QTest::newRow("left") << "horizontalSpacer" << 1 << 0 << QSize(126, 20) << expanding << minimum;
    // The hint here is 125 against 126 on the left, and below it is 75 against 76 above. This
    // one-pixel difference is why boxIsCentredInWindowSizedOverlay allows the gaps to differ by
    // one.
    QTest::newRow("right") << "horizontalSpacer_2" << 1 << 2 << QSize(125, 20) << expanding << minimum;
    QTest::newRow("below") << "verticalSpacer_2" << 2 << 1 << QSize(20, 75) << minimum << expanding;
}

void ExitOverlayTest::spacersSurroundTheBox()
{
    QFETCH(QString, spacer);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QSize, sizeHint);
    QFETCH(int, horizontalPolicy);
    QFETCH(int, verticalPolicy);

    QWidget top;
    Ui_FormMessige form;
    form.setupUi(&top);
    // Maps row names to the form's spacer members. An unknown name gives null from value(), which
    // QVERIFY(item) then reports.
    const QMap<QString, QSpacerItem *> members = {
        {"verticalSpacer", form.verticalSpacer},
        {"horizontalSpacer", form.horizontalSpacer},
        {"horizontalSpacer_2", form.horizontalSpacer_2},
        {"verticalSpacer_2", form.verticalSpacer_2},
    };

    QSpacerItem *item = members.value(spacer);
    QVERIFY(item);
    // A QSpacerItem is a QLayoutItem, so the item found at the expected cell can be compared with
    // the member pointer directly.
    QCOMPARE(form.gridLayout_2->itemAtPosition(row, column), item);
    int foundRow, foundColumn, rowSpan, columnSpan;
    // getItemPosition needs the item's index in the layout. The cell it returns was already
    // checked through itemAtPosition, so only the spans matter here.
    form.gridLayout_2->getItemPosition(form.gridLayout_2->indexOf(item), &foundRow, &foundColumn, &rowSpan, &columnSpan);
    QCOMPARE(rowSpan, 1);
    QCOMPARE(columnSpan, 1);
    // No alignment means the spacer fills its whole cell instead of sitting at its hint size
    // inside it.
    QCOMPARE(item->alignment(), Qt::Alignment());
    QCOMPARE(item->sizeHint(), sizeHint);
    QCOMPARE(int(item->sizePolicy().horizontalPolicy()), horizontalPolicy);
    QCOMPARE(int(item->sizePolicy().verticalPolicy()), verticalPolicy);
}

// setupUi gives a name only to a widget that has none: an empty preset becomes "FormMessige", and
// any other preset is kept.
void ExitOverlayTest::presetObjectNameIsKept()
{
    QCOMPARE(objectNameAfterSetup<Ui_FormMessige>(QString()), QStringLiteral("FormMessige"));
    QCOMPARE(objectNameAfterSetup<Ui_FormMessige>(QStringLiteral("exitQuestion")), QStringLiteral("exitQuestion"));
}

// The parent window is never shown, so visibility is checked with isHidden below rather than
// isVisible.
void ExitOverlayTest::constructorGivesButtonsTheOverlaySheet()
{
    QWidget window;
    FormMessige overlay(&window);

    QCOMPARE(overlay.objectName(), QStringLiteral("FormMessige"));
    for (const char *name : {"pushButtonOK", "pushButtonNO"}) {
        auto *button = overlay.findChild<QPushButton *>(QString::fromLatin1(name));
        QVERIFY2(button, name);
        // Both buttons get the same three-state sheet from the constructor.
        QCOMPARE(button->styleSheet(), overlayButtonSheet);
    }
    // frame_2, frame and label keep exactly the sheets the form gave them.
    QCOMPARE(overlay.findChild<QFrame *>(QStringLiteral("frame_2"))->styleSheet(), tintSheet);
    QCOMPARE(overlay.findChild<QFrame *>(QStringLiteral("frame"))->styleSheet(), boxSheet);
    QCOMPARE(overlay.findChild<QLabel *>(QStringLiteral("label"))->styleSheet(), questionSheet);

    // Placing, sizing and hiding are left to the window that owns it.
    QCOMPARE(overlay.styleSheet(), QString());
    // A plain Qt::Widget with a parent is a child, not a window of its own.
    QCOMPARE(overlay.windowType(), Qt::Widget);
    QVERIFY(!overlay.isWindow());
    // It still has the form's 440 x 282 size; the owner must resize it, as CoveredWindow does.
    QCOMPARE(overlay.size(), QSize(440, 282));
    // The constructor does not hide it, so it appears as soon as its parent is shown unless the
    // owner hides it.
    QVERIFY(!overlay.isHidden());
}

// The overlay is stretched to 460 x 416, and its grids and spacers must keep the 408 x 250 box in
// the middle of it.
void ExitOverlayTest::boxIsCentredInWindowSizedOverlay()
{
    CoveredWindow covered;
    // Layouts take effect once the window is shown; waiting for exposure lets the geometries
    // settle before they are measured.
    QVERIFY(QTest::qWaitForWindowExposed(&covered.window));
    auto *box = covered.overlay->findChild<QFrame *>(QStringLiteral("frame"));
    QVERIFY(box);

    QCOMPARE(box->size(), QSize(408, 250));
    // The box's top-left corner is mapped into overlay coordinates through frame_2, so the gaps
    // below are measured against the overlay's edges.
    const QRect inOverlay(box->mapTo(covered.overlay, QPoint(0, 0)), box->size());
    const int left = inOverlay.left();
    // QRect::right() is left + width - 1, hence the -1. For example, a left gap of 26 gives
    // right() = 26 + 408 - 1 = 433, and a right gap of 460 - 1 - 433 = 26.
    const int right = covered.overlay->width() - 1 - inOverlay.right();
    const int top = inOverlay.top();
    const int bottom = covered.overlay->height() - 1 - inOverlay.bottom();
    // The spacers' size hints differ by one pixel, so may the gaps.
    QVERIFY2(qAbs(left - right) <= 1, qPrintable(QStringLiteral("left %1, right %2").arg(left).arg(right)));
    QVERIFY2(qAbs(top - bottom) <= 1, qPrintable(QStringLiteral("top %1, bottom %2").arg(top).arg(bottom)));
    // The buttons keep the form's fixed rectangles inside the box whatever size the overlay has.
    QCOMPARE(covered.button("pushButtonOK")->geometry(), QRect(30, 190, 161, 40));
    QCOMPARE(covered.button("pushButtonNO")->geometry(), QRect(218, 190, 161, 40));
}

// SLOT() puts a code digit before the signature, and isConnected strips it again. The QByteArray
// keeps the text alive for constData() in the test.
void ExitOverlayTest::buttonsReachOnlyTheirSlot_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("slot");
    QTest::newRow("confirm") << "pushButtonOK" << QByteArray(SLOT(on_pushButtonOK_clicked()));
    QTest::newRow("cancel") << "pushButtonNO" << QByteArray(SLOT(on_pushButtonNO_clicked()));
}

// Connected by name alone: one receiver, and it is the slot named after
// the button.
void ExitOverlayTest::buttonsReachOnlyTheirSlot()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, slot);
    // A parentless overlay is enough here: the by-name connections exist from construction,
    // without any window or show.
    FormMessige overlay;
    auto *widget = overlay.findChild<QPushButton *>(button);
    QVERIFY(widget);

    // reachesOnly first requires exactly one receiver on clicked(), and then that the receiver is
    // this slot. It checks this by trying a unique connection that is refused only if the
    // connection already exists.
    QVERIFY(SignalReceivers::reachesOnly(widget, SIGNAL(clicked()), &overlay, slot.constData()));
}

// Two rounds of show and click prove the overlay can be reopened and that each click emits Ok
// once, not once per earlier round.
void ExitOverlayTest::confirmEmitsOkOncePerClickThenHides()
{
    CoveredWindow covered;
    QVERIFY(QTest::qWaitForWindowExposed(&covered.window));
    QPushButton *confirm = covered.button("pushButtonOK");

    // The spy counts every emission of Ok() from the overlay across both rounds.
    QSignalSpy ok(covered.overlay, SIGNAL(Ok()));
    QList<bool> shownDuringOk;
    // Records visibility at the moment Ok is emitted. A list of two trues shows Ok goes out while
    // the overlay is still shown, that is, before it hides.
    connect(covered.overlay, &FormMessige::Ok, [&] { shownDuringOk << covered.overlay->isVisible(); });

    for (int click = 1; click <= 2; ++click) {
        // Each round reopens the overlay, because the previous click hid it.
        covered.overlay->show();
        QTest::mouseClick(confirm, Qt::LeftButton);
        // The count is cumulative, so after click n exactly n signals have been seen.
        QCOMPARE(ok.count(), click);
        QVERIFY(!covered.overlay->isVisible());
    }
    QCOMPARE(shownDuringOk, (QList<bool>{true, true}));
    // Hiding the overlay leaves its parent window open.
    QVERIFY(covered.window.isVisible());
}

void ExitOverlayTest::cancelOnlyHides()
{
    CoveredWindow covered;
    QVERIFY(QTest::qWaitForWindowExposed(&covered.window));
    QPushButton *cancel = covered.button("pushButtonNO");

    QSignalSpy ok(covered.overlay, SIGNAL(Ok()));
    // A QPointer turns null if the overlay is destroyed, so the check after processing posted
    // events shows that cancel hides the overlay without deleting it.
    QPointer<FormMessige> overlay = covered.overlay;
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(overlay);
    QVERIFY(!overlay->isVisible());
    // Cancel never emits Ok.
    QCOMPARE(ok.count(), 0);
    QVERIFY(covered.window.isVisible());

    // The same overlay can be shown again after a cancel.
    overlay->show();
    QVERIFY(overlay->isVisible());
}

// Supplies main: it creates the application object and runs every slot of ExitOverlayTest.
QTEST_MAIN(ExitOverlayTest)

#include "tst_exitoverlay.moc"
