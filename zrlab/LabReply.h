#ifndef LABREPLY_H
#define LABREPLY_H

#include "drivers/ZR7SDM0V1Records.h"

#include <QObject>
#include <QString>

#include <optional>

// One command of the workbench to one module, through whichever source it
// runs on, and later how it ended. Like UnitReply it finishes exactly once,
// always from the event loop and never inside the call that made it, so the
// caller connects to finished() after the call; the source deletes it
// (deleteLater) once finished() has been delivered.
class LabReply : public QObject
{
    Q_OBJECT
public:
    explicit LabReply(QObject *parent = nullptr) : QObject(parent) {}

    bool isFinished() const { return done; }
    bool isOk() const { return ok; }
    // Why it failed, as a card shows it ("the module did not answer",
    // "refused by the server: ..."); empty after a success.
    QString errorText() const { return error; }
    // The data record the command read, when it read one.
    std::optional<ZR7SDM0V1_Data_t> sspdRecord() const { return record; }

    // For the sources: sets the outcome, emits finished() and deletes
    // itself later. A second call does nothing.
    void finish(bool succeeded, const QString &why = QString(),
                std::optional<ZR7SDM0V1_Data_t> read = std::nullopt);

signals:
    void finished();

private:
    bool done = false;
    bool ok = false;
    QString error;
    std::optional<ZR7SDM0V1_Data_t> record;
};

#endif // LABREPLY_H
