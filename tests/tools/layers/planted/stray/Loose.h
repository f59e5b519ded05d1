// Planted for the include check: a folder that is no layer.
#pragma once
#include <cstdint>
