// Planted for the include check: a folder below base reaches up to jet.
#pragma once
#include "jet/Engine.h"
