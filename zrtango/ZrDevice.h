#ifndef ZRDEVICE_H
#define ZRDEVICE_H

#include "zrtango/UnitService.h"

#include <tango.h>

#include <string>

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

    // Into the device's Tango log stream of that severity, and standard error.
    void log(UnitService::Severity severity, const std::string &text);
    // A write or command refused, with the reason the client got.
    void logRefusal(const std::string &what, const Tango::DevFailed &failure);
    // Throws ZR_NotAWriter unless the client of the request being served may
    // write (--writers); a call of the server's own, from no request, may.
    void requireWriter(const char *origin);
    // Who sent the request being served, as far as Tango tells: a client of
    // IDL 4 or later by its host and process. Older clients and calls from
    // no request cannot be told apart: they are one anonymous client.
    struct Client
    {
        // Equal for the requests of one client.
        std::string key;
        // "127.0.0.1 (pid 4242)"
        std::string text;
    };
    Client requestClient();

    // Runs a client's write or command (what): only for a writer, and a
    // refusal is logged with its reason. Once, also when one runs another
    // (a Current write is a RampTo).
    template <class Run>
    void asWriter(const std::string &what, const char *origin, Run run)
    {
        if (writing) {
            run();
            return;
        }
        struct Writing
        {
            bool &flag;
            explicit Writing(bool &flag) : flag(flag) { flag = true; }
            ~Writing() { flag = false; }
        } scope(writing);
        try {
            requireWriter(origin);
            run();
        } catch (const Tango::DevFailed &failure) {
            logRefusal(what, failure);
            throw;
        }
    }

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

protected:
    // The state and its reason, from what the service knows now.
    virtual Tango::DevState currentState(std::string &why) = 0;
    // Pushes the State change event when the state differs from the last one pushed.
    void publishState();

    UnitService &service;

private:
    std::string statusText;
    // A write runs; guarded by the device's lock, which every request holds.
    bool writing = false;
    bool statePushed = false;
    Tango::DevState pushedState = Tango::UNKNOWN;
};

#endif // ZRDEVICE_H
