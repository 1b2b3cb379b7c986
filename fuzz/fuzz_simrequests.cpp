// The simulated unit's request handling: whatever a client sends, cut into
// reads of any size, goes through the unit's stream splitter to its modules,
// as it does from a socket, but without one.
//
// Input: chunks, each a length byte and then that many bytes (fewer when the
// input ends). After each chunk the unit answers every request that is
// complete in its buffer.
//
// The unit carries an SSPD module at 3, a temperature module at 12 and a
// module of an unknown kind at 0, with no faults. Checked against this
// harness's own table of answer sizes: the answers to one chunk are, in the
// order the requests were taken, exactly one frame per request that a module
// answers (its address, the request's code and the data length the table
// gives for that kind and code) and the module list for each line that is
// the list query, nothing for anything else; what stays in the buffer is no
// complete request and never more than a text line the unit would wait for.

#include "fuzz/FuzzSupport.h"
#include "zrSimulator.h"

#include <QString>

#include <optional>
#include <vector>

namespace {

using fuzz::ByteStream;

constexpr int headerSize = 3;
// The unit drops a text line that grows past this without a line end.
constexpr int maxTextLine = 1024;
const QByteArray textPrefix("SYST:");
const QByteArray listQuery("SYST:DEVL ?");

enum class Kind { Sspd, Temp, Plain };

struct Carried
{
    quint8 address;
    const char *type;
    Kind kind;
    // The identity texts, codes 6 to 10.
    const char *texts[5];
};

const Carried unitModules[] = {
    {3, "ZR7SDM0V1", Kind::Sspd, {"ZR7SD", "M0", "V1", "1.0-sim", "SSPD driver module (simulated)"}},
    {12, "ZR7TDM0V1", Kind::Temp, {"ZR7TD", "M0", "V1", "1.0-sim", "Temperature module (simulated)"}},
    {0, "ZR9XXM0V1", Kind::Plain, {"ZR9XX", "M0", "V1", "1.0-sim", "Simulated module"}},
};
const char *const moduleList =
    "SLOT0:ADDR=3:TYPE=ZR7SDM0V1<br>SLOT1:ADDR=12:TYPE=ZR7TDM0V1<br>SLOT2:ADDR=0:TYPE=ZR9XXM0V1";

const Carried *carried(quint8 address)
{
    for (const Carried &m : unitModules) {
        if (m.address == address)
            return &m;
    }
    return nullptr;
}

// The commands every module knows.
std::optional<int> commonLength(const Carried &m, quint8 code)
{
    switch (code) {
    case 0: case 1: case 2: case 11: case 12:
        return 0;
    case 3: case 4:
        return 4;
    case 5:
        return 12;
    case 6: case 7: case 8: case 9: case 10:
        return int(qstrlen(m.texts[code - 6]));
    default:
        return std::nullopt;
    }
}

std::optional<int> sspdLength(quint8 code)
{
    switch (code) {
    case 16: return 16;
    case 17: case 19: case 20: case 21: return 4;
    case 18: case 22: case 23: case 24: case 25: case 26: case 27: case 28: return 0;
    case 29: return 20;
    case 30: return 0;
    case 41: return 32;
    case 42: return 0;
    default: break;
    }
    if (code >= 31 && code <= 40)
        return code % 2 ? 4 : 0;
    if (code >= 43 && code <= 50)
        return code % 2 ? 8 : 0;
    return std::nullopt;
}

// A table read answers start and count with count entries of 8 bytes, when
// the chunk is one the module can serve; anything else gets no data.
int tableReadLength(const QByteArray &data)
{
    constexpr int entries = 100;
    constexpr int maxChunk = 31;
    constexpr int entrySize = 8;
    if (data.size() != 2)
        return 0;
    const int start = quint8(data.at(0));
    const int count = quint8(data.at(1));
    return count >= 1 && count <= maxChunk && start + count <= entries ? count * entrySize : 0;
}

std::optional<int> tempLength(quint8 code, const QByteArray &data)
{
    switch (code) {
    case 16: return 28;
    case 17: case 18: case 19: case 21: case 22: case 23: case 24: return 4;
    case 20: case 25: return 0;
    case 26: return 48;
    case 27: return 0;
    case 40: return tableReadLength(data);
    case 41: return 0;
    default: break;
    }
    if (code >= 28 && code <= 39)
        return code % 2 ? 0 : 8;
    return std::nullopt;
}

// The data length of the module's answer, or nothing when it stays silent.
std::optional<int> answerLength(const Carried &m, quint8 code, const QByteArray &data)
{
    if (const std::optional<int> common = commonLength(m, code))
        return common;
    switch (m.kind) {
    case Kind::Sspd: return sspdLength(code);
    case Kind::Temp: return tempLength(code, data);
    case Kind::Plain: return std::nullopt;
    }
    return std::nullopt;
}

struct Request
{
    bool isText = false;
    QByteArray line;
    quint8 address = 0;
    quint8 command = 0;
    QByteArray data;
};

// The answers to the requests taken, in order; returns where they end in out.
int checkAnswers(const std::vector<Request> &requests, const QByteArray &out)
{
    int at = 0;
    for (const Request &r : requests) {
        if (r.isText) {
            ZR_FUZZ_CHECK(r.line.endsWith('\n') && r.line.startsWith(textPrefix));
            const QByteArray rest = r.line.mid(listQuery.size());
            if (!r.line.startsWith(listQuery) || !rest.trimmed().isEmpty())
                continue;
            const QByteArray list(moduleList);
            ZR_FUZZ_CHECK(out.mid(at, list.size()) == list);
            at += list.size();
            continue;
        }
        const Carried *m = carried(r.address);
        const std::optional<int> length = m ? answerLength(*m, r.command, r.data) : std::nullopt;
        if (!length)
            continue;
        ZR_FUZZ_CHECK(out.size() - at >= headerSize + *length);
        ZR_FUZZ_CHECK(quint8(out.at(at)) == r.address);
        ZR_FUZZ_CHECK(quint8(out.at(at + 1)) == r.command);
        ZR_FUZZ_CHECK(quint8(out.at(at + 2)) == *length);
        if (r.command >= 6 && r.command <= 10)
            ZR_FUZZ_CHECK(out.mid(at + headerSize, *length) == QByteArray(m->texts[r.command - 6]));
        at += headerSize + *length;
    }
    return at;
}

// What the unit keeps is the start of one request it waits to complete.
void checkLeftOver(const QByteArray &buffer)
{
    ZR_FUZZ_CHECK(buffer.size() <= maxTextLine);
    if (buffer.isEmpty())
        return;
    const int n = qMin(buffer.size(), textPrefix.size());
    if (buffer.left(n) == textPrefix.left(n)) {
        ZR_FUZZ_CHECK(!buffer.contains('\n'));
        return;
    }
    ZR_FUZZ_CHECK(buffer.size() < headerSize || buffer.size() < headerSize + quint8(buffer.at(2)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zrSimulator unit;
    for (const Carried &m : unitModules)
        unit.addModule(m.address, QString::fromLatin1(m.type));
    ZR_FUZZ_CHECK(unit.moduleListText() == QLatin1String(moduleList));

    std::vector<Request> taken;
    QObject::connect(&unit, &zrSimulator::textQueryReceived, &unit, [&taken](const QByteArray &line) {
        Request r;
        r.isText = true;
        r.line = line;
        taken.push_back(r);
    });
    QObject::connect(&unit, &zrSimulator::frameReceived, &unit,
                     [&taken](quint8 address, quint8 command, const QByteArray &frameData) {
                         Request r;
                         r.address = address;
                         r.command = command;
                         r.data = frameData;
                         taken.push_back(r);
                     });

    ByteStream in(data, size);
    QByteArray buffer;
    while (!in.atEnd()) {
        const fuzz::Bytes chunk = in.bytes(in.byte());
        buffer.append(reinterpret_cast<const char *>(chunk.data()), int(chunk.size()));
        taken.clear();
        const QByteArray out = unit.handleIncoming(buffer);
        ZR_FUZZ_CHECK(checkAnswers(taken, out) == out.size());
        checkLeftOver(buffer);
    }
    return 0;
}
