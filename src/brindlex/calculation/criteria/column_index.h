// One index per column of the snapshot, shared by the criteria walks and the
// lookups: per kind of value the rows holding it in flat arrays (numbers
// sorted by the number then the row, texts hashed to their rows, and the rows
// of each kind in order for the approximate searches). A walk or a scan uses
// it to find the rows that can match and reproduces the reads, charges and
// results of the row-by-row pass exactly. Only columns outside every spill
// region are indexed. A literal column's index never changes once built: the
// threads of a pooled pass, the copies of a cache and later runs share it
// while the column keeps its change revision. A column holding formulas is
// indexed over the values the run gave them, and only while they stay.
#pragma once

#include "brindlex/calculation/criteria/approximate_search.h"
#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/literal_column_cache.h"
#include "brindlex/calculation/eval/shared_column_memos.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brindlex::calculation {

/// Numbers with their rows, ascending by number then row (-0 kept as 0, NaN
/// left out). A column that holds each number on many rows keeps each number
/// once, with where its rows start.
struct NumberRows {
    /// Beside each of rows its number, or, when `starts` is not empty, each
    /// distinct number once: rows[starts[k] .. starts[k + 1]) hold numbers[k].
    std::vector<double> numbers;
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> rows;
    std::uint32_t first_row = 0; ///< the lowest and highest row held (0 when none)
    std::uint32_t last_row = 0;

    /// The rows holding `number`, ascending.
    [[nodiscard]] std::span<const std::uint32_t> rows_of(double number) const;
    /// How many of the rows hold a number below `number`, and at most `number`.
    [[nodiscard]] std::size_t count_below(double number) const;
    [[nodiscard]] std::size_t count_through(double number) const;
};

/// Running counts of characters, four bytes each while they fit in four.
class CharacterCounts {
public:
    void push_back(std::uint64_t count)
    {
        if (m_wide.empty() && count <= std::numeric_limits<std::uint32_t>::max()) {
            m_narrow.push_back(static_cast<std::uint32_t>(count));
            return;
        }
        if (m_wide.empty()) {
            m_wide.assign(m_narrow.begin(), m_narrow.end());
            m_narrow = {};
        }
        m_wide.push_back(count);
    }
    [[nodiscard]] std::uint64_t operator[](std::size_t at) const { return m_wide.empty() ? m_narrow[at] : m_wide[at]; }
    void shrink_to_fit()
    {
        m_narrow.shrink_to_fit();
        m_wide.shrink_to_fit();
    }

private:
    std::vector<std::uint32_t> m_narrow;
    std::vector<std::uint64_t> m_wide;
};

/// Rows in ascending order, added in that order; while they follow each
/// other without a gap only their run is kept.
class AscendingRows {
public:
    void push_back(std::uint32_t row)
    {
        if (!m_rows.empty()) {
            m_rows.push_back(row);
        } else if (m_run == 0) {
            m_first = row;
            m_run = 1;
        } else if (std::uint64_t{m_first} + m_run == row) {
            ++m_run;
        } else {
            m_rows.reserve(m_run + 1);
            for (std::size_t at = 0; at < m_run; ++at)
                m_rows.push_back(static_cast<std::uint32_t>(m_first + at));
            m_rows.push_back(row);
        }
    }
    [[nodiscard]] std::size_t size() const { return m_rows.empty() ? m_run : m_rows.size(); }
    [[nodiscard]] std::uint32_t operator[](std::size_t at) const
    {
        return m_rows.empty() ? static_cast<std::uint32_t>(m_first + at) : m_rows[at];
    }
    /// How many of the rows lie below `row`, and at most at `row`.
    [[nodiscard]] std::size_t count_below(std::uint64_t row) const
    {
        if (!m_rows.empty())
            return static_cast<std::size_t>(std::lower_bound(m_rows.begin(), m_rows.end(), row) - m_rows.begin());
        return row <= m_first ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(row - m_first, m_run));
    }
    [[nodiscard]] std::size_t count_through(std::uint64_t row) const { return count_below(row + 1); }
    void shrink_to_fit() { m_rows.shrink_to_fit(); }

private:
    std::uint32_t m_first = 0;
    std::size_t m_run = 0;             ///< rows m_first .. m_first + m_run - 1, while m_rows is empty
    std::vector<std::uint32_t> m_rows; ///< every row, once one left a gap
};

/// A text of the column, lower-cased per character, as UTF-8 in the index's buffer.
struct TextEntry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

/// The rows of a column where a criterion holds, as the index gives them:
/// rows ascending (equality; a number's list and its numeric texts' list), or
/// rows in the order of their numbers (an ordering of numbers).
struct CriterionRows {
    std::span<const std::uint32_t> ascending;
    std::span<const std::uint32_t> also_ascending;
    std::span<const std::uint32_t> by_number;
    std::uint32_t by_number_first = 0; ///< the lowest and highest row of the column's numbers
    std::uint32_t by_number_last = 0;
    const NumberRows* numbers = nullptr; ///< for an ordering: by_number is numbers->rows[low, high)
    std::size_t low = 0;
    std::size_t high = 0;

