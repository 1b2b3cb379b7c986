/*
 * Keeps the connection to one unit alive and runs a request queue for each module on it. An
 * attempt sends the module list query, waits a fixed time and then either builds the queues and
 * goes to Connected, or goes to Lost and tries again after a growing pause. A request waits in its
 * module's queue until pump hands it to the driver; answerData stores the answer, and
 * completeDelivered finishes the reply once the whole arrival is in. Each module has at most one
 * request in flight, but several modules can be busy at once over the shared channel.
 */
#include "UnitLink.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "measure/TcpUnitChannel.h"
#include "transport/zrIOInterface.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// A driver for the first listed entry of each bus address; other entries
// with the same bus address could not be told apart on the bus.
QVector<ModuleListParser::Entry> firstOfEachAddress(const QVector<ModuleListParser::Entry> &list)
{
    // Bus addresses are compared, not entry numbers, and the list's order is kept. Entries with a
    // negative number are left out before an address is worked out from them.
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

// The identity reads, in the order the panel reads them.
constexpr quint8 identityCodes[] = {
    AbstractDriver::codeDeviceType,      AbstractDriver::codeModificationVersion,
    AbstractDriver::codeHardwareVersion, AbstractDriver::codeFirmwareVersion,
    AbstractDriver::codeDeviceDescription, AbstractDriver::codeUdid,
};
// Taken from the table, so a code added there is read by identityStep without another change.
constexpr int identitySteps = int(sizeof identityCodes / sizeof identityCodes[0]);

} // namespace

UnitLink::UnitLink(const QHostAddress &host, quint16 port, QObject *parent)
    : UnitLink(std::make_unique<TcpUnitChannel>(host, port), parent)
{
}

UnitLink::UnitLink(std::unique_ptr<UnitChannel> channelToUse, QObject *parent)
    : QObject(parent), channel(std::move(channelToUse)), retryTimer(new QTimer(this)), listTimer(new QTimer(this))
{
    retryTimer->setSingleShot(true);
    listTimer->setSingleShot(true);
    // Lets the state travel through queued connections, which need the type registered.
    qRegisterMetaType<UnitLink::State>();
    connect(retryTimer, &QTimer::timeout, this, &UnitLink::retryTimeOut);
    connect(listTimer, &QTimer::timeout, this, &UnitLink::moduleListWaited);
    connect(channel->io(), &zrIOInterface::connectionLost, this, &UnitLink::transportLost);
    connect(channel->io(), &zrIOInterface::msgReceived, this, &UnitLink::framePushed);
    // When the channel cannot tell, answerData and pumpAfterDelivery post completeDelivered to the
    // event loop themselves.
    deliveriesTold = channel->notifyDeliveries(this, [this] { completeDelivered(); });
}

UnitLink::~UnitLink()
{
    retryTimer->stop();
    listTimer->stop();
    // Closing the channel reports the loss; nobody here listens any more.
    channel->io()->disconnect(this);
    // The drivers go before the channel they are bound to. Replies still
    // pending are deleted with the link, unfinished.
    for (ModuleQueue &queue : queues)
        delete queue.driver;
    // The entries hold pointers to drivers just deleted, so they go at once. The hold timers are
    // children of the link and are deleted by QObject's destructor.
    queues.clear();
    channel.reset();
}

QString UnitLink::unitText() const
{
    return channel->unitText();
}

void UnitLink::open()
{
    // From Lost, the call goes through: it cuts the pause short and counts failures from zero
    // again.
    if (linkState == State::Connected || linkState == State::Connecting || linkState == State::Reconnecting)
        return;
    retryTimer->stop();
    failuresInRow = 0;
    setState(State::Connecting);
    attempt();
}

void UnitLink::close()
{
    retryTimer->stop();
    listTimer->stop();
    failuresInRow = 0;
    failAll(Outcome::NotConnected);
    // The state changes before the drop, so that a loss reported by the closing socket finds the
    // link no longer Connected and transportLost starts no retry. Queues and the last list are
    // kept: kindOf and isListed still answer from them.
    setState(State::Disconnected);
    channel->drop();
}

