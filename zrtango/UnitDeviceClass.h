#ifndef UNITDEVICECLASS_H
#define UNITDEVICECLASS_H

#include "zrtango/ZrDeviceClass.h"

// The Tango class of the unit device.
class UnitDeviceClass : public ZrDeviceClass
{
public:
    static constexpr const char *className = "ZrUnit";
    static UnitDeviceClass *instance();

    // The unit's device, and those of the modules served or listed that have none.
    void device_factory(const Tango::DevVarStringArray *names) override;
    // Tango's signal thread, before it deletes the devices on SIGINT, SIGTERM or SIGQUIT.
    void signal_handler(long signo) override;

private:
    friend class ZrDeviceClass;
    explicit UnitDeviceClass(std::string &name);

    bool signalsRegistered = false;
};

#endif // UNITDEVICECLASS_H