    /// The rows where this ordering and `other`, an ordering of the same column, both hold.
    [[nodiscard]] CriterionRows and_ordering(const CriterionRows& other) const;

    [[nodiscard]] std::size_t size() const { return ascending.size() + also_ascending.size() + by_number.size(); }
    /// How many of the rows lie in [first_row, last_row].
    [[nodiscard]] std::size_t count_within(std::uint32_t first_row, std::uint32_t last_row) const;
    /// The rows in [first_row, last_row], ascending.
    [[nodiscard]] std::vector<std::uint32_t> rows_within(std::uint32_t first_row, std::uint32_t last_row) const;
};

/// Rows first..last that hold a value other than blank.
struct FilledRun {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct ColumnIndex {
    std::uint32_t last_row = 0; ///< every row below is empty
    NumberRows numbers;         ///< cells holding numbers
    NumberRows numeric_texts;   ///< texts that read as numbers in a criterion (trimmed)
    /// The distinct lower-cased non-empty texts, in the order first met, and
    /// the rows of each, ascending: text_key_rows[text_key_starts[k] ..
    /// text_key_starts[k + 1]) hold text_keys[k]. Found by hashing through
    /// text_slots (open addressing: the key's hash above, key + 1 below, 0
    /// empty); no sort.
    std::vector<TextEntry> text_keys;
    std::vector<std::uint32_t> text_key_starts;
    std::vector<std::uint32_t> text_key_rows;
    std::vector<std::uint64_t> text_slots;
    std::string text_bytes; ///< the keys' characters
    std::uint64_t longest_text = 0; ///< the characters of the longest lower-cased text
    std::vector<std::uint32_t> empty_text_rows;
    std::vector<std::uint32_t> false_rows;
    std::vector<std::uint32_t> true_rows;
    std::vector<std::uint32_t> error_rows;
    std::vector<FormulaError> errors; ///< the error of each error row
    std::vector<FilledRun> filled;    ///< ascending, never touching
    /// The rows an approximate search of a number, a text or a logical reads,
    /// ascending: those of its kind, and those of a fatal error, which ends it.
    AscendingRows number_positions;
    AscendingRows text_positions;
    /// Beside each of text_positions: the characters of the lower-cased
    /// non-empty texts of its rows up to and including that one.
    CharacterCounts text_chars;
    AscendingRows logical_positions;
    std::vector<std::uint32_t> fatal_error_rows; ///< rows of errors that are no data (see is_fatal_error)

    /// The rows of the non-empty texts whose lower-cased text is `lowered`, ascending.
    [[nodiscard]] std::span<const std::uint32_t> text_rows_of(std::string_view lowered) const;
    /// The first empty row of [first_row, last_row] (rows past last_row are empty too).
    [[nodiscard]] std::optional<std::uint32_t> first_blank_row(std::uint32_t first_row, std::uint32_t last_row) const;
    /// The last empty row of [first_row, last_row].
    [[nodiscard]] std::optional<std::uint32_t> last_blank_row(std::uint32_t first_row, std::uint32_t last_row) const;
};

/// The positions an approximate search for `lookup` reads in the line of
/// cells from `first_row` of the column down (or from that column of a row
/// across, with the row's index): from the line's index when it
/// has one, else by peeking at each cell (`peek(position)`, a RuntimeValue,
/// read without a charge). Either way only the cells of the lookup value's
/// kind, and fatal errors, are read and charged by the search.
template <typename Peek>
class TypedPositions {
public:
    TypedPositions(const ColumnIndex* column, std::uint32_t first_row, const RuntimeValue& lookup, Peek peek)
        : m_first_row(first_row), m_lookup(lookup.is_blank() ? RuntimeValue::number(0) : lookup),
          m_peek(std::move(peek))
    {
        if (column == nullptr)
            return;
        if (m_lookup.is_number())
            m_rows = &column->number_positions;
        else if (m_lookup.is_text())
            m_rows = &column->text_positions;
        else if (m_lookup.is_boolean())
            m_rows = &column->logical_positions;
    }

    [[nodiscard]] std::optional<std::uint64_t> last_from(std::uint64_t low, std::uint64_t position) const
    {
        if (m_rows == nullptr) {
            for (std::uint64_t at = position + 1; at > low; --at)
                if (reads(at - 1))
                    return at - 1;
            return std::nullopt;
        }
        const std::size_t through = m_rows->count_through(m_first_row + position);
        if (through == 0 || (*m_rows)[through - 1] < m_first_row + low)
            return std::nullopt;
        return (*m_rows)[through - 1] - m_first_row;
    }

    [[nodiscard]] std::optional<std::uint64_t> first_from(std::uint64_t position, std::uint64_t high) const
    {
        if (m_rows == nullptr) {
            for (std::uint64_t at = position; at < high; ++at)
                if (reads(at))
                    return at;
            return std::nullopt;
        }
        const std::size_t below = m_rows->count_below(m_first_row + position);
        if (below == m_rows->size() || (*m_rows)[below] >= m_first_row + high)
            return std::nullopt;
        return (*m_rows)[below] - m_first_row;
    }

private:
    [[nodiscard]] bool reads(std::uint64_t position) const
    {
        const RuntimeValue value = m_peek(position);
        return is_fatal_error_value(value) || takes_part_in_search(value, m_lookup);
    }

