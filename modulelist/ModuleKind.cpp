/*
 * Maps type text to a kind by substring, so "ZR7SDM0V1" gives Sspd and empty text Unknown.
 */
#include "ModuleKind.h"

ModuleKind moduleKindOf(const QString &typeText)
{
    if (typeText.contains(QLatin1String("ZR7SD"), Qt::CaseSensitive))
        return ModuleKind::Sspd;
    if (typeText.contains(QLatin1String("ZR7TD"), Qt::CaseSensitive))
        return ModuleKind::Temperature;
    return ModuleKind::Unknown;
}
