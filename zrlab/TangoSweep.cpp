#include "TangoSweep.h"