    std::uint64_t m_first_row;
    RuntimeValue m_lookup;
    Peek m_peek;
    const AscendingRows* m_rows = nullptr;
};

/// The rows of an ascending list inside [first_row, last_row].
[[nodiscard]] std::span<const std::uint32_t> rows_within(std::span<const std::uint32_t> rows, std::uint32_t first_row,
    std::uint32_t last_row);

/// The text lower-cased per character as the criteria compare texts, in UTF-8.
[[nodiscard]] std::string lowered_utf8(std::string_view text);

class ColumnIndexCache {
public:
    /// The indexed column, or null: a column is indexed on its second use
    /// (one walk is cheaper than building the index), and never when it meets
    /// a spill region of the run. An index of literals is kept with the
    /// column, so the threads of a pass and later runs take it at once until
    /// an edit touches the column (literal_column_cache.h). A column holding
    /// formulas is indexed over the values the run gave them, once every one
    /// has its value, and only while the run's values stay as they were
    /// then; before that, and on a cycle's evaluation as it is read, null.
    [[nodiscard]] const ColumnIndex* column(const EvaluationContext& context, std::uint64_t sheet,
        std::uint32_t column);

    /// The index of one row of the sheet, read across: its positions are
    /// columns. Made, kept and refused as a column's is: on its second use,
    /// never when the row meets a spill region of the run or can be filled by
    /// an array formula, and again when the sheet's cell count changed. A row
    /// holding formulas is indexed over the run's values as a column is.
    [[nodiscard]] const ColumnIndex* row(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t row);

private:
    /// A column holding formulas, indexed over the values of the run.
    struct CalculatedEntry {
        std::uint64_t revision = 0; ///< the column's when last decided
        std::uint32_t last_row = 0; ///< the sheet's last used row then
        std::uint64_t stamp = 0;    ///< the run's values' stamp when the rows below were found valued
        std::uint32_t uses = 0;
        bool literal = false;       ///< no formula cell: the literal index's column
        bool refused = false;       ///< a cell the index cannot read as the run does
        bool saw_formula = false;
        std::uint32_t unvalued_row = 1; ///< every formula above it has its value
        std::shared_ptr<const ColumnIndex> data;
    };
    [[nodiscard]] const ColumnIndex* calculated_column(const EvaluationContext& context, std::uint64_t sheet,
        std::uint32_t column);

    struct RowEntry {
        std::uint32_t uses = 0;
        bool indexable = true;
        bool holds_formula = false; ///< not indexable as stored: indexed over the run's values
        std::size_t cell_count = 0; ///< the sheet's cell count when built
        std::shared_ptr<const ColumnIndex> data;
        /// Over the run's values: the stamp they had when the columns before
        /// unvalued_column were found valued, and the index then built.
        std::uint64_t stamp = 0;
        std::uint32_t unvalued_column = 1;
        bool refused = false;
        std::shared_ptr<const ColumnIndex> calculated;
    };
    [[nodiscard]] const ColumnIndex* calculated_row(const EvaluationContext& context, std::uint64_t sheet,
        std::uint32_t row, RowEntry& entry);
    /// The rows array formulas of a sheet can fill, while it held `cell_count` cells.
    struct SheetRowFills {
        bool known = false;
        std::size_t cell_count = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    };
    LiteralColumnCache<ColumnIndex> m_cache;
    std::unordered_map<std::uint64_t, CalculatedEntry> m_calculated;
    std::unordered_map<std::uint64_t, RowEntry> m_rows;
    std::unordered_map<std::uint64_t, SheetRowFills> m_row_fills;
};

/// The column index cache of the calling thread, made on first use.
[[nodiscard]] ColumnIndexCache& column_index_cache(const EvaluationContext& context);

/// What the criteria walks of the thread remember within the run.
class CriteriaColumnCache {
public:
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
    std::unordered_map<std::string, RememberedWalk> m_walks;
};

/// The rows in [first_row, last_row] whose value an Equal criterion with a
/// Number operand, or a Text operand without wildcard tokens, matches; none
/// for any other criterion. Ascending.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> matching_rows(const ColumnIndex& column,
    const Criterion& criterion, std::uint32_t first_row, std::uint32_t last_row);

/// The most steps matching a token-free pattern against the rows in
/// [first_row, last_row] can take: one per character of each non-empty text.
[[nodiscard]] std::uint64_t text_step_bound(const ColumnIndex& column, std::uint32_t first_row,
    std::uint32_t last_row);

/// Whether the criterion can be answered from the indexes.
[[nodiscard]] bool indexable_criterion(const Criterion& criterion);

/// The rows where an Equal criterion with a Number operand, or a Text operand
/// without wildcard tokens, or an ordering with a Number operand holds; none
/// for any other criterion.
[[nodiscard]] std::optional<CriterionRows> criterion_rows(const ColumnIndex& column, const Criterion& criterion);

} // namespace brindlex::calculation
