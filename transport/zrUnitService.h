#ifndef ZRUNITSERVICE_H
#define ZRUNITSERVICE_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What every program relies on from the control unit's TCP service: where it
// listens, how the module list is asked for, and how its texts end.
namespace zrUnitService {

constexpr quint16 port = 9876;

// The module list query; the answer has no end marker, so whatever arrived
// within the list wait is the answer.
constexpr char moduleListQuery[] = "SYST:DEVL ?\r\n";
constexpr int moduleListWaitMs = 500;

// A frame with this command code carries a module list the unit sends unasked.
constexpr quint8 moduleListCommand = 0;

// The unit's texts end at the first zero byte, or with the data. Read as UTF-8.
QString textUntilZero(const char *bytes, int length);
inline QString textUntilZero(const QByteArray &bytes)
{
    return textUntilZero(bytes.constData(), bytes.size());
}

} // namespace zrUnitService

#endif // ZRUNITSERVICE_H
