// The formula pass: evaluation in the order the ordering gives, on the worker
// pool where runs of plain formulas allow, with array and spill placement.
#include "brindlex/calculation/recalculation/formula_pass.h"

#include "brindlex/calculation/criteria/detail/column_index.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/shared_column_memos.h"
#include "brindlex/calculation/functions/support/lookup_column_index.h"
#include "brindlex/calculation/recalculation/detail/occupied_ranges.h"
#include "brindlex/calculation/recalculation/detail/pass_order.h"
#include "brindlex/calculation/recalculation/formula_waves.h"
#include "brindlex/calculation/recalculation/worker_pool.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace brindlex::calculation {

namespace {

enum class FormulaForm : std::uint8_t { Direct, LegacyArray, DynamicArray };

struct FormulaShape {
    FormulaForm form = FormulaForm::Direct;
    std::optional<workbook::CellRange> range;
};

FormulaShape formula_shape(const WorkbookSnapshot& snapshot, FormulaKey key)
{
    if (key.row < 1 || key.row > max_sheet_rows || key.column < 1 || key.column > max_sheet_columns)
        return {};
    if (key.sheet >= snapshot.sheets.size())
        return {};
    // Most formulas are ordinary: answer without building the formula record.
    const auto view = snapshot.sheets[static_cast<std::size_t>(key.sheet)].cells.find(key.row, key.column);
    if (!view || !view->is_formula() || view->formula_kind_is<workbook::NormalFormula>())
        return {};
    const std::optional<workbook::FormulaCell> cell = formula_cell_at(snapshot, key);
    if (!cell)
        return {};
    const workbook::CellAddress own{key.row, key.column};
    if (const auto* array = std::get_if<workbook::ArrayFormula>(&cell->kind)) {
        if (array->range.start == own)
            return {FormulaForm::LegacyArray, array->range};
    } else if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&cell->kind)) {
        if (!dynamic->range || dynamic->range->start == own)
            return {FormulaForm::DynamicArray, dynamic->range};
    }
    return {};
}

RuntimeValue stored_value(RuntimeValue value)
{
    return value.is_blank() ? RuntimeValue::number(0) : std::move(value);
}

/// The countdown counts every poll in turn, so its polls must come in one
/// thread's order; the other tokens answer alike on any thread.
template <CancellationToken Token>
constexpr bool pass_may_pool = !std::is_same_v<Token, CountdownCancellation>;

/// Shorter runs are evaluated faster than the threads can be woken.
constexpr std::size_t min_pooled_wave = 2048;
constexpr std::size_t pooled_chunk = 256;
/// The formulas the caller evaluates alone before the workers copy its caches:
/// the first formulas of a run touch most of the columns the rest read.
constexpr std::size_t seeding_formulas = 64;

struct DirectResult {
    RuntimeValue value;
    std::optional<Decimal> exact;
    /// False for a formula a worker could not finish (memory ran out).
    bool done = true;
};

template <CancellationToken Token>
class FormulaPass {
public:
    FormulaPass(FormulaAnalysis& analysis, const Token& token) : m_analysis(analysis), m_token(token) {}
    FormulaPass(const FormulaPass&) = delete;
    FormulaPass& operator=(const FormulaPass&) = delete;
    /// The shared memos name columns, which only the pass keeps from changing.
    ~FormulaPass()
    {
        if (m_pool)
            m_analysis.context.column_caches.shared.reset();
    }

    bool cancelled() const { return m_token.is_cancelled(); }

    void reset()
    {
        m_analysis.formula_values().clear();
        m_analysis.formula_decimals().clear();
        m_analysis.formula_outcomes.clear();
        m_analysis.spill_ranges.clear();
        m_analysis.context.spill_ranges.clear();
        m_analysis.context.column_extents = m_analysis.stored_column_extents;
        std::erase_if(m_analysis.array_ranges, [](const ArrayRange& range) { return range.placed_by_pass; });
    }

