/*
 * Asks for a picture's size in pixels and its dpi, and shows the printed size as they change. The
 * boxes start from the settings, and only accept writes them back, so a cancelled dialog leaves
 * the stored values alone.
 */
#include "PictureSizeDialog.h"
#include "ui_PictureSizeDialog.h"

#include <QSettings>
#include <QSpinBox>

namespace {

const QString widthKey = QStringLiteral("pictures/widthPx");
const QString heightKey = QStringLiteral("pictures/heightPx");
const QString dpiKey = QStringLiteral("pictures/dpi");
// A page-wide figure at print resolution.
constexpr int defaultWidth = 2400;
constexpr int defaultHeight = 1500;
constexpr int defaultDpi = 300;
constexpr double mmPerInch = 25.4;

} // namespace

PictureSizeDialog::PictureSizeDialog(QWidget *parent) : QDialog(parent), ui(new Ui::PictureSizeDialog)
{
    ui->setupUi(this);
    // Ranges come before the stored values: a QSpinBox starts with 0 to 99 and would cut a width
    // of 2400 to 99.
    for (QSpinBox *side : {ui->sbWidth, ui->sbHeight})
        side->setRange(smallestSide, largestSide);
    // lowestDpi has to stay above 0, since showPrinted divides by this box's value.
    ui->sbDpi->setRange(lowestDpi, highestDpi);
    for (QSpinBox *box : {ui->sbWidth, ui->sbHeight, ui->sbDpi})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &PictureSizeDialog::showPrinted);
    const QSettings settings;
    setPicture(QSize(settings.value(widthKey, defaultWidth).toInt(), settings.value(heightKey, defaultHeight).toInt()),
               settings.value(dpiKey, defaultDpi).toInt());
}

PictureSizeDialog::~PictureSizeDialog()
{
    delete ui;
}

QSize PictureSizeDialog::pixels() const
{
    return QSize(ui->sbWidth->value(), ui->sbHeight->value());
}

int PictureSizeDialog::dpi() const
{
    return ui->sbDpi->value();
}

void PictureSizeDialog::setPicture(const QSize &pixels, int dpi)
{
    // The spin boxes keep a value out of their range (a hand-edited file) to it.
    ui->sbWidth->setValue(pixels.width());
    ui->sbHeight->setValue(pixels.height());
    ui->sbDpi->setValue(dpi);
    // The boxes signal only a changed value, so setting what they already hold would not fill the
    // label.
    showPrinted();
}

void PictureSizeDialog::showPrinted()
{
    // With the defaults, 2400 * 25.4 / 300 = 203.2 and 1500 * 25.4 / 300 = 127, shown as 203 × 127
    // mm.
    ui->lbPrinted->setText(QStringLiteral("printed: %1 × %2 mm")
                               .arg(qRound(ui->sbWidth->value() * mmPerInch / ui->sbDpi->value()))
                               .arg(qRound(ui->sbHeight->value() * mmPerInch / ui->sbDpi->value())));
}

void PictureSizeDialog::accept()
{
    QSettings settings;
    settings.setValue(widthKey, ui->sbWidth->value());
    settings.setValue(heightKey, ui->sbHeight->value());
    settings.setValue(dpiKey, ui->sbDpi->value());
    QDialog::accept();
}
