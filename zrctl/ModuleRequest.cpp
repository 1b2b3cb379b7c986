#include "ModuleRequest.h"

namespace ModuleRequest {

QString noAnswerText(quint8 address, const QString &what, quint8 code)
{
    return QStringLiteral("module %1 did not answer the %2 (code %3)").arg(address).arg(what).arg(code);
}

bool checkAnswer(const AnswerWatch &watch, quint8 address, quint8 code, int expectedLength, const QString &what,
                 QString &error)
{
    if (watch.count(code) == 0) {
        error = noAnswerText(address, what, code);
        return false;
    }
    if (watch.countWithLength(code, expectedLength) == 0) {
        error = QStringLiteral("module %1 answered the %2 (code %3) with %4 data bytes instead of %5")
                    .arg(address)
                    .arg(what)
                    .arg(code)
                    .arg(watch.lastLength(code))
                    .arg(expectedLength);
        return false;
    }
    return true;
}

bool write(AbstractDriver *driver, quint8 code, const QString &what, const std::function<void()> &send,
           QString &error)
{
    AnswerWatch watch(driver->iOInterface(), driver->devAddress());
    send();
    driver->waitingAnswer();
    if (watch.count(code) == 0) {
        error = noAnswerText(driver->devAddress(), what, code);
        return false;
    }
    return true;
}

} // namespace ModuleRequest
