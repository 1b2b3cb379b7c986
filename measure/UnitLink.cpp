#include "UnitLink.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "transport/zrTcpSocketIOInterface.h"
#include "transport/zrUnitService.h"

#include <QTimer>

#include <algorithm>

namespace {

// A driver for the first listed entry of each bus address; other entries
// with the same bus address could not be told apart on the bus.
QVector<ModuleListParser::Entry> firstOfEachAddress(const QVector<ModuleListParser::Entry> &list)
{
    QVector<ModuleListParser::Entry> result;
    for (const ModuleListParser::Entry &entry : list) {
        if (entry.number < 0)
            continue;
        const bool seen = std::any_of(result.cbegin(), result.cend(), [&entry](const ModuleListParser::Entry &e) {
            return ModuleListParser::busAddress(e.number) == ModuleListParser::busAddress(entry.number);
        });
        if (!seen)
            result.append(entry);
    }
    return result;
}

} // namespace

UnitLink::UnitLink(const QHostAddress &host, quint16 port, QObject *parent)
    : QObject(parent),
      hostAddress(host),
      hostPort(port),
      tcp(new zrTcpSocketIOInterface(this)),
      retryTimer(new QTimer(this))
{
    tcp->setAddress(hostAddress);
    tcp->setPort(hostPort);
    retryTimer->setSingleShot(true);
    qRegisterMetaType<UnitLink::State>();
    connect(retryTimer, &QTimer::timeout, this, &UnitLink::retryTimeOut);
    connect(tcp, &zrIOInterface::connectionLost, this, &UnitLink::transportLost);
    connect(tcp, &zrIOInterface::msgReceived, this, &UnitLink::framePushed);
}

UnitLink::~UnitLink()
{
    retryTimer->stop();
    // The drivers go before the transport they are bound to.
    qDeleteAll(driverMap);
    driverMap.clear();
}

QString UnitLink::unitText() const
{
    return QStringLiteral("%1:%2").arg(hostAddress.toString()).arg(hostPort);
}

bool UnitLink::open()
{
    if (linkState == State::Connected)
        return true;
    retryTimer->stop();
    failuresInRow = 0;
    setState(State::Connecting);
    return attempt();
}

void UnitLink::close()
{
    retryTimer->stop();
    failuresInRow = 0;
    setState(State::Disconnected);
    tcp->setPort(hostPort); // closes the socket
}

bool UnitLink::attempt()
{
    // The query empties the receive buffer and waits in place: no exchange
    // may start meanwhile.
    const bool wasRunning = exchangeRunning;
    exchangeRunning = true;
    bool started = false;
    const QString answer = tcp->tcpIpQuery(QString::fromLatin1(zrUnitService::moduleListQuery), moduleListWaitMs, started);
    exchangeRunning = wasRunning;
    if (linkState == State::Disconnected)
        return false; // closed from inside the wait

    if (!started || !tcp->isSocketReady() || answer.isEmpty()) {
        lastError = !started || !tcp->isSocketReady()
                        ? QStringLiteral("cannot connect to the unit at %1").arg(unitText())
                        : QStringLiteral("the unit at %1 did not answer the module list query (%2) within %3 ms")
                              .arg(unitText())
                              .arg(QString::fromLatin1(zrUnitService::moduleListQuery).trimmed())
                              .arg(moduleListWaitMs);
        tcp->setPort(hostPort); // a silent connection is dropped, the next attempt starts afresh
        scheduleRetry();
        return false;
    }
    lastError.clear();
    failuresInRow = 0;
    applyModuleList(ModuleListParser::parse(answer));
    setState(State::Connected);
    return true;
}

void UnitLink::setState(State state)
{
    if (state == linkState)
        return;
    linkState = state;
    emit stateChanged(state);
}

void UnitLink::transportLost()
{
    // During an attempt the attempt itself decides; a closed link stays closed.
    if (linkState != State::Connected)
        return;
    lastError = QStringLiteral("the connection to the unit at %1 was lost").arg(unitText());
    scheduleRetry();
}

int UnitLink::pauseAfterFailures(int failures)
{
    int pause = firstRetryMs;
    for (int i = 1; i < failures && pause < longestRetryMs; ++i)
        pause *= 2;
    return std::min(pause, longestRetryMs);
}

