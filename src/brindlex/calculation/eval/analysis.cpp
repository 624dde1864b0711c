// The build of a calculation's formula analysis and the name-reference check.
#include "brindlex/calculation/eval/analysis.h"

#include "brindlex/calculation/eval/call.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/eval/expression.h"
#include "brindlex/calculation/eval/result_kind.h"
#include "brindlex/calculation/functions/registry.h"
#include "brindlex/calculation/parser.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <unordered_set>

namespace brindlex::calculation {

namespace {

/// The range an array formula or a recording dynamic-array formula owns.
std::optional<workbook::CellRange> owned_range(const workbook::FormulaCell& formula)
{
    if (const auto* array = std::get_if<workbook::ArrayFormula>(&formula.kind))
        return array->range;
    if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula.kind))
        return dynamic->range;
    // Other formula kinds own no range, and the caller then records nothing for the cell.
    return std::nullopt;
}

// Callers in FormulaSheet mode pass 0 as the scope, and the boolean handed on tells the lookup
// whether that number was meant. The result is a position in the snapshot's defined-name list, so
// it also indexes parsed_names.
std::optional<std::size_t> resolve_for_mode(const FormulaAnalysis& analysis, std::uint64_t sheet, NameResolution mode,
    std::uint32_t scope, std::string_view name)
{
    return find_name_in_scope(analysis.context, sheet, mode == NameResolution::DefinedNameScope, scope, name);
}

/// The name-reference walk: poll at every node; true when cancelled.
template <CancellationToken Token>
struct NameCollector {
    const FormulaAnalysis& analysis;
    std::uint64_t sheet;
    NameResolution mode;
    std::uint32_t scope;
    const Token& token;
    // Names of the enclosing LET and LAMBDA calls, innermost last. Entries must already be
    // normalised, because name_in_list normalises just the name it looks for. walk_call brings the
    // length back to its entry value on each way out, cancelled or not.
    std::vector<std::string> bindings;
    // The caller's list, filled in walk order. Repeated names are kept; check_name_references
    // copes with them through its depth memo.
    std::vector<std::string>& names;

    bool bound(std::string_view name) const { return name_in_list(name, bindings); }
    bool resolves(std::string_view name) const { return resolve_for_mode(analysis, sheet, mode, scope, name).has_value(); }

    bool walk_all(ArgumentList nodes)
    {
        for (const SyntaxNode& node : nodes)
            if (walk(node))
                return true;
        return false;
    }

    // A name in call position is tried as a binding first, then as a defined name, then as a
    // catalog function, so each hides the ones after it. The result says whether the walk was
    // cancelled, not whether a name was found.
    bool walk_call(const SyntaxNode& node)
    {
        std::string_view name = text_of(node);
        ArgumentList arguments = arguments_of(node);
        bool is_bound = bound(name);
        // The name is recorded even when the argument count does not fit, since the formula still
        // refers to it. The arguments are then left out: with a two-parameter defined name f, f(a)
        // adds f but not a, while f(a, b) adds all three if they resolve.
        if (!is_bound && resolves(name)) {
            names.emplace_back(name);
            CallableShape shape = binding_presence_lookup(analysis.context, sheet,
                mode == NameResolution::DefinedNameScope, scope, name);
            return arity_accepts(shape, arguments.size()) ? walk_all(arguments) : false;
        }
        // A bound name is not looked up in the catalog, so a call through it is a plain walk of
        // its arguments with no shape check.
        const FunctionDescriptor* descriptor = is_bound ? nullptr : lookup_function(name);
        if (descriptor == nullptr)
            return walk_all(arguments);
        // A call with a refused shape adds no names from its arguments, and false here means not
        // cancelled. The LAMBDA branch below relies on this check when it dereferences the
        // signature.
        if (!validate_call_shape(*descriptor, arguments, analysis.options().limits.max_let_bindings))
            return false;
        // The binding list is shared by the whole recursion, so the names added for this call have
        // to be cut off again before its siblings are walked.
        const std::size_t entry_length = bindings.size();
        if (descriptor->is_lambda()) {
            auto signature = lambda_signature(arguments);
            bindings.insert(bindings.end(), signature->parameters.begin(), signature->parameters.end());
            bool cancelled = walk(*signature->body);
            bindings.resize(entry_length);
            return cancelled;
        }
        if (descriptor->is_let() && !arguments.empty()) {
            // Arguments come as name and value pairs followed by the body. With five of them the
            // condition holds for i = 0 and i = 1, giving the pairs (0, 1) and (2, 3) and leaving
            // argument 4 as the body. A single argument makes no pair and is walked as the body.
            for (std::size_t i = 0; 2 * i + 2 < arguments.size(); ++i) {
                // The value is walked before its own name is added, so it sees just the earlier
                // names. In LET(x, x, x) the x in the value place is free and may be a defined
                // name, while the last x is the binding.
                if (walk(arguments[2 * i + 1])) {
                    bindings.resize(entry_length);
                    return true;
                }
                bindings.push_back(normalize_binding_name(text_of(arguments[2 * i])));
            }
            bool cancelled = walk(arguments.back());
            bindings.resize(entry_length);
            return cancelled;
        }
        return walk_all(arguments);
    }

