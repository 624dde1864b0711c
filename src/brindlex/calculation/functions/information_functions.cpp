// Bodies of the information family, in table order, and SHEET and SHEETS.
#include "brindlex/calculation/functions/information_functions.h"

#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/lexer.h"
#include "brindlex/common/common.h"

#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace brindlex::calculation {

namespace {

// FORMULATEXT refuses formulas of this many UTF-16 units or more.
constexpr std::uint64_t max_formula_text_units = 8192;

// Errors without a number in this table are returned as themselves, so the caller sees the
// original error and not a number. The switch names every case without a default, which lets the
// compiler warn when an enumerator is added.
RuntimeValue error_type_number(FormulaError error)
{
    switch (error) {
    case FormulaError::Null: return RuntimeValue::number(1);
    case FormulaError::Div0: return RuntimeValue::number(2);
    case FormulaError::Value: return RuntimeValue::number(3);
    case FormulaError::Ref: return RuntimeValue::number(4);
    case FormulaError::Name: return RuntimeValue::number(5);
    case FormulaError::Num: return RuntimeValue::number(6);
    case FormulaError::NA: return RuntimeValue::number(7);
    case FormulaError::Spill:
    case FormulaError::Calc:
    case FormulaError::Unsupported:
    case FormulaError::NoError: break;
    }
    return RuntimeValue::error(error);
}

// ISODD or ISEVEN.
enum class ParityAsked : bool { Odd, Even };

// ISEVEN and ISODD: the magnitude truncated to a signed 64-bit integer; a
// blank cell reads as 0.
RuntimeValue parity(const RuntimeValue& value, ParityAsked parity_asked)
{
    const bool even = parity_asked == ParityAsked::Even;
    // Zero is even, so a blank answers TRUE for ISEVEN and FALSE for ISODD.
    if (value.is_blank())
        return RuntimeValue::boolean(even);
    // An error passes through unchanged; booleans and texts are #VALUE!, with no attempt to
    // convert them.
    if (!value.is_number())
        return value.is_error() ? value : RuntimeValue::error(FormulaError::Value);
    // The sign goes first and then the fraction: -3.7 becomes 3, so ISODD is TRUE for it.
    double magnitude = std::trunc(std::fabs(value.as_number()));
    // A cast of 2^63 or more to int64_t is undefined in C++, hence the clamp before it.
    std::int64_t whole =
        magnitude >= two_pow_63 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(magnitude);
    // Comparing with `even` serves both functions: for 3 the left side is false, which matches
    // ISODD's `even` of false and gives TRUE, and gives FALSE for ISEVEN.
    return RuntimeValue::boolean((whole % 2 == 0) == even);
}

// The one cell a metadata function looks at: the first cell of exactly one
// single-sheet area.
std::expected<CellKey, FormulaError> first_cell_of(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    auto areas = evaluate_as_reference(context, frame, node);
    if (!areas)
        return std::unexpected(areas.error());
    // Evaluation succeeded but gave no areas to look at, which is #REF!. The #VALUE! below is for
    // references of the wrong form, such as a union of two areas or a span of several sheets.
    if (!*areas)
        return std::unexpected(FormulaError::Ref);
    if ((*areas)->size() != 1 || !(*areas)->front().is_single_sheet())
        return std::unexpected(FormulaError::Value);
    // A larger area is accepted and stands for its top-left cell: B2:D9 gives row 2, column 2.
    const ReferenceArea& area = (*areas)->front();
    return CellKey{area.sheet(), area.first_row, area.first_column};
}

// The cell at `key` when the snapshot holds a formula there.
std::optional<workbook::CellView> formula_cell_at(const EvaluationContext& context, CellKey key)
{
    // Sheets count from 0 while rows and columns count from 1, hence the different lower bounds.
    // The sheet must be checked before it indexes the vector below.
    if (context.snapshot == nullptr || key.sheet >= context.snapshot->sheets.size() || key.row < 1
        || key.row > max_sheet_rows || key.column < 1 || key.column > max_sheet_columns)
        return std::nullopt;
    auto cell = context.snapshot->sheets[static_cast<std::size_t>(key.sheet)].cells.find(key.row, key.column);
    if (!cell || !cell->is_formula())
        return std::nullopt;
    return cell;
}

// The formula text of the cell, when it holds a formula: viewed in the
// store, or written into `buffer` for a cell sharing a template.
std::optional<std::string_view> formula_text_of_cell(const EvaluationContext& context, CellKey key, std::string& buffer)
{
    const std::optional<workbook::CellView> cell = formula_cell_at(context, key);
    if (!cell)
        return std::nullopt;
    // The returned view may point into `buffer`, so the caller has to keep the buffer alive and
    // unchanged while it uses the text. A formula cell without text gives an empty view, which is
    // distinct from the empty optional of a cell holding no formula.
    return cell->formula_text(buffer).value_or(std::string_view());
}

bool holds_formula(const EvaluationContext& context, CellKey key) { return formula_cell_at(context, key).has_value(); }

// The argument is resolved as a reference and its value is not used, since the question is what
// the cell holds. A failure to find one cell is returned as an error, not as FALSE.
RuntimeValue is_formula_cell(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto cell = first_cell_of(context, frame, arguments[0]);
    if (!cell)
        return RuntimeValue::error(cell.error());
    return RuntimeValue::boolean(holds_formula(context, *cell));
}

// Where a name token starts once the prefixes the file format adds are
// skipped: newer functions (_xlfn.), worksheet functions (_xlws., after
// _xlfn.) and LAMBDA parameters (_xlpm.).
std::size_t past_stored_prefixes(std::string_view text, const Token& token)
{
    const std::string_view name = text.substr(token.span.start, token.span.end - token.span.start);
    const std::string_view rest =
        without_name_prefixes(name, {NamePrefix::Future, NamePrefix::Worksheet, NamePrefix::Parameter});
    // What is left is a suffix of the name, so the difference in length is the number of bytes
    // skipped. For _xlfn.SINGLE that is 6, and without a prefix it is 0, which the caller takes as
    // nothing to change.
    return token.span.start + (name.size() - rest.size());
}

// Whether the tokens spell one reference as written (A1:B3, Sheet1!$A$1, Table1[Col]).
bool is_plain_reference(std::span<const Token> tokens)
{
    // Without this test an empty argument list would pass the loop and count as a reference.
    if (tokens.empty())
        return false;
    for (const Token& token : tokens) {
        // The test goes by token class alone, so one token that cannot be part of a reference is
        // enough to keep the parentheses in displayed_formula_text.
        if (!token_class(token.kind).reference_part)
            return false;
    }
    return true;
}

// The formula as the user wrote it: without the stored prefixes, and with
// the operators the file format spells as calls, _xlfn.SINGLE(A1:A3) as
// @A1:A3 and _xlfn.ANCHORARRAY(A1) as A1#. Texts and quoted names keep
// what they hold; a formula that does not lex is shown as stored.
std::string displayed_formula_text(std::string_view text, std::uint64_t max_tokens)
{
    // The stored text has no leading equals sign of its own, so it is added here. From then on the
    // output is built by copying stretches of the source and skipping what should not show. For
    // _xlfn.SINGLE(A1:A3), the prefix and name are replaced by @, the opening parenthesis is
    // skipped, A1:A3 is copied and the closing parenthesis is dropped, leaving =@A1:A3.
    std::string shown = "=";
    auto lexed = tokenize_formula(text, max_tokens);
    if (!lexed) {
        shown += text;
        return shown;
    }
    const std::span<const Token> tokens = lexed->tokens;
    // What to do at the matching closing parenthesis: copy it, leave it out, or replace it with #.
    enum class Closing : std::uint8_t { Keep, Drop, Spill };
    // A stack with one entry per parenthesis open at this point, so that a rewritten call inside
    // other calls closes at its own parenthesis.
    std::vector<Closing> open_parentheses;
    // The offset in `text` up to which the source has been copied or deliberately skipped. It only
    // moves forward, and spaces between tokens survive because whole stretches are copied, not
    // tokens.
    std::size_t copied = 0;
    auto copy_to = [&](std::size_t offset) {
        shown.append(text.substr(copied, offset - copied));
        copied = offset;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (token.kind == TokenKind::LeftParen) {
            open_parentheses.push_back(Closing::Keep);
            continue;
        }
        if (token.kind == TokenKind::RightParen) {
            // A closing parenthesis without a partner is left for a later copy; calling back() on
            // the empty stack would be undefined.
            if (open_parentheses.empty())
                continue;
            const Closing closing = open_parentheses.back();
            open_parentheses.pop_back();
            if (closing == Closing::Keep)
                continue;
            // Copies the reference up to the parenthesis, so that # lands directly after it, and
            // then steps over the parenthesis itself.
            copy_to(token.span.start);
            if (closing == Closing::Spill)
                shown += '#';
            copied = token.span.end;
            continue;
        }
        // Prefixes are looked for in these two kinds alone, which is why string literals and
        // quoted names keep text that happens to look like a prefix.
        if (token.kind != TokenKind::Identifier && token.kind != TokenKind::BracketText)
            continue;
        const std::size_t name_start = past_stored_prefixes(text, token);
        if (name_start == token.span.start)
            continue;
        // Everything before the prefix is written out and the prefix itself is skipped. For most
        // names, such as _xlfn.XLOOKUP, that is the whole change, and the rest is copied later.
        copy_to(token.span.start);
        copied = name_start;
        const std::string_view name = text.substr(name_start, token.span.end - name_start);
        const bool single = equals_ignoring_ascii_case(name, "SINGLE");
        const bool anchor = equals_ignoring_ascii_case(name, "ANCHORARRAY");
        // The two names are special only as calls. The test of i + 1 has to come before the access
        // to that token.
        if ((!single && !anchor) || i + 1 >= tokens.size() || tokens[i + 1].kind != TokenKind::LeftParen)
            continue;
        // Finds the parenthesis that closes this call. The scan starts on the opening one, so
        // depth is 1 before the first decrement and cannot wrap below zero. Without a match,
        // `close` ends at tokens.size().
        std::size_t close = i + 1;
        for (std::size_t depth = 0; close < tokens.size(); ++close) {
            if (tokens[close].kind == TokenKind::LeftParen)
                ++depth;
            else if (tokens[close].kind == TokenKind::RightParen && --depth == 0)
                break;
        }
        // The bound is tested first because the length close - i - 2 only makes sense when a match
        // was found; for empty parentheses it is 0, which is not a plain reference.
        const bool plain = close < tokens.size() && is_plain_reference(tokens.subspan(i + 2, close - i - 2));
        // ANCHORARRAY around anything but a plain reference stays a call, with just its prefix
        // removed, since # has to follow a reference. SINGLE goes on, as @ can stand before a
        // parenthesised expression: _xlfn.SINGLE(SUM(A1)) becomes @(SUM(A1)).
        if (!plain && !single)
            continue;
        if (single)
            shown += '@';
        // The name goes; the parentheses go too around a plain reference.
        copied = plain ? tokens[i + 1].span.end : tokens[i + 1].span.start;
        if (plain) {
            // The entry for the opening parenthesis is pushed here, and the step of `i` passes
            // over that token. Otherwise the loop would push a second entry for it and the
            // closings would no longer pair up. In the other case the loop reaches the parenthesis
            // itself and pushes Keep.
            open_parentheses.push_back(single ? Closing::Drop : Closing::Spill);
            ++i;
        }
    }
    // Writes what follows the last change, or the whole text when nothing was changed.
    shown.append(text.substr(copied));
    return shown;
}

// Checks run from the reference to the cell to the length, and the text is rewritten only after
// all of them have passed.
RuntimeValue cell_formula_text(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto cell = first_cell_of(context, frame, arguments[0]);
    if (!cell)
        return RuntimeValue::error(cell.error());
    if (!holds_formula(context, *cell))
        return RuntimeValue::error(FormulaError::NA);
    // Has to outlive `text`, which may be a view into it.
    std::string written;
    std::string_view text = formula_text_of_cell(context, *cell, written).value_or(std::string_view());
    // The length is that of the stored text, without the equals sign and with its prefixes. A text
    // of 8191 units is the longest accepted, which makes 8192 with the sign.
    if (utf16_length(text) >= max_formula_text_units)
        return RuntimeValue::error(FormulaError::NA);
    // The extra byte is for the equals sign. The rewriting otherwise only shortens the text, so a
    // limit that holds here also holds for the result.
    if (!context.limits().within(LimitKind::TextBytes, text.size() + 1))
        return RuntimeValue::error(resource_limit_error(LimitKind::TextBytes));
    const std::string shown = displayed_formula_text(text, context.limits().max_formula_tokens);
    return RuntimeValue::text(std::string_view(shown));
}

RuntimeValue is_reference(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto areas = evaluate_as_reference(context, frame, arguments[0]);
    // An ordinary failure just means that the argument is not a reference, so the answer is FALSE;
    // a fatal error must not be hidden behind that answer.
    if (!areas)
        return is_fatal_error(areas.error()) ? RuntimeValue::error(areas.error()) : RuntimeValue::boolean(false);
    if (!*areas)
        return RuntimeValue::boolean(false);
    // Several areas are fine, unlike in first_cell_of, but one area that spans sheets makes the
    // whole answer FALSE.
    for (const ReferenceArea& area : **areas)
        if (!area.is_single_sheet())
            return RuntimeValue::boolean(false);
    return RuntimeValue::boolean(true);
}

// The value T classifies: the first cell of an area, read as a scan reads it.
RuntimeValue t_argument_value(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    auto area = evaluate_reference(context, frame, node);
    // Without an area the argument is an ordinary expression, such as a literal or a calculation,
    // and is evaluated as a scalar.
    if (!area)
        return evaluate_scalar(context, frame, node).value;
    auto value = next_range_cell_value(context, frame, CellKey{area->sheet(), area->first_row, area->first_column});
    return value ? std::move(*value) : RuntimeValue::error(value.error());
}

} // namespace

