#include "ModuleReader.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "zrctl/ModuleRequest.h"
#include "zrctl/UnitConnection.h"

namespace {

const QString dataRequest = QStringLiteral("data request");

} // namespace

ModuleReader::ModuleReader(UnitConnection &unit, quint8 address, ModuleKind kind)
    : moduleAddress(address), moduleKind(kind)
{
    if (kind == ModuleKind::Sspd)
        sspd = unit.bind<cZr7SdM0Driver>(address);
    else if (kind == ModuleKind::Temperature)
        temperature = unit.bind<cZr7TdM0Driver>(address);
}

bool ModuleReader::read(QVector<ModuleReading::Quantity> &quantities, QString &error)
{
    if (sspd) {
        ZR7SDM0V1_Data_t data{};
        if (!ModuleRequest::read(sspd->deviceData(), dataRequest, data, error))
            return false;
        quantities = ModuleReading::ofSspd(data);
        return true;
    }
    if (temperature) {
        ZR7TDM0V1_Data_t data{};
        if (!ModuleRequest::read(temperature->deviceData(), dataRequest, data, error))
            return false;
        quantities = ModuleReading::ofTemperature(data);
        return true;
    }
    error = QStringLiteral("module %1 is of a kind zrctl cannot read").arg(moduleAddress);
    return false;
}
