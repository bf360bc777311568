/*
 * Builds the generated form, gives both buttons one shared style sheet, and turns the clicks into
 * either the Ok signal followed by closing, or closing alone.
 */
#include "formmessige.h"
#include "ui_formmessige.h"

namespace {

// Grey buttons with white text that turn blue under the mouse and while pressed.
const char overlayButtonSheet[] =
    "QPushButton{border-image: url();background-image: url();background-color:#999999;"
    "color: rgb(255, 255, 255);font: 13pt 微软雅黑;border-width: 0px;border-style: solid;}"
    "QPushButton:hover{border-image: url();background-image: url();background-color:#13B7F5;"
    "color: rgb(255, 255, 255);font: 13pt 微软雅黑;border-width: 0px;border-style: solid;}"
    "QPushButton:pressed{border-image: url();background-image: url();background-color:#13B7F5;"
    "color: rgb(255, 255, 255);font: 13pt 微软雅黑;border-width: 0px;border-style: solid;}";

} // namespace

FormMessige::FormMessige(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui_FormMessige)
{
    // setupUi also connects the on_<object>_clicked slots below by name, so the buttons must keep
    // the names pushButtonOK and pushButtonNO.
    ui->setupUi(this);
    ui->pushButtonOK->setStyleSheet(QString::fromUtf8(overlayButtonSheet));
    ui->pushButtonNO->setStyleSheet(QString::fromUtf8(overlayButtonSheet));
}

FormMessige::~FormMessige()
{
    delete ui;
}

void FormMessige::on_pushButtonOK_clicked()
{
    // Emitted before close(), so a directly connected receiver runs while the panel is still
    // shown.
    emit Ok();
    close();
}

void FormMessige::on_pushButtonNO_clicked()
{
    close();
}