// Classifies a value that is already evaluated, and is shared by the scalar call and the
// element-by-element array call. The functions that need a reference, and NA, which takes no
// value, end in Unsupported here.
RuntimeValue apply_information_predicate(InformationFunction predicate, RuntimeValue value)
{
    // Must come before the switch: ISERROR would otherwise turn a fatal error into a plain TRUE,
    // and N or TYPE would treat it as an ordinary value.
    if (is_fatal_error_value(value))
        return value;
    const ValueKind kind = value.kind();
    switch (predicate) {
    case InformationFunction::ErrorType:
        return kind == ValueKind::Error ? error_type_number(value.as_error()) : RuntimeValue::error(FormulaError::NA);
    case InformationFunction::Isblank: return RuntimeValue::boolean(kind == ValueKind::Blank);
    case InformationFunction::Iserr:
        return RuntimeValue::boolean(kind == ValueKind::Error && value.as_error() != FormulaError::NA);
    case InformationFunction::Iserror: return RuntimeValue::boolean(kind == ValueKind::Error);
    case InformationFunction::Iseven: return parity(value, ParityAsked::Even);
    case InformationFunction::Islogical: return RuntimeValue::boolean(kind == ValueKind::Boolean);
    case InformationFunction::Isna:
        return RuntimeValue::boolean(kind == ValueKind::Error && value.as_error() == FormulaError::NA);
    case InformationFunction::Isnontext: return RuntimeValue::boolean(kind != ValueKind::Text);
    case InformationFunction::Isnumber: return RuntimeValue::boolean(kind == ValueKind::Number);
    case InformationFunction::Isodd: return parity(value, ParityAsked::Odd);
    case InformationFunction::Istext: return RuntimeValue::boolean(kind == ValueKind::Text);
    case InformationFunction::N:
        switch (kind) {
        case ValueKind::Number:
        case ValueKind::Error: return value;
        case ValueKind::Boolean: return RuntimeValue::number(value.as_boolean() ? 1 : 0);
        case ValueKind::Blank:
        case ValueKind::Text: break;
        }
        return RuntimeValue::number(0);
    case InformationFunction::T:
        // Errors pass through like texts; numbers, booleans and blanks are replaced by a default
        // SharedText.
        if (kind == ValueKind::Text || kind == ValueKind::Error)
            return value;
        return RuntimeValue::text(SharedText());
    case InformationFunction::Type:
        switch (kind) {
        case ValueKind::Blank:
        case ValueKind::Number: return RuntimeValue::number(1);
        case ValueKind::Text: return RuntimeValue::number(2);
        case ValueKind::Boolean: return RuntimeValue::number(4);
        case ValueKind::Error: break;
        }
        return RuntimeValue::number(16);
    case InformationFunction::Formulatext:
    case InformationFunction::Isformula:
    case InformationFunction::Isref:
    case InformationFunction::Na: break;
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

// Functions that ask about the reference itself get the argument unevaluated and return from the
// switch. The rest share one path: evaluate the argument, then classify its value.
RuntimeValue information_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    const std::optional<InformationFunction> named = function_at<InformationFunction>(index);
    if (!named)
        return RuntimeValue::error(FormulaError::Unsupported);
    const InformationFunction function = *named;
    switch (function) {
    case InformationFunction::Formulatext: return cell_formula_text(context, frame, arguments);
    case InformationFunction::Isformula: return is_formula_cell(context, frame, arguments);
    case InformationFunction::Isref: return is_reference(context, frame, arguments);
    // Returns before arguments[0] is read below, as NA is called without arguments.
    case InformationFunction::Na: return RuntimeValue::error(FormulaError::NA);
    case InformationFunction::T:
    case InformationFunction::ErrorType:
    case InformationFunction::Isblank:
    case InformationFunction::Iserr:
    case InformationFunction::Iserror:
    case InformationFunction::Iseven:
    case InformationFunction::Islogical:
    case InformationFunction::Isna:
    case InformationFunction::Isnontext:
    case InformationFunction::Isnumber:
    case InformationFunction::Isodd:
    case InformationFunction::Istext:
    case InformationFunction::N:
    case InformationFunction::Type: break;
    }
    RuntimeValue value = function == InformationFunction::T ? t_argument_value(context, frame, arguments[0])
                                                            : evaluate_scalar(context, frame, arguments[0]).value;
    return apply_information_predicate(function, std::move(value));
}

// Applies the predicate to each element of an array argument. An empty optional hands the call
// over to information_family_call, which evaluates the argument again in its own way.
std::optional<ArrayResult> information_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments)
{
    if (arguments.size() != 1 || !function_at<InformationFunction>(index))
        return std::nullopt;
    auto array = evaluate_expression(context, frame, arguments[0]);
    // An argument that fails as a whole (a name defined nowhere, a sheet that
    // does not exist) is one error value: the scalar path tests it.
    if (!array)
        return is_fatal_error(array.error()) ? std::optional<ArrayResult>(std::unexpected(array.error()))
                                              : std::nullopt;
    // A single cell has no need of an array result and is left to the scalar path.
    if (array->array.rows == 1 && array->array.columns == 1)
        return std::nullopt;
    // The result has the shape of the argument and is filled in the same element order, so each
    // answer keeps the position of its value. One push per element is needed to match the
    // dimensions.
    EvaluatedArray result = EvaluatedArray::with_room(array->array.rows, array->array.columns);
    for (RuntimeValue& value : array->array.values)
        result.array.values.push_back(
            apply_information_predicate(static_cast<InformationFunction>(index), std::move(value)));
    return ArrayResult(std::move(result));
}

