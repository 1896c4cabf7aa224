// An upward include: base may not use the drawing kit.
#include "kit/palette.h"
