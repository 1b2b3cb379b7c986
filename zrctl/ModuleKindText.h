#ifndef MODULEKINDTEXT_H
#define MODULEKINDTEXT_H

#include "modulelist/ModuleKind.h"

#include <QString>

// How zrctl names a module kind: "SSPD driver", "temperature" or "unknown".
QString moduleKindText(ModuleKind kind);

#endif // MODULEKINDTEXT_H
