#ifndef SIMUNITFAULTS_H
#define SIMUNITFAULTS_H

// What can go wrong with the unit's own service, apart from the modules'
// answers. The default value is a unit that behaves. Zero or negative
// numbers switch the fault off.
struct SimUnitFaults
{
    // The module list answer leaves this many milliseconds after the query.
    int listDelayMs = 0;
    // The module list query gets no answer at all.
    bool noList = false;
    // Every this many milliseconds the unit writes a command-0 frame with its
    // module list to every connection, unasked.
    int pushListEveryMs = 0;
    // Every this many milliseconds the unit writes seeded random bytes to
    // every connection, unasked (garbageEveryBytes of them).
    int garbageEveryMs = 0;
    // The unit closes a connection once this many frames have come in on it
    // (counted from the connection's start, or from when this changed); the
    // answer to the last one still goes out. A new connection counts afresh.
    int closeAfterFrames = 0;

    static constexpr int garbageEveryBytes = 4;

    bool operator==(const SimUnitFaults &o) const
    {
        return listDelayMs == o.listDelayMs && noList == o.noList && pushListEveryMs == o.pushListEveryMs
               && garbageEveryMs == o.garbageEveryMs && closeAfterFrames == o.closeAfterFrames;
    }
    bool operator!=(const SimUnitFaults &o) const { return !(*this == o); }
};

#endif // SIMUNITFAULTS_H
