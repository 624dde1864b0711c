// Which anchors' trees a follower can share, and the check of each follower's
// text against its anchor's with the references moved.
#include "brindlex/calculation/recalculation/follower_parse.h"

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/workbook/address.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <optional>
#include <vector>

namespace brindlex::calculation {

namespace {

using MovedReference = FollowerParses::MovedReference;

/// A cell's formula looks a name up from its own sheet, then in the workbook.
constexpr bool without_explicit_scope = false;

/// A copies' candidate that none of this many cells in a row was a copy of
/// is not what its column or row repeats: it is no longer asked, so a
/// workbook of distinct formulas stops paying for the comparison.
constexpr std::uint32_t max_copy_misses = 16;

/// Writes a cell part moved by `offset` as a shared formula's text shift
/// writes it: `$` kept, column letters in upper case, the row in decimal
/// without leading zeros. False when the moved cell leaves the grid.
bool append_moved_cell(std::string& out, const CellRef& cell, ReferenceOffset offset)
{
    const std::int64_t column = std::int64_t{cell.column} + (cell.column_absolute ? 0 : offset.columns);
    const std::int64_t row = std::int64_t{cell.row} + (cell.row_absolute ? 0 : offset.rows);
    if (column < 1 || column > workbook::max_column || row < 1 || row > workbook::max_row)
        return false;
    if (cell.column_absolute)
        out += '$';
    workbook::append_column_letters(out, static_cast<std::uint32_t>(column));
    if (cell.row_absolute)
        out += '$';
    char digits[12];
    auto written = std::to_chars(digits, digits + sizeof digits, row);
    out.append(digits, written.ptr);
    return true;
}

bool append_moved_reference(std::string& out, const MovedReference& reference, ReferenceOffset offset)
{
    if (!append_moved_cell(out, reference.first, offset))
        return false;
    if (!reference.last)
        return true;
    out += ':';
    return append_moved_cell(out, *reference.last, offset);
}

/// Whether `text` continues at `at` with `expected`; moves past it when so.
bool continues_with(std::string_view text, std::size_t& at, std::string_view expected)
{
    if (expected.size() > text.size() - at || text.substr(at, expected.size()) != expected)
        return false;
    at += expected.size();
    return true;
}

/// The most bytes a cell part of a reference grows by when moved: from "A1"
/// to "XFD1048576" ("$" signs never change).
constexpr std::size_t max_moved_cell_growth = 8;

/// A cell part of a reference moved by `offset`, as the store lists it.
workbook::TemplateReference moved_part(const CellRef& cell, ReferenceOffset offset, std::size_t start,
    std::size_t end)
{
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end),
        static_cast<std::uint32_t>(std::int64_t{cell.row} + (cell.row_absolute ? 0 : offset.rows)),
        static_cast<std::uint32_t>(std::int64_t{cell.column} + (cell.column_absolute ? 0 : offset.columns)),
        cell.row_absolute, cell.column_absolute};
}

/// Whether a template is `source`, the text of a qualified tree, with the
/// tree's references (`found`) moved by `offset`, part for part: the same
/// text, and the store's references exactly the moved ones (an area is the
/// store's two cells around its ":"). Then every cell of the run, the
/// template moved by its offset from the anchor, is `source` moved by
/// `offset` and that offset together.
bool template_is_moved(const std::vector<MovedReference>& found, std::string_view source, ReferenceOffset offset,
    const workbook::FormulaTemplateView& shared)
{
    std::string moved;
    std::vector<workbook::TemplateReference> parts;
    std::uint64_t from = 0;
    for (const MovedReference& reference : found) {
        moved.append(source.substr(from, reference.start - from));
        std::size_t start = moved.size();
        if (!append_moved_cell(moved, reference.first, offset))
            return false;
        parts.push_back(moved_part(reference.first, offset, start, moved.size()));
        if (reference.last) {
            moved += ':';
            start = moved.size();
            if (!append_moved_cell(moved, *reference.last, offset))
                return false;
            parts.push_back(moved_part(*reference.last, offset, start, moved.size()));
        }
        from = reference.end;
    }
    moved.append(source.substr(from));
    return moved == shared.text && std::ranges::equal(parts, shared.references);
}

