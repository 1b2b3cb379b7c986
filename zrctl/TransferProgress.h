#ifndef TRANSFERPROGRESS_H
#define TRANSFERPROGRESS_H

#include "zrctl/ZrctlContext.h"

#include <QObject>
#include <QString>

class AnswerWatch;

// A progress bar for a table transfer on a terminal's error stream. The
// driver reports no progress of its own, so the bar counts the module's
// answers with the transfer's code as they arrive.
class TransferProgress : public QObject
{
    Q_OBJECT
public:
    static constexpr int barWidth = 20;

    // Draws nothing when the error stream is not a terminal.
    TransferProgress(const AnswerWatch &watch, quint8 code, int chunks, const QString &label, ZrctlContext &context);
    // Ends the bar's line.
    ~TransferProgress() override;

    // "\r<label> [##########----------]  5/10"
    static QString bar(const QString &label, int done, int total);

private:
    void answered(quint8 command);

    quint8 transferCode;
    int total;
    int done = 0;
    QString text;
    ZrctlContext &context;
    bool drawn = false;
};

#endif // TRANSFERPROGRESS_H
