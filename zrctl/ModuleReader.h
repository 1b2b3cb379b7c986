#ifndef MODULEREADER_H
#define MODULEREADER_H

#include "app/ModuleKind.h"
#include "measure/ModuleReading.h"

#include <QString>
#include <QVector>

class UnitConnection;
class cZr7SdM0Driver;
class cZr7TdM0Driver;

// Reads one module's data record (code 16) as quantities, whichever of the
// two known kinds it is.
class ModuleReader
{
public:
    // kind must be Sspd or Temperature; the driver is bound to unit.
    ModuleReader(UnitConnection &unit, quint8 address, ModuleKind kind);

    quint8 address() const { return moduleAddress; }
    ModuleKind kind() const { return moduleKind; }

    // False with a message naming the request when the module did not
    // answer it, or answered with a record of the wrong size.
    bool read(QVector<ModuleReading::Quantity> &quantities, QString &error);

private:
    quint8 moduleAddress;
    ModuleKind moduleKind;
    cZr7SdM0Driver *sspd = nullptr;
    cZr7TdM0Driver *temperature = nullptr;
};

#endif // MODULEREADER_H
