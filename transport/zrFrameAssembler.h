#ifndef ZRFRAMEASSEMBLER_H
#define ZRFRAMEASSEMBLER_H

#include <QByteArray>

#include <cstring>

// Cuts a byte stream into frames (address, command, dataLength, then
// dataLength bytes). Frames carry no marker: the stream is judged by the
// length byte alone, from wherever the buffer was last emptied.
class zrFrameAssembler
{
public:
    static constexpr int headerSize = 3;
    // The length byte's largest value.
    static constexpr int maxDataLength = 255;
    static constexpr int maxFrameSize = headerSize + maxDataLength;

    void append(const char *bytes, int count) { buffer.append(bytes, count); }
    // Keeps the buffer's memory: every exchange empties it and fills it again.
    void clear() { buffer.resize(0); }
    int size() const { return buffer.size(); }

    // Copies the first complete frame (header and data) to frame, which holds
    // maxFrameSize bytes, takes it out of the buffer and returns its size; 0,
    // with the buffer unchanged, while the first frame is incomplete.
    int takeFrame(char *frame)
    {
        if (buffer.size() < headerSize)
            return 0;
        const int frameSize = headerSize + static_cast<quint8>(buffer.at(2));
        if (buffer.size() < frameSize)
            return 0;
        std::memcpy(frame, buffer.constData(), frameSize);
        if (frameSize == buffer.size())
            clear();
        else
            buffer.remove(0, frameSize);
        return frameSize;
    }

private:
    QByteArray buffer = reservedBuffer();

    static QByteArray reservedBuffer()
    {
        QByteArray bytes;
        // Room for a few frames: the usual answer never needs more.
        bytes.reserve(4 * maxFrameSize);
        return bytes;
    }
};

#endif // ZRFRAMEASSEMBLER_H
