#ifndef REPLYWAIT_H
#define REPLYWAIT_H

// Waits in a test for a unit link's reply and keeps what it carried: the
// link deletes a reply right after its finished(), so a test must copy the
// outcome and the answer out in the handler.

#include "measure/UnitReply.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>

namespace zrtest {

struct ReplyResult
{
    bool finished = false;
    UnitOutcome outcome = UnitOutcome::NoAnswer;
    QByteArray data;
    QDateTime sentAt;
    QDateTime answeredAt;

    template <class T>
    T as() const
    {
        T value{};
        if (data.size() == int(sizeof(T)))
            std::memcpy(&value, data.constData(), sizeof(T));
        return value;
    }
};

// Copies the reply's outcome into result when it finishes.
inline void keep(UnitReply *reply, ReplyResult &result)
{
    QObject::connect(reply, &UnitReply::finished, reply, [reply, &result] {
        result.finished = true;
        result.outcome = reply->outcome();
        result.data = reply->data();
        result.sentAt = reply->sentAt();
        result.answeredAt = reply->answeredAt();
    });
}

// Runs the event loop until the reply has finished (or timeoutMs passed).
inline ReplyResult await(UnitReply *reply, int timeoutMs = 10000)
{
    ReplyResult result;
    keep(reply, result);
    // The caller sees a reply that did not finish in result.finished.
    static_cast<void>(QTest::qWaitFor([&result] { return result.finished; }, timeoutMs));
    return result;
}

} // namespace zrtest

#endif // REPLYWAIT_H