// Positions are counted from 0 internally and from 1 in the result, so each successful branch adds
// one: the first sheet is 1.
RuntimeValue sheet_number(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    if (arguments.empty())
        return RuntimeValue::number(static_cast<double>(frame.sheet + 1));
    if (arguments.size() > 1)
        return RuntimeValue::error(FormulaError::Value);
    auto areas = evaluate_as_reference(context, frame, arguments[0]);
    if (!areas) {
        // Other failures lead to a second reading of the argument as a scalar, so that a text can
        // be looked up as a sheet name.
        if (is_fatal_error(areas.error()))
            return RuntimeValue::error(areas.error());
        RuntimeValue value = evaluate_scalar(context, frame, arguments[0]).value;
        if (value.is_error())
            return value;
        // Numbers, booleans and blanks name no sheet and give #N/A, the same as a text that
        // matches no sheet.
        if (!value.is_text() || context.snapshot == nullptr)
            return RuntimeValue::error(FormulaError::NA);
        auto position = sheet_position_by_name(*context.snapshot, value.as_text());
        return position ? RuntimeValue::number(static_cast<double>(*position + 1))
                        : RuntimeValue::error(FormulaError::NA);
    }
    if (!*areas)
        return RuntimeValue::error(FormulaError::Ref);
    // One number can answer for one sheet only, so a union or a span such as Sheet1:Sheet3 is
    // #VALUE!.
    if ((*areas)->size() != 1 || !(*areas)->front().is_single_sheet())
        return RuntimeValue::error(FormulaError::Value);
    return RuntimeValue::number(static_cast<double>((*areas)->front().sheet() + 1));
}

