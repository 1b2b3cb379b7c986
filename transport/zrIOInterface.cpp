#include "zrIOInterface.h"
