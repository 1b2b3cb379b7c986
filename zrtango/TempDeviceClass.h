#ifndef TEMPDEVICECLASS_H
#define TEMPDEVICECLASS_H

#include "zrtango/ZrDeviceClass.h"

// The Tango class of the temperature module devices.
class TempDeviceClass : public ZrDeviceClass
{
public:
    static constexpr const char *className = "ZrTemperature";
    static TempDeviceClass *instance();

private:
    friend class ZrDeviceClass;
    explicit TempDeviceClass(std::string &name);
};

#endif // TEMPDEVICECLASS_H
