/*
 * Gives the display text for a module kind; a value outside the named cases also yields "unknown".
 */
#include "ModuleKindText.h"

QString moduleKindText(ModuleKind kind)
{
    switch (kind) {
    case ModuleKind::Sspd:
        return QStringLiteral("SSPD driver");
    case ModuleKind::Temperature:
        return QStringLiteral("temperature");
    case ModuleKind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}
