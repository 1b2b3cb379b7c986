#ifndef UNITDEVICECLASS_H
#define UNITDEVICECLASS_H

#include "zrtango/ZrDeviceClass.h"

// The Tango class of the unit device.
class UnitDeviceClass : public ZrDeviceClass
{
public:
    static constexpr const char *className = "ZrUnit";
    static UnitDeviceClass *instance();

    // Tango asks for the devices once, at start: the unit's and those of the modules listed then.
    void device_factory(const Tango::DevVarStringArray *) override;

private:
    explicit UnitDeviceClass(std::string &name);
};

#endif // UNITDEVICECLASS_H
