// Across: one feature may not use another.
#include "traffic/stats.h"