// The caller sets Connecting or Reconnecting first, since moduleListWaited ignores its timer in
// other states. The answer is looked at when the wait is over, not when it arrives.
void UnitLink::attempt()
{
    // Nothing is sent to the modules meanwhile: the link is not connected.
    if (!channel->beginModuleList()) {
        lastError = QStringLiteral("cannot connect to the unit at %1").arg(unitText());
        channel->drop();
        scheduleRetry();
        return;
    }
    listTimer->start(moduleListWaitMs);
}

void UnitLink::moduleListWaited()
{
    if (linkState != State::Connecting && linkState != State::Reconnecting)
        return;
    const QString answer = channel->endModuleList();
    // Both a connection that failed and one that stayed silent count as a failed attempt; they
    // differ in the message alone.
    if (!channel->isReachable() || answer.isEmpty()) {
        lastError = !channel->isReachable()
                        ? QStringLiteral("cannot connect to the unit at %1").arg(unitText())
                        : QStringLiteral("the unit at %1 did not answer the module list query (%2) within %3 ms")
                              .arg(unitText())
                              .arg(QString::fromLatin1(zrUnitService::moduleListQuery).trimmed())
                              .arg(moduleListWaitMs);
        channel->drop(); // a silent connection is dropped, the next attempt starts afresh
        scheduleRetry();
        return;
    }
    lastError.clear();
    failuresInRow = 0;
    // The list is applied before the state changes, so receivers of stateChanged find the drivers
    // in place. A receiver of modulesChanged runs earlier, while requests still end as
    // NotConnected.
    applyModuleList(ModuleListParser::parse(answer));
    setState(State::Connected);
}

void UnitLink::setState(State state)
{
    if (state == linkState)
        return;
    // Stored before the signal, so a receiver that asks for the state gets the new one.
    linkState = state;
    emit stateChanged(state);
}

void UnitLink::transportLost()
{
    // During an attempt the attempt itself decides; a closed link stays closed.
    if (linkState != State::Connected)
        return;
    lastError = QStringLiteral("the connection to the unit at %1 was lost").arg(unitText());
    failAll(Outcome::NotConnected);
    scheduleRetry();
}

// The pause doubles with each failure up to the cap. With a cap of five times firstRetryMs,
// failures 1 to 4 give 1, 2, 4 and 5 times that value: the last doubling reaches 8 and is cut to
// 5. The loop stops at the cap, so a long row of failures cannot overflow the int.
int UnitLink::pauseAfterFailures(int failures, int capMs)
{
    const int cap = std::clamp(capMs, firstRetryMs, longestRetryMs);
    int pause = firstRetryMs;
    for (int i = 1; i < failures && pause < cap; ++i)
        pause *= 2;
    return std::min(pause, cap);
}

void UnitLink::setLongestRetry(int ms)
{
    // Counts from the next failure on; a pause already running keeps its length.
    retryCapMs = std::clamp(ms, firstRetryMs, longestRetryMs);
}

void UnitLink::scheduleRetry()
{
    ++failuresInRow;
    runningPauseMs = pauseAfterFailures(failuresInRow, retryCapMs);
    // Started before the state changes: a receiver of stateChanged may call open() or close(), and
    // their stop must find the timer running.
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
    // A second push before the first is applied replaces the list, and the one call already posted
    // applies the newer.
    pendingList = ModuleListParser::parse(zrUnitService::textUntilZero(reinterpret_cast<const char *>(data), dataLength));
    // Applied from the event loop: the drivers are still taking this frame.
    if (!listPending)
        QTimer::singleShot(0, this, &UnitLink::applyPendingList);
    listPending = true;
}

