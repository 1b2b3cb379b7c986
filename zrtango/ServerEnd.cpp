#include "ServerEnd.h"

#include "zrtango/DeviceRegistry.h"
#include "zrtango/ServerContext.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <tango.h>
#include <dserver.h>
#include <dserverclass.h>

#include <csignal>
#include <memory>
#include <string>

namespace {

// The admin commands that remake devices, counted while they run.
class RemakeGate
{
public:
    // False while another runs (RestartServer's thread takes no lock Init
    // and DevRestart hold) and once the end has begun.
    bool enter()
    {
        QMutexLocker locker(&mutex);
        if (ending || running > 0)
            return false;
        ++running;
        return true;
    }
    void leave()
    {
        QMutexLocker locker(&mutex);
        if (--running == 0)
            idle.wakeAll();
    }
    // Lets no more start and waits for those under way.
    void endAndWait()
    {
        QMutexLocker locker(&mutex);
        ending = true;
        while (running > 0)
            idle.wait(&mutex);
    }

private:
    QMutex mutex;
    QWaitCondition idle;
    int running = 0;
    bool ending = false;
};

RemakeGate &gate()
{
    static RemakeGate instance;
    return instance;
}

void enterOrRefuse(const char *origin)
{
    if (!gate().enter())
        Tango::Except::throw_exception("ZR_Busy", "Refused: the server is remaking its devices or ending", origin);
}

// An admin command as Tango has it, run through the gate.
class Gated : public Tango::Command
{
public:
    explicit Gated(Tango::Command *original)
        : Tango::Command(original->get_name(), original->get_in_type(), original->get_out_type(),
                         original->get_in_type_desc(), original->get_out_type_desc(), original->get_disp_level()),
          original(original)
    {
    }
    bool is_allowed(Tango::DeviceImpl *device, const CORBA::Any &in) override
    {
        return original->is_allowed(device, in);
    }

protected:
    std::unique_ptr<Tango::Command> original;
};

// Init and DevRestart remake the devices in the thread that serves them.
class GatedInPlace final : public Gated
{
public:
    using Gated::Gated;
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in) override
    {
        enterOrRefuse("ServerEnd::GatedInPlace");
        struct Leave
        {
            ~Leave() { gate().leave(); }
        } leave;
        return original->execute(device, in);
    }
};

// RestartServer's thread, which leaves the gate as Tango deletes it when it ends.
class RestartThread final : public Tango::ServRestartThread
{
public:
    explicit RestartThread(Tango::DServer *admin) : Tango::ServRestartThread(admin) {}

private:
    ~RestartThread() override { gate().leave(); }
};

// RestartServer as Tango's own, but with a thread the end can wait for.
class GatedRestart final : public Gated
{
public:
    using Gated::Gated;
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &) override
    {
        enterOrRefuse("ServerEnd::GatedRestart");
        try {
            (new RestartThread(static_cast<Tango::DServer *>(device)))->start();
        } catch (...) {
            gate().leave();
            throw;
        }
        return new CORBA::Any();
    }
};

// Kill ends the server from a thread of Tango's once it has answered.
class GatedKill final : public Gated
{
public:
    using Gated::Gated;
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in) override
    {
        gate().endAndWait();
        return original->execute(device, in);
    }
};

// Tango calls a class's signal handler before it ends the server on the
// signal. RestartServer deletes the classes of the devices, and with them
// their handlers: this class serves no devices and is never in Tango's class
// list, so its handler is there during a restart too.
class SignalClass final : public Tango::DeviceClass
{
public:
    explicit SignalClass(std::string &name) : Tango::DeviceClass(name)
    {
        for (const int signo : {SIGINT, SIGTERM, SIGQUIT})
            register_signal(signo);
    }
    void command_factory() override {}
    void device_factory(const Tango::DevVarStringArray *) override {}
    void signal_handler(long) override
    {
        // The remaking under way finishes with the registry open: a
        // DevRestart whose device is not made again leaves Tango without it.
        gate().endAndWait();
        ServerContext::current().registry->shutDown();
    }
};

std::unique_ptr<SignalClass> signalClass;

} // namespace

void ServerEnd::install()
{
    for (Tango::Command *&command : Tango::DServerClass::instance()->get_command_list()) {
        const std::string &name = command->get_lower_name();
        if (name == "init" || name == "devrestart")
            command = new GatedInPlace(command);
        else if (name == "restartserver")
            command = new GatedRestart(command);
        else if (name == "kill")
            command = new GatedKill(command);
    }
    std::string name = "ZrServerEnd";
    signalClass = std::make_unique<SignalClass>(name);
}

void ServerEnd::uninstall()
{
    signalClass.reset();
}
