#ifndef MODULEKIND_H
#define MODULEKIND_H

#include <QString>

// The module kinds the panel knows, found from an entry's type text.
enum class ModuleKind {
    Unknown,
    Sspd,        // type text contains "ZR7SD"
    Temperature, // type text contains "ZR7TD"
};

// Case-sensitive, anywhere in the text, the SSPD kind first: a text with both
// kind strings is an SSPD driver module.
ModuleKind moduleKindOf(const QString &typeText);

#endif // MODULEKIND_H
