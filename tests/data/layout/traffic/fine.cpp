  #  include "scanner/scan.h"
