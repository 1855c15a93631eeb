#include "platform/platform.h"

#include <gtest/gtest.h>
