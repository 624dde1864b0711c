// Literal columns indexed for the exact passes of VLOOKUP and XLOOKUP: per
// value the rows holding it, so a pass finds where the row-by-row scan would
// stop (the first equal cell or the first error cell) without reading the
// cells before it. Only columns without formula cells and outside every spill
// region are indexed, so nothing the run calculates can change them.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/literal_column_cache.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

enum class ScanDirection : std::uint8_t { FirstToLast, LastToFirst };

/// Where a scan of rows [first_row, last_row] stops: at `row` (an equal cell,
/// or an error cell when `error` is set), or nowhere.
struct ScanStop {
    std::optional<std::uint32_t> row;
    FormulaError error = FormulaError::NoError;
};

struct LookupColumn {
    std::uint32_t last_row = 0; ///< every row below is empty
    std::unordered_map<double, std::vector<std::uint32_t>> numbers;   ///< -0 kept as 0
    std::unordered_map<std::u32string, std::vector<std::uint32_t>> texts; ///< lower-cased per character
    std::vector<std::uint32_t> false_rows;
    std::vector<std::uint32_t> true_rows;
    std::vector<std::uint32_t> blank_rows; ///< empty rows up to last_row
    std::vector<std::uint32_t> error_rows;
    std::vector<FormulaError> errors;      ///< the error of each error row

    /// None when the lookup value is one the index does not answer (blank, error).
    [[nodiscard]] std::optional<ScanStop> first_stop(const RuntimeValue& lookup, std::uint32_t first_row,
        std::uint32_t last_row, ScanDirection direction) const;
};

class LookupColumnCache {
public:
    /// The indexed column, or null: a column is indexed on its second use (one
    /// scan is cheaper than building the index), and never when it holds a
    /// formula or meets a spill region of the run.
    [[nodiscard]] const LookupColumn* column(const EvaluationContext& context, std::uint64_t sheet,
        std::uint32_t column);

private:
    LiteralColumnCache<LookupColumn> m_cache;
};

} // namespace brindlex::calculation
