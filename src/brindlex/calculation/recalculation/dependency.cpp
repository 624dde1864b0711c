// Dependency walks over syntax trees and the collection of precedent lists.
#include "brindlex/calculation/recalculation/dependency.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/cell_records.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/eval/result_kind.h"
#include "brindlex/calculation/recalculation/worker_pool.h"
#include "brindlex/workbook/workbook.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <type_traits>

namespace brindlex::calculation {

namespace {

// INDEX is the core family's row 8.
constexpr FunctionIndex index_function_row = 8;

void append_area(std::vector<DependencyTarget>& targets, const ReferenceArea& area)
{
    if (area.is_single_sheet() && area.is_single_cell())
        targets.emplace_back(CellDependency{FormulaKey{area.sheet(), area.first_row, area.first_column}});
    else
        targets.emplace_back(AreaDependency{area});
}

void append_areas(std::vector<DependencyTarget>& targets, const ReferenceResult& result)
{
    if (result && *result)
        for (const ReferenceArea& area : **result)
            append_area(targets, area);
}

void append_table_topology(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const SyntaxNode& node,
    std::vector<DependencyTarget>& targets)
{
    if (frame.row < 1 || frame.row > max_sheet_rows || frame.column < 1 || frame.column > max_sheet_columns)
        return;
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    std::optional<workbook::TableLocation> location;
    if (const auto& table_name = structured_of(node).table_name)
        location = workbook::table_by_name(snapshot.table_index, *table_name);
    else if (frame.sheet < snapshot.sheets.size())
        location = workbook::table_at_cell(snapshot.table_index, sheet_id_at(snapshot, frame.sheet), frame.row,
            frame.column);
    if (!location || location->sheet_position >= snapshot.sheets.size())
        return;
    const auto& tables = snapshot.sheets[static_cast<std::size_t>(location->sheet_position)].tables;
    if (location->table_position >= tables.size())
        return;
    workbook::TableId id = tables[static_cast<std::size_t>(location->table_position)].id;
    if (auto digest = analysis.table_topology.find(id); digest != analysis.table_topology.end())
        targets.emplace_back(TableTopologyDependency{id, digest->second});
}

void append_spill_anchor(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const SyntaxNode& operand,
    std::vector<DependencyTarget>& targets)
{
    ReferenceResult result = evaluate_as_reference(analysis.context, frame, operand);
    if (!result || !*result || (*result)->size() != 1)
        return;
    const ReferenceArea& area = (*result)->front();
    if (area.is_single_sheet() && area.is_single_cell())
        targets.emplace_back(SpillAnchorDependency{FormulaKey{area.sheet(), area.first_row, area.first_column}});
}

enum class WalkKind : std::uint8_t { Read, InCall };

/// What a walk found that does not depend on the formula's cell: the plain
/// references it read, in walk order; `cell_dependent` once the walk met
/// anything whose reach depends on the cell or needs evaluation (a name, a
/// call evaluated for its reference, a spill, a structured reference, a
/// scope). Only a walk of the first kind can be replayed for another cell.
struct TreeRecording {
    std::vector<const SyntaxNode*> references;
    bool cell_dependent = false;
};

/// The walk of one formula's precedents. A read needs the cells a node
/// reads; a walk in a call's argument (InCall) needs only what a function
/// reading the argument's reference or metadata can reach, so most nodes
/// there add nothing. A read always walks with MetadataMode::No.
struct Walker : SyntaxWalker<Walker> {
    using Bound = std::vector<std::string>;

    Walker(const FormulaAnalysis& walked, std::vector<DependencyTarget>& found)
        : analysis(walked)
        , targets(found)
    {
    }

    const FormulaAnalysis& analysis;
    std::vector<DependencyTarget>& targets;
    TreeRecording* recording = nullptr;

    void needs_cell() const
    {
        if (recording != nullptr)
            recording->cell_dependent = true;
    }

    std::uint64_t max_let_bindings() const { return analysis.options().limits.max_let_bindings; }

    void walk(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        if (frame.is_cancelled())
            return;
        dispatch(node, kind, kind == WalkKind::Read ? MetadataMode::No : mode, frame, visited, bound);
    }

    void read(const EvaluationFrame& frame, const SyntaxNode& node, NameVisits& visited, Bound& bound)
    {
        walk(node, WalkKind::Read, MetadataMode::No, frame, visited, bound);
    }

    void in_call(const EvaluationFrame& frame, MetadataMode mode, const SyntaxNode& node, NameVisits& visited,
        Bound& bound)
    {
        walk(node, WalkKind::InCall, mode, frame, visited, bound);
    }

    void read_all(const EvaluationFrame& frame, ArgumentList nodes, NameVisits& visited, Bound& bound)
    {
        for (const SyntaxNode& node : nodes)
            read(frame, node, visited, bound);
    }

    void in_call_fresh(const EvaluationFrame& frame, MetadataMode mode, const SyntaxNode& node, Bound& bound)
    {
        NameVisits fresh;
        in_call(frame, mode, node, fresh, bound);
    }

    /// Expands a defined name once per visited set, in its own scope.
    void expand(WalkKind kind, MetadataMode mode, const EvaluationFrame& frame, const ResolvedName& name,
        NameVisits& visited)
    {
        if (!visited.insert(name.position).second)
            return;
        EvaluationFrame child = frame.for_defined_name(name.scope);
        Bound fresh_bound;
        walk(*name.formula, kind, mode, child, visited, fresh_bound);
    }

    void on_reference(const SyntaxNode& node, WalkKind kind, MetadataMode, const EvaluationFrame& frame, NameVisits&,
        Bound&)
    {
        if (kind == WalkKind::InCall)
            return;
        if (recording != nullptr)
            recording->references.push_back(&node);
        auto area = resolve_reference_area(analysis.context.snapshot, frame.sheet,
            reference_of(node, frame.reference_offset));
        if (area)
            append_area(targets, *area);
    }

    void on_structured_reference(const SyntaxNode& node, WalkKind kind, MetadataMode, const EvaluationFrame& frame,
        NameVisits&, Bound&)
    {
        needs_cell();
        append_table_topology(analysis, frame, node, targets);
        if (kind == WalkKind::Read)
            append_areas(targets, evaluate_as_reference(analysis.context, frame, node));
    }

    /// A union or intersection read adds its areas, then what its operands
    /// reach as call arguments.
    void on_area_operator(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        if (kind == WalkKind::Read) {
            append_areas(targets, evaluate_as_reference(analysis.context, frame, node));
            in_call_fresh(frame, MetadataMode::No, node, bound);
            return;
        }
        walk_children(node, kind, mode, frame, visited, bound);
    }
    void on_union(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        on_area_operator(node, kind, mode, frame, visited, bound);
    }
    void on_intersection(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        on_area_operator(node, kind, mode, frame, visited, bound);
    }

