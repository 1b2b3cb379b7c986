#ifndef MODULEREQUEST_H
#define MODULEREQUEST_H

#include "drivers/AbstractDriver.h"

#include <QString>

#include <functional>

// One request and answer exchange with a module through its driver, with a
// message that names the module (by its listed number) and the request when
// it goes wrong. The driver takes a frame as the answer only when it carries
// the request's code, and tells the answer's length.
namespace ModuleRequest {

// Any data length will do.
constexpr int anyLength = -1;

// "module 3 did not answer the data request (code 16)"
QString noAnswerText(int number, const QString &what, quint8 code);
// "module 3 answered the data request (code 16) with 12 data bytes instead of 16"
QString wrongLengthText(int number, const QString &what, quint8 code, int length, int expectedLength);

// After a wait: true when the driver took an answer to its last request
// with expectedLength data bytes (or any); otherwise false with a message.
bool checkAnswer(const AbstractDriver *driver, int number, quint8 code, int expectedLength, const QString &what,
                 QString &error);

// Reads a holder's value; true only when the module answered with exactly
// the value's bytes, so that value is what the module sent.
template <class T>
bool read(int number, DeviceValue<T> *holder, const QString &what, T &value, QString &error)
{
    value = holder->readSync();
    return checkAnswer(holder->driver(), number, holder->code(), int(sizeof(T)), what, error);
}

// Reads a text holder (an identity text); any length is a text.
bool readText(int number, DeviceValue<QString> *holder, const QString &what, QString &value, QString &error);

// Sends a write with send() and waits; true when the module answered it
// (the length of a write answer carries nothing).
bool write(int number, AbstractDriver *driver, quint8 code, const QString &what, const std::function<void()> &send,
           QString &error);

} // namespace ModuleRequest

#endif // MODULEREQUEST_H
