#ifndef TRANSFERPROGRESS_H
#define TRANSFERPROGRESS_H

#include "zrctl/ZrctlContext.h"

#include <QObject>
#include <QString>

class cZr7TdM0Driver;

// A progress bar for a table transfer on a terminal's error stream: the
// chunks that went through, counted from the answers the driver takes (a
// read chunk only when whole), so that a chunk asked again is not counted
// twice.
class TransferProgress : public QObject
{
    Q_OBJECT
public:
    static constexpr int barWidth = 20;

    // Draws nothing when the error stream is not a terminal.
    TransferProgress(const cZr7TdM0Driver &driver, bool reading, const QString &label, ZrctlContext &context);
    // Ends the bar's line.
    ~TransferProgress() override;

    // "\r<label> [##########----------]  5/10"
    static QString bar(const QString &label, int done, int total);

private:
    void answered(quint8 command, quint8 dataLength);

    const cZr7TdM0Driver &driver;
    bool reading;
    int total;
    int done = 0;
    QString text;
    ZrctlContext &context;
    bool drawn = false;
};

#endif // TRANSFERPROGRESS_H
