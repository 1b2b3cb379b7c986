#ifndef MODULEKIND_H
#define MODULEKIND_H

#include <QString>

// The module kinds the panel knows, found from an entry's type text.
enum class ModuleKind {
    Unknown,
};

ModuleKind moduleKindOf(const QString &typeText);

#endif // MODULEKIND_H
