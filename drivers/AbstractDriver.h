#ifndef ABSTRACTDRIVER_H
#define ABSTRACTDRIVER_H

#include "drivers/zrIODeviceImpl.h"

#include <QDeadlineTimer>
#include <QMetaType>
#include <QString>
#include <QVarLengthArray>
#include <QtGlobal>

class QTimer;
template <class T> class DeviceValue;

// Records travel as their byte images, least significant byte first.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "record layouts assume a little-endian host");

// A module's 12-byte unique identifier; opaque.
struct UDID_t
{
    quint8 bytes[12];
};
static_assert(sizeof(UDID_t) == 12, "UDID_t is 12 bytes on the wire");

// Two single-precision floats, element 0 then element 1, stored and forwarded
// as the module sends them.
struct CoeffPair_t
{
    float value[2];
};
static_assert(sizeof(CoeffPair_t) == 8, "a coefficient pair is 8 bytes on the wire");

// The base of every module driver: the commands every module answers (codes
// 0 to 12), the module's identity, and the request and answer cycle. Every
// request restarts a 1000 ms answer timer; waitingAnswer processes events
// until the request's answer arrives or the timer fires.
//
// Frames carry no sequence number, so an answer is told from the others by
// its address and its command code alone: a frame is taken as the answer only
// when it comes from the module and carries the code of the request in
// flight. A request that timed out, or that a newer request replaced before
// its answer came, may still be answered: its answer is expected for
// lateAnswerLimitMs after the request went out and dropped when it comes. A
// new request with that code first waits (processing events) until the late
// answer has come or the limit has passed, because its own answer could not
// be told from the late one. Exchanges answered in time never wait. An answer
// later than the limit can be taken for a newer request with the same code;
// a lost connection drops every expectation, since late answers die with it.
class AbstractDriver : public zrIODeviceImpl
{
    Q_OBJECT
public:
    static constexpr int answerTimeoutMs = 1000;
    // How long after its request an answer is still expected and dropped.
    static constexpr int lateAnswerLimitMs = 3000;

    enum CommonCode : quint8 {
        codeInit = 0,
        codeGoToPark = 1,
        codeListeningOff = 2,
        codeGetStatus = 3,
        codeGetLastError = 4,
        codeUdid = 5,
        codeDeviceType = 6,
        codeModificationVersion = 7,
        codeHardwareVersion = 8,
        codeFirmwareVersion = 9,
        codeDeviceDescription = 10,
        codeRebootDevice = 11,
        codeWriteEeprom = 12,
    };

    explicit AbstractDriver(QObject *parent = nullptr);
    ~AbstractDriver() override;

    // Waits for the answer to the last request: true when its answer
    // arrived, false on timeout, and false at once when no request is
    // outstanding.
    bool waitingAnswer();

    // The data length of the answer taken for the last request; -1 while
    // there is none.
    int answerLength() const;

    // Whether a request is waiting for its answer now.
    bool isWaiting() const { return requestInFlight; }
    // How long from now a late answer with this code is still expected; 0
    // when none is. A request with the code sent before then would wait for
    // it in sendMsg, so a queue holds it back this long (or until
    // lateAnswerEnded) instead.
    int lateAnswerHoldMs(quint8 command);

    void init();
    void goToPark();
    void listeningOff();
    void getStatus();
    void getLastError();
    void rebootDevice();
    void writeEeprom();

    // Reads type, modification, hardware and firmware versions, description
    // and identifier in turn; stops with false at the first timeout.
    bool getDeviceInfo();

    DeviceValue<QString> *getDeviceType() const;
    DeviceValue<QString> *getModificationVersion() const;
    DeviceValue<QString> *getHardwareVersion() const;
    DeviceValue<QString> *getFirmwareVersion() const;
    DeviceValue<QString> *getDeviceDescription() const;
    DeviceValue<UDID_t> *getUDID() const;

    // Marks the answer for frames of this address and handles codes 0 to 12;
    // false passes the frame on to the module driver.
    bool pMsgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

public slots:
    // Every request goes through here: restarts the answer timer and clears the answer flags.
    void sendMsg(quint8 command, quint8 dataLength, quint8 *data) override;

signals:
    void eepromConstWrited();
    // An answer to the request in flight was taken (before it is decoded).
    void answerTaken(quint8 command, quint8 dataLength);
    // Every frame taken for the request in flight, the first and any repeat
    // of it in the same burst (the last one wins); data is valid only during
    // the call.
    void answerData(quint8 command, quint8 dataLength, const quint8 *data);
    // The request in flight will not be answered: its time ran out, or the
    // connection went.
    void answerMissed(quint8 command);
    // An expected late answer with this code came and was dropped.
    void lateAnswerEnded(quint8 command);

protected:
    // A request that can no longer be answered ends its wait now, as a time-out.
    void pConnectionLost() override;

private slots:
    void waitingTimerTimeOut();

private:
    // A request whose answer may still come, and until when it is expected.
    struct LateAnswer
    {
        quint8 command;
        QDeadlineTimer expectedUntil;
    };

    void expectAnswerOfRequestInFlight();
    bool lateAnswerExpected(quint8 command);
    bool dropLateAnswer(quint8 command);
    void awaitLateAnswer(quint8 command);

    bool requestInFlight = false;
    quint8 requestCommand = 0;
    // Answers of one request that follow the first (a unit that repeats
    // itself) are still this request's; they are stored, the last one wins.
    bool answerWindowOpen = false;
    QDeadlineTimer requestExpiry;
    int takenAnswerLength = -1;
    QVarLengthArray<LateAnswer, 4> lateAnswers;
    bool answerReceived = false;
    bool answerTimeOut = false;
    QTimer *waitingTimer;
    DeviceValue<QString> *deviceType;
    DeviceValue<QString> *modificationVersion;
    DeviceValue<QString> *hardwareVersion;
    DeviceValue<QString> *firmwareVersion;
    DeviceValue<QString> *deviceDescription;
    DeviceValue<UDID_t> *udid;
};

Q_DECLARE_METATYPE(UDID_t)
Q_DECLARE_METATYPE(CoeffPair_t)

#include "drivers/DeviceValue.h"

#endif // ABSTRACTDRIVER_H
