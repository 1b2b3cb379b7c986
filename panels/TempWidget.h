#ifndef TEMPWIDGET_H
#define TEMPWIDGET_H

#include "drivers/cZr7TdM0Driver.h"
#include "panels/PageForm.h"

#include <QWidget>

namespace Ui {
class TempWidget;
}

// The page of one temperature module: temperature, pressure and the sensor
// voltages in one label. The sensor commutator is on while the page is shown.
class TempWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TempWidget(QWidget *parent = nullptr);
    ~TempWidget() override;

    // Binds the page to its module; needed before anything below.
    void setDriver(cZr7TdM0Driver *driver);

    // The page became visible: commutator on, then a refresh.
    void openWidget();
    // The page is no longer visible: commutator off.
    void closeWidget();
    // One polling tick: reads the data record and shows it when the module answered.
    void updateWidget();

    // Builds the form when the page is first shown.
    void setVisible(bool visible) override;

private slots:
    void dataUpDated(ZR7TDM0V1_Data_t data);

private:
    PageForm<Ui::TempWidget> ui;
    cZr7TdM0Driver *driver = nullptr;
};

#endif // TEMPWIDGET_H
