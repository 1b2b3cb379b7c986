// The SSPD driver module driver's answer handling: frames of any address,
// code and length, with data in heap blocks of exactly their length, fed
// straight to the handler and as answers to the driver's own requests.
//
// Input: the driver's bus address, then operations, one byte each:
//   0 a frame to the handler (see fuzz::readFrame)
//   1 a holder read (next byte picks the holder), answered (fuzz::readReply)
//   2 a holder write of its held value (next byte picks the holder), answered
//   3 a switch (next byte: which, and on or off), answered
//   4 the identity reads, each answered
//
// Checked after every step: each record agrees with the holders of its
// fields; a signal carries the record as held; a frame the handler declines
// changes nothing; every request is answered, so every wait succeeds; a
// write sends its code and its value's bytes.

#include "drivers/cZr7SdM0Driver.h"
#include "fuzz/DriverFuzzSupport.h"
#include "fuzz/FuzzSupport.h"

namespace {

using fuzz::ByteStream;
using fuzz::sameBytes;

enum Operation : std::uint8_t { opFrame, opRead, opWrite, opSwitch, opDeviceInfo, operationCount };

constexpr int switchCount = 6;
constexpr int writableCount = 16;

QByteArray stateOf(const cZr7SdM0Driver &driver)
{
    QByteArray state;
    fuzz::appendBytes(state, driver.deviceData()->value());
    fuzz::appendBytes(state, driver.deviceParams()->value());
    fuzz::appendBytes(state, driver.eepromConst()->value());
    fuzz::appendBytes(state, driver.getUDID()->value());
    for (DeviceValue<QString> *text : {driver.getDeviceType(), driver.getModificationVersion(),
                                       driver.getHardwareVersion(), driver.getFirmwareVersion(),
                                       driver.getDeviceDescription()}) {
        state += text->value().toUtf8();
        state += '\0';
    }
    return state;
}

void checkHoldersAgree(const cZr7SdM0Driver &driver)
{
    const ZR7SDM0V1_Data_t data = driver.deviceData()->value();
    ZR_FUZZ_CHECK(sameBytes(data.current, driver.current()->value()));
    ZR_FUZZ_CHECK(sameBytes(data.voltage, driver.voltage()->value()));
    ZR_FUZZ_CHECK(sameBytes(data.counts, driver.counts()->value()));
    ZR_FUZZ_CHECK(data.status == driver.deviceStatus()->value());

    const ZR7SDM0V1_Param_t params = driver.deviceParams()->value();
    ZR_FUZZ_CHECK(sameBytes(params.cmpReferenceLevel, driver.cmpReferenceLevel()->value()));
    ZR_FUZZ_CHECK(sameBytes(params.timeConst, driver.timeConst()->value()));
    ZR_FUZZ_CHECK(sameBytes(params.autoResetThreshold, driver.autoResetThreshold()->value()));
    ZR_FUZZ_CHECK(sameBytes(params.autoResetTimeOut, driver.autoResetTimeOut()->value()));
    ZR_FUZZ_CHECK(params.autoResetAlarmsCounts == driver.autoResetAlarmsCounts()->value());

    const ZR7SDM0V1_EEPROM_Const_t eeprom = driver.eepromConst()->value();
    ZR_FUZZ_CHECK(sameBytes(eeprom.currentAdcCoeff, driver.currentAdcCoeff()->value()));
    ZR_FUZZ_CHECK(sameBytes(eeprom.voltageAdcCoeff, driver.voltageAdcCoeff()->value()));
    ZR_FUZZ_CHECK(sameBytes(eeprom.currentDacCoeff, driver.currentDacCoeff()->value()));
    ZR_FUZZ_CHECK(sameBytes(eeprom.cmpReferenceCoeff, driver.cmpReferenceCoeff()->value()));
}

class Harness
{
public:
    explicit Harness(ByteStream &in) : in(in)
    {
        driver.setDevAddress(in.byte());
        driver.setIOInterface(&unit);
        unit.answerFor = [this](const fuzz::AnsweringUnit::Request &request) {
            ZR_FUZZ_CHECK(request.address == driver.devAddress());
            return fuzz::readReply(this->in, driver.devAddress(), request.command);
        };
        unit.stateOf = [this] { return stateOf(driver); };
        QObject::connect(&driver, &cZr7SdM0Driver::dataUpdated, &driver, [this](const ZR7SDM0V1_Data_t &r) {
            ZR_FUZZ_CHECK(sameBytes(r, driver.deviceData()->value()));
        });
        QObject::connect(&driver, &cZr7SdM0Driver::paramsUpdated, &driver, [this](const ZR7SDM0V1_Param_t &r) {
            ZR_FUZZ_CHECK(sameBytes(r, driver.deviceParams()->value()));
        });
        QObject::connect(&driver, &cZr7SdM0Driver::eepromConstUpdated, &driver,
                         [this](const ZR7SDM0V1_EEPROM_Const_t &r) {
                             ZR_FUZZ_CHECK(sameBytes(r, driver.eepromConst()->value()));
                         });
    }

