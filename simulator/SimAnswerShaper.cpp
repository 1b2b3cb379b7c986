#include "SimAnswerShaper.h"

namespace {

constexpr int headerSize = 3;
constexpr int maxDataLength = 255;
// Separate streams for the two generators, so that switching garbage on does
// not change which answers are lost.
constexpr quint64 dropStream = 0xD409;
constexpr quint64 garbageStream = 0x6A4B;

quint64 streamSeed(quint32 seed, quint64 stream)
{
    return (static_cast<quint64>(seed) << 16) ^ stream;
}

// The frame with its data one byte shorter or longer and the length byte to match.
QByteArray withLength(const QByteArray &frame, SimFaults::Length length)
{
    const int dataLength = static_cast<quint8>(frame.at(2));
    QByteArray out = frame;
    if (length == SimFaults::Length::Short && dataLength > 0) {
        out.chop(1);
        out[2] = static_cast<char>(dataLength - 1);
    } else if (length == SimFaults::Length::Long && dataLength < maxDataLength) {
        out.append('\0');
        out[2] = static_cast<char>(dataLength + 1);
    }
    return out;
}

} // namespace

SimAnswerShaper::SimAnswerShaper(quint32 seed)
    : drops(streamSeed(seed, dropStream)), garbageSource(streamSeed(seed, garbageStream))
{
}

void SimAnswerShaper::reseed(quint32 seed)
{
    drops = SimNoise(streamSeed(seed, dropStream));
    garbageSource = SimNoise(streamSeed(seed, garbageStream));
}

QByteArray SimAnswerShaper::garbage(int size)
{
    QByteArray bytes;
    bytes.reserve(qMax(size, 0));
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>(garbageSource.next() & 0xff));
    return bytes;
}

QByteArray SimAnswerShaper::staleFor(const QByteArray &frame) const
{
    const auto it = previousAnswers.find(static_cast<quint8>(frame.at(0)));
    if (it != previousAnswers.end())
        return it->second;
    QByteArray madeUp = frame.left(headerSize);
    madeUp.append(frame.size() - headerSize, '\0');
    return madeUp;
}

std::vector<SimWrite> SimAnswerShaper::shape(const QByteArray &frame, const SimFaults &faults)
{
    if (frame.size() < headerSize)
        return {};
    const QByteArray stale = staleFor(frame);
    // The module did answer; what the unit makes of it is another matter.
    previousAnswers[static_cast<quint8>(frame.at(0))] = frame;

    if (faults.silent)
        return {};
    // Drawn only while drops are on, so the sequence depends on those answers alone.
    if (faults.dropShare > 0.0 && drops.unit() < faults.dropShare)
        return {};

    QByteArray prefix;
    if (faults.garbageBytes > 0)
        prefix += garbage(faults.garbageBytes);
    if (faults.stale)
        prefix += stale;
    const QByteArray answer = withLength(frame, faults.length);

    if (!faults.isSplit())
        return {{prefix + answer, faults.delayMs}};
    const int cut = answer.size() / 2;
    return {{prefix + answer.left(cut), faults.delayMs}, {answer.mid(cut), faults.splitPauseMs}};
}
