#ifndef ZRATTR_H
#define ZRATTR_H

#include "zrtango/AttrSpec.h"

#include <tango.h>

// A scalar attribute of this server's devices: reads and writes go to the
// device with the attribute's index in its class's table.
class ZrAttr : public Tango::Attr
{
public:
    ZrAttr(const AttrSpec &spec, int index, int pollMs);

    void read(Tango::DeviceImpl *device, Tango::Attribute &attribute) override;
    void write(Tango::DeviceImpl *device, Tango::WAttribute &attribute) override;
    // The device's state machine decides (StateMachine).
    bool is_allowed(Tango::DeviceImpl *device, Tango::AttReqType type) override;

    // Fills props with the attribute properties of spec, for a scalar or a spectrum.
    static void setProperties(const AttrSpec &spec, Tango::UserDefaultAttrProp &props);

private:
    int index;
};

#endif // ZRATTR_H
