// What every area shares below the model: ASCII and Unicode text rules, the
// cancellation token, the shared-chunk sorted map, saturating counts, error
// propagation and the version.
#pragma once

#include "brindlex/common/ascii.h"
#include "brindlex/common/boxed_optional.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/common/cancellation_countdown.h"
#include "brindlex/common/chunked_map.h"
#include "brindlex/common/expected.h"
#include "brindlex/common/saturating.h"
#include "brindlex/common/unicode.h"
#include "brindlex/common/version.h"