void UnitLink::applyPendingList()
{
    if (!listPending)
        return;
    listPending = false;
    // The link may have been lost or closed since the push. The list is then dropped, as the next
    // attempt asks for a fresh one.
    if (linkState == State::Connected)
        applyModuleList(pendingList);
}

// Brings the queues in line with a new list. A module whose address and kind are unchanged keeps
// its queue, so its requests go on undisturbed; one whose kind changed gets a new driver, and its
// old requests end as NoSuchModule.
void UnitLink::applyModuleList(const QVector<ModuleListParser::Entry> &list)
{
    const QVector<ModuleListParser::Entry> unique = firstOfEachAddress(list);
    // A difference in the raw list is enough for the signal, even one in an entry that gets no
    // driver.
    bool changed = list != entries;
    entries = list;

    QVector<quint8> order;
    for (const ModuleListParser::Entry &entry : unique) {
        const quint8 address = ModuleListParser::busAddress(entry.number);
        const ModuleKind kind = moduleKindOf(entry.typeText);
        // Without a driver class for it the module gets no queue. Its address stays out of order,
        // so a queue it had before is removed below.
        if (kind == ModuleKind::Unknown)
            continue;
        order.append(address);
        const auto known = queues.constFind(address);
        if (known != queues.constEnd() && known->kind == kind)
            continue;
        // This invalidates known, which must not be used after it.
        if (known != queues.constEnd())
            removeQueue(address);
        addQueue(address, kind);
        changed = true;
    }
    // The keys are copied, because removeQueue erases from the container during the loop.
    const QList<quint8> had = queues.keys();
    for (const quint8 address : had) {
        if (!order.contains(address)) {
            removeQueue(address);
            changed = true;
        }
    }
    // Set before the signal, so receivers see queues, entries and order that belong together.
    driverOrder = order;
    if (changed)
        emit modulesChanged();
}

// Creates the driver and hold timer of one module and wires them to the link. The pointer returned
// leads into the container, so don't hold it across a change of the queues.
UnitLink::ModuleQueue *UnitLink::addQueue(quint8 address, ModuleKind kind)
{
    ModuleQueue queue;
    queue.kind = kind;
    if (kind == ModuleKind::Sspd)
        queue.driver = new cZr7SdM0Driver(this);
    else
        queue.driver = new cZr7TdM0Driver(this);
    queue.driver->setDevAddress(address);
    queue.driver->setIOInterface(channel->io());
    // The lambdas capture the address, not the queue: each signal looks the queue up again, so
    // none is left with a pointer to an entry that was erased.
    connect(queue.driver, &AbstractDriver::answerData, this,
            [this, address](quint8 command, quint8 dataLength, const quint8 *data) {
                answerData(address, command, dataLength, data);
            });
    connect(queue.driver, &AbstractDriver::answerMissed, this,
            [this, address](quint8 command) { answerMissed(address, command); });
    // The held request goes once the whole arrival is delivered: a repeat of
    // the late answer in it must not be taken for the new request.
    connect(queue.driver, &AbstractDriver::lateAnswerEnded, this, [this, address] { pumpAfterDelivery(address); });
    queue.holdTimer = new QTimer(this);
    queue.holdTimer->setSingleShot(true);
    queue.holdTimer->setTimerType(Qt::PreciseTimer);
    // pump asks the driver for the remaining hold again, so a timer that fires a little early just
    // waits the rest.
    connect(queue.holdTimer, &QTimer::timeout, this, [this, address] { pump(address); });
    return &*queues.insert(address, queue);
}

void UnitLink::removeQueue(quint8 address)
{
    auto it = queues.find(address);
    if (it == queues.end())
        return;
    // Ends the requests while the queue still exists; after the erase nothing would lead to them.
    failQueue(*it, Outcome::NoSuchModule);
    // The driver lives on until the event loop deletes it; its signals must not reach a new queue
    // at the same address.
    it->driver->disconnect(this);
    // It may be taking a frame right now.
    it->driver->deleteLater();
    delete it->holdTimer;
    queues.erase(it);
}