// Without an argument it counts the sheets of the snapshot, with one the sheets its reference
// spans. Every count passes the same range check at the end.
RuntimeValue sheet_count(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    std::uint64_t count = 0;
    if (arguments.empty()) {
        // This call takes the snapshot and so picks another overload of the same name; it does not
        // recurse.
        count = context.snapshot != nullptr ? calculation::sheet_count(*context.snapshot) : 0;
    } else if (arguments.size() > 1) {
        return RuntimeValue::error(FormulaError::Value);
    } else {
        auto areas = evaluate_as_reference(context, frame, arguments[0]);
        // Unlike SHEET, there is no second reading as a sheet name: any failure that is not fatal
        // becomes #REF!.
        if (!areas)
            return RuntimeValue::error(is_fatal_error(areas.error()) ? areas.error() : FormulaError::Ref);
        if (!*areas || (*areas)->size() != 1)
            return RuntimeValue::error(FormulaError::Ref);
        const SheetSpan& span = (*areas)->front().span;
        // Both ends belong to the span: sheets 0 to 2 give 2 - 0 + 1 = 3, and a single sheet gives
        // 1.
        count = span.last - span.first + 1;
    }
    if (count > UINT32_MAX)
        return RuntimeValue::error(FormulaError::Num);
    return RuntimeValue::number(static_cast<double>(count));
}

} // namespace brindlex::calculation
