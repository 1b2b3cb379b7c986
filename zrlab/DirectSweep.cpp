#include "DirectSweep.h"
