#ifndef MODULEREQUEST_H
#define MODULEREQUEST_H

#include "drivers/RecordDecode.h"
#include "measure/UnitLink.h"
#include "measure/UnitReply.h"
#include "modulelist/ModuleKind.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstring>
#include <type_traits>

// One request and answer exchange with a module on the link, made at a
// one-shot command's top level ("enqueue, then run until finished"), with a
// message that names the module (by its listed number) and the request when
// it goes wrong. The link takes a frame as the answer only when it carries
// the request's code.
namespace ModuleRequest {

// Any data length will do.
constexpr int anyLength = UnitReply::anyLength;

// What a reply brought, kept past the reply (which the link deletes).
struct Answer
{
    UnitOutcome outcome = UnitOutcome::NotConnected;
    QByteArray data;
    QDateTime sentAt;
    QDateTime answeredAt;

    bool isAnswered() const { return outcome == UnitOutcome::Answered; }
    // The answer as a record or value: false unless it carries exactly its size.
    template <class T>
    bool take(T &value) const
    {
        return data.size() <= 255
               && RecordDecode::takeExact(static_cast<quint8>(data.size()),
                                          reinterpret_cast<const quint8 *>(data.constData()), value);
    }
};

// What the reply holds once finished.
Answer answerOf(const UnitReply &reply);
// Runs the event loop until the reply has finished: only at a command's top level.
Answer await(UnitReply *reply);

// "module 3 did not answer the data request (code 16)"
QString noAnswerText(int number, const QString &what, quint8 code);
// "module 3 answered the data request (code 16) with 12 data bytes instead of 16"
QString wrongLengthText(int number, const QString &what, quint8 code, int length, int expectedLength);
// The message for an exchange that ended without the answer asked for.
// expectedLength is the size a right answer has (for BadAnswer); the link's
// error text tells why nothing was sent while it is not connected.
QString failureText(const UnitLink &link, int number, const QString &what, quint8 code, const Answer &answer,
                    int expectedLength);

// Reads a value or record with its read code; true only when the module
// answered with exactly the value's bytes, so that value is what it sent.
template <class T>
bool read(UnitLink &link, int number, quint8 code, const QString &what, T &value, QString &error)
{
    const Answer answer = await(link.request(ModuleListParser::busAddress(number), code, QByteArray(), int(sizeof(T))));
    if (answer.take(value))
        return true;
    error = failureText(link, number, what, code, answer, int(sizeof(T)));
    return false;
}

// Reads with this code and gives the answer's bytes, of any length.
bool readBytes(UnitLink &link, int number, quint8 code, const QString &what, QByteArray &bytes, QString &error);

// Sends a write and waits; true when the module answered it (the length of
// a write answer carries nothing).
bool write(UnitLink &link, int number, quint8 code, const QString &what, const QByteArray &data, QString &error);

template <class T>
bool writeValue(UnitLink &link, int number, quint8 code, const QString &what, const T &value, QString &error)
{
    static_assert(std::is_trivially_copyable<T>::value, "only plain values and records are written");
    QByteArray bytes(int(sizeof(T)), Qt::Uninitialized);
    std::memcpy(bytes.data(), &value, sizeof(T));
    return write(link, number, code, what, bytes, error);
}

} // namespace ModuleRequest

#endif // MODULEREQUEST_H
