#ifndef SCRIPTEDCHANNEL_H
#define SCRIPTEDCHANNEL_H

// A unit link's channel in memory: the frames go through a ScriptedInterface
// (answering on, see there), the module list query answers with the text
// given. Everything above the link runs on it without a socket:
//
//     auto channel = std::make_unique<zrtest::ScriptedChannel>(list);
//     zrtest::ScriptedInterface &module = channel->frames;
//     UnitLink link(std::move(channel));
//     link.open();   // Connected after the list wait (UnitLink::moduleListWaitMs)

#include "ScriptedInterface.h"
#include "measure/UnitChannel.h"

#include <QString>

namespace zrtest {

class ScriptedChannel : public UnitChannel
{
public:
    explicit ScriptedChannel(const QString &moduleList) : frames(true), list(moduleList) {}

    zrIOInterface *io() override { return &frames; }
    bool beginModuleList() override
    {
        ++queries;
        return reachable;
    }
    QString endModuleList() override { return reachable ? list : QString(); }
    bool isReachable() const override { return reachable; }
    void drop() override {}
    QString unitText() const override { return QStringLiteral("in-memory unit"); }

    // The connection goes: every frame sent so far goes unanswered.
    void loseConnection() { emit frames.connectionLost(); }

    ScriptedInterface frames;
    QString list;
    bool reachable = true;
    int queries = 0;
};

} // namespace zrtest

#endif // SCRIPTEDCHANNEL_H
