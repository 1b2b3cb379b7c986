// Frame assembly as the socket transport drives it: chunks of any size
// arrive and every complete frame is taken at once; a send empties the
// buffer; a text query takes everything that arrives while it waits, so none
// of that reaches the frame buffer; bytes that arrive after a long silence
// drop the unfinished frame held before them.
//
// Input: a stream of operations, one byte each, then their arguments:
//   0 chunk: length byte, bytes; then frames are taken as the transport does
//   1 chunk: length byte, bytes; nothing taken yet (several reads in a row)
//   2 send
//   3 query: length byte, the answer's bytes
//   4 silence: the next chunk comes after the transport gave up what it held
//
// Checked against a plain copy of the bytes since the last send: every frame
// taken is 3 + its length byte long and is the next run of bytes in arrival
// order; nothing is taken while less than a complete frame is held; after
// taking, no complete frame is left behind.

#include "fuzz/FuzzSupport.h"
#include "transport/zrFrameAssembler.h"

#include <string>

namespace {

using fuzz::ByteStream;

enum Operation : std::uint8_t { opChunkAndTake, opChunkOnly, opSend, opQuery, opSilence, operationCount };

class Checked
{
public:
    void arrive(const fuzz::Bytes &chunk)
    {
        assembler.append(reinterpret_cast<const char *>(chunk.data()), int(chunk.size()));
        held.append(chunk.begin(), chunk.end());
        ZR_FUZZ_CHECK(assembler.size() == int(held.size()));
    }

    void takeAll()
    {
        char frame[zrFrameAssembler::maxFrameSize];
        int size = 0;
        while ((size = assembler.takeFrame(frame)) > 0) {
            ZR_FUZZ_CHECK(size >= zrFrameAssembler::headerSize);
            const int expected = zrFrameAssembler::headerSize + static_cast<quint8>(frame[2]);
            ZR_FUZZ_CHECK(size == expected);
            ZR_FUZZ_CHECK(held.size() >= std::size_t(expected));
            ZR_FUZZ_CHECK(held.compare(0, expected, frame, expected) == 0);
            held.erase(0, expected);
            ZR_FUZZ_CHECK(assembler.size() == int(held.size()));
        }
        // Refused: what is left is less than one whole frame, and stays.
        ZR_FUZZ_CHECK(!holdsWholeFrame());
        ZR_FUZZ_CHECK(assembler.size() == int(held.size()));
    }

    void clear()
    {
        assembler.clear();
        held.clear();
        ZR_FUZZ_CHECK(assembler.size() == 0);
    }

private:
    bool holdsWholeFrame() const
    {
        const std::size_t header = zrFrameAssembler::headerSize;
        return held.size() >= header && held.size() >= header + static_cast<std::uint8_t>(held[2]);
    }

    zrFrameAssembler assembler;
    std::string held;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ByteStream in(data, size);
    Checked transport;
    while (!in.atEnd()) {
        switch (in.byte() % operationCount) {
        case opChunkAndTake:
            transport.arrive(in.bytes(in.byte()));
            transport.takeAll();
            break;
        case opChunkOnly:
            transport.arrive(in.bytes(in.byte()));
            break;
        case opSend:
            transport.clear();
            break;
        case opQuery:
            // The buffer is emptied before and after; the answer, read by the
            // query itself, never enters it.
            transport.clear();
            in.bytes(in.byte());
            transport.clear();
            break;
        case opSilence:
            transport.clear();
            break;
        }
    }
    transport.takeAll();
    return 0;
}
