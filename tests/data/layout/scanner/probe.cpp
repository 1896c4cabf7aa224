// Up: the scanner may not know the inventory.
#include "inventory/watch.h"
