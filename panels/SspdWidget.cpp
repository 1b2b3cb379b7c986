#include "SspdWidget.h"
#include "ui_SspdWidget.h"

#include "drivers/PhysicalUnits.h"

#include <QAbstractSpinBox>
#include <QDebug>
#include <QKeyEvent>
#include <QPushButton>
#include <QString>

namespace {

using PhysicalUnits::microamperesPerAmpere;
using PhysicalUnits::amperesPerMicroampere;
using PhysicalUnits::millivoltsPerVolt;

constexpr int readingFieldWidth = 6;
constexpr int currentDecimals = 1;
constexpr int voltageDecimals = 2;

} // namespace

SspdWidget::SspdWidget(QWidget *parent)
    : QWidget(parent),
      ui(this,
         [this](Ui::SspdWidget *form) {
             // No button is the window's default (the form says so), so Enter
             // in a value field would do nothing; here it sets that value.
             const QList<QWidget *> enterTakers{form->sbI, form->pbSetI, form->sbCmp, form->pbSetCmp};
             for (QWidget *w : enterTakers)
                 w->installEventFilter(this);
         })
{
}

SspdWidget::~SspdWidget() = default;

void SspdWidget::setVisible(bool visible)
{
    // Built before the page becomes visible, so that the form's widgets are
    // shown and polished with it.
    if (visible)
        ui.get();
    QWidget::setVisible(visible);
}

bool SspdWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        QPushButton *button = setButtonFor(watched);
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            if (auto *field = qobject_cast<QAbstractSpinBox *>(watched)) {
                // What the field itself does with Enter: the typed text becomes its value.
                field->interpretText();
                field->selectAll();
            }
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QPushButton *SspdWidget::setButtonFor(const QObject *widget)
{
    if (widget == ui->sbI || widget == ui->pbSetI)
        return ui->pbSetI;
    if (widget == ui->sbCmp || widget == ui->pbSetCmp)
        return ui->pbSetCmp;
    return nullptr;
}

void SspdWidget::setDriver(cZr7SdM0Driver *driver)
{
    this->driver = driver;
}

void SspdWidget::openWidget()
{
    updateWidget();
}

void SspdWidget::closeWidget()
{
}

void SspdWidget::updateWidget()
{
    if (!driver)
        return;
    bool ok = false;
    const ZR7SDM0V1_Data_t data = driver->deviceData()->readSync(&ok);
    if (ok)
        dataUpdated(data);
}

void SspdWidget::dataUpdated(ZR7SDM0V1_Data_t data)
{
    // Substituted in placeholder order; the numbers themselves carry no '%'.
    const QString text = QStringLiteral("I: %1 uA<br>U: %2 mV")
                             .arg(double(data.current) * microamperesPerAmpere, readingFieldWidth, 'f',
                                  currentDecimals)
                             .arg(double(data.voltage) * millivoltsPerVolt, readingFieldWidth, 'f',
                                  voltageDecimals);
    ui->lbData->setText(text);

    // setChecked emits no clicked(), so showing the states sends nothing.
    ui->cbAmplifier->setChecked((data.status & ZR7SDM0V1_Status::amplifierEnabled) != 0);
    ui->cbShort->setChecked((data.status & ZR7SDM0V1_Status::shortEnabled) != 0);
    ui->cbComparator->setChecked((data.status & ZR7SDM0V1_Status::comparatorEnabled) != 0);
}

void SspdWidget::on_cbShort_clicked(bool checked)
{
    if (!driver)
        return;
    // A lost answer is not reported; the next refresh shows the module's state.
    driver->setShortEnable(checked);
    driver->waitingAnswer();
}

void SspdWidget::on_cbAmplifier_clicked(bool checked)
{
    if (!driver)
        return;
    driver->setAmpEnable(checked);
    driver->waitingAnswer();
}

void SspdWidget::on_cbComparator_clicked(bool checked)
{
    if (!driver)
        return;
    bool ok = false;
    const quint32 status = driver->deviceStatus()->readSync(&ok);
    if (!ok) {
        qDebug() << "can't get Driver Status";
        return;
    }

    driver->deviceStatus()->writeRequest(ZR7SDM0V1_Status::withComparator(status, checked));
    if (!driver->waitingAnswer())
        qDebug() << "can't set device status";
}

void SspdWidget::on_pbSetI_clicked()
{
    if (!driver)
        return;
    const float amperes = static_cast<float>(ui->sbI->value() * amperesPerMicroampere);
    driver->current()->writeRequest(amperes);
    if (!driver->waitingAnswer())
        qDebug() << "can't set Current";
}

void SspdWidget::on_pbSetCmp_clicked()
{
    if (!driver)
        return;
    const float level = static_cast<float>(ui->sbCmp->value());
    driver->cmpReferenceLevel()->writeRequest(level);
    if (!driver->waitingAnswer())
        qDebug() << "can't set cmp level";
}