    void run()
    {
        while (!in.atEnd()) {
            switch (in.byte() % operationCount) {
            case opFrame:
                frame();
                break;
            case opRead:
                read(in.byte());
                break;
            case opWrite:
                write(in.byte());
                break;
            case opSwitch:
                setSwitch(in.byte());
                break;
            case opDeviceInfo:
                ZR_FUZZ_CHECK(driver.getDeviceInfo());
                break;
            }
            checkHoldersAgree(driver);
        }
    }

private:
    void frame()
    {
        const fuzz::Frame frame = fuzz::readFrame(in, driver.devAddress());
        const fuzz::HeapBytes data(frame.data);
        const QByteArray before = stateOf(driver);
        const bool taken = driver.pMsgReceived(frame.address, frame.command, data.length(), data.data());
        if (frame.address != driver.devAddress())
            ZR_FUZZ_CHECK(!taken);
        if (!taken)
            ZR_FUZZ_CHECK(stateOf(driver) == before);
    }

    // Every holder that is written as well as read, through its own type.
    template <class Visit>
    void withHolder(int which, Visit visit)
    {
        switch (which) {
        case 0: visit(driver.deviceData()); break;
        case 1: visit(driver.current()); break;
        case 2: visit(driver.voltage()); break;
        case 3: visit(driver.counts()); break;
        case 4: visit(driver.deviceStatus()); break;
        case 5: visit(driver.deviceParams()); break;
        case 6: visit(driver.cmpReferenceLevel()); break;
        case 7: visit(driver.timeConst()); break;
        case 8: visit(driver.autoResetThreshold()); break;
        case 9: visit(driver.autoResetTimeOut()); break;
        case 10: visit(driver.autoResetAlarmsCounts()); break;
        case 11: visit(driver.eepromConst()); break;
        case 12: visit(driver.currentAdcCoeff()); break;
        case 13: visit(driver.voltageAdcCoeff()); break;
        case 14: visit(driver.currentDacCoeff()); break;
        default: visit(driver.cmpReferenceCoeff()); break;
        }
    }

    void read(std::uint8_t which)
    {
        const int pick = which % (writableCount + fuzz::identityCount);
        if (pick < writableCount)
            withHolder(pick, [this](auto *holder) { fuzz::readOne(unit, holder); });
        else
            fuzz::readIdentity(unit, driver, pick - writableCount);
    }

    void write(std::uint8_t which)
    {
        withHolder(which % writableCount, [this](auto *holder) { fuzz::writeOne(unit, holder); });
    }

    void setSwitch(std::uint8_t how)
    {
        const bool on = how & 1;
        const std::uint8_t which = (how >> 1) % switchCount;
        static const quint8 codes[switchCount] = {
            cZr7SdM0Driver::codeShortEnable,    cZr7SdM0Driver::codeAmpEnable,
            cZr7SdM0Driver::codeRfKeyEnable,    cZr7SdM0Driver::codeCmpLatchEnable,
            cZr7SdM0Driver::codeCounterEnable,  cZr7SdM0Driver::codeAutoResetEnable,
        };
        switch (which) {
        case 0: driver.setShortEnable(on); break;
        case 1: driver.setAmpEnable(on); break;
        case 2: driver.setRfKeyEnable(on); break;
        case 3: driver.setCmpLatchEnable(on); break;
        case 4: driver.setCounterEnable(on); break;
        default: driver.setAutoResetEnable(on); break;
        }
        ZR_FUZZ_CHECK(unit.lastRequest.command == codes[which]);
        ZR_FUZZ_CHECK(unit.lastRequest.data == fuzz::Bytes{quint8(on ? 1 : 0)});
        ZR_FUZZ_CHECK(driver.waitingAnswer());
    }

    ByteStream &in;
    fuzz::AnsweringUnit unit;
    cZr7SdM0Driver driver;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ByteStream in(data, size);
    Harness harness(in);
    harness.run();
    return 0;
}
