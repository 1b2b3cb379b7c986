#ifndef SIMFAULTS_H
#define SIMFAULTS_H

#include <QtGlobal>

#include <algorithm>

// What can go wrong with a module's answers on their way back: set for one
// module or for every module of the unit. The default value is a module that
// answers correctly. Faults touch module answer frames only; the module list
// answer and unasked frames have their own switches (SimUnitFaults).
struct SimFaults
{
    enum class Length {
        Right,
        // The data one byte short (the last byte cut) or one byte long (a zero
        // byte appended), with the length byte telling the truth: a well-formed
        // frame of the wrong size. An answer with no data cannot be shorter and
        // one of 255 bytes cannot be longer; those go out unchanged.
        Short,
        Long,
    };

    // No answer at all.
    bool silent = false;
    // Every answer leaves this many milliseconds after its request was
    // complete; answers on one connection never overtake each other.
    int delayMs = 0;
    // The share of answers (0 to 1) that are lost; which ones is decided by
    // a generator seeded with the unit's seed, so a run repeats.
    double dropShare = 0.0;
    Length length = Length::Right;
    // The answer goes out in two writes, the first half and the rest, with
    // this pause between them; negative: in one write.
    int splitPauseMs = -1;
    // The module's previous answer (or, before its first, a frame with the
    // same address and command and zeroed data of the same length) goes out
    // in front of the right one, in the same write.
    bool stale = false;
    // This many seeded random bytes go out in front of every answer, in the
    // same write.
    int garbageBytes = 0;

    bool isSplit() const { return splitPauseMs >= 0; }

    bool operator==(const SimFaults &o) const
    {
        return silent == o.silent && delayMs == o.delayMs && dropShare == o.dropShare && length == o.length
               && splitPauseMs == o.splitPauseMs && stale == o.stale && garbageBytes == o.garbageBytes;
    }
    bool operator!=(const SimFaults &o) const { return !(*this == o); }

    // Faults set for the whole unit and for one module both apply: each switch
    // takes the stronger of the two.
    static SimFaults combined(const SimFaults &a, const SimFaults &b)
    {
        SimFaults c;
        c.silent = a.silent || b.silent;
        c.delayMs = std::max(a.delayMs, b.delayMs);
        c.dropShare = std::max(a.dropShare, b.dropShare);
        c.length = a.length != Length::Right ? a.length : b.length;
        c.splitPauseMs = std::max(a.splitPauseMs, b.splitPauseMs);
        c.stale = a.stale || b.stale;
        c.garbageBytes = std::max(a.garbageBytes, b.garbageBytes);
        return c;
    }
};

#endif // SIMFAULTS_H
