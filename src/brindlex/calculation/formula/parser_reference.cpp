// Reference forms: A1 endpoints and ranges, sheet prefixes, 3-D sheet spans
// and references into other workbooks.
#include "brindlex/calculation/formula/detail/parser_state.h"
#include "brindlex/calculation/formula/lexer.h"
#include "brindlex/calculation/formula/structured_reference.h"
#include "brindlex/common/common.h"
#include "brindlex/common/digits.h"
#include "brindlex/workbook/address.h"

namespace brindlex::calculation::detail {

namespace {

using workbook::max_row;

// One side of a range, or a whole single-cell reference. A lone column or row is not a reference
// by itself: parse_a1_reference accepts these only in matching pairs.
struct Endpoint {
    std::variant<CellRef, ColumnRef, RowRef> value;
    Span span;
};

std::optional<std::uint32_t> whole_row_number(double value)
{
    // Range-checked before the conversion: NaN and huge values fail here.
    if (!(value >= 1 && value <= max_row))
        return std::nullopt;
    auto row = static_cast<std::uint32_t>(value);
    if (static_cast<double>(row) != value)
        return std::nullopt;
    return row;
}

// The column letters of an endpoint, viewed in the token's text.
std::string_view leading_ascii_letters(std::string_view text)
{
    std::size_t length = 0;
    while (length < text.size() && is_ascii_letter(static_cast<unsigned char>(text[length])))
        ++length;
    return text.substr(0, length);
}

FormulaSyntaxError invalid_reference(Span span)
{
    return syntax_error(SyntaxErrorKind::InvalidReference, span);
}

// Reads one cell, column or row with its "$" marks. A failure can leave the parser past tokens
// already read, so a caller that wants to try another reading must save the position and restore
// it.
std::expected<Endpoint, FormulaSyntaxError> parse_reference_endpoint(Parser& parser)
{
    std::optional<Span> dollar;
    if (parser.next_is(TokenKind::Dollar)) {
        dollar = parser.peek()->span;
        ++parser.position;
    }
    const Token* token = parser.peek();
    if (!token)
        return std::unexpected(invalid_reference(parser.end_span()));
    // The leading "$" belongs to whatever follows it, a row in $5 or a column in $A1, so the span
    // is widened to take it in.
    Span span = dollar ? span_union(*dollar, token->span) : token->span;
    if (token->kind == TokenKind::Number) {
        auto row = whole_row_number(token->number);
        if (!row)
            return std::unexpected(invalid_reference(token->span));
        ++parser.position;
        return Endpoint{RowRef{*row, dollar.has_value()}, span};
    }
    if (token->kind != TokenKind::Identifier)
        return std::unexpected(invalid_reference(token->span));
    std::string_view text = token->text;
    // An identifier token can hold a whole cell, so "B12" is split into the letters "B" and the
    // rest "12". With no rest it is a column, or a cell whose row follows after "$".
    std::string_view letters = leading_ascii_letters(text);
    if (letters.empty())
        return std::unexpected(invalid_reference(token->span));
    std::string_view rest = std::string_view(text).substr(letters.size());
    std::uint32_t row = 0;
    if (!rest.empty()) {
        auto value = decimal_value(rest, max_row);
        // The digits must give a row from 1 to max_row, so A0 is refused here.
        if (!value || *value < 1)
            return std::unexpected(invalid_reference(token->span));
        row = static_cast<std::uint32_t>(*value);
    }
    auto column = parse_column_letters(letters);
    if (!column)
        return std::unexpected(invalid_reference(token->span));
    ++parser.position;
    // In this form the row digits touch the letters, so the row is relative and only the column
    // can carry a "$".
    if (!rest.empty())
        return Endpoint{CellRef{*column, row, dollar.has_value(), false}, span};
    // An absolute row comes as separate tokens. $B$7 is "$", "B", "$" and 7: the first "$" was
    // noted above, "B" gave the column, and the number completes a cell with both parts absolute.
    if (parser.next_is(TokenKind::Dollar)) {
        Span row_dollar = parser.peek()->span;
        ++parser.position;
        span = span_union(span, row_dollar);
        if (const Token* number = parser.peek(); number && number->kind == TokenKind::Number) {
            // Once a number follows the "$", it has to be a valid row: A$0 is an error and does
            // not fall back to a column.
            auto absolute_row = whole_row_number(number->number);
            if (!absolute_row)
                return std::unexpected(invalid_reference(number->span));
            ++parser.position;
            return Endpoint{CellRef{*column, *absolute_row, dollar.has_value(), true}, span_union(span, number->span)};
        }
        // "A$" without a row stays a column (A$:C reads as columns A to C).
    }
    return Endpoint{ColumnRef{*column, dollar.has_value()}, span};
}

// Spans are half-open offsets into the source, and the result is a view into it. The start must
// not lie beyond the end of the source, or substr throws.
std::string_view span_text(std::string_view source, Span span)
{
    return source.substr(span.start, span.end - span.start);
}

SourcePart part(SourcePartKind kind, Span span)
{
    return SourcePart{span, kind};
}

// A formula's references mostly repeat one sheet prefix, so each equal to
// the first one read shares it, kept once in the parse's arena.
Box<SheetPrefix> prefix_box(Parser& parser, SheetPrefix&& prefix)
{
    ArenaRecord<SheetPrefix>& shared = *parser.shared_prefix;
    // The first prefix is moved into the arena, and the box only borrows it, so the arena must
    // outlive the node.
    if (!shared.get())
        return Box<SheetPrefix>::borrow_pooled(shared.emplace(*parser.arena, std::move(prefix)));
    // The comparison is with the first prefix only. In Sheet1!A1+Sheet2!A1+Sheet2!B1 each Sheet2
    // prefix gets a box of its own.
    if (*shared.get() == prefix)
        return Box<SheetPrefix>::borrow_pooled(shared.get());
    return Box<SheetPrefix>(std::move(prefix));
}

// Adds the A1 part to whatever reference_parts already holds, so the caller must have put in the
// sheet parts first. The node's span then runs from the prefix to the end of the reference.
ParseResult reference_node(Parser& parser, SheetPrefix prefix, ParsedA1 reference, Span prefix_span)
{
    std::vector<SourcePart>& parts = *parser.reference_parts;
    parts.push_back(part(SourcePartKind::A1Ref, reference.span));
    return finish_node(parser,
                       place_node<Expression::Reference>(parser, prefix_box(parser, std::move(prefix)),
                                                         std::move(reference.reference)),
                       span_union(prefix_span, reference.span), parts);
}

// Sheet1!#REF!: the prefix of a range that was deleted, kept on the error so
// that a rename still finds it.
ParseResult sheet_qualified_error(Parser& parser, SheetPrefix prefix, Span prefix_span)
{
    // Callers have checked that a #REF! token is next, so there is a token to read. Only the sheet
    // parts are recorded, as there is no A1 text left.
    const Token& token = *parser.peek();
    ++parser.position;
    return finish_node(parser, place_node<Expression::Error>(parser, token.error, prefix_box(parser, std::move(prefix))),
                       span_union(prefix_span, token.span), *parser.reference_parts);
}

// External sheet forms after a bracket token: Sheet1!, Jan:Mar!, 'Sheet 1'!.
void read_external_sheet(Parser& parser, std::optional<std::string>& sheet, std::optional<std::string>& last_sheet,
                         bool& sheet_quoted, std::vector<SourcePart>& parts)
{
    // In each of the three forms the parser stops on the "!", which the caller has to consume. If
    // none matches, nothing is changed, so [Book1.xlsx]!Rate goes on without a sheet.
    if (parser.next_is(TokenKind::Identifier) && parser.next_is(TokenKind::Colon, 1)
        && parser.next_is(TokenKind::Identifier, 2) && parser.next_is(TokenKind::Bang, 3)) {
        sheet = parser.peek()->text;
        last_sheet = parser.peek(2)->text;
        parts.push_back(part(SourcePartKind::ExternalFirstSheet, parser.peek()->span));
        parts.push_back(part(SourcePartKind::ExternalLastSheet, parser.peek(2)->span));
        parser.position += 3;
        return;
    }
    if (parser.next_is(TokenKind::Identifier) && parser.next_is(TokenKind::Bang, 1)) {
        sheet = parser.peek()->text;
        parts.push_back(part(SourcePartKind::ExternalFirstSheet, parser.peek()->span));
        parser.position += 1;
        return;
    }
    if (parser.next_is(TokenKind::QuotedName) && parser.next_is(TokenKind::Bang, 1)) {
        const Token& quoted = *parser.peek();
        std::string_view text = quoted.text;
        // One pair of quotes can hold a sheet span: 'Jan:Mar' is split into Jan and Mar at its
        // first colon.
        auto colon = text.find(':');
        if (colon == std::string_view::npos) {
            sheet = std::string(text);
        } else {
            sheet = std::string(text.substr(0, colon));
            last_sheet = std::string(text.substr(colon + 1));
        }
        // The quotes are cut from the span, so a token at 5 to 12 gives a name at 6 to 11. The
        // colon is looked up again in the source text because parts count source bytes, and an
        // offset into the token's text need not match them.
        Span inner{quoted.span.start + 1, quoted.span.end - 1};
        std::string_view source_text = span_text(parser.source, inner);
        auto source_colon = source_text.find(':');
        if (source_colon == std::string_view::npos) {
            parts.push_back(part(SourcePartKind::ExternalFirstSheet, inner));
        } else {
            parts.push_back(part(SourcePartKind::ExternalFirstSheet, Span{inner.start, inner.start + source_colon}));
            parts.push_back(part(SourcePartKind::ExternalLastSheet, Span{inner.start + source_colon + 1, inner.end}));
        }
        sheet_quoted = true;
        parser.position += 1;
    }
}

} // namespace

// Reads a cell, a cell area, whole columns or whole rows. A range keeps its two ends in the order
// written. As with an endpoint, failure does not restore the position.
std::expected<ParsedA1, FormulaSyntaxError> parse_a1_reference(Parser& parser)
{
    auto first = BX_TRY(parse_reference_endpoint(parser));
    if (parser.next_is(TokenKind::Colon)) {
        // Kept so that the parser can go back to the ":" when only the cell before it belongs to
        // this reference.
        std::size_t colon = parser.position;
        ++parser.position;
        auto second = parse_reference_endpoint(parser);
        const auto* first_cell = std::get_if<CellRef>(&first.value);
        // A cell followed by ":" is complete without a second endpoint. In A1:INDEX(B:B,2) the
        // result is A1 alone, and the ":" is left for the caller to treat as an operator. A column
        // or row has no such reading, so A: with nothing usable after it is an error.
        if (!second) {
            if (first_cell) {
                parser.position = colon;
                return ParsedA1{SingleCell{*first_cell}, first.span};
            }
            return std::unexpected(second.error());
        }
        Span span = span_union(first.span, second->span);
        if (first_cell) {
            if (const auto* second_cell = std::get_if<CellRef>(&second->value))
                return ParsedA1{CellArea{*first_cell, *second_cell}, span};
            // The second side was readable but is no cell, as in A1:B. The cell is returned and
            // the parser goes back to the ":", just as when the second side fails.
            parser.position = colon;
            return ParsedA1{SingleCell{*first_cell}, first.span};
        }
        // Columns pair only with columns and rows only with rows: A:C and 1:3 are ranges, while
        // A:5 drops through to the mismatch error.
        if (const auto* first_column = std::get_if<ColumnRef>(&first.value)) {
            if (const auto* second_column = std::get_if<ColumnRef>(&second->value))
                return ParsedA1{WholeColumns{*first_column, *second_column}, span};
        } else if (const auto* first_row = std::get_if<RowRef>(&first.value)) {
            if (const auto* second_row = std::get_if<RowRef>(&second->value))
                return ParsedA1{WholeRows{*first_row, *second_row}, span};
        }
        return std::unexpected(syntax_error(SyntaxErrorKind::MismatchedRange, span));
    }
    // Without a ":" only a cell will do. This failure is what lets parse_identifier read a lone
    // word as a name.
    if (const auto* cell = std::get_if<CellRef>(&first.value))
        return ParsedA1{SingleCell{*cell}, first.span};
    return std::unexpected(invalid_reference(parser.span_at()));
}

// Looks ahead for ":", a sheet name and "!" at offsets 1 to 3 without moving the parser. The token
// at offset 0 is not tested, so the caller must know it is a name or quoted name.
std::optional<SheetSpanMatch> match_sheet_span_prefix(const Parser& parser)
{
    if (!parser.next_is(TokenKind::Colon, 1) || !parser.next_is(TokenKind::Bang, 3))
        return std::nullopt;
    // This cannot be null: a token was found at offset 3, so there is one at offset 2.
    const Token* last = parser.peek(2);
    if (last->kind != TokenKind::Identifier && last->kind != TokenKind::QuotedName)
        return std::nullopt;
    return SheetSpanMatch{std::string(last->text), last->kind == TokenKind::QuotedName, last->span};
}

// Records where the sheet names stand inside a prefix. For 'Jan:Mar'!A1 the span is 0 to 9;
// without quotes it is 1 to 8, and the colon at index 3 gives the first sheet 1 to 4 and the last
// 5 to 8.
void read_sheet_prefix(std::string_view text, Span quoted_span, std::vector<SourcePart>& parts)
{
    Span inner = quoted_span;
    std::string_view name = span_text(text, inner);
    if (!name.empty() && name.front() == '\'') {
        ++inner.start;
        name.remove_prefix(1);
    }
    if (!name.empty() && name.back() == '\'') {
        --inner.end;
        name.remove_suffix(1);
    }
    auto colon = name.find(':');
    if (colon == std::string_view::npos) {
        parts.push_back(part(SourcePartKind::FirstSheet, inner));
        return;
    }
    parts.push_back(part(SourcePartKind::FirstSheet, Span{inner.start, inner.start + colon}));
    parts.push_back(part(SourcePartKind::LastSheet, Span{inner.start + colon + 1, inner.end}));
}

// Handles three shapes: Sheet1!, a span of two tokens such as Jan:Mar!, and a quoted name before
// "!", which may hold a sheet, a sheet span or a workbook. The callers have checked that one of
// them is present.
ParseResult parse_sheet_prefixed(Parser& parser)
{
    const Token& first = *parser.peek();
    bool first_quoted = first.kind == TokenKind::QuotedName;
    std::vector<SourcePart>& parts = *parser.reference_parts;
    // The parts of an earlier reference may still be in this shared buffer.
    parts.clear();
    if (!first_quoted && parser.next_is(TokenKind::Bang, 1)) {
        parser.position += 2;
        parts.push_back(part(SourcePartKind::FirstSheet, first.span));
        return parse_sheet_qualified_reference(parser, SheetPrefix{std::string(first.text), std::nullopt, false}, first.span);
    }
    if (auto span_match = match_sheet_span_prefix(parser)) {
        // Steps over the first name, ":", the last name and "!".
        parser.position += 4;
        // #REF! is tested before the reference is parsed, because after a sheet span only it or an
        // A1 reference is accepted. A name such as Jan:Mar!Rate fails with the reference error.
        const bool lost_range = parser.next_is(TokenKind::Error) && parser.peek()->error == FormulaError::Ref;
        std::optional<ParsedA1> reference;
        if (!lost_range)
            reference = BX_TRY(parse_a1_reference(parser));
        if (first_quoted)
            read_sheet_prefix(parser.source, first.span, parts);
        else
            parts.push_back(part(SourcePartKind::FirstSheet, first.span));
        Span last_span = span_match->span;
        // Parts cover the name without its quotes.
        if (span_match->quoted)
            last_span = Span{last_span.start + 1, last_span.end - 1};
        parts.push_back(part(SourcePartKind::LastSheet, last_span));
        // Quotes around either name mark the whole prefix as quoted, so 'Jan':Mar! and Jan:'Mar'!
        // set the same flag.
        SheetPrefix prefix{std::string(first.text), std::move(span_match->last_sheet), first_quoted || span_match->quoted};
        if (lost_range)
            return sheet_qualified_error(parser, std::move(prefix), first.span);
        return reference_node(parser, std::move(prefix), std::move(*reference), first.span);
    }
    // A quoted name followed by "!".
    parser.position += 2;
    std::string_view text = first.text;
    // A "]" means the quotes hold a workbook. In 'C:\Data\[Book1.xlsx]Sheet1'!A1 everything up to
    // the last "]" is the book, path included. Only the text after it is searched for a colon, so
    // the one after the drive letter does not split the name.
    if (auto bracket = text.rfind(']'); bracket != std::string_view::npos) {
        std::string book(text.substr(0, bracket + 1));
        std::string_view rest = text.substr(bracket + 1);
        std::optional<std::string> sheet;
        std::optional<std::string> last_sheet;
        if (!rest.empty()) {
            auto colon = rest.find(':');
            // Without a colon the length is npos, and substr then takes the whole rest as the
            // sheet.
            sheet = std::string(rest.substr(0, colon));
            if (colon != std::string_view::npos)
                last_sheet = std::string(rest.substr(colon + 1));
        }
        return parse_external_reference(parser, std::move(book), std::move(sheet), std::move(last_sheet), PrefixQuoting::Quoted,
                                        first.span);
    }
    SheetPrefix prefix;
    prefix.quoted = true;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        prefix.sheet = std::string(text.substr(0, colon));
        prefix.last_sheet = std::string(text.substr(colon + 1));
    } else {
        prefix.sheet = std::string(text);
    }
    // The names above come from the token's text, but the parts are read from the source, since
    // they must be source positions.
    read_sheet_prefix(parser.source, first.span, parts);
    return parse_sheet_qualified_reference(parser, std::move(prefix), first.span);
}