    void on_range(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        if (kind == WalkKind::Read) {
            auto area = evaluate_reference(analysis.context, frame, node);
            if (area)
                append_area(targets, *area);
        }
        walk_children(node, kind, mode, frame, visited, bound);
    }

    void on_spill(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        append_spill_anchor(analysis, frame, operand_of(node), targets);
        if (kind == WalkKind::Read)
            in_call_fresh(frame, MetadataMode::No, operand_of(node), bound);
        else
            in_call(frame, mode, operand_of(node), visited, bound);
    }

    void on_implicit_intersection(const SyntaxNode& node, WalkKind kind, MetadataMode mode,
        const EvaluationFrame& frame, NameVisits& visited, Bound& bound)
    {
        needs_cell();
        if (kind == WalkKind::InCall) {
            in_call(frame, mode, operand_of(node), visited, bound);
            return;
        }
        auto area = evaluate_reference(analysis.context, frame, node);
        if (area) {
            append_area(targets, *area);
            in_call_fresh(frame, MetadataMode::No, operand_of(node), bound);
        } else {
            read(frame, operand_of(node), visited, bound);
        }
    }

    /// Operators and array elements compute values: a call argument reaches nothing through them.
    void on_composite(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        if (kind == WalkKind::Read)
            walk_children(node, kind, mode, frame, visited, bound);
    }

    void on_parenthesized(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        walk_children(node, kind, mode, frame, visited, bound);
    }

    void on_name(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        std::string_view name = text_of(node);
        if (auto value = find_binding(frame.bindings, name)) {
            if (kind == WalkKind::Read && node_kind(node) == ExpressionKind::Name
                && value->kind() == EvaluatedValueKind::Reference && value->as_reference().areas)
                for (const ReferenceArea& area : *value->as_reference().areas)
                    append_area(targets, area);
            return;
        }
        if (name_in_list(name, bound))
            return;
        if (auto resolved = resolve_defined_name(analysis, frame, name))
            expand(kind, mode, frame, *resolved, visited);
    }

    void on_function_reference(const SyntaxNode& node, WalkKind kind, MetadataMode mode,
        const EvaluationFrame& frame, NameVisits& visited, Bound& bound)
    {
        on_name(node, kind, mode, frame, visited, bound);
    }

    void on_call(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        std::string_view name = text_of(node);
        ArgumentList arguments = arguments_of(node);
        CalleeLookup callee = dependency_scope_lookup(analysis, frame, name, arguments.size(), bound);
        // What follows is the same for every cell of the sheet only for a
        // catalog function that is neither bound nor evaluated here.
        switch (callee.scope) {
        case CalleeScope::NotBound: break;
        case CalleeScope::Circular:
            needs_cell();
            if (callee.walk_arguments)
                walk_each(arguments, kind, mode, frame, visited, bound);
            return;
        case CalleeScope::LocalBinding:
        case CalleeScope::BoundName:
        case CalleeScope::DefinedName:
            needs_cell();
            if (auto resolved = resolve_defined_name(analysis, frame, name))
                expand(kind, mode, frame, *resolved, visited);
            if (callee.walk_arguments)
                walk_each(arguments, kind, mode, frame, visited, bound);
            return;
        }
        if (!dependency_of_function_call(max_let_bindings(), name, arguments))
            return;
        const FunctionDescriptor* descriptor = function_of(node);
        ReferenceBehaviour behaviour = function_reference_behaviour(name);
        if (kind == WalkKind::Read && behaviour.tag == ReferenceBehaviourTag::ReadsMetadata) {
            needs_cell();
            NameVisits fresh;
            for (const SyntaxNode& argument : arguments) {
                if (behaviour.index == 1 || behaviour.index == 2) {
                    ReferenceResult result = evaluate_as_reference(analysis.context, frame, argument);
                    if (result && *result && (*result)->size() == 1 && (*result)->front().is_single_sheet()) {
                        const ReferenceArea& area = (*result)->front();
                        targets.emplace_back(
                            FormulaTextDependency{FormulaKey{area.sheet(), area.first_row, area.first_column}});
                    }
                }
                in_call(frame, MetadataMode::Yes, argument, fresh, bound);
            }
            return;
        }
        if (descriptor != nullptr && descriptor->is_let()) {
            needs_cell();
            (void)walk_let(analysis.context, frame, arguments,
                [&](const SyntaxNode& part, const EvaluationFrame& child, LetPart) {
                    walk(part, kind, mode, child, visited, bound);
                });
            return;
        }
        if (kind == WalkKind::InCall && mode == MetadataMode::Yes && !arguments.empty()
            && ((descriptor != nullptr && descriptor->family == FunctionFamily::Core
                    && descriptor->index == index_function_row)
                || (behaviour.tag == ReferenceBehaviourTag::ProducesReference && behaviour.index == 1))) {
            needs_cell();
            in_call(frame, MetadataMode::Yes, arguments.front(), visited, bound);
            read_all(frame, arguments.subspan(1), visited, bound);
            return;
        }
        if (kind == WalkKind::Read) {
            if ((arguments.size() == 3 && behaviour.tag == ReferenceBehaviourTag::SumRangeFollowsCriteria)
                || behaviour.tag == ReferenceBehaviourTag::ProducesReference)
                needs_cell();
            if (arguments.size() == 3 && behaviour.tag == ReferenceBehaviourTag::SumRangeFollowsCriteria) {
                auto criteria = evaluate_reference(analysis.context, frame, arguments[0]);
                auto sum = evaluate_reference(analysis.context, frame, arguments[2]);
                if (criteria && sum) {
                    // The sum range takes the criteria range's shape at its own top-left cell.
                    auto resized = anchored_area(FormulaKey{sum->sheet(), sum->first_row, sum->first_column},
                        std::uint64_t{criteria->last_row} - criteria->first_row + 1,
                        std::uint64_t{criteria->last_column} - criteria->first_column + 1);
                    if (resized)
                        append_area(targets, *resized);
                }
            }
            if (behaviour.tag == ReferenceBehaviourTag::ProducesReference) {
                auto area = evaluate_reference(analysis.context, frame, node);
                if (area)
                    append_area(targets, *area);
            }
        }
        // The parts of LET, LAMBDA and MAP and every other call's arguments are read.
        if (walk_binding_call<void>(*this, node, max_let_bindings(), WalkKind::Read, MetadataMode::No, frame,
                visited, bound))
            needs_cell();
        else
            read_all(frame, arguments, visited, bound);
    }