/// Whether the texts between double quotes are the same, in the same order,
/// in both texts. A reference's text holds no double quote, so a copy's
/// quoted texts are its anchor's byte for byte: a text that differs there
/// is no copy, which tells a column of copies with other literal texts from
/// one without parsing the anchor again for its spans.
bool same_quoted_texts(std::string_view anchor, std::string_view text)
{
    constexpr std::size_t none = std::string_view::npos;
    std::size_t in_anchor = 0;
    std::size_t in_text = 0;
    for (;;) {
        const std::size_t anchor_open = anchor.find('"', in_anchor);
        const std::size_t text_open = text.find('"', in_text);
        if (anchor_open == none || text_open == none)
            return anchor_open == text_open;
        const std::size_t anchor_close = anchor.find('"', anchor_open + 1);
        const std::size_t text_close = text.find('"', text_open + 1);
        if (anchor_close == none || text_close == none)
            return anchor_close == text_close && anchor.substr(anchor_open) == text.substr(text_open);
        if (anchor.substr(anchor_open, anchor_close - anchor_open) != text.substr(text_open, text_close - text_open))
            return false;
        in_anchor = anchor_close + 1;
        in_text = text_close + 1;
    }
}

/// Whether each reference starts after the one before it ends.
bool in_text_order(const std::vector<MovedReference>& references)
{
    for (std::size_t at = 1; at < references.size(); ++at)
        if (references[at].start < references[at - 1].end)
            return false;
    return true;
}

/// Whether the walk reads the tree's spans, or only the tree: the tree alone
/// refuses most anchors that do not qualify (a name, a whole-column
/// reference, ...) without the second parse that makes a span tree.
enum class SpanCheck : bool { TreeOnly = false, WithSpans = true };

/// The walk that decides whether an anchor's tree qualifies, collecting its
/// references in text order; true as soon as the tree does not qualify. The
/// span tree has the syntax tree's shape and the walk's child order (a pair's
/// left operand first, array elements row by row), so each node's span node
/// is its parent's next child; a node whose child counts differ there does
/// not qualify. A walk of the tree only makes the same tests but those of the
/// spans, in the same order: where it refuses, the walk with spans refuses too.
struct QualifyingWalk : SyntaxWalker<QualifyingWalk, bool> {
    QualifyingWalk(const EvaluationContext& walked, std::uint64_t on_sheet, const ParsedFormula& parsed,
        std::vector<MovedReference>& found, SpanCheck check = SpanCheck::WithSpans)
        : context(walked)
        , sheet(on_sheet)
        , source(parsed.source())
        , with_spans(check == SpanCheck::WithSpans)
        , root(with_spans ? std::optional(parsed.spans()) : std::nullopt)
        , references(found)
    {
    }

    using SyntaxWalker<QualifyingWalk, bool>::walk_children;
    using SyntaxWalker<QualifyingWalk, bool>::dispatch;

    const EvaluationContext& context;
    std::uint64_t sheet;
    std::string_view source;
    bool with_spans;
    std::optional<SyntaxSpanNode> root;
    std::vector<MovedReference>& references;
    std::string written;
    /// The span nodes from the root to the node being walked, with the
    /// number of each one's children walked so far.
    struct Step {
        SyntaxSpanNode spans;
        std::size_t next = 0;
    };
    std::vector<Step> path;

    bool walk(const Expression& node)
    {
        if (!with_spans)
            return dispatch(node);
        const SyntaxSpanNode spans = path.empty() ? *root : path.back().spans.child(path.back().next++);
        if (expression_child_count(node) != spans.child_count())
            return true;
        path.push_back({spans});
        const bool stop = dispatch(node);
        path.pop_back();
        return stop;
    }

