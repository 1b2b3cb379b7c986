#include "LocalTimeFile.h"

#include <QFileInfo>
#include <QtGlobal>

namespace LocalTimeFile {

namespace {

const char *const zoneFile = "/etc/localtime";
// TZ's form for "the zone in this file".
const char *const tzValue = ":/etc/localtime";

} // namespace

void name()
{
    if (qEnvironmentVariableIsEmpty("TZ") && QFileInfo::exists(QString::fromLatin1(zoneFile)))
        qputenv("TZ", tzValue);
}

} // namespace LocalTimeFile
