#include "base/CRTypes.h"
