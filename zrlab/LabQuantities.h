#ifndef LABQUANTITIES_H
#define LABQUANTITIES_H

#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"

#include <QString>
#include <QVector>

// The numeric quantities of the modules as the workbench keeps, plots and
// shows them: named as the log names them ("m3_voltage_mV"), in the units
// of the log, with a precision that fits each one.
namespace LabQuantities {

struct Quantity
{
    QString key;   // "voltage_mV", as in the log
    QString label; // "voltage"
    QString unit;  // "mV"; empty for counts
    double value = 0.0;
};

// The numbers of a record, states and status word left out; values that
// are not finite are kept (the caller decides).
QVector<Quantity> of(const ZR7SDM0V1_Data_t &record);
QVector<Quantity> of(const ZR7TDM0V1_Data_t &record);

// "m3_voltage_mV": the history's and the log's name of a module's quantity.
QString historyKey(quint8 address, const QString &key);

// The value with the decimals its quantity needs, and its unit: "12.50 µA".
QString shown(const QString &key, double value);
// Digits after the point for the quantity (by its log key).
int decimals(const QString &key);
// The unit as shown ("µA" for the log's "uA").
QString shownUnit(const QString &unit);

// "850 ms", "12 s", "3 min 4 s", "2 h 5 min"
QString ageText(qint64 ms);

} // namespace LabQuantities

#endif // LABQUANTITIES_H
