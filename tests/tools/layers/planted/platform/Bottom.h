// Planted for the include check: the lowest layer includes nothing of ours.
#pragma once
#include <cstdint>
