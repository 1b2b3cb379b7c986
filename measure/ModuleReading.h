#ifndef MODULEREADING_H
#define MODULEREADING_H

#include "modulelist/ModuleKind.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>

// A module's data record as named quantities with units, shared by the
// one-off reading and the CSV log so both show the same names.
namespace ModuleReading {

// A float carries about seven significant digits; more would be noise.
constexpr int shownDigits = 7;

struct Quantity
{
    QString name;   // "current"
    QString unit;   // "uA"; empty for counts and states
    QString text;   // "12.5", "on", "0x00000104"
    QJsonValue json; // a number, a bool, or null for a value that is not finite or not measured
    // Why the module measured nothing here ("commutator off"); empty for a reading.
    QString unmeasured {};

    // "current_uA", or the bare name when there is no unit.
    QString key() const;
};

QVector<Quantity> ofSspd(const ZR7SDM0V1_Data_t &data);
// With its commutator off a temperature module measures nothing and reads
// 0 K and 0 mbar: those two come without text, null in JSON, and say why.
// settling: the commutator was switched on just now (CommutatorSettle),
// so the two are not readings yet either.
QVector<Quantity> ofTemperature(const ZR7TDM0V1_Data_t &data, bool settling = false);

// The keys of a kind's quantities, in their order; empty for an unknown kind.
QStringList keys(ModuleKind kind);

// The columns of a CSV log: the time of the row, then per module its keys
// prefixed with "m<address>_"; zrctl's and the workbench's logs share them.
QString logTimestampColumn();
QString logColumn(int address, const QString &key);

// "name: text unit" lines; "name: none (why)" for what was not measured.
QString asText(const QVector<Quantity> &quantities);
// One member per quantity, named by its key.
QJsonObject asJson(const QVector<Quantity> &quantities);

} // namespace ModuleReading

#endif // MODULEREADING_H
