#ifndef SSPDWIDGET_H
#define SSPDWIDGET_H

#include "drivers/cZr7SdM0Driver.h"

#include <QWidget>

class QPushButton;

namespace Ui {
class SspdWidget;
}

// The page of one SSPD driver module: shows current, voltage and the short,
// amplifier and comparator switches; sets the switches, the bias current and
// the comparator reference level.
class SspdWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SspdWidget(QWidget *parent = nullptr);
    ~SspdWidget() override;

    // Binds the page to its module; needed before anything below.
    void setDriver(cZr7SdM0Driver *driver);

    // The page became visible: refreshed at once.
    void openWidget();
    // The page is no longer visible: nothing to undo.
    void closeWidget();
    // One polling tick: reads the data record and shows it when the module answered.
    void updateWidget();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void dataUpdated(ZR7SDM0V1_Data_t data);

    void on_cbShort_clicked(bool checked);
    void on_cbAmplifier_clicked(bool checked);
    void on_cbComparator_clicked(bool checked);
    void on_pbSetI_clicked();
    void on_pbSetCmp_clicked();

private:
    // The button whose action Enter in this field or on this button takes; null for any other widget.
    QPushButton *setButtonFor(const QObject *widget) const;

    Ui::SspdWidget *ui;
    cZr7SdM0Driver *driver = nullptr;
};

#endif // SSPDWIDGET_H
