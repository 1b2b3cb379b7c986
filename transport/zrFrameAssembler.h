#ifndef ZRFRAMEASSEMBLER_H
#define ZRFRAMEASSEMBLER_H

#include <QByteArray>

#include <utility>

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

    void append(const QByteArray &bytes) { buffer.append(bytes); }
    void append(const char *bytes, int count) { buffer.append(bytes, count); }
    void clear() { buffer.clear(); }
    int size() const { return buffer.size(); }

    // Takes the first complete frame (header and data) out of the buffer;
    // false, with the buffer unchanged, while the first frame is incomplete.
    bool takeFrame(QByteArray &frame)
    {
        if (buffer.size() < headerSize)
            return false;
        const int frameSize = headerSize + static_cast<quint8>(buffer.at(2));
        if (buffer.size() < frameSize)
            return false;
        // Mostly one read holds one answer: hand the buffer over instead of copying it.
        if (frameSize == buffer.size()) {
            frame = std::move(buffer);
            buffer = QByteArray();
            return true;
        }
        frame = buffer.left(frameSize);
        buffer.remove(0, frameSize);
        return true;
    }

private:
    QByteArray buffer;
};

#endif // ZRFRAMEASSEMBLER_H
