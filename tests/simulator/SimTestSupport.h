#ifndef SIMTESTSUPPORT_H
#define SIMTESTSUPPORT_H

// Byte helpers shared by the simulator tests: frames and little-endian words
// built by hand, as a client would put them on the wire.

#include "TestFrame.h"

#include <QByteArray>
#include <QtEndian>

namespace simtest {

using zrtest::frameHeaderSize;

inline QByteArray frame(quint8 address, quint8 command, const QByteArray &data = QByteArray())
{
    return zrtest::frameBytes(address, command, data);
}

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

} // namespace simtest

#endif // SIMTESTSUPPORT_H
