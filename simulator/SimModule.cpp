/*
 * Answers the commands that all module kinds share and passes the rest to a virtual hook. create
 * picks the class from the type text; the constructor then fixes address, type text, seed and
 * identifier for the module's life. Requests enter through answer, which settles the common codes
 * itself, taking some identity texts from overridable methods, and hands other codes to
 * moduleAnswer. An empty byte array is an answer without data, while nullopt means silence, so the
 * two must not be swapped.
 */
#include "SimModule.h"

#include "SimSspdModule.h"
#include "SimTempModule.h"

#include <QtEndian>

namespace {

enum CommonCode : quint8 {
    codeInit = 0,
    codeGoToPark = 1,
    codeListeningOff = 2,
    codeStatus = 3,
    codeLastError = 4,
    codeUdid = 5,
    codeDeviceType = 6,
    codeModification = 7,
    codeHardware = 8,
    codeFirmware = 9,
    codeDescription = 10,
    codeReboot = 11,
    codeWriteEeprom = 12,
};

QByteArray word(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace

SimModule::SimModule(quint8 address, const QString &typeText, quint32 seed)
    : moduleAddress(address), moduleType(typeText), moduleSeed(seed)
{
    // A fixed maker prefix, then the seed and the bus address: stable across runs.
    moduleUdid = QByteArray("ZRSIM", 5);
    // 5 prefix bytes, 4 seed bytes, 1 address byte and 2 zeros make the 12 bytes. The seed goes in
    // low byte first on every host: seed 1 gives 01 00 00 00.
    moduleUdid.append(word(seed));
    moduleUdid.append(static_cast<char>(address));
    moduleUdid.append(2, '\0');
}

SimModule::~SimModule() = default;

QString SimModule::identityText(quint8 code) const
{
    switch (code) {
    case codeDeviceType:
        return deviceTypeText();
    case codeModification: {
        // "ZR7SDM0V1" carries modification "M0" and hardware "V1".
        const int m = moduleType.indexOf(QLatin1Char('M'), 3);
        // The search skips the first three characters; a text with no 'M' after them reports "M0".
        return m < 0 ? QStringLiteral("M0") : moduleType.mid(m, 2);
    }
    case codeHardware: {
        const int v = moduleType.lastIndexOf(QLatin1Char('V'));
        return v < 0 ? QStringLiteral("V1") : moduleType.mid(v);
    }
    case codeFirmware:
        return QStringLiteral("1.0-sim");
    case codeDescription:
        return descriptionText();
    default:
        return QString();
    }
}

QString SimModule::deviceTypeText() const
{
    return moduleType.left(5);
}

QString SimModule::descriptionText() const
{
    return QStringLiteral("Simulated module");
}

std::optional<QByteArray> SimModule::answer(quint8 command, const QByteArray &data)
{
    switch (command) {
    case codeInit:
    case codeGoToPark:
    case codeListeningOff:
    case codeReboot:
    case codeWriteEeprom:
        return QByteArray();
    case codeStatus:
    case codeLastError:
        return word(0);
    case codeUdid:
        return moduleUdid;
    case codeDeviceType:
    case codeModification:
    case codeHardware:
    case codeFirmware:
    case codeDescription:
        return identityText(command).toUtf8();
    default:
        // Codes 13 to 15 also end up here, not only those from 16 up.
        return moduleAnswer(command, data);
    }
}

std::optional<QByteArray> SimModule::moduleAnswer(quint8, const QByteArray &)
{
    return std::nullopt;
}

std::unique_ptr<SimModule> SimModule::create(quint8 address, const QString &typeText, quint32 seed)
{
    // The kind's text may stand anywhere in typeText, and the first match decides.
    if (typeText.contains(QLatin1String("ZR7SD")))
        return std::make_unique<SimSspdModule>(address, typeText, seed);
    if (typeText.contains(QLatin1String("ZR7TD")))
        return std::make_unique<SimTempModule>(address, typeText, seed);
    return std::make_unique<SimModule>(address, typeText, seed);
}
