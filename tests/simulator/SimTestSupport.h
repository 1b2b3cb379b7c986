#ifndef SIMTESTSUPPORT_H
#define SIMTESTSUPPORT_H

// Byte helpers shared by the simulator tests: frames and little-endian words
// built by hand, as a client would put them on the wire.

#include <QByteArray>
#include <QtEndian>

namespace simtest {

constexpr int frameHeaderSize = 3;

inline QByteArray frame(quint8 address, quint8 command, const QByteArray &data = QByteArray())
{
    QByteArray f;
    f.append(static_cast<char>(address));
    f.append(static_cast<char>(command));
    f.append(static_cast<char>(data.size()));
    f.append(data);
    return f;
}

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

} // namespace simtest

#endif // SIMTESTSUPPORT_H
