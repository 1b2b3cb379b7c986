#include "StateMachine.h"

#include "zrtango/SspdDevice.h"

#include <cmath>

namespace {

using Request = StateMachine::Request;
using Verdict = StateMachine::Verdict;

struct Row
{
    Tango::DevState state;
    Verdict writeBias;
    Verdict writeSetting;
    Verdict stop;
    Verdict resetLatch;
    Verdict sweep;
    Verdict stopSweep;
};

// A new target during a ramp replaces it; during a sweep it stops the
// sweep, and the ramp follows once the sweep is back at its return point.
// That is for the client that started them: another one is refused
// (ZR_Held, SspdDevice) until they end or are stopped.
// The switches wait for a still module. In ALARM the bias may only go
// toward safety. A sweep starts only from a still module with nothing
// wrong (ON), one at a time. Without a module that answers nothing is sent
// but Stop and StopSweep, which send nothing themselves.
constexpr Row table[] = {
    {Tango::ON, Verdict::Yes, Verdict::Yes, Verdict::Yes, Verdict::Yes, Verdict::Yes, Verdict::Yes},
    {Tango::MOVING, Verdict::Yes, Verdict::No, Verdict::Yes, Verdict::Yes, Verdict::No, Verdict::Yes},
    {Tango::ALARM, Verdict::TowardSafety, Verdict::No, Verdict::Yes, Verdict::Yes, Verdict::No, Verdict::Yes},
    {Tango::FAULT, Verdict::No, Verdict::No, Verdict::Yes, Verdict::No, Verdict::No, Verdict::Yes},
    {Tango::UNKNOWN, Verdict::No, Verdict::No, Verdict::Yes, Verdict::No, Verdict::No, Verdict::Yes},
};

} // namespace

StateMachine::Verdict StateMachine::allows(Tango::DevState state, Request request)
{
    for (const Row &row : table) {
        if (row.state != state)
            continue;
        switch (request) {
        case Request::WriteBias:
            return row.writeBias;
        case Request::WriteSetting:
            return row.writeSetting;
        case Request::Stop:
            return row.stop;
        case Request::ResetLatch:
            return row.resetLatch;
        case Request::Sweep:
            return row.sweep;
        case Request::StopSweep:
            return row.stopSweep;
        }
    }
    return Verdict::No;
}

bool StateMachine::towardZero(double fromUa, double toUa)
{
    return toUa == 0.0 || (fromUa * toUa > 0.0 && std::abs(toUa) <= std::abs(fromUa));
}

// The SSPD device's is_allowed methods, all from the table.

bool SspdDevice::isAttributeAllowed(int index, Tango::AttReqType type)
{
    if (type == Tango::READ_REQ)
        return true;
    const Request request = index == Current ? Request::WriteBias : Request::WriteSetting;
    // The target of a write is checked against TowardSafety when it is written.
    return StateMachine::allows(dev_state(), request) != Verdict::No;
}

bool SspdDevice::is_RampTo_allowed(const CORBA::Any &argument)
{
    const Verdict verdict = StateMachine::allows(dev_state(), Request::WriteBias);
    if (verdict != Verdict::TowardSafety)
        return verdict == Verdict::Yes;
    Tango::DevDouble target = 0.0;
    if (!(argument >>= target))
        return false;
    return allowedInAlarm(target);
}

bool SspdDevice::is_Stop_allowed(const CORBA::Any &)
{
    return StateMachine::allows(dev_state(), Request::Stop) != Verdict::No;
}

bool SspdDevice::is_ResetLatch_allowed(const CORBA::Any &)
{
    return StateMachine::allows(dev_state(), Request::ResetLatch) != Verdict::No;
}

bool SspdDevice::is_Sweep_allowed(const CORBA::Any &)
{
    // Another client's ramp or sweep: Sweep refuses it with who holds the module, not just the state.
    if (heldByAnother(service.module(address), requestClient().key))
        return true;
    return StateMachine::allows(dev_state(), Request::Sweep) != Verdict::No;
}

bool SspdDevice::is_StopSweep_allowed(const CORBA::Any &)
{
    return StateMachine::allows(dev_state(), Request::StopSweep) != Verdict::No;
}
