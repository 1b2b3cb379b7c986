/*
 * The first finish() stores the outcome before it emits, so that slots can read it.
 */
#include "LabReply.h"

void LabReply::finish(bool succeeded, const QString &why, std::optional<ZR7SDM0V1_Data_t> read)
{
    if (done)
        return;
    done = true;
    ok = succeeded;
    error = why;
    record = read;
    emit finished();
    deleteLater();
}
