// POSIX implementation of platform.h.
#include "platform/platform.h"
