#ifndef FORMMESSIGE_H
#define FORMMESSIGE_H

#include <QWidget>

class Ui_FormMessige;

// The panel that covers the main window and asks whether to quit the
// installer. It decides nothing itself: a confirmed quit is reported through
// Ok, and the window that receives it ends the program.
class FormMessige : public QWidget
{
    Q_OBJECT

public:
    explicit FormMessige(QWidget *parent = nullptr);
    ~FormMessige() override;

signals:
    void Ok();

private slots:
    void on_pushButtonOK_clicked();
    void on_pushButtonNO_clicked();

private:
    Ui_FormMessige *ui;
};

#endif // FORMMESSIGE_H
