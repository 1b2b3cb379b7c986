#ifndef LOGCOMMAND_H
#define LOGCOMMAND_H

#include "zrctl/ZrctlContext.h"
#include "zrctl/ZrctlOptions.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// "log ADDR...": polls the modules' data records and writes one CSV row per
// round, each row flushed at once so that stopping loses nothing.
namespace LogCommand {

int run(const ZrctlOptions &options, ZrctlContext &context);

// The header's columns: the timestamp, then per module its quantities
// prefixed with "m<number>_", the module's number as listed.
QStringList headerColumns(const QVector<QPair<int, QStringList>> &moduleKeys);

} // namespace LogCommand

#endif // LOGCOMMAND_H
