/*
 * Tallies one module's frames by command code as the transport's msgReceived signal delivers them.
 * The tallies are updated before answered is emitted, so a slot connected directly already reads
 * the new counts.
 */
#include "AnswerWatch.h"

#include "transport/zrIOInterface.h"

AnswerWatch::AnswerWatch(zrIOInterface *transport, quint8 address, QObject *parent)
    : QObject(parent), moduleAddress(address)
{
    connect(transport, &zrIOInterface::msgReceived, this, &AnswerWatch::frameReceived);
}

int AnswerWatch::count(quint8 command) const
{
    // value() gives a default Seen for an unseen command and inserts nothing: count 0 here, -1 in
    // lastLength.
    return seen.value(command).count;
}

int AnswerWatch::countWithLength(quint8 command, int dataLength) const
{
    return seen.value(command).lengths.value(dataLength);
}

int AnswerWatch::lastLength(quint8 command) const
{
    return seen.value(command).lastLength;
}

void AnswerWatch::reset()
{
    seen.clear();
}

void AnswerWatch::frameReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *)
{
    if (address != moduleAddress)
        return;
    Seen &s = seen[command];
    ++s.count;
    s.lastLength = dataLength;
    ++s.lengths[dataLength];
    emit answered(command, dataLength);
}
