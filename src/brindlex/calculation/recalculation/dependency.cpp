// The dependency walk over syntax trees: what each node of a formula reads.
#include "brindlex/calculation/recalculation/dependency.h"

#include "brindlex/calculation/recalculation/detail/tree_memo.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/cell_records.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/eval/result_kind.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/table_index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace brindlex::calculation {

namespace {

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

void append_table_topology(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const Expression& node,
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

void append_spill_anchor(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const Expression& operand,
    std::vector<DependencyTarget>& targets)
{
    ReferenceResult result = evaluate_as_reference(analysis.context, frame, operand);
    if (!result || !*result || (*result)->size() != 1)
        return;
    const ReferenceArea& area = (*result)->front();
    if (area.is_single_sheet() && area.is_single_cell())
        targets.emplace_back(SpillAnchorDependency{FormulaKey{area.sheet(), area.first_row, area.first_column}});
}

/// An operator: where a reference argument also takes an array, its values
/// reach the result (a one-error value is passed on), so it is read.
bool computes_values(const Expression& node)
{
    const ExpressionKind kind = node_kind(strip_parentheses(node));
    return kind == ExpressionKind::Unary || kind == ExpressionKind::Binary;
}

enum class WalkKind : std::uint8_t { Read, InCall };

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
    /// Whether the node being walked stands where one value is taken in a
    /// plain formula's evaluation (its result, an operator's operand, an
    /// argument read as one value): a range there gives the one cell its
    /// implicit intersection picks, when the formula is a plain one.
    /// `next_single` is what the next walk takes; each walk consumes it, so
    /// a child is not such a place unless its parent says so.
    bool single = false;
    bool next_single = false;
    /// The walked formula's cell, and whether it holds a plain formula: asked
    /// only where the answer changes what is read, as few formulas need it.
    FormulaKey formula_cell;
    std::optional<bool> plain_formula;

    /// Whether the walked formula takes one value (an ordinary or shared
    /// formula; an array's, a data table's or a spill's cells keep their
    /// ranges whole). Asking makes the walk cell dependent: a tree shared by
    /// both kinds is walked for each.
    bool is_plain_formula()
    {
        if (recording != nullptr)
            recording->cell_dependent = true;
        if (!plain_formula) {
            const WorkbookSnapshot& snapshot = analysis.snapshot();
            bool plain = false;
            if (formula_cell.sheet < snapshot.sheets.size()) {
                const auto view = snapshot.sheets[static_cast<std::size_t>(formula_cell.sheet)].cells.find(
                    formula_cell.row, formula_cell.column);
                plain = view && view->is_formula()
                    && (view->formula_kind_is<workbook::NormalFormula>()
                        || view->formula_kind_is<workbook::SharedFormula>());
            }
            plain_formula = plain;
        }
        return *plain_formula;
    }

    void needs_cell() const
    {
        if (recording != nullptr) {
            recording->cell_dependent = true;
            recording->beyond_place = true;
        }
    }

    std::uint64_t max_let_bindings() const { return analysis.options().limits.max_let_bindings; }

    /// A reference whose cells are fixed by the formula's text and position:
    /// a cell, a range between two cells, a table's columns, or a defined name
    /// of one of these. A bound name or a computed reference may move with values.
    bool names_fixed_area(const EvaluationFrame& frame, const Expression& node, const Bound& bound) const
    {
        auto is_cell = [](const Expression& side) {
            return node_kind(strip_parentheses(side)) == ExpressionKind::Reference;
        };
        auto fixed = [&](const Expression& area) {
            const ExpressionKind kind = node_kind(area);
            return kind == ExpressionKind::Reference || kind == ExpressionKind::StructuredReference
                || (kind == ExpressionKind::Range && is_cell(left_of(area)) && is_cell(right_of(area)));
        };
        const Expression& area = strip_parentheses(node);
        if (node_kind(area) != ExpressionKind::Name)
            return fixed(area);
        if (find_binding(frame.bindings, text_of(area)) || name_in_list(text_of(area), bound))
            return false;
        auto resolved = resolve_defined_name(analysis, frame, text_of(area));
        return resolved && fixed(strip_parentheses(*resolved->formula));
    }

    /// Whether a value is decided by the formula's position and the
    /// workbook's structure alone: literals, operators, ROW, COLUMN, ROWS and
    /// COLUMNS of fixed areas, and catalog calls of these. It reads no cell,
    /// name or clock, so what it picks stays put while values change; and it
    /// is one value, so an array formula picks what the collection picks.
    bool decided_by_position(const EvaluationFrame& frame, const Expression& node, const Bound& bound) const
    {
        const Expression& bare = strip_parentheses(node);
        const ExpressionKind kind = node_kind(bare);
        if (kind == ExpressionKind::Number || kind == ExpressionKind::Text || kind == ExpressionKind::Boolean
            || kind == ExpressionKind::Error || kind == ExpressionKind::MissingArgument)
            return true;
        if (kind == ExpressionKind::Unary)
            return decided_by_position(frame, operand_of(bare), bound);
        if (kind == ExpressionKind::Binary)
            return decided_by_position(frame, left_of(bare), bound)
                && decided_by_position(frame, right_of(bare), bound);
        if (kind != ExpressionKind::FunctionCall)
            return false;
        const FunctionDescriptor* descriptor = function_of(bare);
        const std::string_view name = text_of(bare);
        const ArgumentList arguments = arguments_of(bare);
        if (descriptor == nullptr || descriptor->clock != ClockDependency::None || descriptor->returns_array
            || descriptor->result_kind != ResultKind::Value
            || dependency_scope_lookup(analysis, frame, name, arguments.size(), bound).scope != CalleeScope::NotBound
            || !dependency_of_function_call(max_let_bindings(), name, arguments))
            return false;
        const ReferenceBehaviour behaviour = descriptor->reference_behaviour;
        if (behaviour.reads(MetadataReader::Position)) {
            // ROW and COLUMN of several rows or columns give an array.
            const bool counts = descriptor->is(LookupFunction::Rows) || descriptor->is(LookupFunction::Columns);
            return std::ranges::all_of(arguments, [&](const Expression& argument) {
                if (!names_fixed_area(frame, argument, bound))
                    return false;
                if (counts)
                    return true;
                auto area = evaluate_reference(analysis.context, frame, argument);
                return area
                    && (descriptor->is(LookupFunction::Row) ? area->first_row == area->last_row
                                                            : area->first_column == area->last_column);
            });
        }
        return behaviour.tag == ReferenceBehaviourTag::Ordinary
            && std::ranges::all_of(
                arguments, [&](const Expression& argument) { return decided_by_position(frame, argument, bound); });
    }

    /// Where the node stands in a single-value place, the cell its implicit
    /// intersection gives is all it reads (nothing when there is none: the
    /// value is #VALUE!). True when that was decided, false when the area is
    /// read whole (one cell, or more than one sheet, where nothing changes).
    bool read_intersected(const EvaluationFrame& frame, const ReferenceArea& area)
    {
        if (!single || area.is_single_cell() || !area.is_single_sheet() || !is_plain_formula())
            return false;
        if (auto cell = implicit_intersection_cell(area, frame.row, frame.column))
            targets.emplace_back(CellDependency{FormulaKey{cell->sheet, cell->row, cell->column}});
        return true;
    }

    void read_area(const EvaluationFrame& frame, const ReferenceArea& area)
    {
        if (!read_intersected(frame, area))
            append_area(targets, area);
    }

    /// A single-value place's reference list: one area of one sheet is
    /// intersected; the rest (no value there) is read as it stands.
    void read_areas(const EvaluationFrame& frame, const ReferenceResult& result)
    {
        if (result && *result && (*result)->size() == 1)
            read_area(frame, (*result)->front());
        else
            append_areas(targets, result);
    }

    /// The node walked as a read in a single-value place.
    void read_single(const EvaluationFrame& frame, const Expression& node, NameVisits& visited, Bound& bound)
    {
        next_single = true;
        read(frame, node, visited, bound);
    }

    /// A defined name's formula takes the place of the name only when it is a
    /// reference: whatever else it computes is read whole, as before.
    static bool passes_place(const Expression& formula)
    {
        const ExpressionKind kind = node_kind(strip_parentheses(formula));
        return kind == ExpressionKind::Reference || kind == ExpressionKind::Range
            || kind == ExpressionKind::StructuredReference;
    }

    /// A call whose arguments a plain formula's evaluation reads as one value
    /// where the catalog says Value: a function without an array-aware
    /// evaluator of its own. IF, IFERROR, IFNA and CHOOSE are read below.
    static bool reads_values_singly(const FunctionDescriptor& descriptor)
    {
        return (descriptor.special_evaluator == SpecialEvaluatorTag::None
                   || descriptor.special_evaluator == SpecialEvaluatorTag::ElementWise)
            && descriptor.reference_behaviour.tag == ReferenceBehaviourTag::Ordinary
            && descriptor.result_kind != ResultKind::LambdaValue
            && descriptor.result_kind != ResultKind::FinalExpression;
    }

    /// IF, IFERROR, IFNA and CHOOSE in a single-value place: their condition
    /// or index and the values they give are each one value. A condition or
    /// index the formula's position decides reads only the branch it takes
    /// (an untaken branch is never evaluated, so naming the formula's own
    /// cell there is no loop). False for any other call.
    [[gnu::noinline]] bool read_branches(const FunctionDescriptor& descriptor, const Expression& node,
        const EvaluationFrame& frame, NameVisits& visited, Bound& bound)
    {
        const ArgumentList arguments = arguments_of(node);
        const bool is_if = descriptor.is(CoreFunction::If);
        const bool is_choose = descriptor.is(LookupFunction::Choose);
        if (!is_if && !is_choose) {
            if (!descriptor.is(CoreFunction::Iferror) && !descriptor.is(LogicalFunction::Ifna))
                return false;
            for (const Expression& argument : arguments)
                read_single(frame, argument, visited, bound);
            return true;
        }
        read_single(frame, arguments.front(), visited, bound);
        if (decided_by_position(frame, arguments.front(), bound) && is_plain_formula()) {
            // Decided by the place alone, but an evaluation: a kept state takes none of it.
            if (recording != nullptr)
                recording->beyond_place = true;
            const RuntimeValue picked = evaluate_scalar(analysis.context, frame, arguments.front()).value;
            std::optional<std::size_t> taken;
            if (is_if) {
                if (auto condition = value_to_boolean(picked))
                    taken = *condition ? 1 : 2;
            } else if (auto number = value_to_number(picked); number && !std::isnan(*number)) {
                const double position = std::trunc(*number);
                if (position >= 1 && position < static_cast<double>(arguments.size()))
                    taken = static_cast<std::size_t>(position);
            }
            if (taken && *taken < arguments.size())
                read_single(frame, arguments[*taken], visited, bound);
            return true;
        }
        for (const Expression& argument : arguments.subspan(1))
            read_single(frame, argument, visited, bound);
        return true;
    }

    // The two reads below are kept out of line: most formulas call neither,
    // and inlined they would grow every call's walk.

    /// INDEX of a fixed area at a position its formula's place decides reads
    /// only the cells it picks: naming the rest of the area is no loop (a
    /// running column reading the cell above through its column). False,
    /// with nothing added, when the pick is not so decided or gives an error.
    [[gnu::noinline]] bool read_picked_cells(const Expression& node, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        const ArgumentList arguments = arguments_of(node);
        if (!names_fixed_area(frame, arguments.front(), bound)
            || !std::ranges::all_of(arguments.subspan(1),
                [&](const Expression& argument) { return decided_by_position(frame, argument, bound); }))
            return false;
        needs_cell();
        auto picked = evaluate_reference(analysis.context, frame, node);
        if (!picked)
            return false;
        in_call_fresh(frame, MetadataMode::Yes, arguments.front(), bound);
        read_area(frame, *picked);
        read_all(frame, arguments.subspan(1), visited, bound);
        return true;
    }

    /// OFFSET reads the cells it reaches, not its base: the base only names
    /// where to start. When the reach waits on values, the second collection
    /// of the two-pass road finds it.
    [[gnu::noinline]] void read_offset_arguments(ArgumentList arguments, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        in_call_fresh(frame, MetadataMode::Yes, arguments.front(), bound);
        read_all(frame, arguments.subspan(1), visited, bound);
    }

    // Out of line, so that the node dispatch is inlined here once rather than
    // this into each caller: fewer instructions per node walked.
    [[gnu::noinline]] void walk(const Expression& node, WalkKind kind, MetadataMode mode,
        const EvaluationFrame& frame, NameVisits& visited, Bound& bound)
    {
        const bool placed = std::exchange(next_single, false) && kind == WalkKind::Read;
        if (frame.is_cancelled())
            return;
        const bool outer = std::exchange(single, placed);
        dispatch(node, kind, kind == WalkKind::Read ? MetadataMode::No : mode, frame, visited, bound);
        single = outer;
    }

    void read(const EvaluationFrame& frame, const Expression& node, NameVisits& visited, Bound& bound)
    {
        walk(node, WalkKind::Read, MetadataMode::No, frame, visited, bound);
    }

    void in_call(const EvaluationFrame& frame, MetadataMode mode, const Expression& node, NameVisits& visited,
        Bound& bound)
    {
        walk(node, WalkKind::InCall, mode, frame, visited, bound);
    }

    void read_all(const EvaluationFrame& frame, ArgumentList nodes, NameVisits& visited, Bound& bound)
    {
        for (const Expression& node : nodes)
            read(frame, node, visited, bound);
    }

    void in_call_fresh(const EvaluationFrame& frame, MetadataMode mode, const Expression& node, Bound& bound)
    {
        NameVisits fresh;
        in_call(frame, mode, node, fresh, bound);
    }

    /// Expands a defined name once per visited set, in its own scope.
    void expand(WalkKind kind, MetadataMode mode, const EvaluationFrame& frame, const ResolvedName& name,
        NameVisits& visited)
    {
        // A name read as one value and read whole are two readings.
        const bool placed = single && kind == WalkKind::Read && passes_place(*name.formula);
        if (!visited.insert(name.position * 2 + (placed ? 1 : 0)).second)
            return;
        EvaluationFrame child = frame.for_defined_name(name.scope);
        Bound fresh_bound;
        next_single = placed;
        walk(*name.formula, kind, mode, child, visited, fresh_bound);
    }

    void on_reference(const Expression& node, WalkKind kind, MetadataMode, const EvaluationFrame& frame, NameVisits&,
        Bound&)
    {
        if (kind == WalkKind::InCall)
            return;
        if (recording != nullptr)
            recording->references.push_back(&node);
        auto area = resolve_reference_area(analysis.context.snapshot, frame.sheet,
            reference_of(node, frame.reference_offset));
        if (area)
            read_area(frame, *area);
    }

    void on_structured_reference(const Expression& node, WalkKind kind, MetadataMode, const EvaluationFrame& frame,
        NameVisits&, Bound&)
    {
        needs_cell();
        append_table_topology(analysis, frame, node, targets);
        if (kind == WalkKind::Read)
            read_areas(frame, evaluate_as_reference(analysis.context, frame, node));
    }

    /// A union or intersection read adds its areas, then what its operands
    /// reach as call arguments.
    void on_area_operator(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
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
    void on_union(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        on_area_operator(node, kind, mode, frame, visited, bound);
    }
    void on_intersection(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        on_area_operator(node, kind, mode, frame, visited, bound);
    }

    void on_range(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        if (kind == WalkKind::Read) {
            auto area = evaluate_reference(analysis.context, frame, node);
            if (area)
                read_area(frame, *area);
        }
        walk_children(node, kind, mode, frame, visited, bound);
    }

    void on_spill(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        append_spill_anchor(analysis, frame, operand_of(node), targets);
        if (kind == WalkKind::Read)
            in_call_fresh(frame, MetadataMode::No, operand_of(node), bound);
        else
            in_call(frame, mode, operand_of(node), visited, bound);
    }

    void on_implicit_intersection(const Expression& node, WalkKind kind, MetadataMode mode,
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
    void on_composite(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        if (kind != WalkKind::Read)
            return;
        // An operator of a single-value place takes one value of each operand.
        const bool placed = single && node.kind() != ExpressionKind::Array;
        for_each_child(node, [&](const Expression& child) {
            next_single = placed;
            walk(child, kind, mode, frame, visited, bound);
            return false;
        });
    }

    void on_parenthesized(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        next_single = single;
        walk(operand_of(node), kind, mode, frame, visited, bound);
    }

    void on_name(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        std::string_view name = text_of(node);
        if (auto value = find_binding(frame.bindings, name)) {
            if (kind == WalkKind::Read && node_kind(node) == ExpressionKind::Name
                && value->kind() == EvaluatedValueKind::Reference && value->as_reference().areas) {
                const auto& areas = *value->as_reference().areas;
                if (areas.size() == 1)
                    read_area(frame, areas.front());
                else
                    for (const ReferenceArea& area : areas)
                        append_area(targets, area);
            }
            return;
        }
        if (name_in_list(name, bound))
            return;
        if (auto resolved = resolve_defined_name(analysis, frame, name))
            expand(kind, mode, frame, *resolved, visited);
    }

    void on_function_reference(const Expression& node, WalkKind kind, MetadataMode mode,
        const EvaluationFrame& frame, NameVisits& visited, Bound& bound)
    {
        on_name(node, kind, mode, frame, visited, bound);
    }

    // Sheet1!Name reads what the name in that sheet's scope reads.
    void on_qualified_name(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound&)
    {
        needs_cell();
        auto scoped = qualified_name_frame(analysis.context, frame, node);
        if (!scoped)
            return;
        if (auto resolved = resolve_defined_name(analysis, *scoped, text_of(node)))
            expand(kind, mode, *scoped, *resolved, visited);
    }

    void on_call(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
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
            for (const Expression& argument : arguments) {
                if (behaviour.reads(MetadataReader::Isformula) || behaviour.reads(MetadataReader::Formulatext)) {
                    ReferenceResult result = evaluate_as_reference(analysis.context, frame, argument);
                    if (result && *result && (*result)->size() == 1 && (*result)->front().is_single_sheet()) {
                        const ReferenceArea& area = (*result)->front();
                        targets.emplace_back(
                            FormulaTextDependency{FormulaKey{area.sheet(), area.first_row, area.first_column}});
                    }
                }
                if (behaviour.reads(MetadataReader::Position) && computes_values(argument))
                    read(frame, argument, fresh, bound);
                else
                    in_call(frame, MetadataMode::Yes, argument, fresh, bound);
            }
            return;
        }
        if (descriptor != nullptr && descriptor->is_let()) {
            needs_cell();
            (void)walk_let(analysis.context, frame, arguments,
                [&](const Expression& part, const EvaluationFrame& child, LetPart) {
                    walk(part, kind, mode, child, visited, bound);
                });
            return;
        }
        if (kind == WalkKind::InCall && mode == MetadataMode::Yes && !arguments.empty()
            && ((descriptor != nullptr && descriptor->is(CoreFunction::Index))
                || behaviour.produces(ReferenceProducer::Offset))) {
            needs_cell();
            if (descriptor != nullptr && descriptor->is(CoreFunction::Index) && computes_values(arguments.front()))
                read(frame, arguments.front(), visited, bound);
            else
                in_call(frame, MetadataMode::Yes, arguments.front(), visited, bound);
            read_all(frame, arguments.subspan(1), visited, bound);
            return;
        }
        if (kind == WalkKind::Read) {
            if (descriptor != nullptr && descriptor->is(CoreFunction::Index)
                && read_picked_cells(node, frame, visited, bound))
                return;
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
                    read_area(frame, *area);
                if (behaviour.produces(ReferenceProducer::Offset)) {
                    read_offset_arguments(arguments, frame, visited, bound);
                    return;
                }
            }
        }
        if (single && kind == WalkKind::Read && descriptor != nullptr) {
            if (read_branches(*descriptor, node, frame, visited, bound))
                return;
            if (reads_values_singly(*descriptor)) {
                for (std::size_t position = 0; position < arguments.size(); ++position) {
                    next_single = descriptor->argument_kind(position, arguments.size()) == ArgumentKind::Value;
                    read(frame, arguments[position], visited, bound);
                }
                return;
            }
        }
        // The parts of LET, LAMBDA and MAP and every other call's arguments are read.
        if (walk_binding_call<void>(*this, node, max_let_bindings(), WalkKind::Read, MetadataMode::No, frame,
                visited, bound))
            needs_cell();
        else
            read_all(frame, arguments, visited, bound);
    }

    void on_apply(const Expression& node, WalkKind kind, MetadataMode mode, const EvaluationFrame& frame,
        NameVisits& visited, Bound& bound)
    {
        needs_cell();
        const Expression& callee = callee_of(node);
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
    void on_let_binding(std::string_view name, const Expression&, WalkKind, MetadataMode, const EvaluationFrame&,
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

} // namespace

void walk_formula_dependencies(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const Expression& node,
    NameVisits& visited, std::vector<std::string>& bound, std::vector<DependencyTarget>& targets)
{
    walk_formula_dependencies_recorded(analysis, frame, node, visited, bound, targets, nullptr);
}

void walk_formula_dependencies_in_call(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    MetadataMode mode, const Expression& node, NameVisits& visited, std::vector<std::string>& bound,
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

bool callee_needs_walk(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const Expression& callee,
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
        != CallableShapeKind::SelfReferential;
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
    if (shape.kind == CallableShapeKind::SelfReferential)
        return {CalleeScope::Circular, false};
    return {CalleeScope::DefinedName, arity_accepts(shape, argument_count)};
}

void walk_formula_dependencies_recorded(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    const Expression& node, NameVisits& visited, std::vector<std::string>& bound,
    std::vector<DependencyTarget>& targets, TreeRecording* recording)
{
    Walker walker(analysis, targets);
    walker.recording = recording;
    walker.formula_cell = FormulaKey{frame.sheet, frame.row, frame.column};
    walker.next_single = true;
    walker.read(frame, node, visited, bound);
}

} // namespace brindlex::calculation