// Ends the request in flight and those waiting. A reply ended here may still stand in answeredNow;
// complete() then sees that it is no longer in flight and leaves it alone.
void UnitLink::failQueue(ModuleQueue &queue, Outcome outcome)
{
    queue.holdTimer->stop();
    // An answer that came just before the end is still an answer.
    if (UnitReply *reply = std::exchange(queue.inFlight, nullptr))
        reply->finishLater(reply->answerTaken ? answeredOutcome(*reply) : outcome);
    while (!queue.waiting.isEmpty())
        queue.waiting.dequeue()->finishLater(outcome);
}

void UnitLink::failAll(Outcome outcome)
{
    for (ModuleQueue &queue : queues)
        failQueue(queue, outcome);
}

// Looks at all modules, because they share one receive buffer: bytes in it may belong to another
// module's answer.
bool UnitLink::anyInFlight() const
{
    return std::any_of(queues.cbegin(), queues.cend(), [](const ModuleQueue &q) { return q.inFlight != nullptr; });
}

// Sends the module's next request if the link is connected, nothing of this module is in flight
// and the driver does not ask for a hold. It does nothing otherwise, so it may be called after
// each event that could free the queue.
void UnitLink::pump(quint8 address)
{
    auto it = queues.find(address);
    if (it == queues.end() || it->inFlight || it->waiting.isEmpty() || linkState != State::Connected)
        return;
    ModuleQueue &queue = *it;
    // Looked at but left in the queue: during a hold the request keeps its place, and failQueue
    // still finds it among the waiting.
    UnitReply *head = queue.waiting.head();
    // Its answer could not be told from a late one with the same code.
    const int holdMs = queue.driver->lateAnswerHoldMs(head->requestCode);
    if (holdMs > 0) {
        queue.holdTimer->start(holdMs);
        return;
    }
    queue.holdTimer->stop();
    queue.waiting.dequeue();
    // With nothing in flight no answer is on its way: what is left of a
    // frame is noise, and the next answer must be judged from its own first byte.
    if (!anyInFlight())
        channel->discardReceived();
    // Set before sendMsg, so that a signal raised by the driver during the call finds its request.
    queue.inFlight = head;
    head->sentUtc = QDateTime::currentDateTimeUtc();
    // sendMsg takes a pointer to writable bytes, so it gets a copy and requestData stays as it
    // was. The size fits the quint8, since request() cuts data to 255 bytes.
    QByteArray bytes = head->requestData;
    queue.driver->sendMsg(head->requestCode, static_cast<quint8>(bytes.size()),
                          reinterpret_cast<quint8 *>(bytes.data()));
}

void UnitLink::answerData(quint8 address, quint8 command, quint8 dataLength, const quint8 *data)
{
    // An answer with another code than the request in flight is not for it and is ignored.
    const auto it = queues.constFind(address);
    if (it == queues.constEnd() || !it->inFlight || it->inFlight->requestCode != command)
        return;
    UnitReply *reply = it->inFlight;
    // A repeat of the answer in the same burst replaces it: the last one wins.
    reply->answer = QByteArray(reinterpret_cast<const char *>(data), dataLength);
    // For a repeat, the time of the first answer stands, and the reply is already listed for
    // completion.
    if (reply->answerTaken)
        return;
    reply->answerTaken = true;
    reply->answeredUtc = QDateTime::currentDateTimeUtc();
    // Completed once the transport has delivered the whole arrival (a
    // repeat of the answer included) and the driver has decoded it: a
    // request sent sooner could take the repeat for its own answer.
    answeredNow.append(reply);
    // Just the first entry of a batch, in either list, posts the call. If an answer comes and then
    // a release, the answer posts it and pumpAfterDelivery sees a list that is not empty, so
    // completeDelivered runs once for both.
    if (!deliveriesTold && answeredNow.size() == 1 && releasedNow.isEmpty())
        QMetaObject::invokeMethod(this, &UnitLink::completeDelivered, Qt::QueuedConnection);
}

