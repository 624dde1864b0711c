// Keeps the core library non-empty while the subsystems are being added.
#include "brindlex/common/version.h"
