#include "DirectSource.h"
