// Formula text rewriting: parse, collect the byte ranges that spell the old
// name, replace only those, parse the result again. Formulas that do not
// parse are scanned token by token for a mention of the old name.
#include "brindlex/calculation/formula/formula_text_rewrite.h"

#include "brindlex/calculation/formula/lexer.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/formula/reference_text.h"
#include "brindlex/calculation/formula/structured_reference.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/name.h"

#include <algorithm>
#include <cassert>

namespace brindlex::calculation {

namespace {

// One formula never gets more nodes (or tokens, read where it is lexed) than
// a calculation would allow it.
constexpr std::uint64_t max_nodes_per_formula = CalculationLimits{}.max_formula_ast_nodes;
// Longer texts are not lexed by scan_unparsed, which then reports the syntax error it was given.
constexpr std::uint64_t max_bytes_per_formula = CalculationLimits{}.max_formula_source_bytes;

using Failure = std::unexpected<FormulaRewriteError>;

// Built in place: moving a freshly made error variant draws false
// maybe-uninitialized warnings from g++ 12.
Failure cancelled()
{
    return Failure(std::in_place, std::in_place_type<RewriteCancelled>);
}

// Keeps the parser's span and kind. The owner stays empty, since a rewrite is handed a text and
// not the place it belongs to.
Failure parse_failed(const FormulaSyntaxError& error)
{
    return Failure(std::in_place, std::in_place_type<RewriteParseFailed>,
        RewriteParseFailed{std::nullopt, error.span, error.kind});
}

// Makes one case per row of the limit table, returning that row's field of a local that must be
// called limits. Both functions below rely on that name, and a new row extends both switches at
// once.
#define BX_REWRITE_LIMIT_FIELD_CASE(kind, field, text) \
    case RewriteLimitKind::kind: return limits.field;

// Hands out a reference so that count can store the new value through it. The return after the
// switch is reached only by a value outside the enumeration.
std::uint64_t& counter_of(RewriteControl& control, RewriteLimitKind kind)
{
    RewriteLimits& limits = control.counters;
    switch (kind) { BX_REWRITE_LIMIT_KINDS(BX_REWRITE_LIMIT_FIELD_CASE) }
    return limits.formulas;
}

std::uint64_t limit_of(const RewriteControl& control, RewriteLimitKind kind)
{
    const RewriteLimits& limits = control.limits;
    switch (kind) { BX_REWRITE_LIMIT_KINDS(BX_REWRITE_LIMIT_FIELD_CASE) }
    return limits.formulas;
}

#undef BX_REWRITE_LIMIT_FIELD_CASE

// The actual value is the one the counter would have reached, not the one it holds.
Failure limit_exceeded(RewriteLimitKind kind, std::uint64_t actual, std::uint64_t limit)
{
    return Failure(std::in_place, std::in_place_type<RewriteLimitExceeded>, kind, actual, limit);
}

// The one limit check: a counter past its limit refuses and keeps its value.
std::expected<void, FormulaRewriteError> count(RewriteControl& control, RewriteLimitKind kind, std::uint64_t amount)
{
    std::uint64_t& counter = counter_of(control, kind);
    // With a counter of 9, an amount of 5 and a limit of 10, next is 14: the call fails with 14
    // against 10 and the counter stays at 9. Reaching the limit exactly is allowed. The saturating
    // sum keeps a huge amount from wrapping round to a small number that would pass.
    std::uint64_t next = saturating_add(counter, amount);
    std::uint64_t limit = limit_of(control, kind);
    if (next > limit)
        return limit_exceeded(kind, next, limit);
    counter = next;
    return {};
}

bool is_ascii(std::string_view text)
{
    // The cast matters where char is signed: a byte of a multi-byte character would be negative
    // there and pass as less than 0x80.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names compare by their full lowercase mapping; ASCII names, the common
// case, are compared without building the mapped copies.
bool same_name(std::string_view left, std::string_view right)
{
    if (is_ascii(left) && is_ascii(right))
        return equals_ignoring_ascii_case(left, right);
    return to_lowercase_string(left) == to_lowercase_string(right);
}

// Null when the node has no part of that kind; the callers then have nothing to replace.
const SourcePart* first_part(std::span<const SourcePart> parts, SourcePartKind kind)
{
    auto found = std::ranges::find(parts, kind, &SourcePart::kind);
    return found == parts.end() ? nullptr : &*found;
}

// The form a name takes inside a quoted prefix: Bob's becomes Bob''s. The two spare bytes spare
// most names a second allocation only when they hold few apostrophes.
std::string doubled_apostrophes(std::string_view name)
{
    std::string copy;
    copy.reserve(name.size() + 2);
    workbook::append_doubled_apostrophes(copy, name);
    return copy;
}

// Decodes one character at a time and stops as soon as the visitor returns false. The offset moves
// on by the decoded length, so that length must be above zero for the loop to end.
template <typename Visit>
void for_each_character(std::string_view text, Visit visit)
{
    for (std::size_t offset = 0; offset < text.size();) {
        Utf8Step step = decode_utf8(text, offset);
        if (!visit(step.code_point))
            return;
        offset += step.length;
    }
}

// A first character that is alphabetic, "_" or "\", then alphabetic,
// numeric, "_" or "." characters.
bool is_plain_identifier(std::string_view name)
{
    if (name.empty())
        return false;
    bool first = true;
    bool plain = true;
    for_each_character(name, [&](char32_t c) {
        // Digits and full stops are accepted only after the first character: "Q.2" passes, "2Q"
        // stops at its first character. The ASCII tests come first and settle common letters
        // without the Unicode lookups.
        bool allowed = first ? (is_ascii_letter(c) || is_alphabetic(c) || c == U'_' || c == U'\\')
                             : (is_ascii_letter(c) || is_ascii_digit(c) || is_alphabetic(c) || is_numeric(c) ||
                                c == U'_' || c == U'.');
        first = false;
        plain = plain && allowed;
        return plain;
    });
    return plain;
}

// A name a reader would take for something else when written bare.
bool reads_as_reference_or_logical(std::string_view name)
{
    if (equals_ignoring_ascii_case(name, "TRUE") || equals_ignoring_ascii_case(name, "FALSE"))
        return true;
    return workbook::reads_as_cell_reference(name);
}

bool quote_before(std::string_view text, std::uint64_t start)
{
    // The test for zero must come first, as start - 1 would wrap around at the beginning of the
    // text.
    return start > 0 && text[start - 1] == '\'';
}

bool quote_after(std::string_view text, std::uint64_t end)
{
    return end < text.size() && text[end] == '\'';
}

std::string_view piece_text(std::string_view text, const SourcePart& piece)
{
    return text.substr(piece.span.start, piece.span.end - piece.span.start);
}

// A syntax node with the span node that mirrors it. Both belong to the parsed formula, so an entry
// may be used only while that formula lives.
struct WalkEntry {
    const Expression* expression;
    SyntaxSpanNode spans;
};

// Children are pushed last first, so they are popped in source order.
void push_child_nodes(const Expression& expression, SyntaxSpanNode spans, std::vector<WalkEntry>& stack)
{
    std::size_t count = spans.child_count();
    assert(count == expression_child_count(expression) && "span tree must mirror the syntax tree");
    std::size_t base = stack.size();
    std::size_t index = 0;
    for_each_child(expression, [&](const Expression& child) {
        // The bound keeps the span lookup in range in builds where the assert above is compiled
        // out.
        if (index < count)
            stack.push_back(WalkEntry{&child, spans.child(index)});
        ++index;
        return false;
    });
    // Reverses only the entries added here: children a, b, c become c, b, a above base, and a is
    // popped first. What was already waiting below base keeps its place.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
}

// Scratch lists reused by every rewrite on this thread, so a batch of
// formulas does not allocate a walk stack and an edit list per formula.
// A rewrite never starts another one, so one set per thread serves.
struct Scratch {
    std::vector<WalkEntry> stack;
    std::vector<SourceEdit> edits;
    // The stack of count_nodes, apart from the walk's own because it holds span nodes without
    // expressions.
    std::vector<SyntaxSpanNode> nodes;
};

Scratch& fresh_scratch()
{
    thread_local Scratch scratch;
    // Cleared on entry and not on exit: a rewrite that returns early may leave entries pointing
    // into a formula that is gone, and they must be dropped before the lists are used again.
    // Clearing a vector keeps its capacity, which is what makes the reuse worthwhile.
    scratch.stack.clear();
    scratch.edits.clear();
    scratch.nodes.clear();
    return scratch;
}

// Charges one AST node for each node of the span tree, parents before children. The stack must be
// empty on entry. Nodes charged before a cancellation or a refusal stay charged.
std::expected<void, FormulaRewriteError> count_nodes(const ParsedFormula& tree, RewriteControl& control,
                                                     std::vector<SyntaxSpanNode>& stack)
{
    stack.push_back(tree.spans());
    while (!stack.empty()) {
        SyntaxSpanNode node = stack.back();
        stack.pop_back();
        if (control.cancel.is_cancelled())
            return cancelled();
        BX_TRY(count(control, RewriteLimitKind::AstNodes, 1));
        // Counts down from child_count to 1 and reads index - 1, so the unsigned index never has
        // to go below zero and the first child ends up on top.
        for (std::size_t index = node.child_count(); index > 0; --index)
            stack.push_back(node.child(index - 1));
    }
    return {};
}

// A parse that stops on the node budget is a limit failure, not a syntax
// error, when the batch's budget (not the per-formula cap) is what ran out.
struct BudgetedParse {
    // Kept inside the outer expected so that two failures stay apart: the outer one stops the
    // batch, while this one says that the text does not parse, which the caller may still handle
    // by scanning tokens.
    std::expected<ParsedFormula, FormulaSyntaxError> result;
};

// Only reads the node counter to size the parse. The nodes are charged afterwards, by the walk for
// the first parse and by count_nodes for the second.
std::expected<BudgetedParse, FormulaRewriteError> parse_within_budget(std::string_view text, RewriteControl& control)
{
    std::uint64_t limit = control.limits.ast_nodes;
    std::uint64_t counter = control.counters.ast_nodes;
    // A spent budget is refused before parsing, so the remainder below is at least 1.
    if (counter >= limit)
        return limit_exceeded(RewriteLimitKind::AstNodes, saturating_add(counter, 1), limit);
    std::uint64_t remaining = limit - counter;
    CalculationLimits limits;
    limits.max_formula_ast_nodes = std::min(remaining, max_nodes_per_formula);
    auto parsed = parse_formula_with_source_map(text, limits);
    // With a limit of 1000 and a counter of 990 the remainder is 10. If that is below the
    // per-formula cap, the parser gets 10 nodes, and running out is reported as 1001 against 1000.
    // When the remainder is at least the cap, the formula itself is too large, and the error is
    // passed on as a failed parse.
    if (!parsed && remaining < max_nodes_per_formula && parsed.error().limit == LimitKind::FormulaAstNodes)
        return limit_exceeded(RewriteLimitKind::AstNodes, saturating_add(limit, 1), limit);
    return BudgetedParse{std::move(parsed)};
}

// Looks at one node at a time and appends the edits it calls for to a list owned by the caller.
// Offsets always refer to the text as it was given, which is not changed here; the text, request,
// control and list are all borrowed and must outlive the object.
class Rewriter {
public:
    Rewriter(std::string_view text, const FormulaRewriteRequest& request, RewriteControl& control,
             std::vector<SourceEdit>& edits)
        : m_text(text)
        , m_request(request)
        , m_control(control)
        , m_edits(edits)
    {
    }

    std::expected<void, FormulaRewriteError> visit(const Expression& expression, SyntaxSpanNode spans)
    {
        // A sheet rename concerns the three node kinds that can carry a sheet prefix, and those
        // without one are passed over. The other two modes share the structured reference test
        // below. Children are left to the caller's walk.
        if (m_request.mode == RewriteMode::SheetRename) {
            if (const auto* reference = expression.get_if<Expression::Reference>(); reference && reference->prefix)
                return sheet_span(*reference->prefix, spans.parts());
            if (const auto* name = expression.get_if<Expression::QualifiedName>(); name && name->prefix)
                return sheet_span(*name->prefix, spans.parts());
            if (const auto* error = expression.get_if<Expression::Error>(); error && error->prefix)
                return sheet_span(*error->prefix, spans.parts());
            return {};
        }
        const auto* structured = expression.get_if<Expression::StructuredReference>();
        if (!structured || !structured->reference)
            return {};
        if (m_request.mode == RewriteMode::TableRename)
            return table_step(*structured->reference, spans.parts());
        return column_step(*structured->reference, spans.parts());
    }

private:
    // Called before an edit is built, so a refused or cancelled one never reaches the list. It
    // charges each renamed piece: a 3-D prefix with both ends renamed costs two, even where they
    // end up in one joined edit.
    std::expected<void, FormulaRewriteError> before_edit()
    {
        if (m_control.cancel.is_cancelled())
            return cancelled();
        return count(m_control, RewriteLimitKind::SourceEdits, 1);
    }

    // Each end of a 3-D prefix is compared and replaced by itself. When an
    // end that now needs quotes stands bare, the whole prefix is quoted
    // ('Sheet1:My Sheet'!A1): a reader takes quotes only around the span.
    std::expected<void, FormulaRewriteError> sheet_span(const SheetPrefix& prefix,
                                                        std::span<const SourcePart> parts)
    {
        const SourcePart* first = first_part(parts, SourcePartKind::FirstSheet);
        const SourcePart* last = first_part(parts, SourcePartKind::LastSheet);
        // Compares the names held by the syntax tree but takes the places from the source parts,
        // so an end is replaced only where both are present.
        bool replace_first = first && same_name(prefix.sheet, m_request.old_name);
        bool replace_last = last && prefix.last_sheet && same_name(*prefix.last_sheet, m_request.old_name);
        if (replace_first)
            BX_TRY(before_edit());
        if (replace_last)
            BX_TRY(before_edit());
        if (!replace_first && !replace_last)
            return {};
        // Without a last part only replace_first can have led here, so first is not null.
        if (!last) {
            m_edits.push_back(SourceEdit{first->span.start, first->span.end,
                                         sheet_name_replacement_text(m_text, first->span.start, first->span.end,
                                                                     m_request.new_name)});
            return {};
        }
        bool first_quoted = quote_before(m_text, first->span.start);
        bool last_quoted = quote_after(m_text, last->span.end);
        // Part spans leave the quotes out. In 'Jan:Feb'!A1 the parts are 1..4 and 5..8, one byte
        // apart, so a single pair encloses both. In 'Jan':'Feb'!A1 they are 1..4 and 7..10, so
        // each end has its own pair.
        bool whole_quoted = first_quoted && last_quoted && last->span.start == first->span.end + 1;
        bool new_name_bare = sheet_name_stands_bare(m_request.new_name);
        bool first_needs_quotes = replace_first && !new_name_bare && !first_quoted;
        bool last_needs_quotes = replace_last && !new_name_bare && !last_quoted;
        // The ends can be replaced one by one when no new quotes are needed: one pair already
        // encloses both, the new name stands bare, or each renamed end has quotes of its own.
        if (whole_quoted || (!first_needs_quotes && !last_needs_quotes)) {
            if (replace_first)
                m_edits.push_back(SourceEdit{first->span.start, first->span.end,
                                             sheet_name_replacement_text(m_text, first->span.start, first->span.end,
                                                                         m_request.new_name)});
            if (replace_last)
                m_edits.push_back(SourceEdit{last->span.start, last->span.end,
                                             sheet_name_replacement_text(m_text, last->span.start, last->span.end,
                                                                         m_request.new_name)});
            return {};
        }
        // Pieces quoted on their own keep their escaped text; their quotes
        // next to the ":" go, one pair encloses the whole span.
        std::uint64_t start = first_quoted ? first->span.start - 1 : first->span.start;
        std::uint64_t end = last_quoted ? last->span.end + 1 : last->span.end;
        std::string replacement = "'";
        replacement += replace_first ? doubled_apostrophes(m_request.new_name) : std::string(piece_text(m_text, *first));
        replacement += ':';
        replacement += replace_last ? doubled_apostrophes(m_request.new_name) : std::string(piece_text(m_text, *last));
        replacement += '\'';
        // In 'Jan':Feb!A1 with Feb renamed to My Sheet, first is 1..4 and last is 6..9. The edit
        // covers 0..9, including the old quotes, and writes 'Jan:My Sheet', leaving "!A1" as it
        // was. One edit for the whole span also avoids two edits that would have to agree on the
        // quotes.
        m_edits.push_back(SourceEdit{start, end, std::move(replacement)});
        return {};
    }

    std::expected<void, FormulaRewriteError> table_step(const StructuredReference& reference,
                                                        std::span<const SourcePart> parts)
    {
        // A reference without a table name, as written inside its own table, spells nothing that a
        // table rename could change.
        if (!reference.table_name || !same_name(*reference.table_name, m_request.old_name))
            return {};
        const SourcePart* piece = first_part(parts, SourcePartKind::TableNameRef);
        if (!piece)
            return {};
        BX_TRY(before_edit());
        // Table names are plain identifiers: no quoting, no escapes.
        m_edits.push_back(SourceEdit{piece->span.start, piece->span.end, std::string(m_request.new_name)});
        return {};
    }

    std::expected<void, FormulaRewriteError> column_step(const StructuredReference& reference,
                                                         std::span<const SourcePart> parts)
    {
        // A reference that names no table means the table the formula stands in, so it counts only
        // when the request says that the formula is inside the renamed column's table.
        bool concerns_table = reference.table_name ? same_name(*reference.table_name, m_request.table_name)
                                                   : m_request.inside_table == InsideTable::Yes;
        if (!concerns_table || !reference.columns)
            return {};
        // Finds the piece of the given kind, charges it and adds its edit. A missing piece costs
        // nothing.
        auto replace = [&](SourcePartKind kind) -> std::expected<void, FormulaRewriteError> {
            const SourcePart* piece = first_part(parts, kind);
            if (!piece)
                return {};
            BX_TRY(before_edit());
            m_edits.push_back(column_name_replacement(*piece, m_request.new_name));
            return {};
        };
        if (const auto* single = std::get_if<StructuredColumnsSingle>(&*reference.columns)) {
            if (same_name(single->name, m_request.old_name))
                BX_TRY(replace(SourcePartKind::Column));
            return {};
        }
        const auto& range = std::get<StructuredColumnsRange>(*reference.columns);
        // The ends are tested separately, so a range from the old column to itself gets two edits.
        if (same_name(range.first, m_request.old_name))
            BX_TRY(replace(SourcePartKind::RangeStart));
        if (same_name(range.last, m_request.old_name))
            BX_TRY(replace(SourcePartKind::RangeEnd));
        return {};
    }

    std::string_view m_text;
    const FormulaRewriteRequest& m_request;
    RewriteControl& m_control;
    std::vector<SourceEdit>& m_edits;
};

bool is_sheet_name_token(const Token& token)
{
    return token.kind == TokenKind::Identifier || token.kind == TokenKind::QuotedName;
}

// Not a sheet of this workbook: after an external-workbook token, or a quoted
// name holding the workbook in brackets.
bool names_local_sheet(std::span<const Token> tokens, std::size_t index)
{
    const Token& token = tokens[index];
    if (!is_sheet_name_token(token))
        return false;
    if (index > 0 && tokens[index - 1].kind == TokenKind::ExternalWorkbook)
        return false;
    return !(token.kind == TokenKind::QuotedName && token.text.find(']') != std::string::npos);
}

// Looks for two token patterns: a name right before "!", and a name, ":", a name and "!". In
// Jan:Feb!A1 the first pattern finds Feb and the second is needed to find Jan.
bool mentions_sheet(std::span<const Token> tokens, std::string_view old_name)
{
    for (std::size_t index = 0; index + 1 < tokens.size(); ++index) {
        if (tokens[index + 1].kind == TokenKind::Bang && names_local_sheet(tokens, index)) {
            std::string_view text = tokens[index].text;
            if (same_name(text, old_name))
                return true;
            // A quoted span such as 'Jan:Feb' is a single token, so its two names are compared as
            // the text on either side of the colon.
            if (auto colon = text.find(':'); colon != std::string_view::npos) {
                if (same_name(text.substr(0, colon), old_name) || same_name(text.substr(colon + 1), old_name))
                    return true;
            }
        }
        if (index + 3 < tokens.size() && tokens[index + 1].kind == TokenKind::Colon &&
            is_sheet_name_token(tokens[index + 2]) && tokens[index + 3].kind == TokenKind::Bang &&
            names_local_sheet(tokens, index)) {
            if (same_name(tokens[index].text, old_name) || same_name(tokens[index + 2].text, old_name))
                return true;
        }
    }
    return false;
}

// The table name before the first "[" of a bracket text the structured
// reference grammar refuses; nothing without a "[".
std::optional<std::string_view> fallback_table_name(std::string_view text)
{
    auto open = text.find('[');
    if (open == std::string_view::npos)
        return std::nullopt;
    // An empty result differs from none: it means that the text starts with its bracket, as in a
    // reference without a table name.
    return trim_white_space(text.substr(0, open));
}

bool mentions_table(std::span<const Token> tokens, const FormulaRewriteRequest& request)
{
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        if (token.kind != TokenKind::BracketText || is_external_sheet_prefix(tokens, index))
            continue;
        // A bracket text that parses is judged by its table name alone. Only one the grammar
        // refuses falls back to the text before its first bracket.
        if (auto reference = parse_structured_reference(token.text)) {
            if (reference->table_name && same_name(*reference->table_name, request.old_name))
                return true;
            continue;
        }
        auto table = fallback_table_name(token.text);
        if (table && !table->empty() && same_name(*table, request.old_name))
            return true;
    }
    return false;
}

bool mentions_column(std::span<const Token> tokens, const FormulaRewriteRequest& request)
{
    bool inside = request.inside_table == InsideTable::Yes;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        if (token.kind != TokenKind::BracketText || is_external_sheet_prefix(tokens, index))
            continue;
        if (auto reference = parse_structured_reference(token.text)) {
            bool concerns = reference->table_name ? same_name(*reference->table_name, request.table_name) : inside;
            // Another table's reference, or one without columns, cannot mention the column, so the
            // scan goes on to the next token.
            if (!concerns || !reference->columns)
                continue;
            if (const auto* single = std::get_if<StructuredColumnsSingle>(&*reference->columns)) {
                if (same_name(single->name, request.old_name))
                    return true;
            } else {
                const auto& range = std::get<StructuredColumnsRange>(*reference->columns);
                if (same_name(range.first, request.old_name) || same_name(range.last, request.old_name))
                    return true;
            }
            continue;
        }
        auto table = fallback_table_name(token.text);
        if (!table)
            continue;
        // The columns of a refused text cannot be read, so a text that concerns the table counts
        // as a mention whatever column it names. This may report a formula that does not use the
        // column, but it does not silently pass over one that might.
        if (table->empty() ? inside : same_name(*table, request.table_name))
            return true;
    }
    return false;
}

// The formula did not parse: it may still spell the old name, and then the
// rename cannot keep it pointing at the same thing.
std::expected<std::optional<std::string>, FormulaRewriteError>
scan_unparsed(std::string_view text, const FormulaSyntaxError& first_error,
              const FormulaRewriteRequest& request, RewriteControl& control)
{
    // Returns no text when the old name is not mentioned, which lets the batch go on with the
    // formula unchanged. A mention fails with the first parse error, and so does a text too long
    // or not lexable, where a mention cannot be ruled out.
    if (control.cancel.is_cancelled())
        return cancelled();
    if (text.size() > max_bytes_per_formula)
        return parse_failed(first_error);
    auto lexed = tokenize_formula(text, CalculationLimits{}.max_formula_tokens);
    if (!lexed)
        return parse_failed(first_error);
    std::span<const Token> tokens = lexed->tokens;
    bool mention = false;
    switch (request.mode) {
    case RewriteMode::SheetRename: mention = mentions_sheet(tokens, request.old_name); break;
    case RewriteMode::TableRename: mention = mentions_table(tokens, request); break;
    case RewriteMode::ColumnRename: mention = mentions_column(tokens, request); break;
    }
    if (control.cancel.is_cancelled())
        return cancelled();
    if (mention)
        return parse_failed(first_error);
    return std::nullopt;
}

} // namespace