    void on_apply(const SyntaxNode& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        const SyntaxNode& callee = callee_of(node);
        ArgumentList arguments = arguments_of(node);
        if (callee_needs_walk(analysis, frame, callee, bound))
            walk(callee, kind, mode, frame, visited, bound);
        if (callee_accepts_arguments(analysis.context, frame, callee, arguments.size(), bound))
            walk_each(arguments, kind, mode, frame, visited, bound);
    }

    std::size_t scope_mark(WalkKind, MetadataMode, const EvaluationFrame&, NameVisits&, Bound& bound) const
    {
        needs_cell();
        return bound.size();
    }
    void scope_restore(std::size_t mark, WalkKind, MetadataMode, const EvaluationFrame&, NameVisits&,
        Bound& bound) const
    {
        bound.resize(mark);
    }
    void on_let_binding(std::string_view name, const SyntaxNode&, WalkKind, MetadataMode, const EvaluationFrame&,
        NameVisits&, Bound& bound) const
    {
        bound.push_back(normalize_binding_name(name));
    }
    void on_lambda_parameter(const std::string& parameter, WalkKind, MetadataMode, const EvaluationFrame&,
        NameVisits&, Bound& bound) const
    {
        bound.push_back(parameter);
    }
};

/// A reference of a remembered tree: its sheets resolved once, its rows and
/// columns as written, each with whether it stays when the tree is moved.
struct MovableReference {
    SheetSpan span;
    std::uint32_t first_row = 1;
    std::uint32_t first_column = 1;
    std::uint32_t last_row = 1;
    std::uint32_t last_column = 1;
    bool first_row_fixed = true;
    bool first_column_fixed = true;
    bool last_row_fixed = true;
    bool last_column_fixed = true;
    bool whole_columns = false;
    bool whole_rows = false;
};

/// The reference node as a tree read on `sheet` reads it; none when its
/// sheets do not resolve (the tree is then walked for every formula).
std::optional<MovableReference> movable_reference(const FormulaAnalysis& analysis, std::uint64_t sheet,
    const SyntaxNode& node)
{
    auto area = resolve_reference_area(analysis.context.snapshot, sheet, reference_of(node));
    if (!area)
        return std::nullopt;
    MovableReference movable;
    movable.span = area->span;
    auto cell = [](const CellRef& part, std::uint32_t& row, bool& row_fixed, std::uint32_t& column,
                    bool& column_fixed) {
        row = part.row;
        row_fixed = part.row_absolute;
        column = part.column;
        column_fixed = part.column_absolute;
    };
    std::visit(
        [&](const auto& form) {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, SingleCell>) {
                cell(form.cell, movable.first_row, movable.first_row_fixed, movable.first_column,
                    movable.first_column_fixed);
                cell(form.cell, movable.last_row, movable.last_row_fixed, movable.last_column,
                    movable.last_column_fixed);
            } else if constexpr (std::is_same_v<Form, CellArea>) {
                cell(form.first, movable.first_row, movable.first_row_fixed, movable.first_column,
                    movable.first_column_fixed);
                cell(form.last, movable.last_row, movable.last_row_fixed, movable.last_column,
                    movable.last_column_fixed);
            } else if constexpr (std::is_same_v<Form, WholeColumns>) {
                movable.whole_columns = true;
                movable.first_column = form.first.column;
                movable.first_column_fixed = form.first.absolute;
                movable.last_column = form.last.column;
                movable.last_column_fixed = form.last.absolute;
            } else {
                movable.whole_rows = true;
                movable.first_row = form.first.row;
                movable.first_row_fixed = form.first.absolute;
                movable.last_row = form.last.row;
                movable.last_row_fixed = form.last.absolute;
            }
        },
        node.get_if<Expression::Reference>()->reference);
    return movable;
}

/// The area the walk reads for the reference at `offset`; none where the
/// walk's resolution refuses it (a part moved off the grid).
std::optional<ReferenceArea> moved_area(const MovableReference& reference, ReferenceOffset offset)
{
    const std::uint32_t first_row
        = moved_reference_part(reference.first_row, reference.first_row_fixed, offset.rows, max_sheet_rows);
    const std::uint32_t last_row
        = moved_reference_part(reference.last_row, reference.last_row_fixed, offset.rows, max_sheet_rows);
    const std::uint32_t first_column
        = moved_reference_part(reference.first_column, reference.first_column_fixed, offset.columns,
            max_sheet_columns);
    const std::uint32_t last_column
        = moved_reference_part(reference.last_column, reference.last_column_fixed, offset.columns,
            max_sheet_columns);
    // As resolve_reference_area builds it, with the sheets already resolved.
    auto area = reference_rectangle(reference.span, first_row, last_row, first_column, last_column,
        reference.whole_columns, reference.whole_rows);
    if (!area)
        return std::nullopt;
    return *area;
}

/// The formula cells of one sheet by column, each column's rows ascending,
/// with each cell's position among all formula cells of the workbook.
struct SheetFormulaIndex {
    std::vector<std::uint32_t> columns;        ///< ascending
    std::vector<std::size_t> column_offsets;   ///< rows of columns[i]: [offsets[i], offsets[i + 1])
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> positions;      ///< per entry of rows
};

/// The array and spill ranges of one sheet, ordered by first row, with the
/// running largest last row so a query stops where no earlier range reaches.
struct SheetRangeIndex {
    std::vector<std::size_t> ranges; ///< positions in array_ranges, by first row
    std::vector<std::uint32_t> reach; ///< largest last row among ranges[0..i]
};

/// What one thread's resolves keep: per position, the last formula that met
/// it, and how the current formula's positions came.
struct ResolveState {
    std::vector<std::uint32_t> stamps;
    std::uint32_t formula = 0;
    bool ascending = true;  ///< whether the formula's positions came in ascending order
    std::uint32_t last = 0; ///< the formula's last position added
    std::size_t count = 0;
};

/// Resolves targets to positions among the workbook's formula cells (and
/// range anchors), the cells ascending: `keys()[position]`. Each formula's
/// precedents are marked in a stamp per position, so repeats are dropped as
/// they are met rather than sorted away.
class PrecedentResolver {
public:
    explicit PrecedentResolver(const FormulaAnalysis& analysis) : m_analysis(analysis) {}

