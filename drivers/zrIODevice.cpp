#include "zrIODevice.h"
