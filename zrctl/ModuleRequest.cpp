#include "ModuleRequest.h"

namespace ModuleRequest {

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

bool checkAnswer(const AbstractDriver *driver, int number, quint8 code, int expectedLength, const QString &what,
                 QString &error)
{
    const int length = driver->answerLength();
    if (length < 0) {
        error = noAnswerText(number, what, code);
        return false;
    }
    if (expectedLength != anyLength && length != expectedLength) {
        error = wrongLengthText(number, what, code, length, expectedLength);
        return false;
    }
    return true;
}

bool readText(int number, DeviceValue<QString> *holder, const QString &what, QString &value, QString &error)
{
    value = holder->readSync();
    return checkAnswer(holder->driver(), number, holder->code(), anyLength, what, error);
}

bool write(int number, AbstractDriver *driver, quint8 code, const QString &what, const std::function<void()> &send,
           QString &error)
{
    send();
    driver->waitingAnswer();
    return checkAnswer(driver, number, code, anyLength, what, error);
}

} // namespace ModuleRequest
