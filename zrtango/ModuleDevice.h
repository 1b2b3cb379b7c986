#ifndef MODULEDEVICE_H
#define MODULEDEVICE_H

#include "zrtango/AttrSpec.h"
#include "zrtango/ModuleSnapshot.h"
#include "zrtango/ZrDevice.h"

#include <memory>
#include <vector>

// A module's device: its scalar attributes are numbers worked out from the
// module's snapshot, read as the type of their table entry, and invalid
// while the module has no fresh reading.
class ModuleDevice : public ZrDevice
{
public:
    ModuleDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address,
                 ModuleKind kind, const std::vector<AttrSpec> &specs);

    quint8 moduleAddress() const { return address; }

    // Asks Tango to poll the attributes, for periodic events, at pollMs or at
    // the period a client set before and the database kept. Tango does that
    // itself for the devices made while it starts; later ones need this.
    void startPolling(int pollMs);

    void readAttribute(int index, Tango::Attribute &attribute) override;
    void publish() override;

protected:
    // Every attribute's value, in table order.
    virtual std::vector<double> values(const ModuleSnapshot &snapshot) const = 0;
    virtual Tango::AttrQuality quality(int index, const ModuleSnapshot &snapshot) const;
    // The state while the module answers and nothing moves.
    virtual Tango::DevState readingState(const ModuleSnapshot &snapshot, std::string &why) const;
    Tango::DevState currentState(std::string &why) override;

    const quint8 address;
    // The kind this device serves; a module of another kind at the address is not it.
    const ModuleKind kind;

private:
    // What Status says of the first number beyond its alarm limits (a
    // client's min_alarm and max_alarm), or empty.
    std::string alarmText(const ModuleSnapshot &snapshot);
    // Puts value into the attribute's buffer as its type and hands it to Tango.
    void setValue(int index, double value, Tango::Attribute &attribute);
    void pushValue(int index, double value, Tango::AttrQuality quality);

    const std::vector<AttrSpec> &specs;
    std::vector<Tango::DevDouble> doubles;
    // Not a vector: std::vector<bool> has no addressable elements.
    std::unique_ptr<Tango::DevBoolean[]> booleans;
    std::vector<Tango::DevULong> ulongs;
    std::vector<Tango::DevShort> shorts;
    bool pushedOnce = false;
    std::vector<double> pushedValues;
    std::vector<Tango::AttrQuality> pushedQualities;
};

#endif // MODULEDEVICE_H
