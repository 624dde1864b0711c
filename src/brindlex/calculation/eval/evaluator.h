// The evaluator as the floors above it see it: the run's context and frame,
// evaluation of syntax nodes as values, arrays and references, calls and the
// family entry points, cell reads and the entry for one formula cell.
#pragma once

#include "brindlex/calculation/eval/call.h"
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/context.h"
#include "brindlex/calculation/eval/evaluate_expression.h"
#include "brindlex/calculation/eval/evaluate_reference.h"
#include "brindlex/calculation/eval/formula_cell.h"
#include "brindlex/calculation/eval/literal_column.h"
#include "brindlex/calculation/eval/literal_column_cache.h"
#include "brindlex/calculation/eval/reference_functions.h"
#include "brindlex/calculation/eval/result_kind.h"
#include "brindlex/calculation/eval/shape.h"
#include "brindlex/calculation/eval/syntax_tree.h"
