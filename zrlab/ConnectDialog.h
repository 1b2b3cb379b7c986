#ifndef CONNECTDIALOG_H
#define CONNECTDIALOG_H

#include <QDialog>
#include <QHostAddress>

namespace Ui {
class ConnectDialog;
}

// Asks for the unit's address and port, offering the units used lately.
// It is accepted only with a complete address, each group read as decimal.
class ConnectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConnectDialog(QWidget *parent = nullptr);
    ~ConnectDialog() override;

    QHostAddress address() const;
    quint16 port() const;
    void setAddressText(const QString &text);

public slots:
    void accept() override;

private:
    void recentChosen(int index);

    Ui::ConnectDialog *ui;
};

#endif // CONNECTDIALOG_H
