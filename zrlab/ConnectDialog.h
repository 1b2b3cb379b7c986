#ifndef CONNECTDIALOG_H
#define CONNECTDIALOG_H

#include "zrlab/TangoSource.h"

#include <QDialog>
#include <QHostAddress>

namespace Ui {
class ConnectDialog;
}

// Asks for the unit's address and port, offering the units used lately, or
// for zrtango's devices to work through. It is accepted only with a complete
// address, each group read as decimal, or devices it can name.
class ConnectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConnectDialog(QWidget *parent = nullptr);
    ~ConnectDialog() override;

    QHostAddress address() const;
    quint16 port() const;
    void setAddressText(const QString &text);
    // Through zrtango, and to which devices (once accepted).
    bool viaTango() const;
    TangoSource::Target tangoTarget() const { return target; }
    void setTangoText(const QString &text);

public slots:
    void accept() override;

private:
    void recentChosen(int index);
    void showChoice();

    Ui::ConnectDialog *ui;
    TangoSource::Target target;
};

#endif // CONNECTDIALOG_H