    template <CancellationToken Token>
    [[nodiscard]] bool build(const Token& token)
    {
        const WorkbookSnapshot& snapshot = m_analysis.snapshot();
        // Formula cells in key order: sheet by sheet, each sheet by (row, column).
        std::size_t formula_cells = 0;
        for (const workbook::Sheet& sheet : snapshot.sheets)
            formula_cells += sheet.formula_cells.size();
        m_keys.reserve(formula_cells + m_analysis.array_ranges.size());
        for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
            if (token.is_cancelled())
                return false;
            bool cancelled = false;
            snapshot.sheets[position].formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
                if (!cancelled && !(cancelled = token.is_cancelled()))
                    m_keys.push_back(FormulaKey{position, row, column});
            });
            if (cancelled)
                return false;
        }
        // Anchors are formula cells; one that is not still gets a position.
        const std::size_t formula_count = m_keys.size();
        for (const ArrayRange& range : m_analysis.array_ranges) {
            if (token.is_cancelled())
                return false;
            if (!std::binary_search(m_keys.begin(), m_keys.begin() + static_cast<std::ptrdiff_t>(formula_count),
                    range.anchor))
                m_keys.push_back(range.anchor);
        }
        const bool extra = m_keys.size() != formula_count;
        // A single cell's formula is found by its row: the formula cells
        // alone, with their positions apart when anchors took positions too.
        if (extra) {
            m_formula_ids.emplace(std::span<const FormulaKey>(m_keys.data(), formula_count), KeyStorage::Owned);
            std::sort(m_keys.begin(), m_keys.end());
            m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
        }
        auto position_of = [&](const FormulaKey& key) {
            return static_cast<std::uint32_t>(std::lower_bound(m_keys.begin(), m_keys.end(), key) - m_keys.begin());
        };
        if (extra) {
            m_id_positions.reserve(formula_count);
            for (std::uint32_t id = 0; id < formula_count; ++id)
                m_id_positions.push_back(position_of(m_formula_ids->key(id)));
        } else {
            m_formula_ids.emplace(std::span<const FormulaKey>(m_keys), KeyStorage::Borrowed);
        }
        m_anchor_positions.reserve(m_analysis.array_ranges.size());
        for (const ArrayRange& range : m_analysis.array_ranges)
            m_anchor_positions.push_back(position_of(range.anchor));

        // Each sheet's formula cells by column, carrying their positions: the
        // i-th formula cell in key order is at position i unless an anchor
        // that is not a formula cell was added.
        m_formulas.resize(snapshot.sheets.size());
        const FormulaIds& ids = *m_formula_ids;
        std::vector<std::size_t> column_starts;
        std::uint32_t sheet_begin = 0;
        for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
            if (token.is_cancelled())
                return false;
            SheetFormulaIndex& index = m_formulas[position];
            std::uint32_t sheet_end = sheet_begin;
            std::uint32_t last_column = 0;
            for (; sheet_end < formula_count && ids.key(sheet_end).sheet == position; ++sheet_end) {
                if (token.is_cancelled())
                    return false;
                last_column = std::max(last_column, ids.key(sheet_end).column);
            }
            // The cells come row by row: one counting pass by column puts
            // them column by column, each column's rows still ascending.
            column_starts.assign(sheet_end == sheet_begin ? 0 : std::size_t{last_column} + 1, 0);
            for (std::uint32_t id = sheet_begin; id < sheet_end; ++id)
                ++column_starts[ids.key(id).column];
            std::size_t placed = 0;
            for (std::uint32_t column = 0; column < column_starts.size(); ++column) {
                if (column_starts[column] == 0)
                    continue;
                index.columns.push_back(column);
                index.column_offsets.push_back(placed);
                placed += column_starts[column];
                column_starts[column] = placed - column_starts[column];
            }
            index.column_offsets.push_back(placed);
            index.rows.resize(placed);
            index.positions.resize(placed);
            for (std::uint32_t id = sheet_begin; id < sheet_end; ++id) {
                const std::size_t at = column_starts[ids.key(id).column]++;
                index.rows[at] = ids.key(id).row;
                index.positions[at] = m_id_positions.empty() ? id : m_id_positions[id];
            }
            sheet_begin = sheet_end;
        }
        m_ranges.resize(snapshot.sheets.size());
        for (std::size_t position = 0; position < m_analysis.array_ranges.size(); ++position) {
            if (token.is_cancelled())
                return false;
            std::uint64_t sheet = m_analysis.array_ranges[position].area.sheet();
            if (sheet < m_ranges.size())
                m_ranges[static_cast<std::size_t>(sheet)].ranges.push_back(position);
        }
        for (SheetRangeIndex& index : m_ranges) {
            std::stable_sort(index.ranges.begin(), index.ranges.end(), [&](std::size_t left, std::size_t right) {
                return m_analysis.array_ranges[left].area.first_row < m_analysis.array_ranges[right].area.first_row;
            });
            std::uint32_t reach = 0;
            for (std::size_t position : index.ranges) {
                reach = std::max(reach, m_analysis.array_ranges[position].area.last_row);
                index.reach.push_back(reach);
            }
        }
        return true;
    }

    /// A state for one thread's resolves.
    [[nodiscard]] ResolveState fresh_state() const
    {
        ResolveState state;
        state.stamps.assign(m_keys.size(), std::numeric_limits<std::uint32_t>::max());
        return state;
    }

    /// Every cell a position stands for, ascending.
    [[nodiscard]] const std::vector<FormulaKey>& keys() const { return m_keys; }

    /// Appends the positions the targets resolve to that `formula` (a number
    /// unique to the formula being collected) has not met yet; false when cancelled.
    /// The state records whether they came in ascending order.
    template <CancellationToken Token>
    [[nodiscard]] bool resolve(ResolveState& state, const std::vector<DependencyTarget>& targets,
        std::uint32_t formula, std::vector<std::uint32_t>& precedents, const Token& token) const
    {
        state.formula = formula;
        state.ascending = true;
        state.count = 0;
        for (const DependencyTarget& target : targets) {
            bool complete = true;
            if (const auto* cell = std::get_if<CellDependency>(&target))
                complete = add_rectangle(state, cell->cell.sheet, cell->cell.row, cell->cell.column,
                    cell->cell.row, cell->cell.column, precedents, token);
            else if (const auto* anchor = std::get_if<SpillAnchorDependency>(&target))
                complete = add_rectangle(state, anchor->cell.sheet, anchor->cell.row, anchor->cell.column,
                    anchor->cell.row, anchor->cell.column, precedents, token);
            else if (const auto* area = std::get_if<AreaDependency>(&target))
                complete = add_area(state, area->area, precedents, token);
            if (!complete)
                return false;
        }
        return true;
    }

    /// The same for a remembered tree's references moved by `offset`: what
    /// resolving the targets its walk would have appended gives.
    template <CancellationToken Token>
    [[nodiscard]] bool resolve_moved(ResolveState& state, std::span<const MovableReference> references,
        ReferenceOffset offset, std::uint32_t formula, std::vector<std::uint32_t>& precedents,
        const Token& token) const
    {
        state.formula = formula;
        state.ascending = true;
        state.count = 0;
        for (const MovableReference& reference : references) {
            const std::optional<ReferenceArea> area = moved_area(reference, offset);
            if (!area)
                continue;
            // A single cell of one sheet is a cell target, resolved without a poll of its own.
            const bool complete = area->is_single_sheet() && area->is_single_cell()
                ? add_rectangle(state, area->sheet(), area->first_row, area->first_column, area->first_row,
                      area->first_column, precedents, token)
                : add_area(state, *area, precedents, token);
            if (!complete)
                return false;
        }
        return true;
    }

