// Literal columns of the snapshot laid out for the criteria walks: the values
// of rows 1 to the column's last stored row in one contiguous list, with
// sorted indexes of their lower-cased texts and of their numbers (numeric
// texts included). A walk uses an index to find the rows that can match the
// first criterion and reproduces the reads, charges and results of the
// row-by-row walk exactly; only columns without formula cells and outside
// every spill region are indexed, so nothing the run calculates can change them.
#pragma once

#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/literal_column_cache.h"
#include "brindlex/calculation/eval/shared_column_memos.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brindlex::calculation {

struct LiteralColumn {
    std::uint32_t last_row = 0; ///< rows 1 .. last_row are held
    std::vector<RuntimeValue> values;
    /// text_chars[r]: characters of the non-empty texts of rows 1 .. r.
    std::vector<std::uint64_t> text_chars;
    std::vector<std::pair<std::string, std::uint32_t>> texts; ///< (lower-cased text, row), sorted
    std::vector<std::pair<double, std::uint32_t>> numbers;     ///< (number, row), sorted; NaN left out
};

class CriteriaColumnCache {
public:
    /// The indexed column, or null: a column is indexed on its second use
    /// (one walk is cheaper than building the index), and never when it holds
    /// a formula or meets a spill region of the run.
    [[nodiscard]] const LiteralColumn* column(const EvaluationContext& context, std::uint64_t sheet,
        std::uint32_t column);

    /// What a criteria walk over typed blocks gave within the run, with the
    /// cell reads and wildcard steps it charged; keyed by the walk's whole
    /// input (see criteria_scan.cpp). Only outcomes no limit decided are kept.
    using RememberedWalk = RememberedCriteriaWalk;
    [[nodiscard]] const RememberedWalk* remembered_walk(const std::string& key) const
    {
        auto found = m_walks.find(key);
        return found == m_walks.end() ? nullptr : &found->second;
    }
    void remember_walk(std::string key, const RememberedWalk& walk) { m_walks.insert_or_assign(std::move(key), walk); }

private:
    LiteralColumnCache<LiteralColumn> m_cache;
    std::unordered_map<std::string, RememberedWalk> m_walks;
};

/// The rows in [first_row, last_row] whose value an Equal criterion with a
/// Number operand, or a Text operand without wildcard tokens, matches; none
/// for any other criterion. Ascending.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> matching_rows(const LiteralColumn& column,
    const Criterion& criterion, std::uint32_t first_row, std::uint32_t last_row);

/// The most steps matching a token-free pattern against the rows in
/// [first_row, last_row] can take: one per character of each non-empty text.
[[nodiscard]] std::uint64_t text_step_bound(const LiteralColumn& column, std::uint32_t first_row,
    std::uint32_t last_row);

/// Whether the criterion can be answered from the indexes.
[[nodiscard]] bool indexable_criterion(const Criterion& criterion);

} // namespace brindlex::calculation
