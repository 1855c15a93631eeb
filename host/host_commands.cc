#include "host/host_commands.h"
