#include "platform/winmsg.h"

#include <gtest/gtest.h>