    PassOutcome run(const DependencyMap& dependencies, const std::set<FormulaKey>* subset)
    {
        if (subset == nullptr)
            reset();
        const std::span<const FormulaKey> keys = dependencies.keys();
        auto order = order_pass_formulas(m_analysis, dependencies, keys, m_parsed, m_graph, m_token);
        if (!order)
            return PassOutcome::Cancelled;
        if (subset == nullptr)
            mark_direct_formulas(keys);
        for (const ArrayRange& range : m_analysis.array_ranges)
            m_occupied.add(range.area, range.anchor);
        for (const auto& [anchor, area] : m_analysis.spill_ranges)
            m_occupied.add(area, anchor);
        if (subset != nullptr)
            m_analysis.formula_values().reserve(m_analysis.formula_values().size() + keys.size());
        const std::vector<FormulaWave> waves
            = subset == nullptr ? plan_waves(*order, keys) : std::vector<FormulaWave>{};
        m_graph = {};
        // A whole pass keeps its results by formula id, made once the
        // ordering's own records are gone; a subset pass writes into what the
        // run already holds.
        if (subset == nullptr) {
            m_ids = std::make_shared<const FormulaIds>(keys, KeyStorage::Owned);
            m_analysis.formula_values().use_ids(m_ids);
            m_analysis.formula_decimals().use_ids(m_ids);
        }
        auto wave = waves.begin();
        for (std::size_t at = 0; at < order->size(); ++at) {
            if (wave != waves.end() && wave->begin == at) {
                if (!evaluate_wave(*order, keys, *wave))
                    return PassOutcome::Cancelled;
                at = wave->end - 1;
                ++wave;
                continue;
            }
            const std::uint32_t position = (*order)[at];
            const FormulaKey key = keys[position];
            if (subset != nullptr && !subset->contains(key))
                continue;
            if (cancelled())
                return PassOutcome::Cancelled;
            ++m_analysis.evaluated_formula_count;
            if (!evaluate(position, key, m_parsed[position]))
                return PassOutcome::Cancelled;
        }
        return cancelled() ? PassOutcome::Cancelled : PassOutcome::Completed;
    }

private:
    /// Per position, whether the formula is an ordinary one (formula_shape's
    /// Direct), found in one walk of each sheet's cells in key order instead
    /// of a search of the store per formula; a sheet holding many more cells
    /// than formulas is searched per formula. Only array formulas can be
    /// anything else, so only theirs are looked at closely.
    void mark_direct_formulas(std::span<const FormulaKey> keys)
    {
        m_direct.assign(keys.size(), true);
        const WorkbookSnapshot& snapshot = m_analysis.snapshot();
        // The keys ascend (the dependency lists hold them so), as the walk does.
        for (std::size_t begin = 0; begin < keys.size();) {
            const std::uint64_t sheet = keys[begin].sheet;
            std::size_t end = begin;
            while (end < keys.size() && keys[end].sheet == sheet)
                ++end;
            if (sheet < snapshot.sheets.size()) {
                const workbook::CellStore& cells = snapshot.sheets[static_cast<std::size_t>(sheet)].cells;
                if ((end - begin) * 16 >= cells.size()) {
                    const std::span<const FormulaKey> own = keys.subspan(begin, end - begin);
                    cells.for_each([&](const workbook::CellView& cell) {
                        if (!cell.is_formula()
                            || (!cell.formula_kind_is<workbook::ArrayFormula>()
                                && !cell.formula_kind_is<workbook::DynamicArrayFormula>()))
                            return;
                        const FormulaKey key{sheet, cell.row(), cell.column()};
                        auto found = std::lower_bound(own.begin(), own.end(), key);
                        if (found != own.end() && *found == key)
                            m_direct[begin + static_cast<std::size_t>(found - own.begin())]
                                = formula_shape(snapshot, key).form == FormulaForm::Direct;
                    });
                } else {
                    for (std::size_t at = begin; at < end; ++at)
                        m_direct[at] = formula_shape(snapshot, keys[at]).form == FormulaForm::Direct;
                }
            }
            begin = end;
        }
    }

