#include "ConnectDialog.h"
#include "ui_ConnectDialog.h"

#include "measure/UnitLink.h"
#include "transport/zrHostAddress.h"
#include "zrlab/RecentUnits.h"

#include <QPushButton>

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
    ui->cbAddress->setCurrentIndex(-1);
    if (!recent.isEmpty())
        recentChosen(0);
    connect(ui->cbAddress, QOverload<int>::of(&QComboBox::activated), this, &ConnectDialog::recentChosen);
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
    if (address().isNull()) {
        ui->lbError->setText(QStringLiteral("\"%1\" is not an IPv4 address: four groups of 0 to 255, such as 192.168.10.1")
                                 .arg(ui->cbAddress->currentText().trimmed()));
        ui->lbError->show();
        ui->cbAddress->setFocus();
        return;
    }
    RecentUnits::remember(address().toString(), port());
    QDialog::accept();
}