    bool walk(const SyntaxNode& node)
    {
        if (token.is_cancelled())
            return true;
        switch (node_kind(node)) {
        // A free name that matches no definition in this scope is dropped here without an error.
        case ExpressionKind::Name:
            if (!bound(text_of(node)) && resolves(text_of(node)))
                names.emplace_back(text_of(node));
            return false;
        // Unlike a plain name this is recorded without asking whether it resolves;
        // check_name_references skips a name for which it finds no definition.
        case ExpressionKind::FunctionReference:
            if (!bound(text_of(node)))
                names.emplace_back(text_of(node));
            return false;
        case ExpressionKind::FunctionCall: return walk_call(node);
        // The short-circuit matters here and in the cases below: true means cancelled, and the
        // remaining operands are then not walked.
        case ExpressionKind::Apply: return walk(callee_of(node)) || walk_all(arguments_of(node));
        case ExpressionKind::Union:
        case ExpressionKind::Intersection:
        case ExpressionKind::Range:
        case ExpressionKind::Binary: return walk(left_of(node)) || walk(right_of(node));
        case ExpressionKind::Spill:
        case ExpressionKind::ImplicitIntersection:
        case ExpressionKind::Unary:
        case ExpressionKind::Parenthesized: return walk(operand_of(node));
        case ExpressionKind::Array:
            for (std::size_t row = 0; row < row_count_of(node); ++row)
                if (walk_all(row_of(node, row)))
                    return true;
            return false;
        // These kinds end the walk. A QualifiedName is among them, so a name written in that form
        // adds nothing to the graph.
        case ExpressionKind::Number:
        case ExpressionKind::Text:
        case ExpressionKind::Boolean:
        case ExpressionKind::Error:
        case ExpressionKind::Reference:
        case ExpressionKind::StructuredReference:
        case ExpressionKind::ExternalReference:
        case ExpressionKind::QualifiedName:
        case ExpressionKind::MissingArgument: break;
        }
        return false;
    }
};

// Looks at the root node alone. A LAMBDA inside parentheses, or one returned by a LET, counts as
// an ordinary definition, and so does a LAMBDA whose arguments give no valid signature.
bool is_lambda_valued(const SyntaxNode& root)
{
    if (node_kind(root) != ExpressionKind::FunctionCall)
        return false;
    const FunctionDescriptor* descriptor = lookup_function(text_of(root));
    return descriptor != nullptr && descriptor->is_lambda() && lambda_signature(arguments_of(root)).has_value();
}

// One entry of the explicit depth-first stack in check_name_references. A name that is expanded
// gets two frames: the opening one that visits it and a closing one that takes it off the path
// once its references are done.
struct NameFrame {
    std::string name;
    // Names written in the cell's own formula have depth 1; each definition in between adds one.
    std::uint64_t depth = 1;
    bool closing = false;
    // Empty for names from the cell's formula, which are looked up from the cell's sheet. For
    // names found inside a definition it holds that definition's scope.
    std::optional<std::uint32_t> scope;
};

/// One path set and depth memo; names are identified by their position in
/// the defined-name list (recorded text and scope).
struct NameTrail {
    // Definitions opened and not yet closed, so meeting one of them again means a loop.
    std::unordered_set<std::size_t> path;
    // The greatest depth at which each definition has been expanded so far.
    std::unordered_map<std::size_t, std::uint64_t> depths;
};

} // namespace

