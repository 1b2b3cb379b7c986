#include "TangoRamp.h"