private:
    /// An area target: each of its sheets polled, then resolved.
    template <CancellationToken Token>
    bool add_area(ResolveState& state, const ReferenceArea& area, std::vector<std::uint32_t>& precedents,
        const Token& token) const
    {
        for (std::uint64_t sheet = area.span.first; sheet <= area.span.last; ++sheet) {
            if (token.is_cancelled())
                return false;
            if (!add_rectangle(state, sheet, area.first_row, area.first_column, area.last_row, area.last_column,
                    precedents, token))
                return false;
        }
        return true;
    }

    static void add(ResolveState& state, std::uint32_t position, std::vector<std::uint32_t>& precedents)
    {
        if (state.stamps[position] == state.formula)
            return;
        state.stamps[position] = state.formula;
        state.ascending = state.ascending && (state.count == 0 || position > state.last);
        state.last = position;
        ++state.count;
        precedents.push_back(position);
    }

    /// The formula cells inside the rectangle, then the anchors of the
    /// ranges meeting it (a single cell: only the first such range in list order).
    template <CancellationToken Token>
    bool add_rectangle(ResolveState& state, std::uint64_t sheet, std::uint32_t first_row, std::uint32_t first_column,
        std::uint32_t last_row, std::uint32_t last_column, std::vector<std::uint32_t>& precedents,
        const Token& token) const
    {
        if (sheet >= m_formulas.size())
            return true;
        const bool single_cell = first_row == last_row && first_column == last_column;
        if (single_cell) {
            // Most reads are one cell: found by its row, not by two searches.
            const std::uint32_t id = m_formula_ids->find(FormulaKey{sheet, first_row, first_column});
            if (id != FormulaIds::none) {
                if (token.is_cancelled())
                    return false;
                add(state, m_id_positions.empty() ? id : m_id_positions[id], precedents);
            }
        } else {
            const SheetFormulaIndex& index = m_formulas[static_cast<std::size_t>(sheet)];
            auto column = std::lower_bound(index.columns.begin(), index.columns.end(), first_column);
            for (; column != index.columns.end() && *column <= last_column; ++column) {
                const auto entry = static_cast<std::size_t>(column - index.columns.begin());
                auto rows_begin = index.rows.begin() + static_cast<std::ptrdiff_t>(index.column_offsets[entry]);
                auto rows_end = index.rows.begin() + static_cast<std::ptrdiff_t>(index.column_offsets[entry + 1]);
                auto row = std::lower_bound(rows_begin, rows_end, first_row);
                for (; row != rows_end && *row <= last_row; ++row) {
                    if (token.is_cancelled())
                        return false;
                    add(state, index.positions[static_cast<std::size_t>(row - index.rows.begin())], precedents);
                }
            }
        }
        const SheetRangeIndex& ranges = m_ranges[static_cast<std::size_t>(sheet)];
        if (ranges.ranges.empty())
            return true;
        std::size_t first_in_list = std::numeric_limits<std::size_t>::max();
        // Ranges starting at or above last_row; walk back while one can still reach first_row.
        auto end = std::upper_bound(ranges.ranges.begin(), ranges.ranges.end(), last_row,
            [&](std::uint32_t row, std::size_t position) { return row < m_analysis.array_ranges[position].area.first_row; });
        for (auto at = end - ranges.ranges.begin(); at > 0 && ranges.reach[static_cast<std::size_t>(at - 1)] >= first_row;
             --at) {
            if (token.is_cancelled())
                return false;
            std::size_t position = ranges.ranges[static_cast<std::size_t>(at - 1)];
            const SheetArea& area = m_analysis.array_ranges[position].area;
            if (area.last_row < first_row || area.first_column > last_column || area.last_column < first_column)
                continue;
            if (single_cell)
                first_in_list = std::min(first_in_list, position);
            else
                add(state, m_anchor_positions[position], precedents);
        }
        if (single_cell && first_in_list != std::numeric_limits<std::size_t>::max())
            add(state, m_anchor_positions[first_in_list], precedents);
        return true;
    }

    const FormulaAnalysis& m_analysis;
    std::vector<FormulaKey> m_keys;
    std::vector<std::uint32_t> m_anchor_positions; ///< per entry of array_ranges
    std::optional<FormulaIds> m_formula_ids;        ///< the formula cells
    std::vector<std::uint32_t> m_id_positions;     ///< per formula id when anchors took positions too
    std::vector<SheetFormulaIndex> m_formulas;
    std::vector<SheetRangeIndex> m_ranges;
};

} // namespace

void walk_formula_dependencies(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const SyntaxNode& node,
    NameVisits& visited, std::vector<std::string>& bound, std::vector<DependencyTarget>& targets)
{
    Walker(analysis, targets).read(frame, node, visited, bound);
}

void walk_formula_dependencies_in_call(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    MetadataMode mode, const SyntaxNode& node, NameVisits& visited, std::vector<std::string>& bound,
    std::vector<DependencyTarget>& targets)
{
    Walker(analysis, targets).in_call(frame, mode, node, visited, bound);
}

std::optional<ResolvedName> resolve_defined_name(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    std::string_view name)
{
    auto position = find_name_in_scope(analysis.context, frame.sheet, frame.name_scope_explicit,
        frame.name_scope_sheet, name);
    if (!position || *position >= analysis.context.defined_name_formulas.size()
        || !analysis.context.defined_name_formulas[*position])
        return std::nullopt;
    return ResolvedName{*position, analysis.snapshot().defined_names[*position].scope,
        analysis.context.defined_name_formulas[*position].get()};
}

bool dependency_of_function_call(std::uint64_t max_let_bindings, std::string_view name, ArgumentList arguments)
{
    const FunctionDescriptor* descriptor = lookup_function(name);
    return descriptor == nullptr || validate_call_shape(*descriptor, arguments, max_let_bindings);
}

