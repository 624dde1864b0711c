// Calculation as other areas see it: the session life cycle and its errors,
// the shape rule of a resized spill that reads and saves share, the options
// of a run, its materialised results and issues, the conversion of values to
// cells, the function catalog and usage, defined-name analysis and the
// semantic fingerprint.
#pragma once

#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/defined_name_analysis/analyzer.h"
#include "brindlex/calculation/recalculation/function_usage.h"
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/calculation/recalculation/materialized.h"
#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/calculation/runtime/options.h"
#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/calculation/session/session_error.h"
#include "brindlex/calculation/session/spill_members.h"
