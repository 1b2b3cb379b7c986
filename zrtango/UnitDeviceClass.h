#ifndef UNITDEVICECLASS_H
#define UNITDEVICECLASS_H

#include "zrtango/ZrDeviceClass.h"

// The Tango class of the unit device.
class UnitDeviceClass : public ZrDeviceClass
{
public:
    static constexpr const char *className = "ZrUnit";
    static UnitDeviceClass *instance();

private:
    friend class ZrDeviceClass;
    explicit UnitDeviceClass(std::string &name);
};

#endif // UNITDEVICECLASS_H
