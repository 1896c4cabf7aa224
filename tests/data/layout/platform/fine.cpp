#include "wire/reader.h"
