#include "AbstractDriver.h"

#include "transport/zrEventWait.h"
#include "transport/zrUnitService.h"

#include <QTimer>

#include <algorithm>

#include <cstring>

namespace {

constexpr int udidLength = sizeof(UDID_t);

// Identity texts end at the first zero byte, or with the data.
QString textOf(quint8 dataLength, const quint8 *data)
{
    return zrUnitService::textUntilZero(reinterpret_cast<const char *>(data), dataLength);
}

} // namespace

AbstractDriver::AbstractDriver(QObject *parent)
    : zrIODeviceImpl(parent),
      waitingTimer(new QTimer(this)),
      deviceType(new DeviceValue<QString>(this, codeDeviceType)),
      modificationVersion(new DeviceValue<QString>(this, codeModificationVersion)),
      hardwareVersion(new DeviceValue<QString>(this, codeHardwareVersion)),
      firmwareVersion(new DeviceValue<QString>(this, codeFirmwareVersion)),
      deviceDescription(new DeviceValue<QString>(this, codeDeviceDescription)),
      udid(new DeviceValue<UDID_t>(this, codeUdid))
{
    waitingTimer->setSingleShot(true);
    waitingTimer->setTimerType(Qt::PreciseTimer);
    connect(waitingTimer, &QTimer::timeout, this, &AbstractDriver::waitingTimerTimeOut);
}

AbstractDriver::~AbstractDriver()
{
    delete deviceType;
    delete modificationVersion;
    delete hardwareVersion;
    delete firmwareVersion;
    delete deviceDescription;
    delete udid;
}

void AbstractDriver::sendMsg(quint8 command, quint8 dataLength, quint8 *data)
{
    // The answer of a request replaced before its answer came is still on
    // its way. A request with its code must wait for it, or its own answer
    // could not be told from that one. Requests sent from inside that wait
    // replace their predecessors the same way, so look again after it.
    do {
        if (requestInFlight)
            expectAnswerOfRequestInFlight();
        awaitLateAnswer(command);
    } while (requestInFlight);

    requestInFlight = true;
    requestCommand = command;
    answerWindowOpen = false;
    requestExpiry = QDeadlineTimer(lateAnswerLimitMs, Qt::PreciseTimer);
    takenAnswerLength = -1;
    waitingTimer->start(answerTimeoutMs);
    answerTimeOut = false;
    answerReceived = false;
    zrIODeviceImpl::sendMsg(command, dataLength, data);
}

void AbstractDriver::waitingTimerTimeOut()
{
    const bool missed = requestInFlight;
    if (requestInFlight)
        expectAnswerOfRequestInFlight();
    answerTimeOut = true;
    if (missed)
        emit answerMissed(requestCommand);
}

void AbstractDriver::pConnectionLost()
{
    // Nothing sent on the old connection is answered on a new one.
    lateAnswers.clear();
    answerWindowOpen = false;
    if (!waitingTimer->isActive())
        return;
    waitingTimer->stop();
    const bool missed = requestInFlight;
    requestInFlight = false;
    answerTimeOut = true;
    if (missed)
        emit answerMissed(requestCommand);
}

void AbstractDriver::expectAnswerOfRequestInFlight()
{
    requestInFlight = false;
    waitingTimer->stop();
    if (!requestExpiry.hasExpired())
        lateAnswers.append({requestCommand, requestExpiry});
}

bool AbstractDriver::lateAnswerExpected(quint8 command)
{
    for (int i = 0; i < lateAnswers.size(); ++i) {
        if (lateAnswers.at(i).expectedUntil.hasExpired()) {
            lateAnswers.remove(i--);
            continue;
        }
        if (lateAnswers.at(i).command == command)
            return true;
    }
    return false;
}

bool AbstractDriver::dropLateAnswer(quint8 command)
{
    if (lateAnswers.isEmpty() || !lateAnswerExpected(command))
        return false;
    for (int i = 0; i < lateAnswers.size(); ++i) {
        if (lateAnswers.at(i).command == command) {
            lateAnswers.remove(i);
            return true;
        }
    }
    return false;
}

int AbstractDriver::lateAnswerHoldMs(quint8 command)
{
    if (lateAnswers.isEmpty() || !lateAnswerExpected(command))
        return 0;
    qint64 longest = 0;
    for (const LateAnswer &late : qAsConst(lateAnswers)) {
        if (late.command == command)
            longest = std::max(longest, late.expectedUntil.remainingTime());
    }
    return static_cast<int>(std::max<qint64>(1, longest));
}

