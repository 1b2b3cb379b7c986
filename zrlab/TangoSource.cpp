#include "TangoSource.h"
