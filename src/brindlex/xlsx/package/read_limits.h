// Package reading's limits; the record itself is the model's (see workbook/read_limits.h).
#pragma once

#include "brindlex/common/saturating.h"
#include "brindlex/workbook/read_limits.h"

namespace brindlex::xlsx {

using workbook::ReadLimits;

} // namespace brindlex::xlsx
