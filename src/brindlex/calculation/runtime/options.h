// The per-call choices of a calculation run: the mode a caller asks for, and
// the options as the evaluation engine reads them. Records alone, so a request
// names them without the session's records.
#pragma once

#include "brindlex/calculation/limits.h"

#include <cstdint>
#include <optional>

namespace brindlex::calculation {

/// Any byte beyond Full is treated as Full.
enum class CalculationMode : std::uint8_t { Auto = 0, Incremental = 1, Full = 2 };

/// One byte of the calculation options: "excel_near_zero" (the default) snaps a
/// sum whose exact decimal is zero to 0; "ieee_754" keeps the float as computed.
enum class ArithmeticSemantics : std::uint8_t { ExcelNearZero = 0, Ieee754 = 1 };

/// "excel_iteration_budget" (the default) or "extended_search".
enum class FinancialSolverSemantics : std::uint8_t { ExcelIterationBudget = 0, ExtendedSearch = 1 };

/// What a call of a name that no function of the application has gives.
enum class UnknownFunctionCalls : std::uint8_t {
    NameError,      ///< #NAME?, as the application computes it
    MacroFunctions, ///< a macro-enabled workbook's own function: its value is unknown here
};

struct CalculationOptions {
    std::optional<double> today_serial;
    std::optional<double> now_serial;
    CalculationLimits limits;
    ArithmeticSemantics arithmetic_semantics = ArithmeticSemantics::ExcelNearZero;
    FinancialSolverSemantics financial_solver_semantics = FinancialSolverSemantics::ExcelIterationBudget;
    /// Threads of the parse, the dependency collection and the formula pass: 0
    /// for the hardware's cores (at most four), 1 for the calling thread alone.
    /// Results never depend on it.
    std::uint32_t pass_threads = 0;
    /// Set from the package, not by the caller: in a macro-enabled workbook a
    /// name that is no function is most likely one of its macro functions,
    /// whose cached result must not be overwritten by #NAME?.
    UnknownFunctionCalls unknown_function_calls = UnknownFunctionCalls::NameError;
};

} // namespace brindlex::calculation
