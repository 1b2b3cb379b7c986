#ifndef SWEEPSETTINGSSTORE_H
#define SWEEPSETTINGSSTORE_H

#include "measure/BiasSweep.h"

#include <QString>

// The sweep window's settings of each SSPD module (from, to, step, settle,
// samples and their interval, back, on latch), kept under the module's
// unique identifier so that they follow the module and a module put in its
// place starts afresh.
namespace SweepSettingsStore {

// The stored settings over those given; a value that is missing or not
// fit for a sweep keeps the one given. False when none is stored.
bool load(const QString &udidHex, BiasSweep::Settings &settings);
void save(const QString &udidHex, const BiasSweep::Settings &settings);

} // namespace SweepSettingsStore

#endif // SWEEPSETTINGSSTORE_H
