/*
 * Checks the input before the dialog may close: accept() either calls QDialog::accept() or shows
 * the reason in the error label and leaves the dialog open. The rbTango button decides which way
 * of connecting applies; showChoice() enables the fields to match, and accept() checks the chosen
 * side alone. address() and port() read the widgets anew on each call, while the Tango target is
 * kept from the last successful accept().
 */
#include "ConnectDialog.h"
#include "ui_ConnectDialog.h"

#include "measure/UnitLink.h"
#include "transport/zrHostAddress.h"
#include "zrlab/RecentUnits.h"

#include <QPushButton>
#include <QRadioButton>

ConnectDialog::ConnectDialog(QWidget *parent) : QDialog(parent), ui(new Ui::ConnectDialog)
{
    ui->setupUi(this);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Connect"));
    ui->sbPort->setValue(UnitLink::defaultPort);
    ui->lbError->hide();
    const QStringList recent = RecentUnits::list();
    for (const QString &entry : recent) {
        QString host;
        quint16 port = 0;
        if (RecentUnits::split(entry, host, port))
            ui->cbAddress->addItem(entry, QVariant::fromValue(int(port)));
    }
    // The first item added to an empty combo box becomes the current one. That selection is
    // dropped, so recentChosen() alone fills the fields, with the host in one and the port in the
    // other.
    ui->cbAddress->setCurrentIndex(-1);
    if (!recent.isEmpty())
        recentChosen(0);
    connect(ui->cbAddress, QOverload<int>::of(&QComboBox::activated), this, &ConnectDialog::recentChosen);
    connect(ui->rbTango, &QRadioButton::toggled, this, &ConnectDialog::showChoice);
    showChoice();
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &ConnectDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &ConnectDialog::reject);
}

ConnectDialog::~ConnectDialog()
{
    delete ui;
}

void ConnectDialog::recentChosen(int index)
{
    QString host;
    quint16 port = 0;
    if (index < 0 || !RecentUnits::split(ui->cbAddress->itemText(index), host, port))
        return;
    ui->cbAddress->setEditText(host);
    ui->sbPort->setValue(port);
}

void ConnectDialog::setAddressText(const QString &text)
{
    ui->cbAddress->setEditText(text);
}

void ConnectDialog::setTangoText(const QString &text)
{
    ui->rbTango->setChecked(true);
    ui->leTango->setText(text);
}

bool ConnectDialog::viaTango() const
{
    return ui->rbTango->isChecked();
}

void ConnectDialog::showChoice()
{
    const bool tango = viaTango();
    for (QWidget *w : {static_cast<QWidget *>(ui->cbAddress), static_cast<QWidget *>(ui->sbPort)})
        w->setEnabled(!tango);
    ui->leTango->setEnabled(tango);
    ui->lbError->hide();
    // The constructor calls this before the dialog is shown, so the focus moves only on a later
    // change of choice.
    if (isVisible())
        (tango ? static_cast<QWidget *>(ui->leTango) : static_cast<QWidget *>(ui->cbAddress))->setFocus();
}

QHostAddress ConnectDialog::address() const
{
    return zrHostAddress::fromDottedDecimal(ui->cbAddress->currentText().trimmed());
}

quint16 ConnectDialog::port() const
{
    return static_cast<quint16>(ui->sbPort->value());
}

void ConnectDialog::accept()
{
    if (viaTango()) {
        const QString text = ui->leTango->text().trimmed();
        QString error;
        const std::optional<TangoSource::Target> named =
            text.startsWith(QLatin1String("tango://"))
                ? TangoSource::parseUrl(text, error)
                : TangoSource::ofFamily(text, qEnvironmentVariable("TANGO_HOST"), error);
        if (!named) {
            ui->lbError->setText(error);
            ui->lbError->show();
            ui->leTango->setFocus();
            return;
        }
        // Stored before QDialog::accept(), because a slot on its accepted() signal may already
        // read tangoTarget().
        target = *named;
        QDialog::accept();
        return;
    }
    if (address().isNull()) {
        ui->lbError->setText(QStringLiteral("\"%1\" is not an IPv4 address: four groups of 0 to 255, such as 192.168.10.1")
                                 .arg(ui->cbAddress->currentText().trimmed()));
        ui->lbError->show();
        ui->cbAddress->setFocus();
        return;
    }
    // The parsed address is remembered rather than the typed text, so blanks around it are not
    // stored.
    RecentUnits::remember(address().toString(), port());
    QDialog::accept();
}
