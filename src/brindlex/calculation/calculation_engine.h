// Calculation as other areas see it, as records and declarations: the
// session life cycle and its errors, the options of a run, its materialised
// results and issues, the conversion of values to cells, the published
// function catalog, defined-name analysis and the semantic fingerprint. The
// shape rule of a resized spill, which walks sheets, is spill_members.h,
// included by the reads and saves that need it; which functions a workbook's
// formulas call, which parses them all, is recalculation/function_usage.h,
// included by the query that asks it.
#pragma once

#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/calculation/catalog/function_catalog.h"
#include "brindlex/calculation/defined_name_analysis/analyzer.h"
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/calculation/recalculation/materialized.h"
#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/calculation/runtime/options.h"
#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/calculation/session/session_error.h"
