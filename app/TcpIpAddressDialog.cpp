#include "TcpIpAddressDialog.h"
#include "ui_TcpIpAddressDialog.h"

#include "transport/zrHostAddress.h"

TcpIpAddressDialog::TcpIpAddressDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::TcpIpAddressDialog)
{
    ui->setupUi(this);
}

TcpIpAddressDialog::~TcpIpAddressDialog()
{
    delete ui;
}

QHostAddress TcpIpAddressDialog::getAddress()
{
    // The mask invites three-digit groups ("192.168.010.001"), which
    // QHostAddress alone would read as octal.
    return zrHostAddress::fromDottedDecimal(ui->lineEdit->text());
}
