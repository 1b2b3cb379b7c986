#include "AbstractDriver.h"

#include "transport/zrEventWait.h"

#include <QTimer>

#include <cstring>

namespace {

constexpr int udidLength = sizeof(UDID_t);

// Identity texts end at the first zero byte, or with the data.
QString textOf(quint8 dataLength, const quint8 *data)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    int length = 0;
    while (length < dataLength && bytes[length] != '\0')
        ++length;
    return QString::fromUtf8(bytes, length);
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
    waitingTimer->start(answerTimeoutMs);
    answerTimeOut = false;
    answerReceived = false;
    zrIODeviceImpl::sendMsg(command, dataLength, data);
}

void AbstractDriver::waitingTimerTimeOut()
{
    answerTimeOut = true;
}

void AbstractDriver::pConnectionLost()
{
    if (!waitingTimer->isActive())
        return;
    waitingTimer->stop();
    answerTimeOut = true;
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

    waitingTimer->stop();
    answerReceived = true;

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
