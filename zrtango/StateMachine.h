#ifndef STATEMACHINE_H
#define STATEMACHINE_H

#include <tango.h>

// Which requests an SSPD device takes in each of its states: the one table
// its attributes' is_allowed and its commands' state methods consult, so
// that a client gets Tango's own "not allowed" error. Reads are allowed in
// every state.
class StateMachine
{
public:
    enum class Request {
        WriteBias,    // a Current write or RampTo
        WriteSetting, // the switches, ComparatorLevel, a temperature module's Commutator
        Stop,
        ResetLatch,
        Sweep,
        StopSweep,
    };

    enum class Verdict {
        No,
        Yes,
        // Only a ramp toward safety: to a target between 0 and the bias,
        // or, while the bias lies outside the soft limits, toward them.
        TowardSafety,
    };

    static Verdict allows(Tango::DevState state, Request request);
    // A target no farther from 0 than the bias, on its side of 0 (or 0).
    static bool towardZero(double fromUa, double toUa);
};

#endif // STATEMACHINE_H
