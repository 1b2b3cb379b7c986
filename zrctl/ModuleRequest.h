#ifndef MODULEREQUEST_H
#define MODULEREQUEST_H

#include "drivers/AbstractDriver.h"
#include "zrctl/AnswerWatch.h"

#include <QString>

#include <functional>

// One request and answer exchange with a module through its driver, with a
// message that names the module (by its listed number) and the request when
// it goes wrong.
namespace ModuleRequest {

// "module 3 did not answer the data request (code 16)"
QString noAnswerText(int number, const QString &what, quint8 code);

// After a wait: true when the watch saw an answer with this code and exactly
// expectedLength data bytes; otherwise false with a message.
bool checkAnswer(const AnswerWatch &watch, int number, quint8 code, int expectedLength, const QString &what,
                 QString &error);

// Reads a holder's value; true only when the module answered with exactly
// the value's bytes, so that value is what the module sent.
template <class T>
bool read(int number, DeviceValue<T> *holder, const QString &what, T &value, QString &error)
{
    AbstractDriver *driver = holder->driver();
    AnswerWatch watch(driver->iOInterface(), driver->devAddress());
    value = holder->readSync();
    return checkAnswer(watch, number, holder->code(), int(sizeof(T)), what, error);
}

// Sends a write with send() and waits; true when the module answered it
// (the length of a write answer carries nothing).
bool write(int number, AbstractDriver *driver, quint8 code, const QString &what, const std::function<void()> &send,
           QString &error);

} // namespace ModuleRequest

#endif // MODULEREQUEST_H
