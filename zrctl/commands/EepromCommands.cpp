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
#include "zrctl/UnitConnection.h"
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

static_assert(sizeof(ZR7SDM0V1_EEPROM_Const_t) == 4 * sizeof(CoeffPair_t), "the SSPD record is four pairs");
static_assert(sizeof(ZR7TDM0V1_EEPROM_Const_t) == 6 * sizeof(CoeffPair_t), "the temperature record is six pairs");

template <class Record>
QVector<CoeffPair_t> pairsOf(const Record &record)
{
    static_assert(sizeof(Record) % sizeof(CoeffPair_t) == 0, "a constants record is whole pairs");
    QVector<CoeffPair_t> pairs(int(sizeof(Record) / sizeof(CoeffPair_t)));
    std::memcpy(pairs.data(), &record, sizeof(Record));
    return pairs;
}

template <class Record>
Record recordOf(const QVector<CoeffPair_t> &pairs)
{
    Record record{};
    std::memcpy(&record, pairs.constData(), std::min(sizeof(Record), size_t(pairs.size()) * sizeof(CoeffPair_t)));
    return record;
}

QString pairText(const CoeffPair_t &pair)
{
    return NumberText::fromFloat(pair.value[0]) + QLatin1Char(' ') + NumberText::fromFloat(pair.value[1]);
}

// The modules whose constants zrctl knows.
const CommandSupport::ModuleKinds &constantsModule()
{
    static const CommandSupport::ModuleKinds kinds{CommandSupport::readableModule().kinds,
                                                   QStringLiteral("a kind whose constants zrctl does not know")};
    return kinds;
}

template <class Driver>
bool readPairs(int number, Driver *driver, QVector<CoeffPair_t> &pairs, QString &error)
{
    decltype(driver->eepromConst()->value()) record{};
    if (!ModuleRequest::read(number, driver->eepromConst(), eepromRead, record, error))
        return false;
    pairs = pairsOf(record);
    return true;
}

template <class Driver>
bool writePairs(int number, Driver *driver, quint8 writeCode, const QVector<CoeffPair_t> &pairs, QString &error)
{
    using Record = decltype(driver->eepromConst()->value());
    const Record record = recordOf<Record>(pairs);
    return ModuleRequest::write(number, driver, writeCode, eepromWrite,
                                [driver, record] { driver->eepromConst()->writeRequest(record); }, error);
}

} // namespace

int get(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    const CommandSupport::ModuleTarget target = CommandSupport::reachModule(options, context, constantsModule());
    if (!target)
        return target.exitCode;

    QVector<CoeffPair_t> pairs;
    const bool ok = target.kind == ModuleKind::Sspd
                        ? readPairs(number, target.bind<cZr7SdM0Driver>(), pairs, error)
                        : readPairs(number, target.bind<cZr7TdM0Driver>(), pairs, error);
    if (!ok)
        return CommandSupport::fail(context, exitNoAnswer, error);

    const QStringList comments = {
        QStringLiteral("EEPROM constants of %1, %2 (%3)")
            .arg(CommandSupport::moduleTitle(number))
            .arg(moduleKindText(target.kind), PrintableText::of(target.entry.typeText)),
        QStringLiteral("read from %1 at %2")
            .arg(target.unit->unitText(), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)),
    };
    context.out << QString::fromUtf8(EepromFile::write(EepromFile::pairNames(target.kind), pairs, comments));
    context.out.flush();
    return exitDone;
}

int put(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    const QString fileName = options.arguments.at(1);
    QByteArray text;
    if (!LocalFile::read(fileName, maxFileSize, text, error))
        return CommandSupport::usageError(context, options.command, error);

    // The names depend on the module's kind: the list comes first, but no
    // frame goes to the module before the whole file has been checked.
    const CommandSupport::ModuleTarget target = CommandSupport::reachModule(options, context, constantsModule());
    if (!target)
        return target.exitCode;
    const QStringList names = EepromFile::pairNames(target.kind);
    QVector<CoeffPair_t> pairs;
    if (!EepromFile::read(text, names, pairs, error))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("%1: %2; nothing was sent").arg(fileName, error));

    QVector<CoeffPair_t> readBack;
    bool ok = false;
    if (target.kind == ModuleKind::Sspd) {
        auto *driver = target.bind<cZr7SdM0Driver>();
        ok = writePairs(number, driver, cZr7SdM0Driver::codeSetEepromConst, pairs, error)
             && readPairs(number, driver, readBack, error);
    } else {
        auto *driver = target.bind<cZr7TdM0Driver>();
        ok = writePairs(number, driver, cZr7TdM0Driver::codeSetEepromConst, pairs, error)
             && readPairs(number, driver, readBack, error);
    }
    if (!ok)
        return CommandSupport::fail(context, exitNoAnswer, error);

    for (int i = 0; i < names.size(); ++i) {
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
