/*
 * Ends a request once: the outcome is stored before finished() is emitted, so handlers can read
 * it, and the reply is deleted afterwards.
 */
#include "UnitReply.h"

UnitReply::UnitReply(quint8 address, quint8 command, const QByteArray &data, int expectedLength, bool write,
                     QObject *parent)
    : QObject(parent),
      moduleAddress(address),
      requestCode(command),
      requestData(data),
      expectedLength(expectedLength),
      isWrite(write)
{
}

void UnitReply::finish(UnitOutcome outcome)
{
    if (done)
        return;
    done = true;
    result = outcome;
    emit finished();
    deleteLater();
}

void UnitReply::finishAndDelete(UnitOutcome outcome)
{
    if (done)
        return;
    done = true;
    result = outcome;
    emit finished();
    delete this;
}

void UnitReply::finishLater(UnitOutcome outcome)
{
    if (done || finishing)
        return;
    finishing = true;
    // A direct finish may still come first; then done, or Qt dropping calls queued for a deleted
    // object, voids this one.
    QMetaObject::invokeMethod(this, [this, outcome] { finish(outcome); }, Qt::QueuedConnection);
}
