#ifndef TCPIPADDRESSDIALOG_H
#define TCPIPADDRESSDIALOG_H

#include <QDialog>
#include <QHostAddress>

namespace Ui {
class TcpIpAddressDialog;
}

// Asks for the control unit's IPv4 address at every start.
class TcpIpAddressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TcpIpAddressDialog(QWidget *parent = nullptr);
    ~TcpIpAddressDialog() override;

    // The address typed, each group read as a decimal number; null when the
    // text is not a complete address.
    QHostAddress getAddress();

private:
    Ui::TcpIpAddressDialog *ui;
};

#endif // TCPIPADDRESSDIALOG_H
