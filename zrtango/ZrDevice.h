#ifndef ZRDEVICE_H
#define ZRDEVICE_H

#include <tango.h>

#include <string>

class UnitService;

// What the devices of this server have in common: their attributes are read
// and written through an index into their class's table, and the main
// thread asks them to publish what changed.
class ZrDevice : public Tango::Device_5Impl
{
public:
    ZrDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service);

    virtual void readAttribute(int index, Tango::Attribute &attribute) = 0;
    virtual void writeAttribute(int index, Tango::WAttribute &attribute);
    // Tango asks before each read and write of the attribute with this index.
    virtual bool isAttributeAllowed(int, Tango::AttReqType) { return true; }
    // Main thread: pushes change events for what changed since the last call.
    virtual void publish() = 0;

    void init_device() override {}
    // Without a database Tango 9.3 stores a client's attribute configuration
    // through a database it does not have and the server dies: refused.
    void set_attribute_config(const Tango::AttributeConfigList &config) override;
    void set_attribute_config_3(const Tango::AttributeConfigList_3 &config) override;
    void set_attribute_config_4(const Tango::AttributeConfigList_3 &config, const Tango::ClntIdent &client) override;
    void set_attribute_config_5(const Tango::AttributeConfigList_5 &config, const Tango::ClntIdent &client) override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

protected:
    // Holds the device's own lock, the one Tango takes around every request
    // to it (the server keeps Tango's default of one lock per device).
    class DeviceLock
    {
    public:
        explicit DeviceLock(Tango::DeviceImpl *device) : monitor(device->get_dev_monitor()) { monitor.get_monitor(); }
        ~DeviceLock() { monitor.rel_monitor(); }
        DeviceLock(const DeviceLock &) = delete;
        DeviceLock &operator=(const DeviceLock &) = delete;

    private:
        Tango::TangoMonitor &monitor;
    };

    // The state and its reason, from what the service knows now.
    virtual Tango::DevState currentState(std::string &why) = 0;
    // Pushes the State change event when the state differs from the last one pushed.
    void publishState();

    UnitService &service;

private:
    std::string statusText;
    bool statePushed = false;
    Tango::DevState pushedState = Tango::UNKNOWN;
};

#endif // ZRDEVICE_H