void AbstractDriver::awaitLateAnswer(quint8 command)
{
    // The expectation ends when the answer comes, the limit passes or the
    // connection goes; a request sent meanwhile must be looked at first. The
    // limit counts from the request that left the expectation, so the hold
    // lasts only the time it has left.
    const int holdMs = lateAnswerHoldMs(command);
    if (holdMs <= 0)
        return;
    zrEventWait::until([this, command] { return requestInFlight || !lateAnswerExpected(command); }, holdMs);
}

bool AbstractDriver::waitingAnswer()
{
    if (answerReceived)
        return !answerTimeOut;
    // Nothing was asked, or the question timed out already: nothing to wait for.
    if (answerTimeOut || !waitingTimer->isActive())
        return false;

    // A request sent from inside this wait restarts the same timer and clears
    // the same flags, so this wait ends with that request's outcome.
    zrEventWait::until([this] { return answerReceived || answerTimeOut || !waitingTimer->isActive(); });
    return answerReceived && !answerTimeOut;
}

int AbstractDriver::answerLength() const
{
    return takenAnswerLength;
}

void AbstractDriver::init()
{
    sendMsg(codeInit, 0, nullptr);
}

void AbstractDriver::goToPark()
{
    sendMsg(codeGoToPark, 0, nullptr);
}

void AbstractDriver::listeningOff()
{
    sendMsg(codeListeningOff, 0, nullptr);
}

void AbstractDriver::getStatus()
{
    sendMsg(codeGetStatus, 0, nullptr);
}

void AbstractDriver::getLastError()
{
    sendMsg(codeGetLastError, 0, nullptr);
}

void AbstractDriver::rebootDevice()
{
    sendMsg(codeRebootDevice, 0, nullptr);
}

void AbstractDriver::writeEeprom()
{
    sendMsg(codeWriteEeprom, 0, nullptr);
}

bool AbstractDriver::getDeviceInfo()
{
    for (DeviceValue<QString> *text :
         {deviceType, modificationVersion, hardwareVersion, firmwareVersion, deviceDescription}) {
        text->readRequest();
        if (!waitingAnswer())
            return false;
    }
    udid->readRequest();
    return waitingAnswer();
}

DeviceValue<QString> *AbstractDriver::getDeviceType() const
{
    return deviceType;
}

DeviceValue<QString> *AbstractDriver::getModificationVersion() const
{
    return modificationVersion;
}

DeviceValue<QString> *AbstractDriver::getHardwareVersion() const
{
    return hardwareVersion;
}

DeviceValue<QString> *AbstractDriver::getFirmwareVersion() const
{
    return firmwareVersion;
}

DeviceValue<QString> *AbstractDriver::getDeviceDescription() const
{
    return deviceDescription;
}

DeviceValue<UDID_t> *AbstractDriver::getUDID() const
{
    return udid;
}

bool AbstractDriver::pMsgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    if (address != devAddress())
        return false;

    // Consumed without a trace: a late answer, or a frame that answers
    // nothing that was asked.
    if (dropLateAnswer(command)) {
        emit lateAnswerEnded(command);
        return true;
    }
    if (requestInFlight && command == requestCommand) {
        requestInFlight = false;
        answerWindowOpen = true;
        waitingTimer->stop();
        answerReceived = true;
        takenAnswerLength = dataLength;
        emit answerTaken(command, dataLength);
    } else if (!answerWindowOpen || command != requestCommand) {
        return true;
    }
    emit answerData(command, dataLength, data);

    switch (command) {
    case codeInit:
    case codeGoToPark:
    case codeGetLastError:
        return true;
    case codeUdid:
        if (dataLength == udidLength) {
            UDID_t id;
            std::memcpy(id.bytes, data, udidLength);
            udid->updateValue(id);
        }
        return true;
    case codeDeviceType:
        deviceType->updateValue(textOf(dataLength, data));
        return true;
    case codeModificationVersion:
        modificationVersion->updateValue(textOf(dataLength, data));
        return true;
    case codeHardwareVersion:
        hardwareVersion->updateValue(textOf(dataLength, data));
        return true;
    case codeFirmwareVersion:
        firmwareVersion->updateValue(textOf(dataLength, data));
        return true;
    case codeDeviceDescription:
        deviceDescription->updateValue(textOf(dataLength, data));
        return true;
    case codeWriteEeprom:
        emit eepromConstWrited();
        return false;
    default:
        return false;
    }
}