// Gathers both results in one pass over every stored cell. A cancelled pass returns nothing at
// all, so a caller cannot mistake partial ranges for complete ones.
template <CancellationToken Token>
std::optional<SnapshotArrayRanges> collect_snapshot_array_ranges(const WorkbookSnapshot& snapshot, const Token& token)
{
    // Array ranges, and each column's last stored row for whole-column reads.
    std::vector<ArrayRange> array_ranges;
    ColumnExtents extents(snapshot.sheets.size());
    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
        if (token.is_cancelled())
            return std::nullopt;
        const workbook::Sheet& sheet = snapshot.sheets[position];
        // Indexed directly by column number. Columns count from 1, so a last column of 3 needs
        // four slots and slot 0 stays unused; a row of 0 means that no cell was seen. Columns past
        // the used range go straight into the extents map instead.
        std::vector<std::uint32_t> last_rows(sheet.used_range.last_column.value_or(0) + 1, 0);
        bool cancelled = false;
        sheet.cells.for_each([&](const workbook::CellView& cell) {
            // The callback has no result with which to stop the iteration, so after a cancel the
            // flag makes the remaining calls return at once.
            if (cancelled || (cancelled = token.is_cancelled()))
                return;
            // Plain assignment is enough for a maximum because cells arrive in row order: the last
            // write for a column carries its greatest row.
            if (cell.column() < last_rows.size())
                last_rows[cell.column()] = cell.row();
            else
                extents[position][cell.column()] = cell.row();
            if (!cell.is_formula())
                return;
            auto range = owned_range(cell.formula());
            // Just the formula cell at the top left corner records a range, and a range of one
            // cell is left out. A formula in B2 that owns B2:C3 is recorded; one that owns B2
            // alone is not.
            if (!range || range->start != workbook::CellAddress{cell.row(), cell.column()} || range->end == range->start)
                return;
            array_ranges.push_back({FormulaKey{position, cell.row(), cell.column()},
                SheetArea::single_sheet(position, range->start.row, range->start.column, range->end.row,
                    range->end.column),
                false});
        });
        if (cancelled)
            return std::nullopt;
        // The dense columns and those already in the map cannot overlap, as the callback split
        // them at last_rows.size(), so emplace loses nothing.
        for (std::uint32_t column = 1; column < last_rows.size(); ++column)
            if (last_rows[column] != 0)
                extents[position].emplace(column, last_rows[column]);
    }
    return SnapshotArrayRanges{std::move(array_ranges), std::move(extents)};
}

namespace {

// The order of the stages matters: all defined names are parsed before the cells are checked,
// because the check follows names by their position in parsed_names. A cancel at any stage
// discards the whole analysis.
template <CancellationToken Token>
std::optional<FormulaAnalysis> build_analysis(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const Token& token)
{
    auto owned = collect_snapshot_array_ranges(snapshot, token);
    if (!owned)
        return std::nullopt;
    std::vector<ArrayRange> array_ranges = std::move(owned->array_ranges);
    ColumnExtents extents = std::move(owned->column_extents);
    auto digests = name_graph_table_digests(snapshot, token);
    if (!digests)
        return std::nullopt;

    FormulaAnalysis analysis;
    analysis.context.options = options;
    // The analysis borrows the snapshot, which therefore has to outlive it.
    analysis.context.snapshot = &snapshot;
    // This copy has to come before the move in the next statement, which gives up the contents of
    // extents.
    analysis.stored_column_extents = extents;
    analysis.context.column_extents = std::move(extents);
    analysis.array_ranges = std::move(array_ranges);
    analysis.table_topology = std::move(*digests);

    // Both lists run parallel to snapshot.defined_names: a position found by name lookup indexes
    // all three.
    analysis.parsed_names.reserve(snapshot.defined_names.size());
    analysis.context.defined_name_formulas.reserve(snapshot.defined_names.size());
    for (const workbook::DefinedName& name : snapshot.defined_names) {
        if (token.is_cancelled())
            return std::nullopt;
        auto parsed = parse_formula(name.formula.view(), options.limits);
        if (!parsed) {
            // A definition that does not parse still takes its place in both lists; skipping it
            // would shift the later names onto wrong formulas.
            analysis.parsed_names.emplace_back(std::nullopt);
            analysis.context.defined_name_formulas.emplace_back(nullptr);
            continue;
        }
        // The evaluator's tree shares the parsed formula's storage.
        auto holder = std::make_shared<const ParsedFormula>(*parsed);
        // This pointer addresses the expression but shares ownership of the whole parsed formula,
        // so the tree stays alive for as long as the evaluator holds it. The holder is made from a
        // copy, which leaves parsed free to be moved into parsed_names.
        analysis.context.defined_name_formulas.emplace_back(holder, &holder->expression());
        analysis.parsed_names.emplace_back(std::move(*parsed));
    }

    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
        bool cancelled = false;
        auto parsed_hint = analysis.parsed_formulas.end();
        auto error_hint = analysis.parse_errors.end();
        snapshot.sheets[position].cells.for_each([&](const workbook::CellView& cell) {
            if (cancelled || !cell.is_formula())
                return;
            if ((cancelled = token.is_cancelled()))
                return;
            // A formula cell without text gets neither a parsed formula nor a parse error, so
            // absence from both maps is a possible state.
            const auto& text = cell.formula().text;
            if (!text)
                return;
            FormulaKey key{position, cell.row(), cell.column()};
            auto parsed = parse_formula(text->view(), options.limits);
            // Cells arrive in key order, so each insertion goes at the end.
            if (parsed)
                parsed_hint = analysis.parsed_formulas.emplace_hint(parsed_hint, key, std::move(*parsed));
            else
                error_hint = analysis.parse_errors.emplace_hint(error_hint, key, parsed.error());
        });
        if (cancelled)
            return std::nullopt;
    }
    if (token.is_cancelled())
        return std::nullopt;

    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        if (token.is_cancelled())
            return std::nullopt;
        // The check reads the analysis while it is still being filled; by now everything it needs
        // is in place. Keys come in ascending order, which makes the end of each set the right
        // insertion hint. A cell that fails is listed, and its parsed formula is kept.
        switch (check_name_references(analysis, key, parsed.expression(), token)) {
        case NameCheckOutcome::Passed: break;
        case NameCheckOutcome::NameCycle: analysis.name_cycle_cells.insert(analysis.name_cycle_cells.end(), key); break;
        case NameCheckOutcome::TooDeep: analysis.name_depth_cells.insert(analysis.name_depth_cells.end(), key); break;
        case NameCheckOutcome::Cancelled: return std::nullopt;
        }
    }
    return analysis;
}

} // namespace

