#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

// Shared by the harnesses: the fuzzer's bytes read as a stream of small
// decisions, a check that stops the run, frame data on the heap, the
// application object that QObject and QTimer need, and a message interface
// that answers every request at once.

#include "transport/zrIOInterface.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// A broken invariant is a finding like a crash: libFuzzer keeps the input.
#define ZR_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : fuzz::fail(#condition, __FILE__, __LINE__))

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

// Reads the input front to back; past its end every byte is 0 and every
// run of bytes is empty, so a harness never has to test for the end.
class ByteStream
{
public:
    ByteStream(const std::uint8_t *data, std::size_t size) : data(data), size(size) {}

    bool atEnd() const { return position >= size; }

    std::uint8_t byte()
    {
        return atEnd() ? 0 : data[position++];
    }

    // Up to count bytes: fewer when the input ends first.
    Bytes bytes(std::size_t count)
    {
        const std::size_t n = std::min(count, size - std::min(position, size));
        Bytes out(data + position, data + position + n);
        position += n;
        return out;
    }

private:
    const std::uint8_t *data;
    std::size_t size;
    std::size_t position = 0;
};

// A copy of frame data in a heap block of exactly its length, so that
// AddressSanitizer reports any read past the last byte. Empty data points
// just past a block of one byte: AddressSanitizer hands out an accessible
// byte even for an empty allocation, and reading that would go unnoticed.
class HeapBytes
{
public:
    explicit HeapBytes(const Bytes &bytes)
        : count(static_cast<quint8>(std::min<std::size_t>(bytes.size(), maxLength))),
          block(new quint8[std::max<std::size_t>(count, 1)])
    {
        if (count > 0)
            std::memcpy(block.get(), bytes.data(), count);
    }

    quint8 length() const { return count; }
    quint8 *data() const { return count > 0 ? block.get() : block.get() + 1; }

private:
    static constexpr std::size_t maxLength = 255;
    quint8 count;
    std::unique_ptr<quint8[]> block;
};

template <class T>
bool sameBytes(const T &a, const T &b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
void appendBytes(QByteArray &out, const T &value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

// QObject, QTimer and signal delivery need an application object; one is
// made for the whole run and never destroyed (it stays reachable, so it is
// no leak).
inline void startApplication()
{
    static int argc = 1;
    static char name[] = "zrfuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *application = nullptr;
    if (!application)
        application = new QCoreApplication(argc, argv);
}

struct Frame
{
    quint8 address = 0;
    quint8 command = 0;
    Bytes data;
};

// Address byte, command, announced length, then the data. An even address
// byte stands for the driver's own address, an odd one for itself, so that
// both foreign and own frames are easy to reach. When the input ends inside
// the data, the frame carries the bytes there are.
inline Frame readFrame(ByteStream &in, quint8 ownAddress)
{
    Frame frame;
    const std::uint8_t addressByte = in.byte();
    frame.address = (addressByte & 1) ? addressByte : ownAddress;
    frame.command = in.byte();
    frame.data = in.bytes(in.byte());
    return frame;
}

// The unit's reply to a request: a flag byte whose low bit puts a stray
// frame of the module in front (its code in the next byte, never the
// request's; then its length and data), then the answer's length and data.
// The answer carries the request's code. Past the end of the input this is
// an empty answer.
inline std::vector<Frame> readReply(ByteStream &in, quint8 ownAddress, quint8 requestCommand)
{
    std::vector<Frame> frames;
    if (in.byte() & 1) {
        Frame stray;
        stray.address = ownAddress;
        stray.command = in.byte();
        if (stray.command == requestCommand)
            ++stray.command;
        stray.data = in.bytes(in.byte());
        frames.push_back(stray);
    }
    Frame answer;
    answer.address = ownAddress;
    answer.command = requestCommand;
    answer.data = in.bytes(in.byte());
    frames.push_back(answer);
    return frames;
}

// A message interface that answers every request inside sendMsg, before the
// driver starts to wait: no answer timer ever has to run out.
class AnsweringUnit : public zrIOInterface
{
public:
    struct Request
    {
        quint8 address = 0;
        quint8 command = 0;
        Bytes data;
    };

    // Called with every request; returns the frames to deliver, the answer last.
    std::function<std::vector<Frame>(const Request &)> answerFor;
    // When set: a frame in front of the answer answers nothing and must
    // leave this state as it was.
    std::function<QByteArray()> stateOf;
    Request lastRequest;
    int requestCount = 0;

    bool initialize() override { return true; }

    bool sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override
    {
        lastRequest.address = address;
        lastRequest.command = command;
        lastRequest.data.assign(dataLength, 0);
        if (dataLength > 0)
            std::memcpy(lastRequest.data.data(), data, dataLength);
        ++requestCount;
        if (!answerFor)
            return true;
        const std::vector<Frame> frames = answerFor(lastRequest);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const bool stray = i + 1 < frames.size();
            const QByteArray before = stray && stateOf ? stateOf() : QByteArray();
            deliver(frames[i]);
            if (stray && stateOf)
                ZR_FUZZ_CHECK(stateOf() == before);
        }
        return true;
    }

    void deliver(const Frame &frame)
    {
        HeapBytes bytes(frame.data);
        emit msgReceived(frame.address, frame.command, bytes.length(), bytes.data());
    }
};

} // namespace fuzz

#endif // FUZZSUPPORT_H