// Expects the parser after the "!" and the sheet parts in reference_parts. It tries an A1
// reference, then #REF!, then a name, so a name that also spells a cell is read as the cell.
ParseResult parse_sheet_qualified_reference(Parser& parser, SheetPrefix prefix, Span prefix_span)
{
    std::vector<SourcePart>& parts = *parser.reference_parts;
    std::size_t start = parser.position;
    if (auto reference = parse_a1_reference(parser))
        return reference_node(parser, std::move(prefix), std::move(*reference), prefix_span);
    // In Sheet1!Tax the failed attempt may already have taken "Tax" as a column. The prefix is
    // still intact, since it is moved away only on success.
    parser.position = start;
    const Token* token = parser.peek();
    if (token && token->kind == TokenKind::Error && token->error == FormulaError::Ref)
        return sheet_qualified_error(parser, std::move(prefix), prefix_span);
    if (token && token->kind == TokenKind::Identifier) {
        ++parser.position;
        parts.push_back(part(SourcePartKind::NameRef, token->span));
        return finish_node(parser,
                           place_node<Expression::QualifiedName>(parser, prefix_box(parser, std::move(prefix)),
                                                                 std::string(token->text)),
                           span_union(prefix_span, token->span), parts);
    }
    return std::unexpected(invalid_reference(parser.span_at()));
}

