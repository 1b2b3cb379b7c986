/*
 * Answers Unknown for every type text, without looking at it.
 */
#include "ModuleKind.h"

ModuleKind moduleKindOf(const QString &typeText)
{
    Q_UNUSED(typeText)
    return ModuleKind::Unknown;
}
