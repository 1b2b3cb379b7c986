#include "TransferProgress.h"

#include "zrctl/AnswerWatch.h"

#include <QTextStream>

#include <algorithm>

TransferProgress::TransferProgress(const AnswerWatch &watch, quint8 code, int chunks, const QString &label,
                                   ZrctlContext &context)
    : transferCode(code), total(chunks), text(label), context(context)
{
    if (!context.errIsTerminal)
        return;
    connect(&watch, &AnswerWatch::answered, this, [this](quint8 command, int) { answered(command); });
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
    const int shownDone = std::clamp(done, 0, std::max(total, 0));
    const int filled = total > 0 ? shownDone * barWidth / total : 0;
    const int countWidth = QString::number(total).size();
    return QStringLiteral("\r%1 [%2%3] %4/%5")
        .arg(label, QString(filled, QLatin1Char('#')), QString(barWidth - filled, QLatin1Char('-')))
        .arg(shownDone, countWidth)
        .arg(total);
}

void TransferProgress::answered(quint8 command)
{
    if (command != transferCode)
        return;
    ++done;
    context.err << bar(text, done, total);
    context.err.flush();
}
