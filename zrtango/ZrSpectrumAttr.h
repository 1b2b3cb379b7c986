#ifndef ZRSPECTRUMATTR_H
#define ZRSPECTRUMATTR_H

#include "zrtango/AttrSpec.h"

#include <tango.h>

// A read-only spectrum attribute of this server's devices, read by the
// device with the attribute's index in its class's table.
class ZrSpectrumAttr : public Tango::SpectrumAttr
{
public:
    ZrSpectrumAttr(const AttrSpec &spec, int index);

    void read(Tango::DeviceImpl *device, Tango::Attribute &attribute) override;
    bool is_allowed(Tango::DeviceImpl *, Tango::AttReqType) override { return true; }

private:
    int index;
};

#endif // ZRSPECTRUMATTR_H
