/*
 * Draws a bar on the error stream that overwrites itself while a table transfer goes on. The
 * constructor draws it empty and connects to the driver's answerTaken signal; answered() then
 * works out the chunk from the driver's transfer index and redraws. When the stream is not a
 * terminal nothing is connected and drawn stays false, which keeps the destructor silent too.
 */
#include "TransferProgress.h"

#include "drivers/cZr7TdM0Driver.h"

#include <QTextStream>

#include <algorithm>

namespace {

constexpr int chunkSize = cZr7TdM0Driver::tempTableChunkSize;
constexpr int entryBytes = int(sizeof(ZR7TDM0V1_TempTableEntry_t));

} // namespace

TransferProgress::TransferProgress(const cZr7TdM0Driver &driver, bool reading, const QString &label,
                                   ZrctlContext &context)
    : driver(driver),
      reading(reading),
      total((cZr7TdM0Driver::tempTableSize + chunkSize - 1) / chunkSize),
      text(label),
      context(context)
{
    if (!context.errIsTerminal)
        return;
    connect(&driver, &AbstractDriver::answerTaken, this, &TransferProgress::answered);
    context.err << bar(text, done, total);
    context.err.flush();
    drawn = true;
}

TransferProgress::~TransferProgress()
{
    if (!drawn)
        return;
    context.err << '\n';
    context.err.flush();
}

QString TransferProgress::bar(const QString &label, int done, int total)
{
    // For 5 of 10 this gives 5 * 20 / 10 = 10 hashes and 10 dashes. The count is padded to the
    // width of the total, so the line keeps its length and "\r" overwrites all of the old one.
    const int shownDone = std::clamp(done, 0, std::max(total, 0));
    const int filled = total > 0 ? shownDone * barWidth / total : 0;
    const int countWidth = QString::number(total).size();
    return QStringLiteral("\r%1 [%2%3] %4/%5")
        .arg(label, QString(filled, QLatin1Char('#')), QString(barWidth - filled, QLatin1Char('-')))
        .arg(shownDone, countWidth)
        .arg(total);
}

void TransferProgress::answered(quint8 command, quint8 dataLength)
{
    const quint8 code = reading ? cZr7TdM0Driver::codeReadTempTable : cZr7TdM0Driver::codeWriteTempTable;
    if (command != code)
        return;
    // The answer comes before the driver moves on: the chunk in flight is the one answered.
    const int first = driver.tempTableTransferIndex();
    const int count = std::min(chunkSize, cZr7TdM0Driver::tempTableSize - first);
    if (reading && dataLength != count * entryBytes)
        return;
    // Chunks count from 1 here, so an index of 0 gives 1. max() keeps the bar from moving back
    // when an earlier chunk is answered again.
    done = std::max(done, first / chunkSize + 1);
    context.err << bar(text, done, total);
    context.err.flush();
}
