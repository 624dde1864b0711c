// The conditional walks answered from the column indexes: the rows of the
// most selective indexable criterion are the only ones read in full, and
// what the row-by-row walk would read and charge on every other row is
// counted from the indexes, so the outcome, the charge and the limits stay
// the walk's.
#pragma once

#include "brindlex/calculation/criteria/column_index.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// Whether a walk of `rows` rows of the area's column is long enough, and
/// covers enough of the column, to pay for indexing the whole column.
[[nodiscard]] inline bool worth_indexing(const EvaluationContext& context, const ReferenceArea& area,
    std::uint64_t rows)
{
    constexpr std::uint64_t short_walk = 64;
    if (rows < short_walk)
        return false;
    const std::uint64_t sheet = area.sheet();
    if (sheet >= context.column_extents.size())
        return true;
    const auto& extents = context.column_extents[static_cast<std::size_t>(sheet)];
    const auto found = extents.find(area.first_column);
    return found == extents.end() || rows * 8 >= found->second;
}

/// Where every criterion holds, and what the row-by-row walk reads to find it.
struct IndexedMatches {
    std::vector<std::uint32_t> offsets; ///< from the areas' first rows, ascending
    std::uint64_t criteria_reads = 0;   ///< the criteria cells the walk reads
    std::uint64_t step_bound = 0;       ///< the most wildcard steps the walk can take
    std::uint64_t tested_rows = 0;      ///< the rows whose criteria were tested to find them
};