void UnitLink::scheduleRetry()
{
    ++failuresInRow;
    runningPauseMs = pauseAfterFailures(failuresInRow);
    retryTimer->start(runningPauseMs);
    setState(State::Lost);
}

void UnitLink::retryTimeOut()
{
    if (linkState != State::Lost)
        return;
    setState(State::Reconnecting);
    attempt();
}

void UnitLink::framePushed(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    Q_UNUSED(address)
    if (command != moduleListPushCode || linkState != State::Connected)
        return;
    pendingList = ModuleListParser::parse(zrUnitService::textUntilZero(reinterpret_cast<const char *>(data), dataLength));
    listPending = true;
    // Inside an exchange the drivers are in use: the list waits for its end.
    if (!exchangeRunning)
        QTimer::singleShot(0, this, &UnitLink::applyPendingList);
}

void UnitLink::applyPendingList()
{
    if (!listPending || exchangeRunning)
        return;
    listPending = false;
    applyModuleList(pendingList);
}

void UnitLink::applyModuleList(const QVector<ModuleListParser::Entry> &list)
{
    const QVector<ModuleListParser::Entry> unique = firstOfEachAddress(list);
    bool changed = list != entries;
    entries = list;

    QVector<quint8> order;
    QMap<quint8, AbstractDriver *> kept;
    QMap<quint8, ModuleKind> keptKinds;
    for (const ModuleListParser::Entry &entry : unique) {
        const quint8 address = ModuleListParser::busAddress(entry.number);
        const ModuleKind kind = moduleKindOf(entry.typeText);
        if (kind == ModuleKind::Unknown)
            continue;
        AbstractDriver *driver = nullptr;
        if (driverMap.contains(address) && driverKinds.value(address) == kind) {
            driver = driverMap.take(address);
        } else {
            if (kind == ModuleKind::Sspd)
                driver = new cZr7SdM0Driver(this);
            else
                driver = new cZr7TdM0Driver(this);
            driver->setDevAddress(address);
            driver->setIOInterface(tcp);
            changed = true;
        }
        kept.insert(address, driver);
        keptKinds.insert(address, kind);
        order.append(address);
    }
    if (!driverMap.isEmpty())
        changed = true;
    qDeleteAll(driverMap);
    driverMap = kept;
    driverKinds = keptKinds;
    driverOrder = order;
    if (changed)
        emit modulesChanged();
}

ModuleKind UnitLink::kindOf(quint8 address) const
{
    return driverKinds.value(address, ModuleKind::Unknown);
}

bool UnitLink::isListed(quint8 address) const
{
    return std::any_of(entries.cbegin(), entries.cend(),
                       [address](const ModuleListParser::Entry &e) {
                           return e.number >= 0 && ModuleListParser::busAddress(e.number) == address;
                       });
}

AbstractDriver *UnitLink::driver(quint8 address) const
{
    return driverMap.value(address, nullptr);
}

template <class Driver>
Driver *UnitLink::driverOfKind(quint8 address, ModuleKind kind) const
{
    if (kindOf(address) != kind)
        return nullptr;
    return static_cast<Driver *>(driver(address));
}

cZr7SdM0Driver *UnitLink::sspd(quint8 address) const
{
    return driverOfKind<cZr7SdM0Driver>(address, ModuleKind::Sspd);
}

cZr7TdM0Driver *UnitLink::temperature(quint8 address) const
{
    return driverOfKind<cZr7TdM0Driver>(address, ModuleKind::Temperature);
}

UnitLink::Outcome UnitLink::transaction(const std::function<bool()> &body)
{
    if (linkState != State::Connected)
        return Outcome::NotConnected;
    if (exchangeRunning)
        return Outcome::Busy;
    exchangeRunning = true;
    const bool answered = body();
    exchangeRunning = false;
    const bool connected = linkState == State::Connected;
    if (listPending)
        applyPendingList();
    if (!answered)
        return connected ? Outcome::NoAnswer : Outcome::NotConnected;
    return Outcome::Answered;
}