// An empty list means that the expression refers to no names, whereas nullopt means that the walk
// was cancelled and any names found were dropped.
template <CancellationToken Token>
std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis& analysis, std::uint64_t sheet,
    NameResolution mode, std::uint32_t scope, const SyntaxNode& expression, const Token& token)
{
    std::vector<std::string> names;
    NameCollector<Token> collector{analysis, sheet, mode, scope, token, {}, names};
    if (collector.walk(expression))
        return std::nullopt;
    return names;
}

// Follows names through their definitions with an explicit stack, so a long chain of names does
// not deepen the C++ call stack. The first cycle or excess depth met ends the check for the cell,
// and which one is reported depends on the order of the walk.
template <CancellationToken Token>
NameCheckOutcome check_name_references(const FormulaAnalysis& analysis, FormulaKey key, const SyntaxNode& expression,
    const Token& token)
{
    auto direct = collect_name_graph_nodes(analysis, key.sheet, NameResolution::FormulaSheet, 0, expression, token);
    if (!direct)
        return NameCheckOutcome::Cancelled;
    if (direct->empty())
        return NameCheckOutcome::Passed;
    std::vector<NameFrame> stack;
    stack.reserve(direct->size());
    for (std::string& name : *direct)
        stack.push_back({std::move(name), 1, false, std::nullopt});
    // Lambda definitions are tracked apart from the others because a LAMBDA may refer to itself:
    // meeting it again on its path is skipped, while the same for an ordinary definition is a
    // cycle.
    NameTrail ordinary;
    NameTrail lambdas;
    const std::uint64_t max_depth = analysis.options().limits.max_formula_nesting_depth;
    while (!stack.empty()) {
        if (token.is_cancelled())
            return NameCheckOutcome::Cancelled;
        NameFrame frame = std::move(stack.back());
        stack.pop_back();
        auto position = find_name_in_scope(analysis.context, key.sheet, frame.scope.has_value(),
            frame.scope.value_or(0), frame.name);
        // An unknown name, or one whose definition did not parse, has nothing to follow and is no
        // failure here. A closing frame passes this test because it carries the same name and
        // scope as its opening frame.
        if (!position || !analysis.parsed_names[*position])
            continue;
        const SyntaxNode& formula = analysis.parsed_names[*position]->expression();
        // Chosen from the formula each time, so the opening and the closing frame of a definition
        // work on the same trail.
        NameTrail& trail = is_lambda_valued(formula) ? lambdas : ordinary;
        if (frame.closing) {
            trail.path.erase(*position);
            continue;
        }
        // With a defined as b+1 and b as a+1, a opens at depth 1, b at depth 2, and the a inside b
        // is found on the path: NameCycle. With f defined as LAMBDA(n, f(n-1)), the inner f is on
        // the lambda path and is passed over.
        if (trail.path.contains(*position)) {
            if (&trail == &ordinary)
                return NameCheckOutcome::NameCycle;
            continue;
        }
        // A definition is expanded again when it is reached deeper than before, since its own
        // references then lie deeper as well and may pass the limit. One expanded at depth 2 is
        // skipped at depth 1 or 2 and walked again at depth 3.
        if (auto memo = trail.depths.find(*position); memo != trail.depths.end() && memo->second >= frame.depth)
            continue;
        // The limit itself is allowed: with a limit of 3 a chain of three names passes and the
        // fourth gives TooDeep.
        if (frame.depth > max_depth)
            return NameCheckOutcome::TooDeep;
        trail.depths[*position] = frame.depth;
        trail.path.insert(*position);
        const std::uint32_t scope = analysis.snapshot().defined_names[*position].scope;
        const std::uint64_t depth = frame.depth;
        // Pushed before the inner names, so it is popped after all of them and the definition
        // stays on the path while they are examined. The name is moved out of the frame here, so
        // anything that reads it has to come earlier.
        stack.push_back({std::move(frame.name), depth, true, frame.scope});
        // The names inside a definition are resolved in the scope of that definition, with the
        // cell's sheet still passed along.
        auto inner = collect_name_graph_nodes(analysis, key.sheet, NameResolution::DefinedNameScope, scope, formula,
            token);
        if (!inner)
            return NameCheckOutcome::Cancelled;
        for (std::string& name : *inner)
            stack.push_back({std::move(name), depth + 1, false, scope});
    }
    return NameCheckOutcome::Passed;
}