bool callee_needs_walk(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const SyntaxNode& callee,
    std::span<const std::string> bound)
{
    auto name = name_of_parenthesized(callee);
    if (!name)
        return true;
    if (find_binding(frame.bindings, *name) || name_in_list(*name, bound))
        return true;
    return binding_presence_lookup(analysis.context, frame.sheet, frame.name_scope_explicit, frame.name_scope_sheet,
               *name)
               .kind
        != CallableClass::SelfReferential;
}

CalleeLookup dependency_scope_lookup(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    std::string_view name, std::uint64_t argument_count, std::span<const std::string> bound)
{
    if (auto value = find_binding(frame.bindings, name)) {
        bool accepts = false;
        if (value->kind() == EvaluatedValueKind::Callable) {
            const CallableValue& callable = value->as_callable();
            accepts = callable.is_lambda() ? callable.lambda().parameters.size() == argument_count
                                           : arity_accepts(callable.builtin().id, argument_count);
        }
        return {CalleeScope::LocalBinding, accepts};
    }
    if (name_in_list(name, bound))
        return {CalleeScope::BoundName, true};
    if (!resolve_defined_name(analysis, frame, name))
        return {CalleeScope::NotBound, false};
    CallableShape shape = binding_presence_lookup(analysis.context, frame.sheet, frame.name_scope_explicit,
        frame.name_scope_sheet, name);
    if (shape.kind == CallableClass::SelfReferential)
        return {CalleeScope::Circular, false};
    return {CalleeScope::DefinedName, arity_accepts(shape, argument_count)};
}

namespace {

/// A tree a thread met: seen once, remembered (its walk replayed by moving
/// its references), or walked for every formula.
struct RememberedTree {
    enum class State : std::uint8_t { Seen, Remembered, Walked };
    const SyntaxNode* root = nullptr;
    std::uint64_t sheet = 0;
    State state = State::Seen;
    std::vector<MovableReference> references;
};

/// The trees a thread met lately, one per slot by the tree and sheet: a
/// tree shared by many formulas (the followers of a shared formula, a text
/// met again) is walked twice, then replayed. Name lookups depend on the
/// sheet, so a tree is remembered per sheet. A slot taken by another tree
/// only costs a walk.
class RememberedTrees {
public:
    RememberedTrees() : m_trees(slot_count) {}

    [[nodiscard]] RememberedTree& slot_of(const SyntaxNode& root, std::uint64_t sheet)
    {
        std::uint64_t mixed = (reinterpret_cast<std::uintptr_t>(&root) >> 4) ^ (sheet * 0x9E3779B97F4A7C15ull);
        mixed *= 0xBF58476D1CE4E5B9ull;
        return m_trees[static_cast<std::size_t>(mixed >> (64 - slot_bits))];
    }

private:
    static constexpr unsigned slot_bits = 6;
    static constexpr std::size_t slot_count = std::size_t{1} << slot_bits;
    std::vector<RememberedTree> m_trees;
};

/// A formula's walk's scratch, kept across the formulas of one thread.
struct WalkScratch {
    std::vector<DependencyTarget> targets;
    std::vector<std::string> bound;
    TreeRecording recording;
    RememberedTrees trees;
};

/// The remembered tree when `parsed` at `key` can replay one; otherwise
/// appends the walk's targets (remembering what a second walk of the tree
/// found, when it can be replayed) and gives null.
template <CancellationToken Token>
const RememberedTree* walk_or_replay(const FormulaAnalysis& analysis, FormulaKey key, const ParsedFormula& parsed,
    WalkScratch& scratch, const Token& token)
{
    const SyntaxNode& root = parsed.expression();
    RememberedTree& tree = scratch.trees.slot_of(root, key.sheet);
    const bool known = tree.root == &root && tree.sheet == key.sheet;
    if (known && tree.state == RememberedTree::State::Remembered)
        return &tree;
    scratch.bound.clear();
    EvaluationCounters counters;
    NameVisits visited;
    Walker walker(analysis, scratch.targets);
    const bool record = known && tree.state == RememberedTree::State::Seen;
    if (record) {
        scratch.recording.references.clear();
        scratch.recording.cell_dependent = false;
        walker.recording = &scratch.recording;
    }
    const EvaluationFrame frame = formula_frame(counters, poll_of(token), key, parsed);
    walker.read(frame, root, visited, scratch.bound);
    if (!known) {
        tree.root = &root;
        tree.sheet = key.sheet;
        tree.state = RememberedTree::State::Seen;
        return nullptr;
    }
    // A walk cut short by a cancel is not remembered: the caller stops.
    if (!record || frame.is_cancelled())
        return nullptr;
    tree.state = RememberedTree::State::Walked;
    if (scratch.recording.cell_dependent)
        return nullptr;
    tree.references.clear();
    for (const SyntaxNode* node : scratch.recording.references) {
        auto movable = movable_reference(analysis, key.sheet, *node);
        if (!movable)
            return nullptr;
        tree.references.push_back(*movable);
    }
    tree.state = RememberedTree::State::Remembered;
    return nullptr;
}

/// Walks one formula and appends the positions of what it reads that
/// `formula` (its number in key order) has not met yet; a formula with a
/// name issue reads nothing. Takes the polls the collection's loop takes for
/// a formula from `polls`; false when cancelled.
template <CancellationToken Token, CancellationToken Polls>
bool collect_formula(const FormulaAnalysis& analysis, const PrecedentResolver& resolver, ResolveState& state,
    const FormulaTable<ParsedFormula>::value_type& entry, std::uint32_t formula, WalkScratch& scratch,
    std::vector<std::uint32_t>& positions, const Token& token, const Polls& polls)
{
    if (polls.is_cancelled())
        return false;
    const auto& [key, parsed] = entry;
    if (analysis.name_cycle_cells.contains(key) || analysis.name_depth_cells.contains(key)) {
        state.ascending = true;
        return true;
    }
    scratch.targets.clear();
    const RememberedTree* replayed = walk_or_replay(analysis, key, parsed, scratch, token);
    if (polls.is_cancelled())
        return false;
    if (replayed != nullptr)
        return resolver.resolve_moved(state, replayed->references, parsed.reference_offset(), formula, positions,
            polls);
    return resolver.resolve(state, scratch.targets, formula, positions, polls);
}

/// The lists as the collection takes them in key order: each list's length,
/// and its positions, list after list in `ascending` when they were met in
/// ascending order (one column, or cells row by row: the list as it stands),
/// otherwise in `edges` for the counting pass.
struct ListsUnderway {
    ListsUnderway(DependencyLists& built, std::uint64_t edge_limit) : lists(built), limit(edge_limit) {}

    DependencyLists& lists;
    std::uint64_t limit = 0;
    std::uint64_t total = 0;
    std::vector<std::size_t> offsets{0};
    std::vector<std::uint32_t> edges;
    std::vector<std::uint32_t> ascending;

