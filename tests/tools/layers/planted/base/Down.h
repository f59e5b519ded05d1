// Planted for the include check: includes its own layer and the one below.
#pragma once
#include "base/Upward.h"
#include "platform/Bottom.h"
