/*
 * Moves a module's constants between its EEPROM and a text form, printing them or writing them
 * from a file. Both commands first reach the module, and the kind found there selects the record
 * type and the request code. In between, the constants travel as a vector of coefficient pairs,
 * copied byte for byte from and to the record. Writing checks the whole file before sending, then
 * reads the record back and compares it.
 */
#include "EepromCommands.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/EepromFile.h"
#include "zrctl/LocalFile.h"
#include "zrctl/ModuleKindText.h"
#include "zrctl/ModuleRequest.h"
#include "zrctl/NumberText.h"
#include "zrctl/PrintableText.h"
#include "zrctl/ZrctlExitCode.h"

#include <QDateTime>
#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace EepromCommands {

namespace {

// Far above any constants file.
constexpr qint64 maxFileSize = 64 * 1024;

const QString eepromRead = QStringLiteral("EEPROM constants request");
const QString eepromWrite = QStringLiteral("EEPROM constants write");

// pairsOf and recordOf copy raw bytes, so a record must be exactly its pairs with no bytes in
// between or behind.
static_assert(sizeof(ZR7SDM0V1_EEPROM_Const_t) == 4 * sizeof(CoeffPair_t), "the SSPD record is four pairs");
static_assert(sizeof(ZR7TDM0V1_EEPROM_Const_t) == 6 * sizeof(CoeffPair_t), "the temperature record is six pairs");

// Copies the bytes instead of converting the floats, so the bit patterns survive for the
// comparison in put.
template <class Record>
QVector<CoeffPair_t> pairsOf(const Record &record)
{
    static_assert(sizeof(Record) % sizeof(CoeffPair_t) == 0, "a constants record is whole pairs");
    QVector<CoeffPair_t> pairs(int(sizeof(Record) / sizeof(CoeffPair_t)));
    std::memcpy(pairs.data(), &record, sizeof(Record));
    return pairs;
}

// Starts from a zeroed record and copies the shorter of the two lengths. For the four-pair SSPD
// record, three pairs leave the fourth at zero, and of six pairs the last two are dropped.
template <class Record>
Record recordOf(const QVector<CoeffPair_t> &pairs)
{
    Record record{};
    std::memcpy(&record, pairs.constData(), std::min(sizeof(Record), size_t(pairs.size()) * sizeof(CoeffPair_t)));
    return record;
}

// Both numbers of a pair, for the message put gives when the read-back differs.
QString pairText(const CoeffPair_t &pair)
{
    return NumberText::fromFloat(pair.value[0]) + QLatin1Char(' ') + NumberText::fromFloat(pair.value[1]);
}

// The modules whose constants zrctl knows.
const CommandSupport::ModuleKinds &constantsModule()
{
    // Takes over the kinds of readableModule and gives them a wording of its own.
    static const CommandSupport::ModuleKinds kinds{CommandSupport::readableModule().kinds,
                                                   QStringLiteral("a kind whose constants zrctl does not know")};
    return kinds;
}

// The constants record of a module of this kind, and its codes.
template <class Record>
bool readPairs(UnitLink &link, int number, quint8 readCode, QVector<CoeffPair_t> &pairs, QString &error)
{
    // Read into a local record first, so pairs stays untouched when the request fails.
    Record record{};
    if (!ModuleRequest::read(link, number, readCode, eepromRead, record, error))
        return false;
    pairs = pairsOf(record);
    return true;
}

// Chooses record type and code together. Whatever is not Sspd is read as a temperature module, so
// a further kind in constantsModule needs its own case here and in writePairs.
bool readPairs(UnitLink &link, int number, ModuleKind kind, QVector<CoeffPair_t> &pairs, QString &error)
{
    return kind == ModuleKind::Sspd
               ? readPairs<ZR7SDM0V1_EEPROM_Const_t>(link, number, cZr7SdM0Driver::codeEepromConst, pairs, error)
               : readPairs<ZR7TDM0V1_EEPROM_Const_t>(link, number, cZr7TdM0Driver::codeEepromConst, pairs, error);
}

// Makes the same choice by kind as readPairs. The two must agree, because put reads back through
// readPairs what was written here.
bool writePairs(UnitLink &link, int number, ModuleKind kind, const QVector<CoeffPair_t> &pairs, QString &error)
{
    if (kind == ModuleKind::Sspd)
        return ModuleRequest::writeValue(link, number, cZr7SdM0Driver::codeSetEepromConst, eepromWrite,
                                         recordOf<ZR7SDM0V1_EEPROM_Const_t>(pairs), error);
    return ModuleRequest::writeValue(link, number, cZr7TdM0Driver::codeSetEepromConst, eepromWrite,
                                     recordOf<ZR7TDM0V1_EEPROM_Const_t>(pairs), error);
}

} // namespace

