// Argument collection of the numeric functions (SUM, AVERAGE, STDEV.S, NPV,
// ...): every argument flattened in order into one list of values, each tagged
// with whether it came from a cell or an array (indirect) or was typed into the
// call, because the two are counted differently.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/runtime/evaluated.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// One collected value.
struct CollectedValue {
    std::optional<Decimal> exact; ///< the exact decimal of a number, where one is known
    RuntimeValue value;
    bool indirect = false;    ///< from a cell of a reference or an element of an array
    bool single_cell = false; ///< from a reference whose area is exactly one cell
    bool from_cell = false;   ///< from a cell of a reference, not an element of an array
};

using CollectedValues = std::vector<CollectedValue>;

/// The cells of a reference left out of the collection. SUBTOTAL leaves out
/// the cells whose formula calls SUBTOTAL, so nested subtotals count once, and
/// the rows its function number ignores: 1 to 11 the hidden rows inside an
/// auto-filter (the rows the filter hides), 101 to 111 every hidden row.
enum class LeftOutCells : std::uint8_t { None, SubtotalsAndFilteredRows, SubtotalsAndHiddenRows };

/// The blank cells of a reference past its sheet's used columns: collected
/// as blanks, or skipped for a caller that skips blank cells anyway (a whole
/// row then costs its used columns). They are charged either way.
enum class BlankCells : bool { Collected, Skipped };

/// Flattens the arguments in order. `cell_total` counts the values produced
/// (an area is charged whole before its first cell is read); past
/// max_array_cells, or on overflow, ResourceLimit(ArrayCells). Sheet-span
/// areas follow `policy`: ReadEverySheet reads them sheet by sheet, RefError
/// and ValueError fail with #REF! and #VALUE!, any other policy #UNSUPPORTED!.
/// Whole-column areas stop at the sheet's last used row (spills included).
/// Errors held by cells and arrays are values; the first failure ends the
/// collection and the partial list is dropped.
[[nodiscard]] std::expected<CollectedValues, FormulaError> collect_argument_values(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::uint64_t& cell_total, SheetSpanPolicy policy,
    LeftOutCells left_out = LeftOutCells::None, BlankCells blanks = BlankCells::Collected);

/// Appends what one argument gives, as collect_argument_values collects it.
[[nodiscard]] FormulaError collect_argument_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& argument, std::uint64_t& cell_total, SheetSpanPolicy policy, CollectedValues& out,
    LeftOutCells left_out = LeftOutCells::None, BlankCells blanks = BlankCells::Collected);

/// A collection vector lent for one call and given back when it ends, so a
/// call that folds its arguments one at a time allocates none.
class ScratchValues {
public:
    ScratchValues();
    ~ScratchValues();
    ScratchValues(const ScratchValues&) = delete;
    ScratchValues& operator=(const ScratchValues&) = delete;

    [[nodiscard]] CollectedValues& values() { return m_values; }

private:
    CollectedValues m_values;
};

/// Whether the texts of referenced cells are skipped, as most numeric
/// functions skip them, or read as texts typed into the call (GCD, LCM).
enum class CellTexts : bool { Skipped, ReadAsTyped };

/// The numbers most numeric functions use: blanks skipped; direct texts read as
/// value_to_number reads them (a failure is #VALUE!) and direct logicals as 1
/// or 0; indirect texts and logicals skipped (texts of cells read as direct
/// ones under CellTexts::ReadAsTyped); the first error is the failure.
[[nodiscard]] std::expected<std::vector<double>, FormulaError> collect_numeric_arguments(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments, SheetSpanPolicy policy,
    CellTexts cell_texts = CellTexts::Skipped);

/// The numbers of values collected before, taken as collect_numeric_arguments takes them.
[[nodiscard]] std::expected<std::vector<double>, FormulaError> numbers_of_collected(const CollectedValues& values,
    CellTexts cell_texts = CellTexts::Skipped);

/// Whether `left_out` may leave out rows of the area: it leaves out rows and
/// a hidden row lies in the area (down to the used extent), inside a filter
/// or not. The shortcuts over whole columns then give way to the collection.
[[nodiscard]] bool leaves_out_rows(const EvaluationContext& context, const ReferenceArea& area, LeftOutCells left_out);

/// The collection over values evaluated earlier (the arguments of a built-in
/// callable), under ReadEverySheet and one cell total for the whole list.
[[nodiscard]] std::expected<CollectedValues, FormulaError> collect_numeric_values(const EvaluationContext& context,
    const EvaluationFrame& frame, std::span<const EvaluatedValue> values);

/// Appends one evaluated value: Omitted one direct Blank, a Scalar direct, an
/// Array's elements indirect, a Reference's areas cell by cell, a Callable #VALUE!.
[[nodiscard]] FormulaError collect_evaluated_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& value, std::uint64_t& cell_total, SheetSpanPolicy policy, CollectedValues& out,
    LeftOutCells left_out = LeftOutCells::None, BlankCells blanks = BlankCells::Collected);

/// Appends the cells of one single-sheet area row by row; each read polls
/// cancellation (ResourceLimit(FunctionIterations)) and charges the formula's
/// array-cell count (ResourceLimit(ArrayCells)).
[[nodiscard]] FormulaError collect_area_cells(const EvaluationContext& context, const EvaluationFrame& frame,
    const ReferenceArea& area, std::uint64_t& cell_total, CollectedValues& out,
    LeftOutCells left_out = LeftOutCells::None, BlankCells blanks = BlankCells::Collected);

/// The numbers at one position of two lists, the first argument's first.
struct NumberPair {
    double first = 0;
    double second = 0;
};

/// The pairs of CORREL, SUMXMY2 and their kin: both arguments evaluated whole,
/// their values paired by position wherever both are numbers. Lists of other
/// value counts are #N/A (only the counts are compared, not the shapes); the
/// first error of either list, pair by pair, is the failure.
[[nodiscard]] std::expected<std::vector<NumberPair>, FormulaError> collect_number_pairs(
    const EvaluationContext& context, const EvaluationFrame& frame, const Expression& first,
    const Expression& second);

} // namespace brindlex::calculation
