#ifndef TESTFRAME_H
#define TESTFRAME_H

// The unit's frames as the tests build, parse and print them: address,
// command code, data length (one byte each), then the data.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtTest>

#include <cstring>
#include <optional>

namespace zrtest {

constexpr int frameHeaderSize = 3;

struct Frame
{
    quint8 address = 0;
    quint8 command = 0;
    QByteArray data;

    bool operator==(const Frame &o) const
    {
        return address == o.address && command == o.command && data == o.data;
    }
    bool operator!=(const Frame &o) const { return !(*this == o); }
};

inline QByteArray frameBytes(quint8 address, quint8 command, const QByteArray &data = QByteArray())
{
    QByteArray bytes;
    bytes.append(static_cast<char>(address));
    bytes.append(static_cast<char>(command));
    bytes.append(static_cast<char>(data.size()));
    return bytes + data;
}

inline QByteArray frameBytes(const Frame &frame)
{
    return frameBytes(frame.address, frame.command, frame.data);
}

// Takes the first frame off the front of buffer when it is there whole; a
// partial frame stays for the bytes still to come.
inline std::optional<Frame> takeFrame(QByteArray &buffer)
{
    if (buffer.size() < frameHeaderSize)
        return std::nullopt;
    const int size = frameHeaderSize + static_cast<quint8>(buffer.at(2));
    if (buffer.size() < size)
        return std::nullopt;
    Frame frame{static_cast<quint8>(buffer.at(0)), static_cast<quint8>(buffer.at(1)),
                buffer.mid(frameHeaderSize, size - frameHeaderSize)};
    buffer.remove(0, size);
    return frame;
}

// Takes every whole frame off the front of buffer.
inline QList<Frame> takeFrames(QByteArray &buffer)
{
    QList<Frame> frames;
    while (const std::optional<Frame> frame = takeFrame(buffer))
        frames.append(*frame);
    return frames;
}

// A frame as request logs write it: "5 22 [3a 01 00 00]".
inline QString frameText(quint8 address, quint8 command, const QByteArray &data = QByteArray())
{
    return QStringLiteral("%1 %2 [%3]")
        .arg(address)
        .arg(command)
        .arg(QString::fromLatin1(data.toHex(' ')));
}

inline QString frameText(const Frame &frame)
{
    return frameText(frame.address, frame.command, frame.data);
}

template <class T>
QByteArray bytesOf(const T &value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof(T));
}

inline QByteArray floatBytes(float value)
{
    return bytesOf(value);
}

template <class T>
T valueOf(const QByteArray &bytes)
{
    T value;
    Q_ASSERT(bytes.size() == int(sizeof(T)));
    std::memcpy(&value, bytes.constData(), sizeof(T));
    return value;
}

} // namespace zrtest

Q_DECLARE_METATYPE(zrtest::Frame)

namespace QTest {
template <>
inline char *toString(const zrtest::Frame &f)
{
    return QTest::toString(QStringLiteral("(%1, %2, %3)")
                               .arg(f.address)
                               .arg(f.command)
                               .arg(QString::fromLatin1(f.data.toHex())));
}
} // namespace QTest

#endif // TESTFRAME_H