// Needs options.modules filled by the dispatcher, as at(0) requires an element.
int get(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    const CommandSupport::ModuleTarget target = CommandSupport::reachModule(options, context, constantsModule());
    // The target tests false when the module was not reached. It then carries the exit code, and
    // its link is not to be used.
    if (!target)
        return target.exitCode;

    QVector<CoeffPair_t> pairs;
    if (!readPairs(*target.link, number, target.kind, pairs, error))
        return CommandSupport::fail(context, exitNoAnswer, error);

    // The type text comes from the unit, so it passes through PrintableText before it is printed.
    // The time is in UTC.
    const QStringList comments = {
        QStringLiteral("EEPROM constants of %1, %2 (%3)")
            .arg(CommandSupport::moduleTitle(number))
            .arg(moduleKindText(target.kind), PrintableText::of(target.entry.typeText)),
        QStringLiteral("read from %1 at %2")
            .arg(target.link->unitText(), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)),
    };
    context.out << QString::fromUtf8(EepromFile::write(EepromFile::pairNames(target.kind), pairs, comments));
    context.out.flush();
    return exitDone;
}

// Failures before the write are reported as usage errors or with the target's exit code. From the
// write on, a failed request and a differing read-back both give exitNoAnswer.
int put(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    // Argument 0 is the module address, so the file name is argument 1.
    const QString fileName = options.arguments.at(1);
    QByteArray text;
    // Read before the unit is contacted, so an unreadable file ends the command without a
    // connection.
    if (!LocalFile::read(fileName, maxFileSize, text, error))
        return CommandSupport::usageError(context, options.command, error);

    // The names depend on the module's kind: the list comes first, but no
    // frame goes to the module before the whole file has been checked.
    const CommandSupport::ModuleTarget target = CommandSupport::reachModule(options, context, constantsModule());
    if (!target)
        return target.exitCode;
    const QStringList names = EepromFile::pairNames(target.kind);
    QVector<CoeffPair_t> pairs;
    // Fills pairs in the order of names, on which the comparison below depends.
    if (!EepromFile::read(text, names, pairs, error))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("%1: %2; nothing was sent").arg(fileName, error));

    QVector<CoeffPair_t> readBack;
    // The read-back runs only if the write succeeded, and either failure leaves its message in
    // error.
    if (!writePairs(*target.link, number, target.kind, pairs, error)
        || !readPairs(*target.link, number, target.kind, readBack, error))
        return CommandSupport::fail(context, exitNoAnswer, error);

    // names, pairs and readBack are matched by position, so both vectors need at least as many
    // elements as there are names. The first difference ends the command.
    for (int i = 0; i < names.size(); ++i) {
        // Compares bits and not float values: 0.0 and -0.0 count as different, while a NaN matches
        // the same NaN.
        if (std::memcmp(&readBack.at(i), &pairs.at(i), sizeof(CoeffPair_t)) != 0)
            return CommandSupport::fail(context, exitNoAnswer,
                                        QStringLiteral("module %1 holds other constants after the write: %2 "
                                                       "reads %3 where %4 has %5")
                                            .arg(number)
                                            .arg(names.at(i), pairText(readBack.at(i)), fileName,
                                                 pairText(pairs.at(i))));
    }
    CommandSupport::note(context, QStringLiteral("module %1: %2 EEPROM constant pairs written from %3 and read back")
                                      .arg(number)
                                      .arg(names.size())
                                      .arg(fileName));
    return exitDone;
}

} // namespace EepromCommands