UnitLink::Outcome UnitLink::exchange(AbstractDriver *driver, const std::function<void()> &send)
{
    if (linkState != State::Connected)
        return Outcome::NotConnected;
    if (!driver)
        return Outcome::NoSuchModule;
    return transaction([driver, &send] {
        send();
        return driver->waitingAnswer();
    });
}

namespace {

// A record read: answered with exactly the record's size, or it is not a
// reading (the holder would still show the one before).
template <class Driver, class Record>
UnitLink::Outcome readRecord(UnitLink &link, Driver *driver, Record &record, QDateTime *answeredAt,
                             QDateTime *sentAt)
{
    if (!link.isConnected())
        return UnitLink::Outcome::NotConnected;
    if (!driver)
        return UnitLink::Outcome::NoSuchModule;
    QDateTime takenAt;
    const QMetaObject::Connection taken = QObject::connect(
        driver, &AbstractDriver::answerTaken, driver,
        [&takenAt](quint8, quint8) { takenAt = QDateTime::currentDateTimeUtc(); });
    const UnitLink::Outcome outcome = link.exchange(driver, [driver, sentAt] {
        // The driver may hold the request back for a late answer; it has
        // left once readRequest returns, and no answer is taken before.
        driver->deviceData()->readRequest();
        if (sentAt)
            *sentAt = QDateTime::currentDateTimeUtc();
    });
    QObject::disconnect(taken);
    if (outcome != UnitLink::Outcome::Answered)
        return outcome;
    if (driver->answerLength() != int(sizeof(Record)))
        return UnitLink::Outcome::BadAnswer;
    record = driver->deviceData()->value();
    if (answeredAt)
        *answeredAt = takenAt.isValid() ? takenAt : QDateTime::currentDateTimeUtc();
    return outcome;
}

} // namespace

UnitLink::Outcome UnitLink::readSspd(quint8 address, ZR7SDM0V1_Data_t &record, QDateTime *answeredAt,
                                     QDateTime *sentAt)
{
    return readRecord(*this, sspd(address), record, answeredAt, sentAt);
}

UnitLink::Outcome UnitLink::readTemperature(quint8 address, ZR7TDM0V1_Data_t &record, QDateTime *answeredAt,
                                            QDateTime *sentAt)
{
    return readRecord(*this, temperature(address), record, answeredAt, sentAt);
}

UnitLink::Outcome UnitLink::writeCurrent(quint8 address, float amperes)
{
    cZr7SdM0Driver *module = sspd(address);
    const Outcome outcome = exchange(module, [module, amperes] { module->current()->writeRequest(amperes); });
    if (outcome == Outcome::Answered)
        emit written(address);
    return outcome;
}

UnitLink::Outcome UnitLink::setCurrent(quint8 address, float amperes, int attempts)
{
    Outcome outcome = Outcome::NoAnswer;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        outcome = writeCurrent(address, amperes);
        if (outcome != Outcome::NoAnswer)
            return outcome;
        // The module may have set the value and only its answer was lost.
        ZR7SDM0V1_Data_t record{};
        const Outcome read = readSspd(address, record);
        if (read == Outcome::Answered && record.current == amperes) {
            emit written(address);
            return Outcome::Answered;
        }
        if (read == Outcome::NotConnected || read == Outcome::Busy)
            return read;
    }
    return outcome;
}

UnitLink::Outcome UnitLink::setShort(quint8 address, bool on)
{
    cZr7SdM0Driver *module = sspd(address);
    const Outcome outcome = exchange(module, [module, on] { module->setShortEnable(on); });
    if (outcome == Outcome::Answered)
        emit written(address);
    return outcome;
}

QString UnitLink::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Answered:
        return QStringLiteral("answered");
    case Outcome::NoAnswer:
        return QStringLiteral("no answer within %1 ms").arg(AbstractDriver::answerTimeoutMs);
    case Outcome::BadAnswer:
        return QStringLiteral("an answer of the wrong size");
    case Outcome::Busy:
        return QStringLiteral("another exchange is running");
    case Outcome::NotConnected:
        return QStringLiteral("not connected");
    case Outcome::NoSuchModule:
        return QStringLiteral("no such module");
    }
    return QString();
}
