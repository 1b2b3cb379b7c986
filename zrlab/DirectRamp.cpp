#include "DirectRamp.h"
