#include "low.h"
#include "../high/high.h"
#include "gtk/high/high.h"
#include <vector>