void UnitLink::pumpAfterDelivery(quint8 address)
{
    // One pump per address is enough, however often the driver reports the end of a late answer.
    if (!releasedNow.contains(address))
        releasedNow.append(address);
    if (!deliveriesTold && answeredNow.isEmpty() && releasedNow.size() == 1)
        QMetaObject::invokeMethod(this, &UnitLink::completeDelivered, Qt::QueuedConnection);
}

void UnitLink::completeDelivered()
{
    // Both lists are emptied before a receiver can run. What is added during the loops belongs to
    // the next batch, and its first entry can post a new call.
    const QVector<QPointer<UnitReply>> answered = std::exchange(answeredNow, {});
    const QVector<quint8> released = std::exchange(releasedNow, {});
    // A receiver may close the program, and the link with it.
    const QPointer<UnitLink> alive(this);
    for (const QPointer<UnitReply> &reply : answered) {
        if (!alive)
            return;
        // Null when the reply was deleted after its answer came.
        if (reply)
            complete(reply->address(), reply);
    }
    for (const quint8 address : released) {
        if (!alive)
            return;
        pump(address);
    }
}

void UnitLink::answerMissed(quint8 address, quint8 command)
{
    const auto it = queues.find(address);
    // A miss reported after the answer was taken changes nothing: the reply is already on its way
    // to complete().
    if (it == queues.end() || !it->inFlight || it->inFlight->requestCode != command || it->inFlight->answerTaken)
        return;
    UnitReply *reply = std::exchange(it->inFlight, nullptr);
    reply->finishLater(linkState == State::Connected ? Outcome::NoAnswer : Outcome::NotConnected);
    // The queue goes on after a miss. If the next request has the same code, the driver may ask
    // for a hold, and pump then waits for it.
    pump(address);
}

void UnitLink::complete(quint8 address, UnitReply *reply)
{
    const auto it = queues.find(address);
    if (it == queues.end() || it->inFlight != reply)
        return; // finished otherwise meanwhile (connection lost, module gone)
    // Cleared before pump, which sends nothing while a request is in flight.
    it->inFlight = nullptr;
    const Outcome outcome = answeredOutcome(*reply);
    // The module's next request goes out before this reply's receiver runs.
    pump(address);
    // Tells of a write the module accepted, ahead of the reply's own end; an answer of the wrong
    // size does not count.
    if (reply->isWrite && outcome == Outcome::Answered)
        emit written(address);
    reply->finishAndDelete(outcome);
}

UnitLink::Outcome UnitLink::answeredOutcome(const UnitReply &reply)
{
    // With an expected length of 4, an answer of 3 bytes is a BadAnswer; anyLength accepts
    // whatever size came.
    const bool sized = reply.expectedLength == UnitReply::anyLength || reply.answer.size() == reply.expectedLength;
    return sized ? Outcome::Answered : Outcome::BadAnswer;
}

UnitReply *UnitLink::newReply(quint8 address, quint8 command, const QByteArray &data, int expectedLength, bool write)
{
    return new UnitReply(address, command, data, expectedLength, write, this);
}

UnitReply *UnitLink::request(quint8 address, quint8 command, const QByteArray &data, int expectedLength,
                             ModuleKind kind, bool write)
{
    // The length travels in one byte: of 300 bytes the first 255 are kept.
    UnitReply *reply = newReply(address, command, data.left(255), expectedLength, write);
    if (linkState != State::Connected) {
        // A refusal also yields a reply, and ends through finishLater: the caller has had no
        // chance yet to connect to it.
        reply->finishLater(Outcome::NotConnected);
        return reply;
    }
    const auto it = queues.find(address);
    // ModuleKind::Unknown as the wanted kind fits either module; the identity reads use it.
    if (it == queues.end() || (kind != ModuleKind::Unknown && it->kind != kind)) {
        reply->finishLater(Outcome::NoSuchModule);
        return reply;
    }
    // Queued even when the module is idle; pump then takes it out again at once, so there is one
    // way to the driver.
    it->waiting.enqueue(reply);
    pump(address);
    return reply;
}

