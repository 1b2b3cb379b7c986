// Tango asks the server for its device classes here. The module classes
// come first: the unit's class makes every device, the modules' included.
#include "zrtango/SspdDeviceClass.h"
#include "zrtango/TempDeviceClass.h"
#include "zrtango/UnitDeviceClass.h"

#include <tango.h>

void Tango::DServer::class_factory()
{
    add_class(SspdDeviceClass::instance());
    add_class(TempDeviceClass::instance());
    add_class(UnitDeviceClass::instance());
}