    // Literals and the composites of operators qualify as they are.
    bool on_leaf(const Expression&) { return false; }
    bool on_structured_reference(const Expression&) { return true; }
    bool on_external_reference(const Expression&) { return true; }
    bool on_qualified_name(const Expression&) { return true; }
    bool on_name(const Expression&) { return true; }
    bool on_function_reference(const Expression&) { return true; }
    bool on_apply(const Expression&) { return true; }

    bool on_call(const Expression& node)
    {
        // A defined name of the same name, or a LAMBDA's body, would be
        // evaluated in a tree other than the cell's own.
        const FunctionDescriptor* descriptor = function_of(node);
        if (descriptor == nullptr || descriptor->family == FunctionFamily::Lambda
            || descriptor->family == FunctionFamily::Grouping
            || find_name_in_scope(context, sheet, without_explicit_scope, 0, text_of(node)))
            return true;
        return walk_children(node);
    }

    bool on_reference(const Expression& node)
    {
        const auto& written_reference = *node.get_if<Expression::Reference>();
        if (const SheetPrefix* prefix = written_reference.prefix.get();
            prefix != nullptr && (prefix->last_sheet || prefix->sheet.find('[') != std::string::npos))
            return true;
        MovedReference moved;
        if (const auto* cell = std::get_if<SingleCell>(&written_reference.reference)) {
            moved.first = cell->cell;
        } else if (const auto* area = std::get_if<CellArea>(&written_reference.reference)) {
            moved.first = area->first;
            moved.last = area->last;
        } else {
            return true;
        }
        if (!with_spans)
            return false;
        const SourcePart* text_part = nullptr;
        for (const SourcePart& part : path.back().spans.parts()) {
            if (part.kind != SourcePartKind::A1Ref)
                continue;
            if (text_part != nullptr)
                return true;
            text_part = &part;
        }
        if (text_part == nullptr || text_part->span.end > source.size() || text_part->span.start > text_part->span.end)
            return true;
        moved.start = text_part->span.start;
        moved.end = text_part->span.end;
        // Written as the shift writes it, so that a follower's text can be
        // compared byte for byte.
        written.clear();
        if (!append_moved_reference(written, moved, {})
            || source.substr(moved.start, moved.end - moved.start) != written)
            return true;
        references.push_back(moved);
        return false;
    }
};

} // namespace

FollowerParses::FollowerParses(const EvaluationContext& context)
    : m_context(context)
{
}

bool FollowerParses::matches_moved(const AnchorForm& anchor, std::string_view text, ReferenceOffset offset)
{
    const std::string_view source = anchor.parsed->source();
    std::size_t at = 0;
    std::uint64_t from = 0;
    for (const MovedReference& reference : anchor.references) {
        if (!continues_with(text, at, source.substr(from, reference.start - from)))
            return false;
        m_written.clear();
        if (!append_moved_reference(m_written, reference, offset) || !continues_with(text, at, m_written))
            return false;
        from = reference.end;
    }
    return continues_with(text, at, source.substr(from)) && at == text.size();
}

namespace {

/// A parse made so far, found in a formula table.
const ParsedFormula* parse_in_table(void* table, const CellKey& key)
{
    const auto& entries = **static_cast<const FormulaTable<ParsedFormula>**>(table);
    auto found = entries.find(key);
    return found != entries.end() ? &found->second : nullptr;
}

} // namespace

std::optional<ParsedFormula> FollowerParses::moved_parse(std::uint64_t sheet, std::uint32_t anchor_row,
    std::uint32_t anchor_column, std::uint32_t row, std::uint32_t column, std::string_view text,
    const FormulaTable<ParsedFormula>& parsed)
{
    const FormulaTable<ParsedFormula>* table = &parsed;
    return moved_parse(sheet, anchor_row, anchor_column, row, column, text, &parse_in_table, &table);
}

