/*
 * Puts one temperature module's readings into a single rich-text label and switches the module's
 * sensor commutator along with the page. A refresh reads the record synchronously and formats it
 * only when the read reports success, so the label otherwise keeps its last text. The driver is
 * held but not deleted here, and opening, closing and updating do nothing while it is null.
 */
#include "TempWidget.h"
#include "ui_TempWidget.h"

#include "drivers/PhysicalUnits.h"

#include <QString>

namespace {

using PhysicalUnits::millivoltsPerVolt;

// The widths are minimum field widths that count the decimal point: 4.2 K becomes "4.20" and fills
// all four places, while 77.5 K becomes "77.50" and simply runs wider.
constexpr int temperatureWidth = 4;
constexpr int temperatureDecimals = 2;
constexpr int pressureWidth = 5;
constexpr int pressureDecimals = 1;
constexpr int tempSensorVoltageWidth = 4;
constexpr int tempSensorVoltageDecimals = 3;
constexpr int pressSensorVoltageWidth = 5;
constexpr int pressSensorVoltageDecimals = 2;

} // namespace

TempWidget::TempWidget(QWidget *parent) : QWidget(parent), ui(this)
{
}

TempWidget::~TempWidget() = default;

void TempWidget::setVisible(bool visible)
{
    // Built before the page becomes visible, so that the form's widgets are
    // shown and polished with it.
    if (visible)
        ui.get();
    QWidget::setVisible(visible);
}

void TempWidget::setDriver(cZr7TdM0Driver *driver)
{
    this->driver = driver;
}

void TempWidget::openWidget()
{
    if (!driver)
        return;
    // A lost answer only costs the wait; the refresh follows regardless.
    driver->commutatorTurnOn(true);
    updateWidget();
}

void TempWidget::closeWidget()
{
    if (!driver)
        return;
    driver->commutatorTurnOn(false);
}

void TempWidget::updateWidget()
{
    if (!driver)
        return;
    bool ok = false;
    const ZR7TDM0V1_Data_t data = driver->deviceData()->readSync(&ok);
    if (ok)
        dataUpDated(data);
}

void TempWidget::dataUpDated(ZR7TDM0V1_Data_t data)
{
    // The sensor is read differentially: 0.5125 V on P and 0.5 V on N show as 12.50 mV, and P
    // below N shows as a negative value.
    const double pressSensorMillivolts =
        (double(data.pressSensorVoltageP) - double(data.pressSensorVoltageN)) * millivoltsPerVolt;

    // Substituted in placeholder order; the numbers themselves carry no '%'.
    const QString text =
        QStringLiteral("<h2>T: %1 K</h2><h3>P: %2 mbar<br>Temp sensor voltage: %3 V<br>"
                       "Press sensor Voltage: %4 mV</h3>")
            .arg(double(data.temperature), temperatureWidth, 'f', temperatureDecimals)
            .arg(double(data.pressure), pressureWidth, 'f', pressureDecimals)
            .arg(double(data.tempSensorVoltage), tempSensorVoltageWidth, 'f', tempSensorVoltageDecimals)
            .arg(pressSensorMillivolts, pressSensorVoltageWidth, 'f', pressSensorVoltageDecimals);
    ui->lbData->setText(text);
}
