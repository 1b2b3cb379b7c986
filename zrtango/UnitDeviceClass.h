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
    // Tango's signal thread, before it deletes the devices on SIGINT or SIGTERM.
    void signal_handler(long signo) override;

private:
    friend class ZrDeviceClass;
    explicit UnitDeviceClass(std::string &name);

    bool signalsRegistered = false;
};

#endif // UNITDEVICECLASS_H