std::optional<ParsedFormula> FollowerParses::moved_parse(std::uint64_t sheet, std::uint32_t anchor_row,
    std::uint32_t anchor_column, std::uint32_t row, std::uint32_t column, std::string_view text, ParseLookup find,
    void* parses)
{
    if ((row == anchor_row && column == anchor_column) || !m_context.limits().within(LimitKind::FormulaSourceBytes, text.size()))
        return std::nullopt;
    const CellKey key{sheet, anchor_row, anchor_column};
    if (m_last == nullptr || !(m_last_key == key)) {
        auto found = m_anchors.find(key);
        if (found == m_anchors.end()) {
            // Cells are parsed in key order: an anchor after this follower
            // (its range reaches above it) is asked for again later.
            const ParsedFormula* anchor = find(parses, key);
            if (anchor == nullptr && CellKey{sheet, row, column} < key)
                return std::nullopt;
            found = m_anchors.try_emplace(key, qualified_form(sheet, anchor)).first;
        }
        m_last_key = key;
        m_last = &found->second;
    }
    if (!m_last->parsed)
        return std::nullopt;
    const ReferenceOffset offset{static_cast<std::int32_t>(std::int64_t{row} - anchor_row),
        static_cast<std::int32_t>(std::int64_t{column} - anchor_column)};
    if (!matches_moved(*m_last, text, offset))
        return std::nullopt;
    return m_last->parsed->moved_by(offset);
}

FollowerParses::AnchorForm FollowerParses::qualified_form(std::uint64_t sheet, const ParsedFormula* anchor) const
{
    AnchorForm form;
    qualify(sheet, anchor, form);
    return form;
}

void FollowerParses::qualify(std::uint64_t sheet, const ParsedFormula* anchor, AnchorForm& form) const
{
    form.references.clear();
    // A moved parse is never an anchor's: offsets would have to add up.
    if (anchor == nullptr || !anchor->reference_offset().is_zero()) {
        form.parsed.reset();
        return;
    }
    const ParsedFormula parsed = *anchor;
    // The span tree is made by parsing the text again: only for a tree that
    // can qualify.
    if (QualifyingWalk(m_context, sheet, parsed, form.references, SpanCheck::TreeOnly).walk(parsed.expression())) {
        form.parsed.reset();
        return;
    }
    QualifyingWalk walk(m_context, sheet, parsed, form.references);
    if (!walk.walk(parsed.expression()) && in_text_order(form.references)) {
        form.parsed = parsed;
    } else {
        form.parsed.reset();
        form.references.clear();
    }
}

std::optional<ParsedFormula> FollowerParses::moved_copy(std::uint64_t sheet, std::uint32_t row, std::uint32_t column,
    std::string_view text)
{
    if (sheet != m_copy_sheet || !m_context.limits().within(LimitKind::FormulaSourceBytes, text.size()))
        return std::nullopt;
    if (column < m_copy_columns.size() && m_copy_columns[column].row != 0)
        if (auto moved = moved_from(m_copy_columns[column], column, row, column, text))
            return moved;
    // The row's candidate is still its column's: no later row was noted there yet.
    if (m_copy_row == row && m_copy_row_column < column && m_copy_columns[m_copy_row_column].row == row)
        return moved_from(m_copy_columns[m_copy_row_column], m_copy_row_column, row, column, text);
    return std::nullopt;
}

std::optional<ParsedFormula> FollowerParses::moved_from(CopyAnchor& anchor, std::uint32_t anchor_column,
    std::uint32_t row, std::uint32_t column, std::string_view text)
{
    if (!anchor.qualified) {
        if (anchor.misses == max_copy_misses)
            return std::nullopt;
        if (anchor.form.parsed && !same_quoted_texts(anchor.form.parsed->source(), text)) {
            ++anchor.misses;
            return std::nullopt;
        }
        anchor.qualified = true;
        const std::optional<ParsedFormula> noted = std::move(anchor.form.parsed);
        qualify(m_copy_sheet, noted ? &*noted : nullptr, anchor.form);
    }
    if (!anchor.form.parsed || anchor.misses == max_copy_misses)
        return std::nullopt;
    const ReferenceOffset offset{static_cast<std::int32_t>(std::int64_t{row} - anchor.row),
        static_cast<std::int32_t>(std::int64_t{column} - anchor_column)};
    if (!matches_moved(anchor.form, text, offset)) {
        ++anchor.misses;
        return std::nullopt;
    }
    anchor.misses = 0;
    return anchor.form.parsed->moved_by(offset);
}