/// The matches of `criteria` over the first `rows` rows of their one-column
/// `areas` (paired in order), or none when the indexes cannot answer: an area
/// without an index (a column of formulas, one a spill meets), a fatal error
/// in an area (the walk would stop at it), a criterion with wildcard tokens,
/// a first criterion no index answers, or no set of rows small enough to
/// beat the walk. `holds(k, offset, budget)` tests
/// criterion k at an offset as the walk does, taking its steps from
/// `budget`; without fatal values and with the steps bounded it cannot fail. The walk tests a row's criteria in order up to the
/// first that fails: with m criteria it reads rows + sum over j < m of the
/// rows where the first j hold. The smallest set of rows the indexes give
/// (one criterion's, or a window of orderings of one column) is chosen; for j
/// up to its last criterion those rows are counted from the smallest set
/// among the first j; past it they lie among the chosen rows, which are
/// tested in full.
template <typename Holds>
[[nodiscard]] std::optional<IndexedMatches> indexed_matches(const EvaluationContext& context,
    std::span<const ReferenceArea> areas, std::span<const Criterion> criteria, std::uint64_t rows, Holds&& holds)
{
    const std::size_t m = criteria.size();
    if (rows == 0 || m == 0 || areas.size() < m)
        return std::nullopt;
    IndexedMatches found;
    std::vector<std::optional<CriterionRows>> sets(m);
    // The steps of a text equality: at most one per character of each text it tests.
    std::vector<bool> takes_steps(m, false);
    std::vector<std::uint64_t> step_bounds(m, 0);
    std::vector<std::uint64_t> longest(m, 0);
    std::size_t indexed_prefix = m;
    for (std::size_t k = 0; k < m; ++k) {
        const ReferenceArea& area = areas[k];
        if (area.first_column != area.last_column || !worth_indexing(context, area, rows))
            return std::nullopt;
        const ColumnIndex* column = column_index_cache(context).column(context, area.sheet(), area.first_column);
        if (column == nullptr)
            return std::nullopt;
        const auto last_row = static_cast<std::uint32_t>(area.first_row + rows - 1);
        if (!rows_within(column->fatal_error_rows, area.first_row, last_row).empty())
            return std::nullopt;
        const Criterion& criterion = criteria[k];
        const bool equality = criterion.op == CriterionOperator::Equal || criterion.op == CriterionOperator::NotEqual;
        if (criterion.kind == CriterionOperandKind::Text && equality) {
            if (criterion.pattern.has_tokens())
                return std::nullopt;
            takes_steps[k] = true;
            step_bounds[k] = text_step_bound(*column, area.first_row, last_row);
            longest[k] = column->longest_text;
        }
        sets[k] = criterion_rows(*column, criterion);
        if (!sets[k] && indexed_prefix == m)
            indexed_prefix = k;
    }
    if (indexed_prefix == 0)
        return std::nullopt;
    auto range_of = [&](std::size_t k) {
        return std::pair(areas[k].first_row, static_cast<std::uint32_t>(areas[k].first_row + rows - 1));
    };
    // The smallest set of rows known among the first `count` criteria: one
    // criterion's, or the orderings of one column taken together (a window).
    struct Option {
        CriterionRows rows;
        std::vector<std::size_t> members;
    };
    auto ordering = [&](std::size_t k) { return sets[k]->numbers != nullptr; };
    auto same_column = [&](std::size_t a, std::size_t b) {
        return areas[a].sheet() == areas[b].sheet() && areas[a].first_column == areas[b].first_column
            && areas[a].first_row == areas[b].first_row;
    };
    auto smallest_of = [&](std::size_t count) {
        Option best{*sets[0], {0}};
        for (std::size_t k = 0; k < count; ++k) {
            Option option{*sets[k], {k}};
            if (ordering(k)) {
                for (std::size_t other = k + 1; other < count; ++other) {
                    if (ordering(other) && same_column(k, other)) {
                        option.rows = option.rows.and_ordering(*sets[other]);
                        option.members.push_back(other);
                    }
                }
            }
            if (option.rows.size() < best.rows.size())
                best = std::move(option);
        }
        return best;
    };
    auto member = [](const Option& option, std::size_t k) {
        return std::find(option.members.begin(), option.members.end(), k) != option.members.end();
    };
    const Option chosen = smallest_of(indexed_prefix);
    // A set that is no small part of the rows is walked faster than gathered
    // (the rows of an ordering are sorted first).
    const std::uint64_t share = chosen.rows.by_number.empty() ? 4 : 32;
    if (chosen.rows.size() * share > rows)
        return std::nullopt;
    const std::size_t last_member = chosen.members.back();
    // The walk tests criterion j on the rows where the first j hold.
    WildcardStepBudget uncounted = WildcardStepBudget::unlimited();
    found.criteria_reads = rows;
    found.step_bound = step_bounds[0];
    for (std::size_t j = 1; j <= last_member && j < m; ++j) {
        std::uint64_t tested = 0;
        if (j == 1) {
            const auto [first, last] = range_of(0);
            tested = sets[0]->count_within(first, last);
        } else {
            const Option driver = smallest_of(j);
            const auto [first, last] = range_of(driver.members.front());
            for (std::uint32_t row : driver.rows.rows_within(first, last)) {
                ++found.tested_rows;
                const std::uint64_t offset = row - first;
                bool all = true;
                for (std::size_t k = 0; k < j && all; ++k)
                    all = member(driver, k) || holds(k, offset, uncounted);
                tested += all ? 1 : 0;
            }
        }
        found.criteria_reads += tested;
        if (takes_steps[j])
            found.step_bound += std::min(step_bounds[j], tested * longest[j]);
    }
    // Past the chosen criteria the walk tests only rows of their set: the
    // steps of those tests are counted as taken.
    WildcardStepBudget counted = WildcardStepBudget::unlimited();
    const auto [first, last] = range_of(chosen.members.front());
    for (std::uint32_t row : chosen.rows.rows_within(first, last)) {
        ++found.tested_rows;
        const std::uint64_t offset = row - first;
        std::size_t leading = 0;
        while (leading < m
            && (member(chosen, leading) || holds(leading, offset, leading > last_member ? counted : uncounted)))
            ++leading;
        if (leading > last_member)
            found.criteria_reads += std::min(leading, m - 1) - last_member;
        if (leading == m)
            found.offsets.push_back(static_cast<std::uint32_t>(offset));
    }
    found.step_bound += counted.used;
    return found;
}

} // namespace brindlex::calculation
