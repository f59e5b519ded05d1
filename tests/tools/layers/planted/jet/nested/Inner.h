// Planted for the include check: a folder below the top layer includes its
// own layer and the ones below.
#pragma once
#include "base/nested/Deep.h"
#include "jet/Engine.h"
#include "platform/Bottom.h"