std::optional<ParsedFormula> FollowerParses::moved_template(std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column, const workbook::FormulaTemplateView& shared, const FormulaTable<ParsedFormula>& parsed)
{
    const FormulaTable<ParsedFormula>* table = &parsed;
    return moved_template(sheet, row, column, shared, &parse_in_table, &table);
}

std::optional<ParsedFormula> FollowerParses::moved_template(std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column, const workbook::FormulaTemplateView& shared, ParseLookup find, void* parses)
{
    if (sheet != m_template_sheet || m_templates.empty()) {
        m_template_sheet = sheet;
        m_templates.clear();
        m_template_columns.clear();
    }
    if (column >= m_template_columns.size())
        m_template_columns.resize(std::size_t{column} + 1);
    TemplateForm*& met = m_template_columns[column];
    if (met == nullptr || met->identity != shared.identity) {
        auto [found, inserted] = m_templates.try_emplace(shared.identity);
        if (inserted)
            qualify_template(sheet, shared, found->second, find, parses);
        met = &found->second;
    }
    const TemplateForm& slot = *met;
    if (!slot.form.parsed)
        return std::nullopt;
    return slot.form.parsed->moved_by(
        {static_cast<std::int32_t>(std::int64_t{row} - shared.anchor_row + slot.offset.rows),
            static_cast<std::int32_t>(std::int64_t{column} - shared.anchor_column + slot.offset.columns)});
}

void FollowerParses::qualify_template(std::uint64_t sheet, const workbook::FormulaTemplateView& shared,
    TemplateForm& slot, ParseLookup find, void* parses)
{
    slot.identity = shared.identity;
    slot.form.parsed.reset();
    slot.form.references.clear();
    // Every cell's text must stay within the byte limit that moved_parse
    // checks on each text; a longer one is left to its own parse.
    const CalculationLimits& limits = m_context.limits();
    if (!limits.within(LimitKind::FormulaSourceBytes,
            shared.text.size() + shared.references.size() * max_moved_cell_growth))
        return;
    // The anchor's parse lets the run share one tree with it: its own, or
    // the tree it took moved from a shared formula's anchor or a copied
    // cell. A parse of the template's text serves where that one does not
    // (the anchor is gone or was edited since).
    const auto takes_tree_of = [&](const ParsedFormula& parsed) {
        if (parsed.reference_offset().wraps)
            return false;
        const ParsedFormula unmoved = parsed.moved_by({});
        qualify(sheet, &unmoved, slot.form);
        if (slot.form.parsed
            && template_is_moved(slot.form.references, unmoved.source(), parsed.reference_offset(), shared)) {
            slot.offset = parsed.reference_offset();
            return true;
        }
        slot.form.parsed.reset();
        slot.form.references.clear();
        return false;
    };
    const ParsedFormula* anchor = find(parses, CellKey{sheet, shared.anchor_row, shared.anchor_column});
    if (anchor != nullptr && takes_tree_of(*anchor))
        return;
    if (auto parsed = parse_formula(shared.text, limits))
        takes_tree_of(*parsed);
}

void FollowerParses::note_own_parse(std::uint64_t sheet, std::uint32_t row, std::uint32_t column,
    const ParsedFormula& parsed)
{
    assert(parsed.reference_offset().is_zero() && "a copies' candidate is a cell's own parse");
    if (sheet != m_copy_sheet) {
        m_copy_sheet = sheet;
        m_copy_columns.clear();
        m_copy_row = 0;
    }
    if (column >= m_copy_columns.size())
        m_copy_columns.resize(std::size_t{column} + 1);
    CopyAnchor& anchor = m_copy_columns[column];
    anchor.row = row;
    anchor.qualified = false;
    anchor.misses = 0;
    anchor.form.parsed = parsed;
    m_copy_row = row;
    m_copy_row_column = column;
}

} // namespace brindlex::calculation
