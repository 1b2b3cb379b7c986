#ifndef SSPDDEVICE_H
#define SSPDDEVICE_H

#include "measure/BiasRamp.h"
#include "zrtango/ModuleDevice.h"
#include "zrtango/SweepAttributes.h"

// An SSPD driver module. Current is written through a bias ramp at the
// device's Step and Rate and within its soft limits; a target outside them
// is refused before anything is sent. A sweep runs in the server
// (SweepService); its attributes follow the module's own and Holder in the
// class's table (SweepAttributes). The client that started a ramp or sweep
// holds the module until it ends or is stopped: another client's target or
// sweep is refused meanwhile (ZR_Held).
class SspdDevice : public ModuleDevice
{
public:
    enum Attribute {
        Current,
        Voltage,
        Counts,
        Short,
        Amplifier,
        Comparator,
        ComparatorLevel,
        StatusWord,
        DetectorStateAttr,
        // The switches of codes 25 to 28, written as Short and Amplifier are.
        RfKey,
        CmpLatch,
        Counter,
        ModuleAutoReset,
        // The device's own string, not the module's: who holds the module (holderAttribute()).
        HolderAttr,
        // Where the sweep's attributes begin in the class's table.
        FirstSweepAttribute,
    };

    // The ramp settings: Step (uA), Rate (uA/s), SoftLowLimit and SoftHighLimit (uA).
    struct Properties
    {
        double stepUa = 0.0;
        double rateUaPerS = 0.0;
        RampPlan::Limits limits;
    };

    SspdDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address,
               const Properties &properties);

    // The module's attributes, up to HolderAttr.
    static const std::vector<AttrSpec> &attributes();
    static const AttrSpec &holderAttribute();

    void init_device() override;
    void readAttribute(int index, Tango::Attribute &attribute) override;
    void writeAttribute(int index, Tango::WAttribute &attribute) override;
    bool isAttributeAllowed(int index, Tango::AttReqType type) override;

    // Commands.
    void stop();
    void rampTo(Tango::DevDouble targetUa);
    // The server's own ramp to Current's memorized value (WriteMemorizedCurrentAtStart).
    void rampToMemorized(double targetUa);
    void resetLatch();
    // From "key=value" pairs (SweepArguments), every one checked before anything is queued.
    void sweep(Tango::DevString arguments);
    void stopSweep();
    // Their state methods (StateMachine.cpp).
    bool is_Stop_allowed(const CORBA::Any &argument);
    bool is_RampTo_allowed(const CORBA::Any &argument);
    bool is_ResetLatch_allowed(const CORBA::Any &argument);
    bool is_Sweep_allowed(const CORBA::Any &argument);
    bool is_StopSweep_allowed(const CORBA::Any &argument);

    void publish() override;

protected:
    std::vector<double> values(const ModuleSnapshot &snapshot) const override;
    Tango::AttrQuality quality(int index, const ModuleSnapshot &snapshot) const override;
    Tango::DevState readingState(const ModuleSnapshot &snapshot, std::string &why) const override;
    Tango::DevState currentState(std::string &why) override;

private:
    // A ramp to targetUa for holder: the RampTo command's and Current's work.
    void ramp(double targetUa, const ModuleSnapshot::Holder &holder);
    // The holder of the module's ramp or sweep when that is another client than this one.
    static const ModuleSnapshot::Holder *heldByAnother(const ModuleSnapshot &snapshot, const std::string &client);
    // Pushes Holder's change event when it differs from the last one: at
    // once where a request changes it (a Stop followed by another client's
    // target within one reading would go unseen otherwise), and as the
    // module's readings bring the end of a ramp or sweep.
    void publishHolder();
    // Throws ZR_Held while another client than this one holds the module.
    void requireNotHeld(const std::string &client, const char *origin) const;
    // The module already sits at this target and nothing else is under way.
    static bool holdsAlready(const ModuleSnapshot &snapshot, double targetUa);
    // The module as an SSPD driver module, or a Tango error.
    ModuleSnapshot checkedModule(const char *origin) const;
    // Empty, or why a property cannot be used.
    std::string readProperties();
    // In ALARM: the target goes toward safety.
    bool allowedInAlarm(double targetUa) const;

    // The command line's, which the database's properties replace.
    const Properties given;
    Properties props;
    // A property that cannot be used: the device stays in FAULT and sends nothing.
    std::string propertyError;
    // Current's write value starts from the module's set point.
    bool writeValueSeeded = false;
    SweepAttributes sweepAttributes;
    // Holder's last change event; guarded by the device's lock.
    std::string pushedHolder;
};

#endif // SSPDDEVICE_H
