#ifndef COREPINNING_H
#define COREPINNING_H

#include <sched.h>

// Keeps this thread, and every process it starts meanwhile, on one core: the
// one that was idlest over a short look, so that another program on the
// machine is less likely to share it. With client and simulator on one core
// an exchange never waits for an idle core to wake up (tens of µs, and
// erratic, on a virtual machine): what is left is the work both sides do.
// Restores the old mask.
class CorePinning
{
public:
    CorePinning();
    ~CorePinning();
    CorePinning(const CorePinning &) = delete;
    CorePinning &operator=(const CorePinning &) = delete;

    bool active() const { return pinned; }
    int core() const { return pinnedCore; }

private:
    cpu_set_t previous;
    bool pinned = false;
    int pinnedCore = -1;
};

#endif // COREPINNING_H