    /// formula_shape's answer Direct, from the marks when the pass made them.
    bool is_direct(std::uint32_t position, FormulaKey key) const
    {
        if (!m_direct.empty())
            return m_direct[position];
        return formula_shape(m_analysis.snapshot(), key).form == FormulaForm::Direct;
    }

    /// The error decided before evaluation, or NoError when the formula is evaluated.
    FormulaError pre_evaluation_error(FormulaKey key, const ParsedFormula* found, const ParsedFormula*& parsed) const
    {
        if (found == nullptr)
            return FormulaError::Unsupported;
        if (m_analysis.name_depth_cells.contains(key))
            return resource_limit_error(LimitKind::FormulaNestingDepth);
        if (m_analysis.name_cycle_cells.contains(key))
            return FormulaError::Unsupported;
        parsed = found;
        return FormulaError::NoError;
    }

    void write(FormulaKey key, RuntimeValue value, const std::optional<Decimal>& exact)
    {
        const bool number = value.is_number() || value.is_blank();
        m_analysis.formula_values().insert_or_assign(key, stored_value(std::move(value)));
        if (number && exact)
            m_analysis.formula_decimals().insert_or_assign(key, *exact);
    }

    /// A formula's own result, at its position when the pass keeps ids (the
    /// same slot the key finds).
    void write_formula(std::uint32_t position, FormulaKey key, RuntimeValue value, const std::optional<Decimal>& exact)
    {
        if (!m_ids) {
            write(key, std::move(value), exact);
            return;
        }
        const bool number = value.is_number() || value.is_blank();
        m_analysis.formula_values().assign_at_id(position, stored_value(std::move(value)));
        if (number && exact)
            m_analysis.formula_decimals().assign_at_id(position, *exact);
    }

    void write_error(FormulaKey key, FormulaError error)
    {
        m_analysis.formula_values().insert_or_assign(key, RuntimeValue::error(error));
    }

    /// The runs of the order the pool evaluates: only for a whole pass, with
    /// more than one thread, and of formulas whose collected precedents are
    /// all they read and that write only their own cell.
    std::vector<FormulaWave> plan_waves(const std::vector<std::uint32_t>& order, std::span<const FormulaKey> keys)
    {
        if constexpr (!pass_may_pool<Token>)
            return {};
        const std::size_t threads = pass_thread_count(m_analysis.options().pass_threads);
        const WorkbookSnapshot& snapshot = m_analysis.snapshot();
        if (threads < 2 || order.size() < min_pooled_wave
            || std::ranges::any_of(snapshot.defined_names, [](const workbook::DefinedName& name) {
                   return names_value_chosen_reference(name.formula.view());
               }))
            return {};
        // The formulas are looked at only inside the runs the order alone
        // allows: a chain of formulas reading each other has none.
        std::vector<bool> eligible(keys.size(), true);
        const std::vector<FormulaWave> candidates = plan_formula_waves(order, m_graph, eligible, min_pooled_wave);
        if (candidates.empty())
            return {};
        eligible.assign(keys.size(), false);
        for (const FormulaWave& candidate : candidates) {
            for (std::uint32_t at = candidate.begin; at < candidate.end; ++at) {
                const std::uint32_t position = order[at];
                const ParsedFormula* parsed = m_parsed[position];
                eligible[position] = (parsed == nullptr || !names_value_chosen_reference(parsed->source()))
                    && is_direct(position, keys[position]);
            }
        }
        std::vector<FormulaWave> waves = plan_formula_waves(order, m_graph, eligible, min_pooled_wave);
        if (!waves.empty()) {
            m_pool.emplace(threads);
            m_worker_caches.resize(m_pool->threads() - 1);
            // What one thread works out over the literal columns, the others read.
            auto shared = std::make_shared<SharedColumnMemos>();
            for (ColumnCaches& caches : m_worker_caches)
                caches.shared = shared;
            m_analysis.context.column_caches.shared = std::move(shared);
        }
        return waves;
    }