UnitReply *UnitLink::readSspd(quint8 address)
{
    return request(address, cZr7SdM0Driver::codeData, QByteArray(), int(sizeof(ZR7SDM0V1_Data_t)), ModuleKind::Sspd);
}

UnitReply *UnitLink::readTemperature(quint8 address)
{
    return request(address, cZr7TdM0Driver::codeData, QByteArray(), int(sizeof(ZR7TDM0V1_Data_t)),
                   ModuleKind::Temperature);
}

UnitReply *UnitLink::writeCurrent(quint8 address, float amperes)
{
    return write(address, cZr7SdM0Driver::codeSetCurrent, amperes, ModuleKind::Sspd);
}

UnitReply *UnitLink::setSwitch(quint8 address, quint8 switchCode, bool on)
{
    return write(address, switchCode, cZr7SdM0Driver::switchByte(on), ModuleKind::Sspd);
}

UnitReply *UnitLink::setShort(quint8 address, bool on)
{
    return setSwitch(address, cZr7SdM0Driver::codeShortEnable, on);
}

UnitReply *UnitLink::setCommutator(quint8 address, bool on)
{
    return write(address, cZr7TdM0Driver::codeSetCommutator, cZr7TdM0Driver::commutatorByte(on),
                 ModuleKind::Temperature);
}

UnitReply *UnitLink::setCurrent(quint8 address, float amperes, int attempts)
{
    // This reply stands for the whole series of writes and reads and is not queued itself. Zero or
    // negative attempts count as one.
    UnitReply *result = newReply(address, cZr7SdM0Driver::codeSetCurrent);
    setCurrentAttempt(result, amperes, std::max(1, attempts));
    return result;
}

// Writes the current and, if no answer comes, reads the record back to see whether the value
// arrived. With 2 attempts, an unanswered write and a read showing another current lead to a
// second write; if that fails the same way, the result is NoAnswer.
void UnitLink::setCurrentAttempt(UnitReply *result, float amperes, int attemptsLeft)
{
    const quint8 address = result->address();
    UnitReply *sent = writeCurrent(address, amperes);
    // The link is the context: the result is finished (and deleted) from here.
    connect(sent, &UnitReply::finished, this,
            [this, result = QPointer<UnitReply>(result), sent, amperes, attemptsLeft] {
                if (!result)
                    return;
                // Moves on with each attempt, so it ends as the time of the last write.
                result->sentUtc = sent->sentAt();
                // An answer, even one of the wrong size, ends the series, as do a lost link and a
                // missing module. Just silence leads to the read.
                if (sent->outcome() != Outcome::NoAnswer) {
                    result->answeredUtc = sent->answeredAt();
                    result->finishAndDelete(sent->outcome());
                    return;
                }
                // The module may have set the value and only its answer was lost.
                UnitReply *read = readSspd(result->address());
                connect(read, &UnitReply::finished, this, [this, result, read, amperes, attemptsLeft] {
                    if (!result)
                        return;
                    ZR7SDM0V1_Data_t record{};
                    // An exact comparison of floats: the record must show the very value written,
                    // or the attempt counts as failed.
                    if (read->isAnswered() && read->take(record) && record.current == amperes) {
                        result->answeredUtc = read->answeredAt();
                        // complete() did not emit this, because the write itself had no answer.
                        emit written(result->address());
                        result->finishAndDelete(Outcome::Answered);
                    } else if (read->outcome() == Outcome::NotConnected || read->outcome() == Outcome::NoSuchModule) {
                        // Another write could not get through either, so attempts left are given
                        // up.
                        result->finishAndDelete(read->outcome());
                    } else if (attemptsLeft > 1) {
                        setCurrentAttempt(result, amperes, attemptsLeft - 1);
                    } else {
                        result->finishAndDelete(Outcome::NoAnswer);
                    }
                });
            });
}

