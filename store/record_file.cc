#include "store/record_file.h"