std::string escape_column_name(std::string_view name)
{
    std::string escaped;
    escaped.reserve(name.size() + 2);
    escape_structured_column_name(name, escaped);
    return escaped;
}

bool sheet_name_stands_bare(std::string_view name)
{
    // "My Sheet" fails the first test for its space; "TRUE" passes it and is refused by the
    // second.
    return is_plain_identifier(name) && !reads_as_reference_or_logical(name);
}

std::string sheet_name_replacement_text(std::string_view text, std::uint64_t start, std::uint64_t end,
                                        std::string_view new_name)
{
    // A quote on either side is enough to add none: in 'Jan:Feb' the first name touches only the
    // opening quote and the last only the closing one.
    bool quote = !quote_before(text, start) && !quote_after(text, end) && !sheet_name_stands_bare(new_name);
    std::string replacement;
    replacement.reserve(new_name.size() + 4);
    if (quote)
        replacement.push_back('\'');
    // Doubling is needed only between quotes, but does no harm to a bare name, since a name with
    // an apostrophe does not stand bare. Renaming a bare Jan to Bob's gives 'Bob''s'.
    workbook::append_doubled_apostrophes(replacement, new_name);
    if (quote)
        replacement.push_back('\'');
    return replacement;
}

SourceEdit column_name_replacement(const SourcePart& piece, std::string_view new_name)
{
    std::string replacement = escape_column_name(new_name);
    // A piece marked as bracketed keeps the brackets around its span, so only an unbracketed one
    // may gain a pair. The name is escaped in both cases.
    if (!piece.bracketed && column_name_needs_brackets(new_name))
        replacement = "[" + replacement + "]";
    return SourceEdit{piece.span.start, piece.span.end, std::move(replacement)};
}

