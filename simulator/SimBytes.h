#ifndef SIMBYTES_H
#define SIMBYTES_H

#include <QByteArray>
#include <QtEndian>

#include <cstring>

// Little-endian numbers in the byte images that the modules exchange.
namespace SimBytes {

inline QByteArray wordBytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

inline QByteArray floatBytes(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return wordBytes(bits);
}

// The word at offset; the caller has checked that four bytes are there.
inline quint32 wordAt(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

inline float floatAt(const QByteArray &bytes, int offset)
{
    const quint32 bits = wordAt(bytes, offset);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void putWord(QByteArray &bytes, int offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

inline void putFloat(QByteArray &bytes, int offset, float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putWord(bytes, offset, bits);
}

} // namespace SimBytes

#endif // SIMBYTES_H
