#include "high.h"
#include "gtk/low/low.h"
