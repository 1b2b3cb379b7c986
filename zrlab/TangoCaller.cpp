#include "TangoCaller.h"
