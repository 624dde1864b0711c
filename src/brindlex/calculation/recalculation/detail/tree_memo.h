// The tree memo of the dependency collection: a syntax tree many formulas
// share (the followers of a shared formula, a text met again) is walked twice,
// then its recorded references are moved to each next formula's cell instead.
#pragma once

#include "brindlex/calculation/recalculation/dependency.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::calculation {

/// What a walk found that does not depend on the formula's cell: the plain
/// references it read, in walk order; `cell_dependent` once the walk met
/// anything whose reach depends on the cell or needs evaluation (a name, a
/// call evaluated for its reference, a spill, a structured reference, a
/// scope). Only a walk of the first kind can be replayed for another cell.
struct TreeRecording {
    std::vector<const Expression*> references;
    bool cell_dependent = false;
    /// Whether the walk met anything past what the text, the cell's place
    /// and formula kind, the sheets, the names and the limits decide (a
    /// value, a name, a spill, a table, a scope): without it, the same text
    /// at the same cell of the same kind reads the same targets whatever the
    /// values are.
    bool beyond_place = false;
};

/// walk_formula_dependencies for a whole formula; with a recording, also
/// notes what the walk read that a move of the tree can replay. A walk that
/// asked whether its formula is a plain one is cell dependent (but decided
/// by its place).
void walk_formula_dependencies_recorded(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    const Expression& node, NameVisits& visited, std::vector<std::string>& bound,
    std::vector<DependencyTarget>& targets, TreeRecording* recording);

/// A reference of a remembered tree: its sheets resolved once, its rows and
/// columns as written, each with whether it stays when the tree is moved.
struct MovableReference : workbook::CellRectangle {
    SheetSpan span;
    bool first_row_fixed = true;
    bool first_column_fixed = true;
    bool last_row_fixed = true;
    bool last_column_fixed = true;
    bool whole_columns = false;
    bool whole_rows = false;
};
// A remembered tree holds one per reference: the rectangle moved to the front keeps the size.
static_assert(sizeof(MovableReference) == 48);

/// The reference node as a tree read on `sheet` reads it; none when its
/// sheets do not resolve (the tree is then walked for every formula).
[[nodiscard]] std::optional<MovableReference> movable_reference(const FormulaAnalysis& analysis, std::uint64_t sheet,
    const Expression& node);

/// The area the walk reads for the reference at `offset`; none where the
/// walk's resolution refuses it (a part moved off the grid).
inline std::optional<ReferenceArea> moved_area(const MovableReference& reference, ReferenceOffset offset)
{
    // Rows first, then columns: the order the replay's hot loop was measured in.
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
    auto area = reference_rectangle(reference.span, {first_row, first_column, last_row, last_column},
        reference.whole_columns, reference.whole_rows);
    if (!area)
        return std::nullopt;
    return *area;
}

/// A tree a thread met: seen once, remembered (its walk replayed by moving
/// its references), or walked for every formula.
struct RememberedTree {
    enum class State : std::uint8_t { Seen, Remembered, Walked };
    const Expression* root = nullptr;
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

    [[nodiscard]] RememberedTree& slot_of(const Expression& root, std::uint64_t sheet)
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
/// found, when it can be replayed) and gives null, with what the walk met in
/// `scratch.recording`. A remembered tree is never beyond its place.
template <CancellationToken Token>
[[nodiscard]] const RememberedTree* walk_or_replay(const FormulaAnalysis& analysis, FormulaKey key, const ParsedFormula& parsed,
    WalkScratch& scratch, const Token& token)
{
    const Expression& root = parsed.expression();
    RememberedTree& tree = scratch.trees.slot_of(root, key.sheet);
    const bool known = tree.root == &root && tree.sheet == key.sheet;
    if (known && tree.state == RememberedTree::State::Remembered)
        return &tree;
    scratch.bound.clear();
    EvaluationCounters counters;
    NameVisits visited;
    const bool record = known && tree.state == RememberedTree::State::Seen;
    // Every walk is recorded: what it met says whether its place decides it.
    scratch.recording.references.clear();
    scratch.recording.cell_dependent = false;
    scratch.recording.beyond_place = false;
    const EvaluationFrame frame = formula_frame(counters, poll_of(token), key, parsed);
    walk_formula_dependencies_recorded(analysis, frame, root, visited, scratch.bound, scratch.targets,
        &scratch.recording);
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
    for (const Expression* node : scratch.recording.references) {
        auto movable = movable_reference(analysis, key.sheet, *node);
        if (!movable)
            return nullptr;
        tree.references.push_back(*movable);
    }
    tree.state = RememberedTree::State::Remembered;
    return nullptr;
}

} // namespace brindlex::calculation
