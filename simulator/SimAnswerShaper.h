#ifndef SIMANSWERSHAPER_H
#define SIMANSWERSHAPER_H

#include "SimFaults.h"
#include "SimNoise.h"
#include "SimWrite.h"

#include <QByteArray>

#include <map>
#include <vector>

// Turns a module's answer frame into the writes that the faulty unit makes
// of it. It remembers each module's last answer (for stale answers) and owns
// the seeded generators that pick lost answers and garbage bytes, so one seed
// gives the same faults in the same order on every run.
class SimAnswerShaper
{
public:
    explicit SimAnswerShaper(quint32 seed = 1);

    // Restarts both generators; remembered answers stay.
    void reseed(quint32 seed);

    // frame is one complete, well-formed answer frame. No writes when the
    // answer is lost.
    std::vector<SimWrite> shape(const QByteArray &frame, const SimFaults &faults);

    // size seeded random bytes.
    QByteArray garbage(int size);

private:
    QByteArray staleFor(const QByteArray &frame) const;

    SimNoise drops;
    SimNoise garbageSource;
    std::map<quint8, QByteArray> previousAnswers;
};

#endif // SIMANSWERSHAPER_H
