#ifndef EEPROMFILE_H
#define EEPROMFILE_H

#include "modulelist/ModuleKind.h"
#include "drivers/AbstractDriver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A module's EEPROM constants as text: one named coefficient pair a line,
// "currentAdcCoeff = 2.5e-08 -1.20000004e-07", in the module's record order.
// Lines starting with '#' and blank lines are ignored. Values are written so
// that they read back to the same bits (NumberText).
namespace EepromFile {

// The pair names of a module kind in record order; empty for an unknown kind.
QStringList pairNames(ModuleKind kind);

// The file text: comment lines first (each gets a "# " in front), then one
// line per pair; names and pairs are in the same order.
QByteArray write(const QStringList &names, const QVector<CoeffPair_t> &pairs, const QStringList &comments);

// Reads the pairs for names, in the order of names. Every name must be
// given once; on a mistake error names the line (or the missing names).
bool read(const QByteArray &text, const QStringList &names, QVector<CoeffPair_t> &pairs, QString &error);

} // namespace EepromFile

#endif // EEPROMFILE_H