template <CancellationToken Token>
std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const Token& token)
{
    return build_analysis(snapshot, options, token);
}

FormulaAnalysis build_formula_analysis(const WorkbookSnapshot& snapshot, const CalculationOptions& options)
{
    auto analysis = build_analysis(snapshot, options, NeverCancelled{});
    assert(analysis && "non-cancellable parsing cannot be cancelled");
    return std::move(*analysis);
}

EvaluationFrame formula_frame(EvaluationCounters& counters, CancellationPoll cancellation, FormulaKey key)
{
    return EvaluationFrame::root(counters, cancellation, key.sheet, key.row, key.column);
}

// Gives null for a sheet outside the snapshot, an empty position and a cell that holds no formula
// alike; callers cannot tell these apart.
const workbook::FormulaCell* formula_cell_at(const WorkbookSnapshot& snapshot, FormulaKey key)
{
    // Tested before the cast below, so a sheet number too large for the container is refused
    // rather than narrowed.
    if (key.sheet >= snapshot.sheets.size())
        return nullptr;
    auto cell = snapshot.sheets[static_cast<std::size_t>(key.sheet)].cells.find(key.row, key.column);
    if (!cell || !cell->is_formula())
        return nullptr;
    return &cell->formula();
}

// The templates are defined in this source file, so other files can link just the token types
// listed from here on. A new token type needs a line for each of the four templates.
template std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot&, const CalculationOptions&,
    const NeverCancelled&);
template std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot&, const CalculationOptions&,
    const SharedCancellationFlag&);
template NameCheckOutcome check_name_references(const FormulaAnalysis&, FormulaKey, const SyntaxNode&,
    const NeverCancelled&);
template NameCheckOutcome check_name_references(const FormulaAnalysis&, FormulaKey, const SyntaxNode&,
    const SharedCancellationFlag&);
template std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis&, std::uint64_t,
    NameResolution, std::uint32_t, const SyntaxNode&, const NeverCancelled&);
template std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis&, std::uint64_t,
    NameResolution, std::uint32_t, const SyntaxNode&, const SharedCancellationFlag&);

template std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot&, const CalculationOptions&,
    const CountdownCancellation&);
template NameCheckOutcome check_name_references(const FormulaAnalysis&, FormulaKey, const SyntaxNode&,
    const CountdownCancellation&);
template std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis&, std::uint64_t,
    NameResolution, std::uint32_t, const SyntaxNode&, const CountdownCancellation&);
template std::optional<SnapshotArrayRanges> collect_snapshot_array_ranges(const WorkbookSnapshot&,
    const NeverCancelled&);
template std::optional<SnapshotArrayRanges> collect_snapshot_array_ranges(const WorkbookSnapshot&,
    const SharedCancellationFlag&);
template std::optional<SnapshotArrayRanges> collect_snapshot_array_ranges(const WorkbookSnapshot&,
    const CountdownCancellation&);

} // namespace brindlex::calculation