// Reads the identity values one after another under a single reply, which carries no answer bytes
// itself: the answers go through the module's driver. When the queue exists but the link is down,
// the first read ends as NotConnected and passes that on.
UnitReply *UnitLink::readIdentity(quint8 address)
{
    UnitReply *result = newReply(address, AbstractDriver::codeDeviceType);
    if (!queues.contains(address)) {
        result->finishLater(isConnected() ? Outcome::NoSuchModule : Outcome::NotConnected);
        return result;
    }
    identityStep(result, 0);
    return result;
}

void UnitLink::identityStep(UnitReply *result, int step)
{
    const quint8 address = result->address();
    const auto it = queues.constFind(address);
    // Looked up at each step, since the module may have gone or changed its kind since the last
    // one.
    const bool withParams = it != queues.constEnd() && it->kind == ModuleKind::Sspd;
    // An SSPD module has one step more, its parameters: steps 0 to 6 instead of 0 to 5.
    if (step >= identitySteps + (withParams ? 1 : 0)) {
        result->finish(Outcome::Answered);
        return;
    }
    UnitReply *read = step < identitySteps
                          ? request(address, identityCodes[step])
                          : request(address, cZr7SdM0Driver::codeParams, QByteArray(),
                                    int(sizeof(ZR7SDM0V1_Param_t)), ModuleKind::Sspd);
    // The result is the context, so if it is deleted the chain stops after the read under way.
    connect(read, &UnitReply::finished, result, [this, result, read, step] {
        // The result spans the series: sent with the first read, answered with the latest.
        if (step == 0)
            result->sentUtc = read->sentAt();
        result->answeredUtc = read->answeredAt();
        // The first read that fails ends the series with its own outcome.
        if (read->outcome() != Outcome::Answered)
            result->finish(read->outcome());
        else
            identityStep(result, step + 1);
    });
}

int UnitLink::pending(quint8 address) const
{
    const auto it = queues.constFind(address);
    if (it == queues.constEnd())
        return 0;
    // A readIdentity or setCurrent in progress counts here just with the request it has queued
    // now, not with its steps to come.
    return it->waiting.size() + (it->inFlight ? 1 : 0);
}

ModuleKind UnitLink::kindOf(quint8 address) const
{
    const auto it = queues.constFind(address);
    return it == queues.constEnd() ? ModuleKind::Unknown : it->kind;
}

bool UnitLink::isListed(quint8 address) const
{
    // Searches the raw list, so a module of unknown kind is listed although driver() gives null
    // for it.
    return std::any_of(entries.cbegin(), entries.cend(), [address](const ModuleListParser::Entry &e) {
        return e.number >= 0 && ModuleListParser::busAddress(e.number) == address;
    });
}

AbstractDriver *UnitLink::driver(quint8 address) const
{
    // The link owns the driver; a later module list may remove it, so look it up again rather than
    // keep the pointer.
    const auto it = queues.constFind(address);
    return it == queues.constEnd() ? nullptr : it->driver;
}

cZr7SdM0Driver *UnitLink::sspd(quint8 address) const
{
    // The cast relies on addQueue, which picks the driver's class by the same kind.
    return kindOf(address) == ModuleKind::Sspd ? static_cast<cZr7SdM0Driver *>(driver(address)) : nullptr;
}

cZr7TdM0Driver *UnitLink::temperature(quint8 address) const
{
    return kindOf(address) == ModuleKind::Temperature ? static_cast<cZr7TdM0Driver *>(driver(address)) : nullptr;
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
    case Outcome::NotConnected:
        return QStringLiteral("not connected");
    case Outcome::NoSuchModule:
        return QStringLiteral("no such module");
    }
    return QString();
}
