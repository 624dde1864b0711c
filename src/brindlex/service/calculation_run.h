// The whole-workbook run a calculation request makes, with neither the
// session lock nor the interpreter lock held: it reads only the snapshot and
// options it is given and polls the request's flag.
#pragma once

#include "brindlex/calculation/runtime/options.h"
#include "brindlex/calculation/session/calculation_state.h"
#include "brindlex/calculation/session/session_error.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/workbook/workbook.h"

#include <cstdint>
#include <expected>

namespace brindlex::service {

struct CalculationRun {
    calculation::CalculationState state; ///< its revision is set by the caller
    std::uint64_t evaluated_count = 0;
    std::uint64_t parsed_formula_count = 0;
};

/// Calculates every formula of the snapshot; "session.cancelled" when the
/// flag is seen set.
[[nodiscard]] std::expected<CalculationRun, InteropError>
run_full_calculation(const workbook::WorkbookModel& snapshot, const calculation::CalculationOptions& options,
                     const SharedCancellationFlag& flag);

} // namespace brindlex::service