std::expected<void, FormulaRewriteError> count_rewritten_nodes(const ParsedFormula& tree, RewriteControl& control)
{
    // Uses a stack of its own and leaves the thread's scratch lists untouched.
    std::vector<SyntaxSpanNode> stack;
    return count_nodes(tree, control, stack);
}

// Returns the new text, or none when nothing changes. A rewritten formula is parsed twice and pays
// for its nodes twice, once in the walk and once in the final count. Whatever was charged before a
// failure stays charged to the batch.
std::expected<std::optional<std::string>, FormulaRewriteError>
rewrite_formula_text(std::string_view text, const FormulaRewriteRequest& request, RewriteControl& control)
{
    if (control.cancel.is_cancelled())
        return cancelled();
    // The formula and its bytes are charged before parsing, so a text past the byte budget never
    // reaches the parser.
    BX_TRY(count(control, RewriteLimitKind::Formulas, 1));
    BX_TRY(count(control, RewriteLimitKind::SourceBytes, text.size()));
    if (control.cancel.is_cancelled())
        return cancelled();
    auto first = BX_TRY(parse_within_budget(text, control));
    if (!first.result)
        return scan_unparsed(text, first.result.error(), request, control);
    const ParsedFormula& tree = *first.result;

    // Fetching the scratch lists clears them, so this must come before the rewriter and the first
    // entry use them.
    Scratch& scratch = fresh_scratch();
    Rewriter rewriter(text, request, control, scratch.edits);
    scratch.stack.push_back(WalkEntry{&tree.expression(), tree.spans()});
    while (!scratch.stack.empty()) {
        WalkEntry entry = scratch.stack.back();
        scratch.stack.pop_back();
        if (control.cancel.is_cancelled())
            return cancelled();
        // Charged before the external reference test, so such a reference still costs one node
        // although its children are not walked.
        BX_TRY(count(control, RewriteLimitKind::AstNodes, 1));
        // A reference into another workbook is never changed, nor looked into.
        if (entry.expression->get_if<Expression::ExternalReference>())
            continue;
        BX_TRY(rewriter.visit(*entry.expression, entry.spans));
        push_child_nodes(*entry.expression, entry.spans, scratch.stack);
    }
    if (scratch.edits.empty())
        return std::nullopt;
    // The edits hold offsets into the original text, so they are applied together after the walk
    // has finished.
    auto rewritten = apply_source_edits(text, scratch.edits);
    if (!rewritten)
        return Failure(FormulaRewriteError(RewriteSourceEditFailed{rewritten.error()}));
    // A rename to the same spelling produces edits but no change; leaving here saves the second
    // parse.
    if (*rewritten == text)
        return std::nullopt;
    if (control.cancel.is_cancelled())
        return cancelled();
    // Confirms that the new text is still a formula before it is handed out. The budget is what
    // the first walk left over, so a batch near its node limit can fail here even though the
    // original text was within it.
    auto check = BX_TRY(parse_within_budget(*rewritten, control));
    if (!check.result)
        return parse_failed(check.result.error());
    BX_TRY(count_nodes(*check.result, control, scratch.nodes));
    return std::optional<std::string>(std::move(*rewritten));
}

std::string_view rewrite_limit_kind_text(RewriteLimitKind kind)
{
#define BX_REWRITE_LIMIT_TEXT_CASE(kind, field, text) \
    case RewriteLimitKind::kind: return text;
    // Takes the third column of the limit table; the return below serves only values outside the
    // enumeration.
    switch (kind) { BX_REWRITE_LIMIT_KINDS(BX_REWRITE_LIMIT_TEXT_CASE) }
#undef BX_REWRITE_LIMIT_TEXT_CASE
    return "formulas";
}

} // namespace brindlex::calculation
