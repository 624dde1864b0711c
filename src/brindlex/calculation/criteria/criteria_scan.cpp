// The criteria walks.
#include "brindlex/calculation/criteria/criteria_scan.h"

#include "brindlex/calculation/criteria/approximate_search.h"
#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/criteria/indexed_walk.h"
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/detail/literal_block.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/runtime/evaluated.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

namespace brindlex::calculation {

namespace {

constexpr FormulaError too_many_cells = resource_limit_error(LimitKind::ArrayCells);

// Rows of an area up to its used extent (whole-column areas are cut).
std::uint64_t effective_rows(const EvaluationContext& context, const ReferenceArea& area)
{
    std::uint32_t last = area_last_row(context, area);
    return last >= area.first_row ? std::uint64_t{last} - area.first_row + 1 : 0;
}

// Columns of the areas' shape that can hold anything: past every area's last
// used column (stored cells, the spills of the run, a sheet's used range)
// each area reads blank. At most `columns`.
std::uint64_t used_columns(const EvaluationContext& context, std::span<const ReferenceArea> areas,
    const ReferenceArea* sum_area, std::uint64_t columns)
{
    std::uint64_t used = 0;
    auto widen = [&](const ReferenceArea& area) {
        const std::uint64_t sheet = area.sheet();
        std::uint32_t last = 0;
        if (context.snapshot != nullptr)
            last = sheet_last_stored_column(*context.snapshot, sheet).value_or(0);
        if (sheet < context.column_extents.size() && !context.column_extents[static_cast<std::size_t>(sheet)].empty())
            last = std::max(last, context.column_extents[static_cast<std::size_t>(sheet)].rbegin()->first);
        last = used_last_column(last, context.spill_regions, sheet, area.first_row, area.last_row);
        if (last >= area.first_column)
            used = std::max<std::uint64_t>(used, std::uint64_t{last} - area.first_column + 1);
    };
    for (const ReferenceArea& area : areas)
        widen(area);
    if (sum_area != nullptr)
        widen(*sum_area);
    return std::min(used, columns);
}

// What one blank position costs and gives: the criteria reads up to the first
// that fails (blank tests take no steps and cannot fail), and whether all hold.
struct BlankPosition {
    std::uint64_t reads = 0;
    bool matches = true;
};

std::optional<BlankPosition> blank_position(std::span<const Criterion> criteria)
{
    BlankPosition blank;
    for (const Criterion& criterion : criteria) {
        ++blank.reads;
        WildcardStepBudget unlimited = WildcardStepBudget::unlimited();
        auto matched = criterion_matches(criterion, RuntimeValue::blank(), unlimited);
        if (!matched || unlimited.used != 0)
            return std::nullopt;
        if (!*matched) {
            blank.matches = false;
            break;
        }
    }
    return blank;
}

bool product_within(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t limit)
{
    std::uint64_t ab = 0, abc = 0;
    return !__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, &abc) && abc <= limit;
}

// The numbers of a typed block by the offsets of an area's rows, as raw
// arrays a walk's loop can keep in registers.
struct TypedNumbers {
    const LiteralBlock::Tag* tags = nullptr;
    const LiteralBlock::Slot* slots = nullptr;
    std::uint64_t shift = 0; ///< the block index of the area's first row, modulo 2^64
    std::uint64_t size = 0;

    /// The number the cell at `row` holds; null for any other cell.
    [[nodiscard]] const double* at(std::uint64_t row) const
    {
        // Rows above the block wrap past its size.
        const std::uint64_t index = row + shift;
        return index < size && tags[index] == LiteralBlock::Tag::Number ? &slots[index].number : nullptr;
    }
};

// The cells of an area by their offsets from its top-left cell: a one-column
// area with a column view reads the view, any other cell by cell.
class AreaCells {
public:
    AreaCells(const EvaluationContext& context, const ReferenceArea& area, std::uint64_t reads)
        : m_context(context), m_area(area),
          m_view(area.first_column == area.last_column && reads != 0
                  ? column_view(context, area.sheet(), area.first_column, reads)
                  : ColumnView{})
    {
    }

    [[nodiscard]] RuntimeValue value(std::uint64_t row, std::uint64_t column = 0) const
    {
        if (m_view.block != nullptr)
            return column_view_value(m_context, m_view, static_cast<std::uint32_t>(m_area.first_row + row));
        return cell_runtime_value(m_context, key(row, column));
    }

    [[nodiscard]] RuntimeValue value_with_exact(std::uint64_t row, std::uint64_t column,
        std::optional<Decimal>& exact) const
    {
        if (m_view.block != nullptr)
            return column_view_value(m_context, m_view, static_cast<std::uint32_t>(m_area.first_row + row), exact);
        return cell_value_with_exact(m_context, key(row, column), exact);
    }

    /// Whether the cells are read from a literal block, which nothing of the
    /// run can change (a view over formulas reads the run's values as they are).
    [[nodiscard]] bool typed() const { return m_view.block != nullptr && !m_view.calculated; }

