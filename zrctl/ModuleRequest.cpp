#include "ModuleRequest.h"

namespace ModuleRequest {

QString noAnswerText(int number, const QString &what, quint8 code)
{
    return QStringLiteral("module %1 did not answer the %2 (code %3)").arg(number).arg(what).arg(code);
}

bool checkAnswer(const AnswerWatch &watch, int number, quint8 code, int expectedLength, const QString &what,
                 QString &error)
{
    if (watch.count(code) == 0) {
        error = noAnswerText(number, what, code);
        return false;
    }
    if (watch.countWithLength(code, expectedLength) == 0) {
        error = QStringLiteral("module %1 answered the %2 (code %3) with %4 data bytes instead of %5")
                    .arg(number)
                    .arg(what)
                    .arg(code)
                    .arg(watch.lastLength(code))
                    .arg(expectedLength);
        return false;
    }
    return true;
}

bool write(int number, AbstractDriver *driver, quint8 code, const QString &what, const std::function<void()> &send,
           QString &error)
{
    AnswerWatch watch(driver->iOInterface(), driver->devAddress());
    send();
    driver->waitingAnswer();
    if (watch.count(code) == 0) {
        error = noAnswerText(number, what, code);
        return false;
    }
    return true;
}

} // namespace ModuleRequest