    /// Takes the next formula's list from the end of `edges`, from `begin`;
    /// false once the lists pass the edge limit.
    bool take_from_edges(FormulaKey key, std::size_t begin, bool in_order)
    {
        const std::size_t count = edges.size() - begin;
        lists.append_unallocated(key, count);
        if (in_order) {
            ascending.insert(ascending.end(), edges.begin() + static_cast<std::ptrdiff_t>(begin), edges.end());
            edges.resize(begin);
        }
        offsets.push_back(edges.size());
        return !__builtin_add_overflow(total, count, &total) && total <= limit;
    }
    /// Room for that many more positions of each kind, growing by half at least.
    void make_room(std::size_t in_order, std::size_t out_of_order)
    {
        auto grow = [](std::vector<std::uint32_t>& kept, std::size_t more) {
            if (kept.size() + more > kept.capacity())
                kept.reserve(std::max(kept.size() + more, kept.capacity() + kept.capacity() / 2));
        };
        grow(ascending, in_order);
        grow(edges, out_of_order);
    }
    /// The same for a list collected apart.
    bool take(FormulaKey key, std::span<const std::uint32_t> positions, bool in_order)
    {
        std::vector<std::uint32_t>& kept = in_order ? ascending : edges;
        kept.insert(kept.end(), positions.begin(), positions.end());
        lists.append_unallocated(key, positions.size());
        offsets.push_back(edges.size());
        return !__builtin_add_overflow(total, positions.size(), &total) && total <= limit;
    }
};

/// Counts the polls a worker would take instead of taking them, looking at
/// the token only: the caller takes that many afterwards, formula by formula
/// in key order, so a countdown counts them as one thread takes them.
template <CancellationToken Token>
struct CountedPolls {
    const Token& token;
    mutable std::uint64_t polls = 0;

    [[nodiscard]] bool is_cancelled() const noexcept
    {
        ++polls;
        return cancelled_without_poll(token);
    }
};

/// Most formulas read a few cells.
constexpr std::size_t expected_edges_per_formula = 2;
/// Fewer formulas are collected faster on one thread than the workers wake.
constexpr std::size_t min_pooled_collection = 4096;
constexpr std::size_t pooled_collection_chunk = 128;
/// Chunks per thread collected before the caller takes them in: bounds the
/// work done past the edge limit and the positions waiting (never more than
/// the lists take once allocated), and each round waits for its slowest thread.
constexpr std::size_t pooled_collection_round = 64;
/// Edges a worker collects before it adds them to its round's count: the
/// work it may do past the edge limit before it stops.
constexpr std::uint64_t pooled_edges_flushed = 256;

/// What a worker collected of a run of formulas: per formula the polls it
/// counted, its list's length and whether its positions came ascending, and
/// the positions end to end. Fewer formulas than the run when the worker
/// stopped (cancelled, or memory ran out): the caller collects the rest.
struct alignas(64) CollectedRun {
    struct Formula {
        std::uint64_t polls = 0;
        std::uint32_t count = 0;
        bool ascending = true;
    };
    std::vector<Formula> formulas;
    std::vector<std::uint32_t> positions;
};

/// The collection's loop with the walks and resolves on the pool, round by
/// round: the workers collect runs of formulas, then the caller takes every
/// list in key order, taking first the polls one thread would have taken
/// for it, and stops at the same formula on a cancel or at the edge limit.
/// Returns false when cancelled and sets `exceeded` at the edge limit.
template <CancellationToken Token>
bool collect_lists_pooled(const FormulaAnalysis& analysis, const PrecedentResolver& resolver, std::size_t threads,
    ListsUnderway& underway, bool& exceeded, const Token& token)
{
    WorkerPool pool(threads);
    const std::size_t workers = pool.threads();
    // What each thread writes, a cache line of its own apart from the others'.
    struct alignas(64) ThreadWork {
        ResolveState state;
        WalkScratch scratch;
    };
    std::vector<ThreadWork> work(workers);
    for (ThreadWork& own : work)
        own.state = resolver.fresh_state();
    std::vector<ColumnCaches> caches(workers - 1);
    std::vector<CollectedRun> runs(workers * pooled_collection_round);
    const auto formulas = analysis.parsed_formulas.begin();
    const std::size_t count = analysis.parsed_formulas.size();
    const std::size_t per_round = runs.size() * pooled_collection_chunk;
    for (std::size_t round = 0; round < count; round += per_round) {
        const std::size_t round_end = std::min(count, round + per_round);
        const std::size_t round_runs = (round_end - round + pooled_collection_chunk - 1) / pooled_collection_chunk;
        // A run no worker took (they stop at a cancel) is the caller's to collect.
        for (CollectedRun& run : runs) {
            run.formulas.clear();
            run.positions.clear();
        }
        // The workers stop once the round's lists pass the edge limit, as
        // one thread stops there: which formula passes it the caller finds.
        std::atomic<std::uint64_t> round_edges{0};
        const std::uint64_t room = underway.limit - std::min(underway.limit, underway.total);
        run_in_chunks(pool, round_runs, 1, [&](std::size_t thread, std::size_t run, std::size_t) {
            std::optional<ThreadColumnCaches> own_caches;
            if (thread < caches.size())
                own_caches.emplace(caches[thread]);
            CollectedRun& out = runs[run];
            const std::size_t begin = round + run * pooled_collection_chunk;
            const std::size_t end = std::min(round_end, begin + pooled_collection_chunk);
            CountedPolls<Token> polls{token};
            // Edges are added to the round's count a batch at a time: one
            // shared counter touched per formula costs more than the walks.
            std::uint64_t unflushed = 0;
            for (std::size_t formula = begin; formula < end; ++formula) {
                polls.polls = 0;
                const std::size_t start = out.positions.size();
                // Memory running out on a worker must not end the process:
                // the caller collects the formula again, where the failure
                // reaches it as it would without threads.
                try {
                    if (!collect_formula(analysis, resolver, work[thread].state,
                            formulas[static_cast<std::ptrdiff_t>(formula)], static_cast<std::uint32_t>(formula),
                            work[thread].scratch, out.positions, token, polls))
                        return false;
                    const std::size_t listed = out.positions.size() - start;
                    out.formulas.push_back(
                        {polls.polls, static_cast<std::uint32_t>(listed), work[thread].state.ascending});
                    unflushed += listed;
                    if (unflushed >= pooled_edges_flushed || formula + 1 == end) {
                        if (round_edges.fetch_add(unflushed, std::memory_order_relaxed) + unflushed > room)
                            return false;
                        unflushed = 0;
                    }
                } catch (const std::bad_alloc&) {
                    out.positions.resize(start);
                    return true;
                }
            }
            return true;
        });
        // The round's positions beside the collected ones: grown once, not
        // by doubling while both are held.
        std::size_t in_order = 0;
        std::size_t out_of_order = 0;
        for (std::size_t run = 0; run < round_runs && in_order + out_of_order <= room; ++run)
            for (const CollectedRun::Formula& formula : runs[run].formulas)
                (formula.ascending ? in_order : out_of_order) += formula.count;
        underway.make_room(in_order, out_of_order);
        ResolveState& caller = work.back().state;
        for (std::size_t run = 0; run < round_runs; ++run) {
            const CollectedRun& collected = runs[run];
            const std::size_t begin = round + run * pooled_collection_chunk;
            const std::size_t end = std::min(round_end, begin + pooled_collection_chunk);
            std::size_t taken = 0;
            for (std::size_t at = 0; at < collected.formulas.size(); ++at) {
                const CollectedRun::Formula& formula = collected.formulas[at];
                for (std::uint64_t poll = 0; poll < formula.polls; ++poll)
                    if (token.is_cancelled())
                        return false;
                const std::span<const std::uint32_t> list(collected.positions.data() + taken, formula.count);
                taken += formula.count;
                if (!underway.take(formulas[static_cast<std::ptrdiff_t>(begin + at)].first, list, formula.ascending)) {
                    exceeded = true;
                    return true;
                }
            }
            for (std::size_t formula = begin + collected.formulas.size(); formula < end; ++formula) {
                const auto& entry = formulas[static_cast<std::ptrdiff_t>(formula)];
                const std::size_t start = underway.edges.size();
                if (!collect_formula(analysis, resolver, caller, entry, static_cast<std::uint32_t>(formula),
                        work.back().scratch, underway.edges, token, token))
                    return false;
                if (!underway.take_from_edges(entry.first, start, caller.ascending)) {
                    exceeded = true;
                    return true;
                }
            }
        }
    }
    return true;
}

} // namespace