    /// Evaluates the run on the pool into one result per formula, then
    /// installs them in the order's sequence, as one thread would have. False
    /// when cancelled.
    bool evaluate_wave(const std::vector<std::uint32_t>& order, std::span<const FormulaKey> keys, FormulaWave wave)
    {
        const std::size_t count = wave.end - wave.begin;
        m_results.clear();
        m_results.resize(count);
        const std::size_t warm = m_workers_seeded ? 0 : seed_worker_caches(order, keys, wave);
        if (cancelled())
            return false;
        run_in_chunks(*m_pool, count - warm, pooled_chunk, [&](std::size_t thread, std::size_t from, std::size_t to) {
            std::optional<ThreadColumnCaches> caches;
            if (thread < m_worker_caches.size())
                caches.emplace(m_worker_caches[thread]);
            for (std::size_t at = warm + from; at < warm + to; ++at) {
                if (cancelled())
                    return false;
                const std::uint32_t position = order[wave.begin + at];
                // Memory running out on a worker must not end the process:
                // the formula is evaluated again below on the caller, where
                // the failure reaches the caller as it would without threads.
                try {
                    m_results[at] = direct_result(keys[position], m_parsed[position]);
                } catch (const std::bad_alloc&) {
                    m_results[at].done = false;
                }
            }
            return true;
        });
        if (cancelled())
            return false;
        for (std::size_t at = 0; at < count; ++at) {
            const std::uint32_t position = order[wave.begin + at];
            DirectResult& result = m_results[at];
            if (result.done)
                ++m_analysis.pooled_formula_count;
            else
                result = direct_result(keys[position], m_parsed[position]);
            ++m_analysis.evaluated_formula_count;
            write_formula(position, keys[position], std::move(result.value), result.exact);
        }
        return true;
    }

    /// The first run's leading formulas evaluated on the caller, whose caches
    /// then hold what the run's formulas type, index and walk first; each
    /// worker starts from a copy of them instead of doing it all again, and
    /// the memos every thread shares take what is worked out after that.
    /// Returns how many formulas of the run were evaluated.
    std::size_t seed_worker_caches(const std::vector<std::uint32_t>& order, std::span<const FormulaKey> keys,
        FormulaWave wave)
    {
        m_workers_seeded = true;
        const std::size_t warm = std::min<std::size_t>(wave.end - wave.begin, seeding_formulas);
        for (std::size_t at = 0; at < warm; ++at) {
            if (cancelled())
                return at;
            const std::uint32_t position = order[wave.begin + at];
            m_results[at] = direct_result(keys[position], m_parsed[position]);
        }
        const ColumnCaches& seeded = m_analysis.context.column_caches;
        m_pool->run([&](std::size_t thread) {
            if (thread >= m_worker_caches.size())
                return;
            // Out of memory, the worker starts from nothing, as it would have.
            try {
                ColumnCaches& own = m_worker_caches[thread];
                if (seeded.criteria)
                    own.criteria = std::make_shared<CriteriaColumnCache>(*seeded.criteria);
                if (seeded.lookup)
                    own.lookup = std::make_shared<LookupColumnCache>(*seeded.lookup);
                if (seeded.stored)
                    own.stored = copy_stored_columns(*seeded.stored);
            } catch (const std::bad_alloc&) {
                m_worker_caches[thread] = ColumnCaches{nullptr, nullptr, nullptr, seeded.shared};
            }
        });
        return warm;
    }

    /// An ordinary formula's value; reads the analysis only.
    DirectResult direct_result(FormulaKey key, const ParsedFormula* found) const
    {
        const ParsedFormula* parsed = nullptr;
        const FormulaError early = pre_evaluation_error(key, found, parsed);
        if (early != FormulaError::NoError)
            return {RuntimeValue::error(early), std::nullopt};
        EvaluationCounters counters;
        EvaluationFrame frame = formula_frame(counters, poll_of(m_token), key, *parsed);
        EvaluatedScalar result = evaluate_formula_result(m_analysis.context, frame, parsed->expression());
        return {std::move(result.value), result.exact};
    }

