#include "MainDialog.h"
#include "ui_MainDialog.h"

#include "modulelist/ModuleKind.h"
#include "modulelist/ModuleListParser.h"
#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "panels/SspdWidget.h"
#include "panels/TempWidget.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QDebug>
#include <QKeyEvent>
#include <QTimer>

MainDialog::MainDialog(QWidget *parent)
    : QDialog(parent),
      ui(new Ui::MainDialog),
      tcpIpInterface(new zrTcpSocketIOInterface(this)),
      currentPageIndex(-1),
      timer(new QTimer(this)),
      initialized(false)
{
    ui->setupUi(this);
}

MainDialog::~MainDialog()
{
    delete ui;
}

void MainDialog::setAddress(const QHostAddress &address)
{
    this->address = address;
}

bool MainDialog::initialize()
{
    qDebug() << "Initialize";
    tcpIpInterface->setAddress(address);
    tcpIpInterface->setPort(unitPort);
    connect(tcpIpInterface, &zrTcpSocketIOInterface::msgReceived, this, &MainDialog::msgReceived);

    // The window is on screen during the query and can be closed meanwhile;
    // the program then ends, and nothing more is asked of the unit.
    bool closed = false;
    const QMetaObject::Connection closing =
        connect(this, &QDialog::finished, this, [&closed] { closed = true; });
    bool ok = false;
    const QString answer = tcpIpInterface->tcpIpQuery(QString::fromLatin1(zrUnitService::moduleListQuery), moduleListWaitMs, ok);
    disconnect(closing);
    qDebug() << "answer: " << answer;
    if (closed)
        return true;
    createUI(answer);

    timer->setInterval(pollIntervalMs);
    connect(timer, &QTimer::timeout, this, &MainDialog::timerTimeOut);
    timer->start();

    initialized = true;
    on_stackedWidget_currentChanged(0);
    return true;
}

bool MainDialog::createUI(QString moduleList)
{
    const QVector<ModuleListParser::Entry> entries = ModuleListParser::parse(moduleList);
    for (const ModuleListParser::Entry &entry : entries) {
        switch (moduleKindOf(entry.typeText)) {
        case ModuleKind::Sspd:
            addModule<cZr7SdM0Driver, SspdWidget>(sdDrivers, tr("Sspd Driver\nAddress: %1"), entry.number);
            break;
        case ModuleKind::Temperature:
            addModule<cZr7TdM0Driver, TempWidget>(tdDrivers, tr("Temperature\nAddress: %1"), entry.number);
            break;
        case ModuleKind::Unknown:
            break;
        }
    }
    return true;
}

template <class Driver, class Page>
void MainDialog::addModule(QVector<Driver *> &drivers, const QString &entryText, int number)
{
    auto *driver = new Driver(this);
    drivers.append(driver);
    driver->setDevAddress(ModuleListParser::busAddress(number));
    ui->listWidget->addItem(entryText.arg(number));
    driver->setIOInterface(tcpIpInterface);
    auto *page = new Page(this);
    page->setDriver(driver);
    // The first page of an empty stack becomes current, which opens it once
    // the dialog is initialised.
    ui->stackedWidget->addWidget(page);
}

void MainDialog::msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    Q_UNUSED(address)
    if (command != zrUnitService::moduleListCommand)
        return;

    qDebug() << "CMD_SERVER_GET_DEVICE_LIST";
    // The data are valid only during the delivery: copy before anything else.
    const auto *bytes = reinterpret_cast<const char *>(data);
    int length = 0;
    while (length < dataLength && bytes[length] != '\0')
        ++length;
    const QString text = QString::fromUtf8(bytes, length);
    qDebug() << "Answer: " << text;
    createUI(text);
}

void MainDialog::on_stackedWidget_currentChanged(int index)
{
    if (!initialized)
        return;
    chosenPageIndex = index;
    // Chosen again from inside one of the waits below: the loop takes it up.
    if (changingPage)
        return;
    changingPage = true;
    bool closeFirst = currentPageIndex >= 0;
    int opened = -1;
    do {
        if (closeFirst)
            runPageOperation(currentPageIndex, PageOperation::Close);
        // Only the newest choice is opened; a page chosen and left while the
        // old one was closing never was open.
        opened = chosenPageIndex;
        currentPageIndex = opened;
        runPageOperation(opened, PageOperation::Open);
        // Another page chosen while this one opened: this one is hidden now.
        closeFirst = true;
    } while (chosenPageIndex != opened);
    changingPage = false;
}

void MainDialog::keyPressEvent(QKeyEvent *event)
{
    // Enter is meant for the field it is typed in (the SSPD page's value
    // fields act on it themselves); it never presses a button of the window,
    // least of all Close.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainDialog::timerTimeOut()
{
    runPageOperation(ui->stackedWidget->currentIndex(), PageOperation::Update);
}

void MainDialog::runPageOperation(int index, PageOperation operation)
{
    const auto run = [operation](auto *page) {
        switch (operation) {
        case PageOperation::Open:
            page->openWidget();
            break;
        case PageOperation::Close:
            page->closeWidget();
            break;
        case PageOperation::Update:
            page->updateWidget();
            break;
        }
    };
    QWidget *page = ui->stackedWidget->widget(index);
    if (auto *tempPage = qobject_cast<TempWidget *>(page))
        run(tempPage);
    else if (auto *sspdPage = qobject_cast<SspdWidget *>(page))
        run(sspdPage);
}
