#ifndef MODULEIDENTITY_H
#define MODULEIDENTITY_H

#include <QString>

class UnitLink;

// What a module says it is, as its driver holds it once the poller has
// read its identity: its unique identifier and its firmware.
namespace ModuleIdentity {

// The 12 bytes in hex; empty while the identity has not been read.
QString udidHex(const UnitLink &link, quint8 address);
QString firmware(const UnitLink &link, quint8 address);

} // namespace ModuleIdentity

#endif // MODULEIDENTITY_H
