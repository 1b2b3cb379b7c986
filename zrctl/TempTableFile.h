#ifndef TEMPTABLEFILE_H
#define TEMPTABLEFILE_H

#include "drivers/ZR7TDM0V1Records.h"

#include <QByteArray>
#include <QString>

// The temperature table as a CSV file: an optional header line
// "value0,value1", then one row per entry with its two values, in entry
// order. Blank lines are ignored; line ends may be LF or CRLF, and a UTF-8
// byte order mark may come first, as spreadsheets export it. Values are
// written so that they read back to the same bits (NumberText).
namespace TempTableFile {

constexpr int rows = 100;
// No table file is anywhere near this; a bigger one is not a table.
constexpr int maxFileSize = 1 << 20;

QString header();

// The file text for all rows entries of table.
QByteArray write(const ZR7TDM0V1_TempTableEntry_t *table);

// Fills table (rows entries) from the file text. On any mistake table is
// left as it was and error names the line: a row that is not two numbers,
// a row after the last entry, or a file that ends too early.
bool read(const QByteArray &text, ZR7TDM0V1_TempTableEntry_t *table, QString &error);

} // namespace TempTableFile

#endif // TEMPTABLEFILE_H