    /// False when cancelled.
    bool evaluate(std::uint32_t position, FormulaKey key, const ParsedFormula* found)
    {
        FormulaShape shape;
        if (!m_direct.empty() && m_direct[position])
            shape.form = FormulaForm::Direct;
        else
            shape = formula_shape(m_analysis.snapshot(), key);
        if (shape.form == FormulaForm::Direct) {
            DirectResult result = direct_result(key, found);
            write_formula(position, key, std::move(result.value), result.exact);
            return true;
        }
        const ParsedFormula* parsed = nullptr;
        FormulaError early = pre_evaluation_error(key, found, parsed);
        EvaluationCounters counters;
        EvaluationFrame frame = found != nullptr ? formula_frame(counters, poll_of(m_token), key, *found)
                                                 : formula_frame(counters, poll_of(m_token), key);
        switch (shape.form) {
        case FormulaForm::Direct: break;
        case FormulaForm::LegacyArray: {
            ArrayResult result = early != FormulaError::NoError
                ? ArrayResult(std::unexpected(early))
                : evaluate_formula_cell(m_analysis.context, frame, parsed->expression());
            return place_legacy_array(key, *shape.range, std::move(result));
        }
        case FormulaForm::DynamicArray: {
            if (early != FormulaError::NoError) {
                write_error(key, early);
                return true;
            }
            return place_dynamic_spill(key, shape.range,
                evaluate_formula_cell(m_analysis.context, frame, parsed->expression()));
        }
        }
        return true;
    }

    bool place_legacy_array(FormulaKey key, const workbook::CellRange& range, ArrayResult result)
    {
        std::uint64_t rows = std::uint64_t{range.end.row} - key.row + 1;
        std::uint64_t columns = std::uint64_t{range.end.column} - key.column + 1;
        std::uint64_t size = 0;
        if (__builtin_mul_overflow(rows, columns, &size) || size > m_analysis.options().limits.max_array_cells) {
            write_error(key, resource_limit_error(LimitKind::ArrayCells));
            return true;
        }
        if (!result) {
            write_error(key, result.error());
            return true;
        }
        const RuntimeArray& array = result->array;
        for (std::uint32_t i = 0; i < rows; ++i) {
            for (std::uint32_t j = 0; j < columns; ++j) {
                if (cancelled())
                    return false;
                FormulaKey cell{key.sheet, key.row + i, key.column + j};
                // A single row or column fills the range, as the application
                // repeats it; other shapes end in #N/A.
                const std::uint32_t from_row = array.rows == 1 ? 0 : i;
                const std::uint32_t from_column = array.columns == 1 ? 0 : j;
                if (from_row < array.rows && from_column < array.columns) {
                    std::size_t index = std::size_t{from_row} * array.columns + from_column;
                    write(cell, array.values[index], result->exact_at(index));
                } else {
                    write_error(cell, FormulaError::NA);
                }
            }
        }
        return true;
    }

    bool place_dynamic_spill(FormulaKey key, const std::optional<workbook::CellRange>& recorded, ArrayResult result)
    {
        if (!result) {
            write_error(key, result.error());
            return true;
        }
        const RuntimeArray& array = result->array;
        auto area = anchored_area(key, array.rows, array.columns);
        if (!area || (recorded && area->whole_column)) {
            write_error(key, FormulaError::Spill);
            return true;
        }
        // The recorded range is where the formula spilled when the file was
        // written (a writer may record only the anchor, or the size of an
        // earlier result): the literals inside it are the formula's own old
        // members and give way, so the result may be larger or smaller than
        // what was recorded. Formula cells, and any stored cell outside the
        // recorded range, still block the spill; so does a literal an edit
        // wrote there, which is the user's and not an old member.
        const workbook::Sheet& sheet = m_analysis.snapshot().sheets[static_cast<std::size_t>(key.sheet)];
        const std::set<workbook::SheetCell>* written = m_analysis.written_literals.get();
        auto own_member = [&recorded, &sheet, written](std::uint32_t row, std::uint32_t column) {
            return recorded && row >= recorded->start.row && row <= recorded->end.row
                && column >= recorded->start.column && column <= recorded->end.column
                && (written == nullptr || !written->contains(workbook::SheetCell{sheet.id, row, column}));
        };
        for (std::uint32_t row = area->first_row; row <= area->last_row; ++row) {
            for (std::uint32_t column = area->first_column; column <= area->last_column; ++column) {
                if (row == key.row && column == key.column)
                    continue;
                if (cancelled())
                    return false;
                FormulaKey cell{key.sheet, row, column};
                bool refused = m_analysis.formula_values().contains(cell);
                if (!refused)
                    refused = own_member(row, column) ? sheet.formula_cells.contains(row, column)
                                                      : sheet.cells.contains(row, column);
                if (refused) {
                    write_error(key, FormulaError::Spill);
                    return true;
                }
            }
        }
        auto met = m_occupied.meets_other(*area, key, m_token);
        if (!met)
            return false;
        if (*met) {
            write_error(key, FormulaError::Spill);
            return true;
        }
        for (std::uint32_t i = 0; i < array.rows; ++i) {
            for (std::uint32_t j = 0; j < array.columns; ++j) {
                if (cancelled())
                    return false;
                std::size_t index = std::size_t{i} * array.columns + j;
                write(FormulaKey{key.sheet, key.row + i, key.column + j}, array.values[index], result->exact_at(index));
            }
        }
        place_spill(m_analysis, key, *area);
        m_occupied.add(*area, key);
        if (!recorded)
            m_analysis.array_ranges.push_back({key, *area, true});
        return true;
    }

