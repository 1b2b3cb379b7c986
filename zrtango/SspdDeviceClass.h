#ifndef SSPDDEVICECLASS_H
#define SSPDDEVICECLASS_H

#include "zrtango/ZrDeviceClass.h"

// The Tango class of the SSPD driver module devices: their attributes and
// the commands Stop, RampTo and ResetLatch.
class SspdDeviceClass : public ZrDeviceClass
{
public:
    static constexpr const char *className = "ZrSspd";
    static SspdDeviceClass *instance();

    void command_factory() override;

private:
    friend class ZrDeviceClass;
    explicit SspdDeviceClass(std::string &name);
};

#endif // SSPDDEVICECLASS_H
