#include "MainDialog.h"
#include "ui_MainDialog.h"

#include "ModuleKind.h"
#include "ModuleListParser.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QDebug>
#include <QTimer>

namespace {

constexpr quint8 moduleListCommand = 0;
const char *const moduleListQuery = "SYST:DEVL ?\r\n";

} // namespace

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

    bool ok = false;
    const QString answer = tcpIpInterface->tcpIpQuery(QString::fromLatin1(moduleListQuery), moduleListWaitMs, ok);
    qDebug() << "answer: " << answer;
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
        // The kind test and the creation steps of each known kind go here:
        // driver, bus address (the low 8 bits of entry.number), list row,
        // binding to the transport, page.
        switch (moduleKindOf(entry.typeText)) {
        case ModuleKind::Unknown:
            break;
        }
    }
    return true;
}

void MainDialog::msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    Q_UNUSED(address)
    if (command != moduleListCommand)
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
    if (currentPageIndex >= 0)
        runPageOperation(currentPageIndex, PageOperation::Close);
    currentPageIndex = index;
    runPageOperation(index, PageOperation::Open);
}

void MainDialog::timerTimeOut()
{
    runPageOperation(ui->stackedWidget->currentIndex(), PageOperation::Update);
}

void MainDialog::runPageOperation(int index, PageOperation operation)
{
    QWidget *page = ui->stackedWidget->widget(index);
    if (!page)
        return;
    // Each known page kind is found with qobject_cast and gets its
    // openWidget, closeWidget or updateWidget here.
    Q_UNUSED(operation)
}
