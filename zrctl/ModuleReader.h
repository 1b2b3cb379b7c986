#ifndef MODULEREADER_H
#define MODULEREADER_H

#include "modulelist/ModuleKind.h"
#include "measure/ModuleReading.h"

#include <QString>
#include <QVector>

class UnitLink;

// Reads one module's data record (code 16) as quantities, whichever of the
// two known kinds it is, waiting at the command's top level.
class ModuleReader
{
public:
    // kind must be Sspd or Temperature; the module is reached at the listed
    // number's bus address.
    ModuleReader(UnitLink &link, int number, ModuleKind kind);

    int number() const { return moduleNumber; }
    ModuleKind kind() const { return moduleKind; }

    // False with a message naming the request when the module did not
    // answer it, or answered with a record of the wrong size: quantities
    // come only from the answer to this read's own request.
    bool read(QVector<ModuleReading::Quantity> &quantities, QString &error);

private:
    UnitLink &link;
    int moduleNumber;
    ModuleKind moduleKind;
};

#endif // MODULEREADER_H
