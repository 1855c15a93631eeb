#include "tests/support/scripted_host.h"