template <CancellationToken Token>
std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis& analysis, const Token& token)
{
    PrecedentResolver resolver(analysis);
    if (!resolver.build(token))
        return std::nullopt;
    DependencyCollection collection;
    DependencyLists& lists = collection.dependencies;
    lists.reserve(analysis.parsed_formulas.size(), 0);
    // Each formula's precedent positions not met in ascending order, as met;
    // sorted below in one counting pass into the places their lists keep.
    // The positions of the lists met in ascending order, list after list:
    // they become keys once every list's length is known.
    ListsUnderway underway(lists, analysis.options().limits.max_dependency_edges);
    underway.offsets.reserve(analysis.parsed_formulas.size() + 1);
    // Room for a few precedents per formula from the start: growing by
    // doubling would copy the positions met so far several times. Pages a
    // workbook with fewer edges never writes are never touched.
    underway.ascending.reserve(expected_edges_per_formula * analysis.parsed_formulas.size());
    const std::size_t threads = pass_thread_count(analysis.options().pass_threads);
    if (threads > 1 && analysis.parsed_formulas.size() >= min_pooled_collection) {
        if (!collect_lists_pooled(analysis, resolver, threads, underway, collection.edge_limit_exceeded, token))
            return std::nullopt;
    } else {
        ResolveState state = resolver.fresh_state();
        WalkScratch scratch;
        for (const auto& entry : analysis.parsed_formulas) {
            const std::size_t formula = lists.size();
            const std::size_t begin = underway.edges.size();
            if (!collect_formula(analysis, resolver, state, entry, static_cast<std::uint32_t>(formula), scratch,
                    underway.edges, token, token))
                return std::nullopt;
            if (!underway.take_from_edges(entry.first, begin, state.ascending)) {
                collection.edge_limit_exceeded = true;
                break;
            }
        }
    }
    std::vector<std::size_t>& offsets = underway.offsets;
    std::vector<std::uint32_t>& edges = underway.edges;
    std::vector<std::uint32_t>& ascending = underway.ascending;
    lists.allocate_items();
    lists.shrink_to_fit();
    // A list whose positions all went to `ascending` left none in `edges`.
    std::size_t taken = 0;
    for (std::size_t formula = 0; formula < lists.size() && taken < ascending.size(); ++formula) {
        std::span<FormulaKey> list = lists.list_of(formula);
        if (list.empty() || offsets[formula + 1] != offsets[formula])
            continue;
        for (FormulaKey& precedent : list)
            precedent = resolver.keys()[ascending[taken++]];
    }
    std::vector<std::uint32_t>().swap(ascending);
    if (edges.empty())
        return collection;
    // The other lists: a counting sort by precedent position, then each
    // formula's list filled in ascending position order, which is ascending
    // key order.
    const std::vector<FormulaKey>& keys = resolver.keys();
    std::vector<std::size_t> starts(keys.size() + 1, 0);
    for (std::uint32_t position : edges)
        ++starts[position + 1];
    for (std::size_t position = 0; position < keys.size(); ++position)
        starts[position + 1] += starts[position];
    std::vector<std::uint32_t> dependents(edges.size());
    for (std::size_t formula = 0; formula < lists.size(); ++formula) {
        if (token.is_cancelled())
            return std::nullopt;
        for (std::size_t edge = offsets[formula]; edge < offsets[formula + 1]; ++edge)
            dependents[starts[edges[edge]]++] = static_cast<std::uint32_t>(formula);
    }
    std::vector<std::uint32_t>().swap(edges);
    // From here each formula's offset counts the precedents written into its list.
    std::fill(offsets.begin(), offsets.end(), 0);
    std::size_t edge = 0;
    for (std::size_t position = 0; position < keys.size(); ++position) {
        if (token.is_cancelled())
            return std::nullopt;
        // starts[position] now ends the position's run of dependents.
        for (; edge < starts[position]; ++edge) {
            const std::uint32_t formula = dependents[edge];
            lists.list_of(formula)[offsets[formula]++] = keys[position];
        }
    }
    return collection;
}

FormulaAnalysis analyze_formula_dependencies(const WorkbookSnapshot& snapshot, const CalculationOptions& options)
{
    FormulaAnalysis analysis = build_formula_analysis(snapshot, options);
    auto collection = collect_formula_dependencies(analysis, NeverCancelled{});
    analysis.context.dependency_edges_exceeded = collection && collection->edge_limit_exceeded;
    return analysis;
}

template std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis&,
    const NeverCancelled&);
template std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis&,
    const SharedCancellationFlag&);
template std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis&,
    const CountdownCancellation&);

} // namespace brindlex::calculation
