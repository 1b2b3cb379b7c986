#ifndef SSPDDEVICECLASS_H
#define SSPDDEVICECLASS_H

#include "zrtango/ZrDeviceClass.h"

// The Tango class of the SSPD driver module devices: their attributes, the
// sweep's after the module's own, and the commands Stop, RampTo,
// ResetLatch, Sweep and StopSweep.
class SspdDeviceClass : public ZrDeviceClass
{
public:
    static constexpr const char *className = "ZrSspd";
    static SspdDeviceClass *instance();

    void attribute_factory(std::vector<Tango::Attr *> &list) override;
    void command_factory() override;

private:
    friend class ZrDeviceClass;
    explicit SspdDeviceClass(std::string &name);
};

#endif // SSPDDEVICECLASS_H
