/*
 * Matches a module's kind to its record type, read code and conversion, and leaves the exchange
 * itself to ModuleRequest::read, which blocks until the reply has finished.
 */
#include "ModuleReader.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "zrctl/ModuleRequest.h"

namespace {

const QString dataRequest = QStringLiteral("data request");

} // namespace

ModuleReader::ModuleReader(UnitLink &link, int number, ModuleKind kind)
    : link(link), moduleNumber(number), moduleKind(kind)
{
}

// quantities is replaced only on success; after a failure it still holds what the caller had in
// it.
bool ModuleReader::read(QVector<ModuleReading::Quantity> &quantities, QString &error)
{
    if (moduleKind == ModuleKind::Sspd) {
        ZR7SDM0V1_Data_t data{};
        if (!ModuleRequest::read(link, moduleNumber, cZr7SdM0Driver::codeData, dataRequest, data, error))
            return false;
        quantities = ModuleReading::ofSspd(data);
        return true;
    }
    if (moduleKind == ModuleKind::Temperature) {
        ZR7TDM0V1_Data_t data{};
        if (!ModuleRequest::read(link, moduleNumber, cZr7TdM0Driver::codeData, dataRequest, data, error))
            return false;
        quantities = ModuleReading::ofTemperature(data);
        return true;
    }
    // Reached without sending anything, when the kind is neither of the two above.
    error = QStringLiteral("module %1 is of a kind zrctl cannot read").arg(moduleNumber);
    return false;
}