    /// The numbers of the typed cells.
    [[nodiscard]] TypedNumbers typed_numbers() const
    {
        const LiteralBlock& block = *m_view.block;
        return TypedNumbers{block.tags.data(), block.slots.data(), std::uint64_t{m_area.first_row} - block.first_row,
            block.rows()};
    }

    /// The criterion's test of the typed cell at `row`: a number against a
    /// Number operand in place, any other cell as criterion_matches tests its value.
    [[nodiscard]] std::expected<bool, FormulaError> typed_matches(const Criterion& criterion, std::uint64_t row,
        WildcardStepBudget& budget) const
    {
        if (criterion.kind == CriterionOperandKind::Number)
            if (const double* number = typed_numbers().at(row))
                return number_criterion_holds(criterion, *number);
        return criterion_matches(criterion, value(row), budget);
    }

private:
    [[nodiscard]] CellKey key(std::uint64_t row, std::uint64_t column) const
    {
        return CellKey{m_area.sheet(), static_cast<std::uint32_t>(m_area.first_row + row),
            static_cast<std::uint32_t>(m_area.first_column + column)};
    }

    const EvaluationContext& m_context;
    const ReferenceArea& m_area;
    ColumnView m_view;
};

std::vector<AreaCells> area_cells(const EvaluationContext& context, std::span<const ReferenceArea> areas,
    std::uint64_t reads)
{
    std::vector<AreaCells> cells;
    cells.reserve(areas.size());
    for (const ReferenceArea& area : areas)
        cells.emplace_back(context, area, reads);
    return cells;
}

// The rows of a one-column area (within its first `rows`) that can match an
// indexable first criterion, with the most wildcard steps the row-by-row walk
// would spend on the area; none when the index does not apply.
struct IndexedCandidates {
    std::vector<std::uint32_t> rows; ///< absolute rows, ascending
    std::uint64_t step_bound = 0;
};

std::optional<IndexedCandidates> indexed_candidates(const EvaluationContext& context, const ReferenceArea& area,
    const Criterion& criterion, std::uint64_t rows)
{
    if (rows == 0 || area.first_column != area.last_column || !indexable_criterion(criterion))
        return std::nullopt;
    const ColumnIndex* column = column_index_cache(context).column(context, area.sheet(), area.first_column);
    if (column == nullptr)
        return std::nullopt;
    const auto last_row = static_cast<std::uint32_t>(area.first_row + rows - 1);
    auto found = matching_rows(*column, criterion, area.first_row, last_row);
    if (!found)
        return std::nullopt;
    IndexedCandidates candidates{std::move(*found), 0};
    if (criterion.kind == CriterionOperandKind::Text)
        candidates.step_bound = text_step_bound(*column, area.first_row, last_row);
    return candidates;
}

// Whether the reads and (the most) steps of the row-by-row walk fit what is
// left: the indexed walk then charges them and can fail only where the
// row-by-row walk fails too; anything else is left to the row-by-row walk.
bool charge_in_advance(const EvaluationContext& context, const EvaluationFrame& frame, std::uint64_t reads,
    std::uint64_t steps, WildcardStepBudget& budget)
{
    EvaluationCounters& counters = *frame.counters;
    const std::uint64_t limit = context.limits().max_array_cells;
    if (counters.array_cells > limit || reads > limit - counters.array_cells || budget.used > budget.limit
        || steps > budget.limit - budget.used)
        return false;
    counters.array_cells += reads;
    budget.used += steps;
    return true;
}

// A criterion's test at an offset of its area's typed or stored cells, for
// the indexed walks: no fatal value and no step limit can stop it there.
auto indexed_test(std::span<const AreaCells> cells, std::span<const Criterion> criteria)
{
    return [cells, criteria](std::size_t k, std::uint64_t offset, WildcardStepBudget& budget) {
        auto matched = cells[k].typed() ? cells[k].typed_matches(criteria[k], offset, budget)
                                        : criterion_matches(criteria[k], cells[k].value(offset), budget);
        return matched && *matched;
    };
}

// Whether a walk is worth remembering for the run: an answer the indexes
// gave from a few rows is found again faster than its key would be kept.
enum class WalkCost : std::uint8_t { Remembered, CheapAgain };

/// The rows an indexed answer may test and still be found again rather than kept.
constexpr std::uint64_t cheap_indexed_rows = 128;

WalkCost walk_cost(const IndexedMatches& matches)
{
    return matches.tested_rows <= cheap_indexed_rows ? WalkCost::CheapAgain : WalkCost::Remembered;
}

// The indexed form of the conditional sums; none when it does not apply, a
// limit could be reached on the way or a sum cell holds an error (the
// row-by-row walk then decides, from the counters as they were).
std::optional<std::expected<ConditionalTotal, FormulaError>> indexed_sum(const EvaluationContext& context,
    const EvaluationFrame& frame, const CriteriaScan& scan, std::uint64_t rows, WalkCost& cost)
{
    if (scan.criteria.empty() || scan.areas.size() < scan.criteria.size()
        || scan.sum_area.first_column != scan.sum_area.last_column)
        return std::nullopt;
    const std::vector<AreaCells> cells = area_cells(context, scan.areas, rows);
    auto matches = indexed_matches(context, scan.areas, scan.criteria, rows, indexed_test(cells, scan.criteria));
    if (!matches)
        return std::nullopt;
    if (frame.is_cancelled())
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    cost = walk_cost(*matches);
    RunningSum sum = RunningSum::for_semantics(context.options.arithmetic_semantics);
    ConditionalTotal total;
    const AreaCells sum_cells(context, scan.sum_area, matches->offsets.size());
    for (std::uint32_t offset : matches->offsets) {
        std::optional<Decimal> exact;
        RuntimeValue value = sum_cells.value_with_exact(offset, 0, exact);
        // The row-by-row walk stops at the error, having read less.
        if (value.is_error())
            return std::nullopt;
        if (value.is_number()) {
            running_sum_add(sum, value.as_number(), exact);
            ++total.count;
        }
    }
    WildcardStepBudget budget{0, context.limits().max_function_iterations};
    if (!charge_in_advance(context, frame, matches->criteria_reads + matches->offsets.size(), matches->step_bound, budget))
        return std::nullopt;
    total.sum = sum.value;
    return total;
}

// The key of a walk whose every area is one column with a typed block: the
// walk's kind and sizes, then each area's block (or, for the memos a pooled
// pass shares, its sheet and column) and first row, then each criterion as
// the walk tests it. Empty when an area has no block: the walk then reads
// cells, whose values the run may still change.
std::string walk_key(const EvaluationContext& context, char kind, std::initializer_list<std::uint64_t> sizes,
    std::span<const ReferenceArea> areas, const ReferenceArea* sum_area, std::span<const Criterion> criteria,
    bool by_column = false)
{
    std::string key(1, kind);
    auto put = [&key](auto value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    for (std::uint64_t size : sizes)
        put(size);
    auto put_area = [&](const ReferenceArea& area) {
        const LiteralBlock* block = literal_block(context, area.sheet(), area.first_column, 0);
        if (block == nullptr || area.first_column != area.last_column)
            return false;
        put(by_column ? std::uint64_t{area.sheet()} << 16 | area.first_column : literal_block_id(*block));
        put(area.first_row);
        return true;
    };
    for (const ReferenceArea& area : areas)
        if (!put_area(area))
            return {};
    if (sum_area != nullptr && !put_area(*sum_area))
        return {};
    for (const Criterion& criterion : criteria) {
        put(criterion.op);
        put(criterion.kind);
        put(criterion.number);
        put(criterion.logical);
        put(criterion.error);
        put(criterion.text.size());
        key += criterion.text;
    }
    return key;
}

using RememberedWalk = CriteriaColumnCache::RememberedWalk;

/// A walk's keys: the thread's own, and the shared memos' when the thread has them.
struct WalkKeys {
    std::string own;
    std::string shared;

    template <typename... Args>
    static WalkKeys of(const EvaluationContext& context, Args&&... args)
    {
        WalkKeys keys{walk_key(context, args...), {}};
        if (!keys.own.empty() && column_caches(context).shared)
            keys.shared = walk_key(context, args..., true);
        return keys;
    }
};

/// The walk's outcome as this thread remembers it, else as another thread of
/// the pass left it in the shared memos (then this thread keeps it too).
std::optional<RememberedWalk> remembered_walk(const EvaluationContext& context, const WalkKeys& keys)
{
    if (keys.own.empty())
        return std::nullopt;
    ColumnCaches& caches = column_caches(context);
    if (caches.criteria)
        if (const RememberedWalk* known = caches.criteria->remembered_walk(keys.own))
            return *known;
    if (keys.shared.empty() || !caches.shared)
        return std::nullopt;
    std::optional<RememberedWalk> shared = caches.shared->criteria_walk(keys.shared);
    if (shared) {
        if (!caches.criteria)
            caches.criteria = std::make_shared<CriteriaColumnCache>();
        caches.criteria->remember_walk(keys.own, *shared);
    }
    return shared;
}

// Keeps a walk's outcome unless a limit or a cancellation decided it: those
// depend on the counters the formula brings, not on the blocks. A pooled
// pass keeps it once, in the memos every thread shares; a thread keeps its
// own copy only of a walk it meets again (remembered_walk), so a book of
// walks that never repeat holds one key of each.
void remember_walk(const EvaluationContext& context, WalkKeys keys, FormulaError error, const RememberedWalk& walk)
{
    if (keys.own.empty() || is_fatal_error(error))
        return;
    ColumnCaches& caches = column_caches(context);
    RememberedWalk kept = walk;
    kept.error = error;
    if (!keys.shared.empty() && caches.shared) {
        caches.shared->remember_criteria_walk(std::move(keys.shared), kept);
        return;
    }
    if (!caches.criteria)
        caches.criteria = std::make_shared<CriteriaColumnCache>();
    caches.criteria->remember_walk(std::move(keys.own), kept);
}

// MATCH's scan over `length` values read by `value_at`: in the exact mode the
// first criterion match; in the approximate modes the position the halving
// settles on. 0 when there is none.
template <typename ValueAt, typename Positions = EveryPosition>
std::expected<std::uint64_t, FormulaError> scan_for_match(std::uint64_t length, const Criterion& criterion,
    const RuntimeValue& lookup, MatchType type, WildcardStepBudget& budget, ValueAt&& value_at,
    Positions&& positions = {})
{
    if (type != MatchType::Exact) {
        const ApproximateOrder order = type == MatchType::Ascending ? ApproximateOrder::Ascending
                                                                    : ApproximateOrder::Descending;
        auto found = approximate_position(length, lookup, order, value_at, positions);
        if (!found)
            return std::unexpected(found.error());
        return *found ? **found + 1 : 0;
    }
    for (std::uint64_t i = 0; i < length; ++i) {
        auto value = value_at(i);
        if (!value)
            return std::unexpected(value.error());
        auto matched = criterion_matches(criterion, *value, budget);
        if (!matched)
            return std::unexpected(matched.error());
        if (*matched)
            return i + 1;
    }
    return 0;
}

// The running sum of the typed walk. While every number added is whole and
// below 2^53 the exact sum is kept as an integer: adding their decimals one
// by one gives that integer, normalised, and only whether it is zero decides
// anything. The first other number settles it into the decimal sum, which
// then takes every later number. The integer cannot overflow: at most 2^32
// rows of numbers below 2^53 each.
class TypedRunningSum {
public:
    explicit TypedRunningSum(ArithmeticSemantics semantics)
        : m_sum(RunningSum::for_semantics(semantics)), m_whole_exact(m_sum.track_exact)
    {
    }

    /// Adds a number whose exact reading is its own integer; false (nothing
    /// added) for any other number, or once the integer is settled.
    [[nodiscard]] bool add_whole(double number)
    {
        constexpr double exact_integer_limit = 9007199254740992.0; // 2^53: whole floats below it are exact
        if (!m_sum.track_exact) {
            m_sum.value += number;
            return true;
        }
        if (!m_whole_exact || !(std::fabs(number) < exact_integer_limit))
            return false;
        const auto whole = static_cast<std::int64_t>(number);
        if (static_cast<double>(whole) != number)
            return false;
        m_whole += whole;
        // The decimal sum stays zero while the integer holds it: an exact zero
        // then takes the general add's rule for one.
        if (m_whole == 0)
            running_sum_add(m_sum, number, Decimal{});
        else
            m_sum.value += number;
        return true;
    }

    void add(double number, const std::optional<Decimal>& exact)
    {
        if (m_whole_exact) {
            m_sum.exact = decimal_add_sub(Decimal{}, Decimal{m_whole, 0}, DecimalStep::Add);
            m_whole_exact = false;
        }
        running_sum_add(m_sum, number, exact);
    }

    [[nodiscard]] double value() const { return m_sum.value; }

private:
    RunningSum m_sum;
    Int128 m_whole = 0;
    bool m_whole_exact;
};

// The rows of one column whose areas all have typed blocks, as the
// conditional sums and counts walk them: each row polls cancellation, its
// criteria cells are read (counted in `reads`) and tested up to the first
// that fails, and `on_match(row)` runs where all hold. One criterion with a
// Number operand, the common form, is tested by its operator in a loop of its
// own. False when cancelled; a failing test leaves its error in `failure`,
// which ends the walk, as `on_match` may too.
template <typename OnMatch>
bool walk_typed_rows(const EvaluationFrame& frame, std::span<const AreaCells> cells,
    std::span<const Criterion> criteria, std::uint64_t rows, WildcardStepBudget& budget, std::uint64_t& reads,
    FormulaError& failure, OnMatch&& on_match)
{
    auto walk_number_criterion = [&](auto holds) {
        const Criterion& criterion = criteria[0];
        const TypedNumbers tested_numbers = cells[0].typed_numbers();
        for (std::uint64_t i = 0; i < rows && failure == FormulaError::NoError; ++i) {
            if (frame.is_cancelled())
                return false;
            ++reads;
            bool matched = false;
            if (const double* number = tested_numbers.at(i)) {
                matched = holds(*number);
            } else {
                auto tested = criterion_matches(criterion, cells[0].value(i), budget);
                if (!tested) {
                    failure = tested.error();
                    break;
                }
                matched = *tested;
            }
            if (matched)
                on_match(i);
        }
        return true;
    };
    if (criteria.size() == 1 && criteria[0].kind == CriterionOperandKind::Number) {
        // number_criterion_holds, one operator at a time.
        const double operand = criteria[0].number;
        switch (criteria[0].op) {
        case CriterionOperator::Less: return walk_number_criterion([operand](double x) { return x < operand; });
        case CriterionOperator::LessOrEqual:
            return walk_number_criterion([operand](double x) { return x <= operand; });
        case CriterionOperator::Greater: return walk_number_criterion([operand](double x) { return x > operand; });
        case CriterionOperator::GreaterOrEqual:
            return walk_number_criterion([operand](double x) { return x >= operand; });
        case CriterionOperator::Equal: return walk_number_criterion([operand](double x) { return x == operand; });
        case CriterionOperator::NotEqual:
            return walk_number_criterion([operand](double x) { return x != operand; });
        }
    }
    for (std::uint64_t i = 0; i < rows && failure == FormulaError::NoError; ++i) {
        if (frame.is_cancelled())
            return false;
        bool all_match = true;
        for (std::size_t k = 0; k < criteria.size() && all_match; ++k) {
            ++reads;
            auto matched = cells[k].typed_matches(criteria[k], i, budget);
            if (!matched) {
                failure = matched.error();
                break;
            }
            all_match = *matched;
        }
        if (failure == FormulaError::NoError && all_match)
            on_match(i);
    }
    return true;
}

// The conditional sums' walk over one column whose areas all have typed
// blocks: the row-by-row walk's tests, reads and sum, with its cell reads
// counted as it goes and charged together where it ends. Reading a block
// changes nothing, so the one charge fails exactly where a read one by one
// would have (the limit reached first, or the cancellation seen), and
// otherwise the walk's own outcome stands.
std::expected<ConditionalTotal, FormulaError> block_sum(const EvaluationContext& context,
    const EvaluationFrame& frame, const CriteriaScan& scan, std::uint64_t rows, std::span<const AreaCells> cells,
    const AreaCells& sum_cells)
{
    TypedRunningSum sum(context.options.arithmetic_semantics);
    ConditionalTotal total;
    WildcardStepBudget budget{0, context.limits().max_function_iterations};
    std::uint64_t reads = 0;
    FormulaError failure = FormulaError::NoError;
    const TypedNumbers sum_numbers = sum_cells.typed_numbers();
    // The sum cell of a matching row: a number in place, any other cell as read.
    auto add_row = [&](std::uint64_t i) {
        ++reads;
        if (const double* number = sum_numbers.at(i); number != nullptr && sum.add_whole(*number)) {
            ++total.count;
            return;
        }
        std::optional<Decimal> exact;
        RuntimeValue value = sum_cells.value_with_exact(i, 0, exact);
        if (value.is_error()) {
            failure = value.as_error();
        } else if (value.is_number()) {
            sum.add(value.as_number(), exact);
            ++total.count;
        }
    };
    if (!walk_typed_rows(frame, cells, scan.criteria, rows, budget, reads, failure, add_row))
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    if (FormulaError error = charge_cell_reads(context, frame, reads); error != FormulaError::NoError)
        return std::unexpected(error);
    if (failure != FormulaError::NoError)
        return std::unexpected(failure);
    total.sum = sum.value();
    return total;
}

// The conditional sums' walk over `rows` rows and `columns` columns, within the limits.
std::expected<ConditionalTotal, FormulaError> sum_walk(const EvaluationContext& context, const EvaluationFrame& frame,
    const CriteriaScan& scan, std::uint64_t rows, std::uint64_t columns, WalkCost& cost)
{
    const ReferenceArea& sum_area = scan.sum_area;
    const CalculationLimits& limits = context.limits();
    if (columns == 1)
        if (auto indexed = indexed_sum(context, frame, scan, rows, cost))
            return std::move(*indexed);
    cost = WalkCost::Remembered;
    const std::vector<AreaCells> cells = area_cells(context, scan.areas, rows);
    const AreaCells sum_cells(context, sum_area, rows);
    if (columns == 1 && sum_cells.typed() && std::ranges::all_of(cells, &AreaCells::typed))
        return block_sum(context, frame, scan, rows, cells, sum_cells);
    RunningSum sum = RunningSum::for_semantics(context.options.arithmetic_semantics);
    ConditionalTotal total;
    WildcardStepBudget budget{0, limits.max_function_iterations};
    // A row's positions past the used columns are blank: charged together, in
    // the row's turn, as their reads one by one would be; none adds to the sum.
    const std::optional<BlankPosition> blank = columns > 1 ? blank_position(scan.criteria) : std::nullopt;
    const std::uint64_t read_columns = blank ? used_columns(context, scan.areas, &sum_area, columns) : columns;
    const std::uint64_t blank_reads = blank ? blank->reads + (blank->matches ? 1 : 0) : 0;
    for (std::uint64_t i = 0; i < rows; ++i) {
        for (std::uint64_t j = 0; j < columns; ++j) {
            if (j == read_columns) {
                if (FormulaError error = charge_cell_reads(context, frame, (columns - j) * blank_reads);
                    error != FormulaError::NoError)
                    return std::unexpected(error);
                break;
            }
            bool all_match = true;
            for (std::size_t k = 0; k < scan.criteria.size() && all_match; ++k) {
                if (FormulaError error = count_cell_read(limits, *frame.counters, frame.cancellation);
                    error != FormulaError::NoError)
                    return std::unexpected(error);
                auto matched = criterion_matches(scan.criteria[k], cells[k].value(i, j), budget);
                if (!matched)
                    return std::unexpected(matched.error());
                all_match = *matched;
            }
            if (!all_match)
                continue;
            if (FormulaError error = count_cell_read(limits, *frame.counters, frame.cancellation);
                error != FormulaError::NoError)
                return std::unexpected(error);
            std::optional<Decimal> exact;
            RuntimeValue value = sum_cells.value_with_exact(i, j, exact);
            if (value.is_error())
                return std::unexpected(value.as_error());
            if (value.is_number()) {
                running_sum_add(sum, value.as_number(), exact);
                ++total.count;
            }
        }
    }
    total.sum = sum.value;
    return total;
}

} // namespace

std::expected<ConditionalTotal, FormulaError> sum_matching_cells(const EvaluationContext& context,
    const EvaluationFrame& frame, const CriteriaScan& scan)
{
    const ReferenceArea& sum_area = scan.sum_area;
    std::uint64_t rows = effective_rows(context, sum_area);
    for (const ReferenceArea& area : scan.areas)
        rows = std::max(rows, effective_rows(context, area));
    rows = std::min<std::uint64_t>(rows, sum_area.last_row - sum_area.first_row + 1);
    const std::uint64_t columns = sum_area.last_column - sum_area.first_column + 1;
    const CalculationLimits& limits = context.limits();
    if (!product_within(rows, columns, scan.criteria.size() + 1, limits.max_array_cells))
        return std::unexpected(too_many_cells);
    // Over typed blocks the walk gives the same within the run: its outcome is
    // remembered, and a later call charges the reads it made.
    auto key_now = [&] {
        return columns == 1 ? WalkKeys::of(context, 'S', std::initializer_list<std::uint64_t>{rows,
                                               limits.max_function_iterations},
                                  scan.areas, &sum_area, scan.criteria)
                            : WalkKeys{};
    };
    WalkKeys key = key_now();
    if (const std::optional<RememberedWalk> known = remembered_walk(context, key)) {
        if (FormulaError error = charge_cell_reads(context, frame, known->reads); error != FormulaError::NoError)
            return std::unexpected(error);
        if (known->error != FormulaError::NoError)
            return std::unexpected(known->error);
        return ConditionalTotal{known->sum, known->count};
    }
    const std::uint64_t cells_before = frame.counters->array_cells;
    WalkCost cost = WalkCost::Remembered;
    auto total = sum_walk(context, frame, scan, rows, columns, cost);
    if (cost == WalkCost::CheapAgain)
        return total;
    if (key.own.empty())
        key = key_now(); // the walk may have typed the columns
    remember_walk(context, std::move(key), total ? FormulaError::NoError : total.error(),
        RememberedWalk{total ? total->sum : 0, total ? total->count : 0, FormulaError::NoError,
            frame.counters->array_cells - cells_before, 0});
    return total;
}

namespace {

// One criterion over a one-row area counted from the row's index, its
// positions columns: the walk reads each position once, blank ones too, and
// blank cells match no criterion the index answers. None where the index does
// not answer, a position holds a fatal value (the walk stops there) or the
// reads and the most steps the walk could take do not fit what is left (the
// walk then decides, from the counters as they were).
std::optional<std::expected<std::uint64_t, FormulaError>> indexed_row_count(const EvaluationContext& context,
    const EvaluationFrame& frame, const ReferenceArea& area, const Criterion& criterion, WildcardStepBudget& budget)
{
    if (area.first_row != area.last_row)
        return std::nullopt;
    const ColumnIndex* line = column_index_cache(context).row(context, area.sheet(), area.first_row);
    if (line == nullptr)
        return std::nullopt;
    const std::optional<CriterionRows> matching = criterion_rows(*line, criterion);
    if (!matching)
        return std::nullopt;
    const std::uint32_t first = area.first_column;
    const std::uint32_t last = area.last_column;
    if (!rows_within(line->fatal_error_rows, first, last).empty())
        return std::nullopt;
    const bool takes_steps = criterion.kind == CriterionOperandKind::Text
        && (criterion.op == CriterionOperator::Equal || criterion.op == CriterionOperator::NotEqual);
    const std::uint64_t steps = takes_steps ? text_step_bound(*line, first, last) : 0;
    if (frame.is_cancelled())
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    if (!charge_in_advance(context, frame, std::uint64_t{last} - first + 1, steps, budget))
        return std::nullopt;
    return matching->count_within(first, last);
}

// The counting walk over `rows` rows of the first `pairs` areas, within the limits.
std::expected<double, FormulaError> count_walk(const EvaluationContext& context, const EvaluationFrame& frame,
    std::span<const ReferenceArea> areas, std::span<const Criterion> criteria, WildcardStepBudget& budget,
    BudgetReuse reuse, std::uint64_t rows, std::size_t pairs, WalkCost& cost)
{
    cost = WalkCost::Remembered;
    const ReferenceArea& first = areas.front();
    const std::uint64_t full_rows = first.last_row - first.first_row + 1;
    const std::uint64_t columns = first.last_column - first.first_column + 1;
    const CalculationLimits& limits = context.limits();
    std::uint64_t count = 0;
    bool counted = false;
    if (columns == 1 && pairs > 0 && reuse == BudgetReuse::Discarded) {
        const std::vector<AreaCells> indexed_cells = area_cells(context, areas.first(pairs), rows);
        if (auto matches = indexed_matches(context, areas.first(pairs), criteria.first(pairs), rows,
                indexed_test(indexed_cells, criteria.first(pairs)))) {
            if (frame.is_cancelled())
                return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
            counted = charge_in_advance(context, frame, matches->criteria_reads, matches->step_bound, budget);
            count = counted ? matches->offsets.size() : 0;
            cost = counted ? walk_cost(*matches) : WalkCost::Remembered;
        }
    }
    if (!counted && columns > 1 && pairs == 1 && reuse == BudgetReuse::Discarded && full_rows == 1 && rows == 1) {
        if (auto along = indexed_row_count(context, frame, first, criteria.front(), budget)) {
            if (!*along)
                return std::unexpected(along->error());
            return static_cast<double>(**along);
        }
    }
    const std::vector<AreaCells> cells
        = counted ? std::vector<AreaCells>{} : area_cells(context, areas.first(pairs), rows);
    // Typed columns are counted as block_sum walks them, charged where the walk ends.
    if (!counted && columns == 1 && pairs > 0 && std::ranges::all_of(cells, &AreaCells::typed)) {
        std::uint64_t reads = 0;
        FormulaError failure = FormulaError::NoError;
        if (!walk_typed_rows(frame, cells, criteria.first(pairs), rows, budget, reads, failure,
                [&count](std::uint64_t) { ++count; }))
            return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
        if (FormulaError error = charge_cell_reads(context, frame, reads); error != FormulaError::NoError)
            return std::unexpected(error);
        if (failure != FormulaError::NoError)
            return std::unexpected(failure);
        counted = true;
    }
    // A row's positions past the used columns are blank: charged and counted
    // together, in the row's turn, as one by one.
    const std::optional<BlankPosition> blank
        = columns > 1 && !counted ? blank_position(criteria.first(pairs)) : std::nullopt;
    const std::uint64_t read_columns = blank ? used_columns(context, areas.first(pairs), nullptr, columns) : columns;
    for (std::uint64_t r = 0; r < rows && !counted; ++r) {
        for (std::uint64_t c = 0; c < columns; ++c) {
            if (c == read_columns) {
                if (FormulaError error = charge_cell_reads(context, frame, (columns - c) * blank->reads);
                    error != FormulaError::NoError)
                    return std::unexpected(error);
                count += blank->matches ? columns - c : 0;
                break;
            }
            bool all_match = true;
            for (std::size_t k = 0; k < pairs && all_match; ++k) {
                if (FormulaError error = count_cell_read(limits, *frame.counters, frame.cancellation);
                    error != FormulaError::NoError)
                    return std::unexpected(error);
                auto matched = criterion_matches(criteria[k], cells[k].value(r, c), budget);
                if (!matched)
                    return std::unexpected(matched.error());
                all_match = *matched;
            }
            count += all_match ? 1 : 0;
        }
    }
    if (rows < full_rows) {
        bool blank_matches = true;
        for (std::size_t k = 0; k < pairs && blank_matches; ++k) {
            WildcardStepBudget unlimited = WildcardStepBudget::unlimited();
            auto matched = criterion_matches(criteria[k], RuntimeValue::blank(), unlimited);
            blank_matches = matched && *matched;
        }
        if (blank_matches)
            count += (full_rows - rows) * columns;
    }
    return static_cast<double>(count);
}

} // namespace

std::expected<double, FormulaError> count_matching_cells(const EvaluationContext& context,
    const EvaluationFrame& frame, std::span<const ReferenceArea> areas, std::span<const Criterion> criteria,
    WildcardStepBudget& budget, BudgetReuse reuse)
{
    if (areas.empty())
        return 0.0;
    const ReferenceArea& first = areas.front();
    const std::uint64_t full_rows = first.last_row - first.first_row + 1;
    const std::uint64_t columns = first.last_column - first.first_column + 1;
    std::uint64_t rows = 0;
    for (const ReferenceArea& area : areas)
        rows = std::max(rows, std::min(full_rows, effective_rows(context, area)));
    if (!product_within(rows, columns, areas.size(), context.limits().max_array_cells))
        return std::unexpected(too_many_cells);
    const std::size_t pairs = std::min(criteria.size(), areas.size());
    // As for the sums; a budget shared across calls keeps the walk, whose steps
    // it carries on.
    const bool rememberable = columns == 1 && pairs > 0 && reuse == BudgetReuse::Discarded;
    const std::uint64_t steps_before = budget.used;
    auto key_now = [&] {
        return rememberable ? WalkKeys::of(context, 'C',
                                  std::initializer_list<std::uint64_t>{rows, full_rows, steps_before, budget.limit},
                                  areas.first(pairs), nullptr, criteria.first(pairs))
                            : WalkKeys{};
    };
    WalkKeys key = key_now();
    if (const std::optional<RememberedWalk> known = remembered_walk(context, key)) {
        if (FormulaError error = charge_cell_reads(context, frame, known->reads); error != FormulaError::NoError)
            return std::unexpected(error);
        budget.used += known->steps;
        if (known->error != FormulaError::NoError)
            return std::unexpected(known->error);
        return known->sum;
    }
    const std::uint64_t cells_before = frame.counters->array_cells;
    WalkCost cost = WalkCost::Remembered;
    auto count = count_walk(context, frame, areas, criteria, budget, reuse, rows, pairs, cost);
    if (cost == WalkCost::CheapAgain)
        return count;
    if (key.own.empty())
        key = key_now();
    remember_walk(context, std::move(key), count ? FormulaError::NoError : count.error(),
        RememberedWalk{count ? *count : 0, 0, FormulaError::NoError, frame.counters->array_cells - cells_before,
            budget.used - steps_before});
    return count;
}

std::expected<std::uint64_t, FormulaError> match_position(const EvaluationContext& context,
    const EvaluationFrame& frame, const ReferenceArea& area, bool down, std::uint64_t length,
    const Criterion& criterion, const RuntimeValue& lookup, MatchType type, WildcardStepBudget& budget)
{
    if (type == MatchType::Exact && down) {
        if (auto candidates = indexed_candidates(context, area, criterion, length)) {
            if (frame.is_cancelled())
                return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
            const std::uint64_t reads = candidates->rows.empty() ? length : candidates->rows.front() - area.first_row + 1;
            const ColumnIndex* column = column_index_cache(context).column(context, area.sheet(), area.first_column);
            const auto last_read = static_cast<std::uint32_t>(area.first_row + reads - 1);
            std::uint64_t steps = column == nullptr || criterion.kind != CriterionOperandKind::Text
                ? 0
                : text_step_bound(*column, area.first_row, last_read);
            // A value standing for a missing result among the rows read is
            // the scan's result: the walk below meets it.
            if (column != nullptr && rows_within(column->fatal_error_rows, area.first_row, last_read).empty()
                && charge_in_advance(context, frame, reads, steps, budget))
                return candidates->rows.empty() ? 0 : reads;
        }
    }
    // Along a row the row's index answers as a column's does, its positions columns.
    if (type == MatchType::Exact && !down && length != 0 && area.first_row == area.last_row
        && indexable_criterion(criterion)) {
        if (const ColumnIndex* line = column_index_cache(context).row(context, area.sheet(), area.first_row)) {
            const std::uint32_t first = area.first_column;
            const auto last = static_cast<std::uint32_t>(first + length - 1);
            if (auto found = matching_rows(*line, criterion, first, last)) {
                if (frame.is_cancelled())
                    return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
                const std::uint64_t reads = found->empty() ? length : found->front() - first + 1;
                const auto last_read = static_cast<std::uint32_t>(first + reads - 1);
                const std::uint64_t steps
                    = criterion.kind != CriterionOperandKind::Text ? 0 : text_step_bound(*line, first, last_read);
                if (rows_within(line->fatal_error_rows, first, last_read).empty()
                    && charge_in_advance(context, frame, reads, steps, budget))
                    return found->empty() ? 0 : reads;
            }
        }
    }
    const AreaCells cells(context, area, down ? length : 0);
    auto peek = [&](std::uint64_t i) { return down ? cells.value(i) : cells.value(0, i); };
    auto value_at = [&](std::uint64_t i) -> std::expected<RuntimeValue, FormulaError> {
        if (FormulaError error = count_cell_read(context.limits(), *frame.counters, frame.cancellation);
            error != FormulaError::NoError)
            return std::unexpected(error);
        return peek(i);
    };
    if (type == MatchType::Exact)
        return scan_for_match(length, criterion, lookup, type, budget, value_at);
    // The approximate modes read only cells of the lookup value's kind.
    const ColumnIndex* line_index = down ? column_index_cache(context).column(context, area.sheet(), area.first_column)
                                         : column_index_cache(context).row(context, area.sheet(), area.first_row);
    return scan_for_match(length, criterion, lookup, type, budget, value_at,
        TypedPositions(line_index, down ? area.first_row : area.first_column, lookup, peek));
}

std::expected<std::uint64_t, FormulaError> match_position_in_values(const EvaluationFrame& frame,
    std::span<const RuntimeValue> values, const Criterion& criterion, const RuntimeValue& lookup, MatchType type,
    WildcardStepBudget& budget)
{
    return scan_for_match(values.size(), criterion, lookup, type, budget,
        [&](std::uint64_t i) -> std::expected<RuntimeValue, FormulaError> {
            if (frame.is_cancelled())
                return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
            return values[i];
        });
}

} // namespace brindlex::calculation
