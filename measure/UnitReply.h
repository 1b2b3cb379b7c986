#ifndef UNITREPLY_H
#define UNITREPLY_H

#include "drivers/RecordDecode.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>

// How a request to a module ended.
enum class UnitOutcome {
    Answered,
    NoAnswer,     // timed out
    BadAnswer,    // answered with a record of the wrong size
    NotConnected, // not connected when asked, or the connection went meanwhile
    NoSuchModule, // not listed (any more), or not of the kind asked for
};

// One request to one module and, later, its answer: what UnitLink::request
// and its kin return. The reply finishes exactly once, always from the event
// loop and never inside the call that made it, so the caller connects to
// finished() after the call. Right after finished() has been delivered the
// link deletes the reply (deleteLater): keep what you need from it inside
// the handler, never the pointer.
class UnitReply : public QObject
{
    Q_OBJECT
public:
    // Answers of any length are taken.
    static constexpr int anyLength = -1;

    quint8 address() const { return moduleAddress; }
    quint8 command() const { return requestCode; }
    bool isFinished() const { return done; }
    UnitOutcome outcome() const { return result; }
    bool isAnswered() const { return result == UnitOutcome::Answered; }

    // The answer's data bytes (the last copy, when the module repeated it).
    QByteArray data() const { return answer; }
    // The answer as a record or value: false unless it carries exactly its size.
    template <class T>
    bool take(T &value) const
    {
        // A frame carries at most 255 data bytes; the check keeps the length byte honest all the same.
        return answer.size() <= 255
               && RecordDecode::takeExact(static_cast<quint8>(answer.size()),
                                          reinterpret_cast<const quint8 *>(answer.constData()), value);
    }

    // UTC. sentAt is when the request left, after any hold of the queue;
    // answeredAt when its answer was taken. Both invalid when it never
    // left, or was never answered.
    QDateTime sentAt() const { return sentUtc; }
    QDateTime answeredAt() const { return answeredUtc; }

signals:
    void finished();

private:
    friend class UnitLink;

    UnitReply(quint8 address, quint8 command, const QByteArray &data, int expectedLength, bool write,
              QObject *parent);

    // Finishes now: sets the outcome, emits finished() and schedules the deletion.
    void finish(UnitOutcome outcome);
    // Finishes now and is gone when this returns: for a caller outside every
    // handler of the reply (the link, completing an answer).
    void finishAndDelete(UnitOutcome outcome);
    // Finishes from the event loop.
    void finishLater(UnitOutcome outcome);

    quint8 moduleAddress;
    quint8 requestCode;
    QByteArray requestData;
    int expectedLength;
    bool isWrite;
    bool done = false;
    bool finishing = false;
    bool answerTaken = false;
    UnitOutcome result = UnitOutcome::NoAnswer;
    QByteArray answer;
    QDateTime sentUtc;
    QDateTime answeredUtc;
};

#endif // UNITREPLY_H
