// Planted for the include check: base reaches up to jet.
#pragma once
#include "jet/Engine.h"