    FormulaAnalysis& m_analysis;
    const Token& m_token;
    OccupiedRanges m_occupied;
    /// The formulas' ids of a whole pass (their positions among the keys).
    std::shared_ptr<const FormulaIds> m_ids;
    /// Per ordered position: the parsed formula, or null for a key without one.
    std::vector<const ParsedFormula*> m_parsed;
    /// Per position, for a whole pass: whether the formula is an ordinary one.
    std::vector<bool> m_direct;
    PositionGraph m_graph;
    /// Started by the first run long enough for it; one cache set per worker.
    std::optional<WorkerPool> m_pool;
    std::vector<ColumnCaches> m_worker_caches;
    bool m_workers_seeded = false;
    std::vector<DirectResult> m_results;
};

} // namespace

template <CancellationToken Token>
PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const std::set<FormulaKey>* subset, const Token& token)
{
    return FormulaPass<Token>(analysis, token).run(dependencies, subset);
}

template <CancellationToken Token>
PassOutcome run_formula_pass(FormulaAnalysis& analysis, const DependencyMap& dependencies, const Token& token)
{
    return run_formula_pass_subset(analysis, dependencies, nullptr, token);
}

void place_spill(FormulaAnalysis& analysis, FormulaKey anchor, const SheetArea& area)
{
    analysis.spill_ranges.insert_or_assign(anchor, area);
    analysis.context.spill_ranges.insert_or_assign(anchor, area);
    auto& extents = analysis.context.column_extents[static_cast<std::size_t>(anchor.sheet)];
    for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
        auto& last = extents[column];
        last = std::max(last, area.last_row);
    }
}

bool inside_recorded_spill_range(const WorkbookSnapshot& snapshot, FormulaKey anchor, const SheetArea& area)
{
    const FormulaShape shape = formula_shape(snapshot, anchor);
    if (shape.form != FormulaForm::DynamicArray || !shape.range)
        return false;
    const workbook::CellRange& recorded = *shape.range;
    return area.sheet() == anchor.sheet && area.first_row >= recorded.start.row && area.last_row <= recorded.end.row
        && area.first_column >= recorded.start.column && area.last_column <= recorded.end.column;
}

#define BX_INSTANTIATE_PASS(Token)                                                                                     \
    template PassOutcome run_formula_pass(FormulaAnalysis&, const DependencyMap&, const Token&);                       \
    template PassOutcome run_formula_pass_subset(FormulaAnalysis&, const DependencyMap&, const std::set<FormulaKey>*,  \
        const Token&);
BX_INSTANTIATE_PASS(NeverCancelled)
BX_INSTANTIATE_PASS(SharedCancellationFlag)
BX_INSTANTIATE_PASS(CountdownCancellation)
#undef BX_INSTANTIATE_PASS

} // namespace brindlex::calculation
