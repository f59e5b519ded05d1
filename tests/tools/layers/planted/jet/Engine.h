// Planted for the include check: the top layer includes the ones below.
#pragma once
#include "base/Down.h"
#include "platform/Bottom.h"
