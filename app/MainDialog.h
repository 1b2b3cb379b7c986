#ifndef MAINDIALOG_H
#define MAINDIALOG_H

#include "transport/zrUnitService.h"

#include <QDialog>
#include <QHostAddress>
#include <QVector>

class QKeyEvent;
class QTimer;
class cZr7SdM0Driver;
class cZr7TdM0Driver;
class zrTcpSocketIOInterface;

namespace Ui {
class MainDialog;
}

// The main window: lists the control unit's modules, shows one page per
// module and refreshes the visible page every 500 ms.
class MainDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr quint16 unitPort = zrUnitService::port;
    static constexpr int moduleListWaitMs = zrUnitService::moduleListWaitMs;
    static constexpr int pollIntervalMs = 500;

    explicit MainDialog(QWidget *parent = nullptr);
    ~MainDialog() override;

    void setAddress(const QHostAddress &address);
    bool createUI(QString moduleList);

public slots:
    bool initialize();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
    void on_stackedWidget_currentChanged(int index);
    void timerTimeOut();

private:
    enum class PageOperation { Open, Close, Update };
    void runPageOperation(int index, PageOperation operation);
    // Driver, bus address, list row, binding to the transport, page: in this order.
    template <class Driver, class Page>
    void addModule(QVector<Driver *> &drivers, const QString &entryText, int number);

    Ui::MainDialog *ui;
    // The drivers of each kind in creation order; the dialog owns them as their parent.
    QVector<cZr7TdM0Driver *> tdDrivers;
    QVector<cZr7SdM0Driver *> sdDrivers;
    zrTcpSocketIOInterface *tcpIpInterface;
    int currentPageIndex;
    QTimer *timer;
    QHostAddress address;
    bool initialized;
    // A page change waits for its module while events run, so the user can
    // choose again before it is done: the change under way carries out the
    // newest choice once its own step has finished.
    bool changingPage = false;
    int chosenPageIndex = -1;
};

#endif // MAINDIALOG_H
