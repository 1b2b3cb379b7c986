/*
 * Carries out single exchanges with a module and words what went wrong. A request on the link
 * gives a reply, await() runs an event loop until it finishes and copies it into an Answer, and
 * failureText() turns an unsuccessful Answer into a message. Messages carry the listed number,
 * while the request goes to the bus address derived from it.
 */
#include "ModuleRequest.h"

#include "zrctl/CommandLoop.h"

namespace ModuleRequest {

Answer answerOf(const UnitReply &reply)
{
    return {reply.outcome(), reply.data(), reply.sentAt(), reply.answeredAt()};
}

// The handler writes to this function's locals by reference, which holds because loop.run() keeps
// them alive until the handler quits the loop. It is connected before the loop runs, so the signal
// cannot be missed.
Answer await(UnitReply *reply)
{
    Answer answer;
    CommandLoop loop;
    // The reply always finishes, from the event loop: answered, timed out,
    // or failed by the link when the connection or the module goes.
    QObject::connect(reply, &UnitReply::finished, reply, [&answer, &loop, reply] {
        answer = answerOf(*reply);
        loop.quit();
    });
    loop.run();
    return answer;
}

QString noAnswerText(int number, const QString &what, quint8 code)
{
    return QStringLiteral("module %1 did not answer the %2 (code %3)").arg(number).arg(what).arg(code);
}

QString wrongLengthText(int number, const QString &what, quint8 code, int length, int expectedLength)
{
    return QStringLiteral("module %1 answered the %2 (code %3) with %4 data bytes instead of %5")
        .arg(number)
        .arg(what)
        .arg(code)
        .arg(length)
        .arg(expectedLength);
}

QString failureText(const UnitLink &link, int number, const QString &what, quint8 code, const Answer &answer,
                    int expectedLength)
{
    switch (answer.outcome) {
    case UnitOutcome::NoAnswer:
        return noAnswerText(number, what, code);
    case UnitOutcome::NotConnected:
        // While the unit is away nothing is sent; say why.
        return noAnswerText(number, what, code) + QStringLiteral("; ") + link.errorText();
    case UnitOutcome::BadAnswer:
    case UnitOutcome::Answered: // answered, but not with the size asked for
        return wrongLengthText(number, what, code, answer.data.size(), expectedLength);
    // Has no wording of its own and falls to the general message below, which says that the module
    // could not be asked, not that it was silent.
    case UnitOutcome::NoSuchModule:
        break;
    }
    return QStringLiteral("module %1 could not be asked for the %2 (code %3): %4")
        .arg(number)
        .arg(what)
        .arg(code)
        .arg(UnitLink::outcomeText(answer.outcome));
}

// bytes is assigned only when the module answered, and may then be empty, since no length is
// checked here.
bool readBytes(UnitLink &link, int number, quint8 code, const QString &what, QByteArray &bytes, QString &error)
{
    const Answer answer = await(link.request(ModuleListParser::busAddress(number), code));
    if (!answer.isAnswered()) {
        error = failureText(link, number, what, code, answer, anyLength);
        return false;
    }
    bytes = answer.data;
    return true;
}

bool write(UnitLink &link, int number, quint8 code, const QString &what, const QByteArray &data, QString &error)
{
    // anyLength accepts a write's answer whatever its size; only the outcome decides success.
    const Answer answer =
        await(link.request(ModuleListParser::busAddress(number), code, data, anyLength, ModuleKind::Unknown, true));
    if (answer.isAnswered())
        return true;
    error = failureText(link, number, what, code, answer, anyLength);
    return false;
}

} // namespace ModuleRequest
