// Planted for the include check: the top layer includes the ones below and
// the library it links.
#pragma once
#include <sqlite3.h>

#include "base/Down.h"
#include "platform/Bottom.h"
