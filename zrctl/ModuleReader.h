#ifndef MODULEREADER_H
#define MODULEREADER_H

#include "modulelist/ModuleKind.h"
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
    // kind must be Sspd or Temperature; the driver is bound to unit and
    // talks to the listed number's bus address.
    ModuleReader(UnitConnection &unit, int number, ModuleKind kind);

    int number() const { return moduleNumber; }
    ModuleKind kind() const { return moduleKind; }

    // False with a message naming the request when the module did not
    // answer it, or answered with a record of the wrong size: quantities
    // come only from the answer to this read's own request.
    bool read(QVector<ModuleReading::Quantity> &quantities, QString &error);

private:
    int moduleNumber;
    ModuleKind moduleKind;
    cZr7SdM0Driver *sspd = nullptr;
    cZr7TdM0Driver *temperature = nullptr;
};

#endif // MODULEREADER_H
