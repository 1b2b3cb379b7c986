#include "ModuleReader.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "zrctl/ModuleRequest.h"
#include "zrctl/UnitConnection.h"

namespace {

const QString dataRequest = QStringLiteral("data request");

} // namespace

ModuleReader::ModuleReader(UnitConnection &unit, int number, ModuleKind kind)
    : moduleNumber(number), moduleKind(kind)
{
    if (kind == ModuleKind::Sspd)
        sspd = unit.bind<cZr7SdM0Driver>(number);
    else if (kind == ModuleKind::Temperature)
        temperature = unit.bind<cZr7TdM0Driver>(number);
}

bool ModuleReader::read(QVector<ModuleReading::Quantity> &quantities, QString &error)
{
    if (sspd) {
        ZR7SDM0V1_Data_t data{};
        if (!ModuleRequest::read(moduleNumber, sspd->deviceData(), dataRequest, data, error))
            return false;
        quantities = ModuleReading::ofSspd(data);
        return true;
    }
    if (temperature) {
        ZR7TDM0V1_Data_t data{};
        if (!ModuleRequest::read(moduleNumber, temperature->deviceData(), dataRequest, data, error))
            return false;
        quantities = ModuleReading::ofTemperature(data);
        return true;
    }
    error = QStringLiteral("module %1 is of a kind zrctl cannot read").arg(moduleNumber);
    return false;
}