// An unquoted call comes with the parser just after the bracket token, and the sheet and "!" are
// still to be read. A quoted call comes after the "!" with the sheet names already split, so only
// their positions are worked out here.
ParseResult parse_external_reference(Parser& parser, std::string book, std::optional<std::string> sheet,
                                     std::optional<std::string> last_sheet, PrefixQuoting quoting, Span prefix_span)
{
    std::vector<SourcePart>& parts = *parser.reference_parts;
    parts.clear();
    bool sheet_quoted = false;
    if (quoting == PrefixQuoting::Unquoted) {
        parts.push_back(part(SourcePartKind::ExternalBook, prefix_span));
        read_external_sheet(parser, sheet, last_sheet, sheet_quoted, parts);
        // The "!" is required even when no sheet was read.
        if (!parser.next_is(TokenKind::Bang))
            return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, parser.span_at()));
        ++parser.position;
    } else {
        // For '[B.xls]S1'!A1 the prefix span is 0 to 11 and the text inside the quotes is 1 to 10.
        // The "]" at index 6 gives the book part 1 to 8, bracket included, and the sheet part 8 to
        // 10.
        Span inner{prefix_span.start + 1, prefix_span.end - 1};
        std::string_view text = span_text(parser.source, inner);
        std::size_t bracket = text.rfind(']');
        parts.push_back(part(SourcePartKind::ExternalBook, Span{inner.start, inner.start + bracket + 1}));
        std::string_view rest = text.substr(bracket + 1);
        std::uint64_t rest_start = inner.start + bracket + 1;
        if (!rest.empty()) {
            auto colon = rest.find(':');
            if (colon == std::string_view::npos) {
                parts.push_back(part(SourcePartKind::ExternalFirstSheet, Span{rest_start, inner.end}));
            } else {
                parts.push_back(part(SourcePartKind::ExternalFirstSheet, Span{rest_start, rest_start + colon}));
                parts.push_back(part(SourcePartKind::ExternalLastSheet, Span{rest_start + colon + 1, inner.end}));
            }
        } else {
            // '[Book1.xlsx]'!Sheet1!A1: the sheet is read but its "!" stays,
            // so the target below fails on it.
            read_external_sheet(parser, sheet, last_sheet, sheet_quoted, parts);
        }
    }
    ExternalReference reference;
    reference.book = std::move(book);
    reference.sheet = std::move(sheet);
    reference.last_sheet = std::move(last_sheet);
    reference.sheet_quoted = sheet_quoted;
    // The two flags differ: prefix_quoted means that quotes enclose book and sheet together,
    // sheet_quoted that only the sheet after a bare [Book] had them.
    reference.prefix_quoted = quoting == PrefixQuoting::Quoted;
    std::size_t start = parser.position;
    Span target_span;
    // The target is tried as an A1 reference first; on failure the parser goes back and the next
    // token must be a structured reference or a name.
    if (auto a1 = parse_a1_reference(parser)) {
        parts.push_back(part(SourcePartKind::A1Ref, a1->span));
        reference.target = std::move(a1->reference);
        target_span = a1->span;
    } else {
        parser.position = start;
        const Token* token = parser.peek();
        if (!token)
            return std::unexpected(syntax_error(SyntaxErrorKind::InvalidExternalReference, parser.end_span()));
        ++parser.position;
        target_span = token->span;
        if (token->kind == TokenKind::BracketText) {
            auto structured = parse_structured_reference(token->text);
            if (!structured)
                return std::unexpected(syntax_error(SyntaxErrorKind::InvalidStructuredReference, token->span));
            // A structured reference into another workbook must name its table; one without a
            // table is refused.
            if (!structured->table_name)
                return std::unexpected(syntax_error(SyntaxErrorKind::InvalidExternalReference, token->span));
            // The segments count from the start of the bracket token, so they are shifted to
            // source positions like the other parts.
            append_shifted_segments(parts, structured->segments, token->span.start);
            reference.target = std::move(*structured);
        } else if (token->kind == TokenKind::Identifier) {
            parts.push_back(part(SourcePartKind::NameRef, token->span));
            // The name is kept as text only; nothing here checks that the other workbook defines
            // it.
            reference.target = ExternalNameTarget{std::string(token->text)};
        } else {
            return std::unexpected(syntax_error(SyntaxErrorKind::InvalidExternalReference, token->span));
        }
    }
    // The parts are by now in source order: book, sheets, target. The span covers the whole text
    // from the prefix to the end of the target.
    return finish_node(parser, place_node<Expression::ExternalReference>(parser, Box<ExternalReference>(std::move(reference))),
                       span_union(prefix_span, target_span), parts);
}

} // namespace brindlex::calculation::detail
