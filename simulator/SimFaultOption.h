#ifndef SIMFAULTOPTION_H
#define SIMFAULTOPTION_H

#include "SimFaultSet.h"

#include <QString>
#include <QStringList>

#include <vector>

// The simulator's "--fault FAULT" arguments, FAULT being NAME[=VALUE][@ADDRESS]:
// a fault for the module at bus address ADDRESS, or without "@" for every
// module (answer faults) or for the unit (service faults). Pure: no side
// effects, so that tests can check it.
class SimFaultOption
{
public:
    // Reads every argument into faults. moduleAddresses are the unit's
    // modules: a fault for any other address is a mistake. Returns false with
    // a message in error for the first argument it cannot use.
    static bool parse(const QStringList &arguments, const std::vector<quint8> &moduleAddresses, SimFaultSet &faults,
                      QString &error);

    // The part of the usage text that lists the faults.
    static QString usage();
};

#endif // SIMFAULTOPTION_H
