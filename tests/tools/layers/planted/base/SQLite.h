// Planted for the include check: base includes the header of a library that
// jet links.
#pragma once
#include <sqlite3.h>
