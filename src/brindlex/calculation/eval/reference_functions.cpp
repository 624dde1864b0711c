// INDEX, INDIRECT and OFFSET as references.
#include "brindlex/calculation/eval/detail/recursion.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/common/ascii.h"

#include <cmath>
#include <limits>
#include <string>

namespace brindlex::calculation {

namespace {

// Turns calls of INDEX, INDIRECT and OFFSET into one area rather than into values. The two public
// entries first bind the arguments against the function's catalog row; the workers then index
// required positions without a size check and ask is_absent only about optional ones. INDEX and
// OFFSET start from the areas of their first argument, while INDIRECT parses text and evaluates
// the tree as a reference. Positions are worked out in 64 bits and narrowed to 32 only after the
// range checks.
bool is_absent(ArgumentList arguments, std::size_t position)
{
    return position >= arguments.size() || node_kind(arguments[position]) == ExpressionKind::MissingArgument;
}

// A number argument truncated toward zero; magnitudes past the 64-bit range
// saturate, which every caller then refuses as out of range.
std::expected<std::int64_t, FormulaError> whole_number_of(const RuntimeValue& value)
{
    auto number = value_to_number(value);
    if (!number)
        return std::unexpected(number.error());
    double truncated = std::trunc(*number);
    // NaN fails both comparisons below and would otherwise reach the cast, where its conversion is
    // undefined.
    if (std::isnan(truncated))
        return std::unexpected(FormulaError::Value);
    constexpr double low = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    // The 64-bit maximum has no exact double and rounds up to 2^63, which the integer type cannot
    // hold, so the test below must be >= and come before the cast. 1e300 gives the maximum, -1e300
    // the minimum, and -2.7 gives -2.
    constexpr double high = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (truncated <= low)
        return std::numeric_limits<std::int64_t>::min();
    if (truncated >= high)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(truncated);
}

// For arguments taken as one scalar even in array evaluation; index_position_argument is the
// variant that notices several values.
std::expected<std::int64_t, FormulaError> whole_number_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    return whole_number_of(evaluate_scalar(context, frame, node).value);
}

// A position of INDEX. In array evaluation one that holds several values
// (SEQUENCE(10), ROW(A1:A10)) designates no one cell: the call is then no
// reference, and the array road gives a value per position.
std::expected<std::int64_t, FormulaError> index_position_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    if (!frame.in_array_evaluation || is_literal_kind(node_kind(node)))
        return whole_number_argument(context, frame, node);
    const EvaluatedArray values = BX_TRY(evaluate_expression(context, frame, node));
    // Exactly one value is needed: an empty array has no front(), and several values name no
    // single position.
    if (values.array.values.size() != 1)
        return std::unexpected(FormulaError::Value);
    return whole_number_of(values.array.values.front());
}

// Picks the area, resolves both indexes against its size, then narrows a copy of it.
// INDEX(B2:D5,2,3) has 4 rows and 3 columns to choose from; row 2+2-1=3 and column 2+3-1=4 give
// D3.
std::expected<ReferenceArea, FormulaError> index_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    auto areas = BX_TRY(evaluate_as_reference(context, frame, arguments[0]));
    std::int64_t area_number = 1;
    if (!is_absent(arguments, 3)) {
        auto number = value_to_number(evaluate_scalar(context, frame, arguments[3]).value);
        if (!number)
            return std::unexpected(number.error());
        // whole_number_of is not used here because it would saturate an infinity, which must be
        // #VALUE!. 0.9 truncates to 0 and is refused, 2.9 picks the second area.
        if (!std::isfinite(*number) || std::trunc(*number) < 1)
            return std::unexpected(FormulaError::Value);
        // Numbers from 9.2e18 up, just under the 64-bit maximum, are clamped so that the cast
        // stays defined; they then fail the list-size test as #REF!.
        area_number = std::trunc(*number) >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                                    : static_cast<std::int64_t>(std::trunc(*number));
    }
    // A first argument without an area list shares #REF! with a number past the list's end.
    // area_number is at least 1 here, so the unsigned comparison cannot wrap.
    if (!areas || static_cast<std::uint64_t>(area_number) > areas->size())
        return std::unexpected(FormulaError::Ref);
    const ReferenceArea area = (*areas)[static_cast<std::size_t>(area_number - 1)];
    // An area over several sheets is #VALUE! here, while OFFSET answers #REF! for the same area.
    if (!area.is_single_sheet() || area.span.first != area.span.last)
        return std::unexpected(FormulaError::Value);
    std::int64_t row_number = BX_TRY(index_position_argument(context, frame, arguments[1]));
    std::int64_t row_index = row_number;
    std::int64_t column_index = 1;
    const std::int64_t rows = std::int64_t{area.last_row} - area.first_row + 1;
    const std::int64_t columns = std::int64_t{area.last_column} - area.first_column + 1;
    if (is_absent(arguments, 2)) {
        // On a single row of several cells a lone index counts columns: INDEX(B2:F2,3) becomes row
        // 1, column 3, which is D2. For other shapes it stays a row number and the column is 1.
        if (rows == 1 && columns > 1) {
            row_index = 1;
            column_index = row_number;
        }
    } else {
        column_index = BX_TRY(index_position_argument(context, frame, arguments[2]));
    }
    // Both arguments have been evaluated by now, so an error in the column argument wins over a
    // bad row index, and a negative index wins over one past the end.
    if (row_index < 0 || column_index < 0)
        return std::unexpected(FormulaError::Value);
    if (row_index > rows || column_index > columns)
        return std::unexpected(FormulaError::Ref);
    ReferenceArea result = area;
    // The casts lose nothing, because each index was checked against the area and the result lies
    // inside it.
    if (row_index != 0)
        result.first_row = result.last_row = static_cast<std::uint32_t>(area.first_row + row_index - 1);
    if (column_index != 0)
        result.first_column = result.last_column = static_cast<std::uint32_t>(area.first_column + column_index - 1);
    // The mark stays only while all rows are kept. INDEX(A:C,0,2) is still the whole column B, but
    // INDEX(A:C,5,2) is the cell B5 and must lose it, since read_area_as_array treats marked areas
    // differently.
    result.whole_column = area.whole_column && result.first_row < result.last_row && result.last_row == max_sheet_rows;
    return result;
}

// A byte an unquoted sheet name of INDIRECT's text may hold: a letter (any
// non-ASCII byte among them), a digit, "_" or ".". A space or punctuation
// needs the quotes, as in a formula.
bool is_unquoted_sheet_byte(char byte)
{
    const auto unit = static_cast<unsigned char>(byte);
    return unit >= 0x80 || is_ascii_letter(unit) || is_ascii_digit(unit) || byte == '_' || byte == '.';
}

// INDIRECT's text with an unquoted sheet prefix quoted: the application takes
// "1abc!A1" and "1月!A1" as it takes "'1abc'!A1", although a formula would
// need the quotes for a name that begins with a digit or reads as a cell.
// None when the text has no such prefix (quoted, a span, a book, or none).
std::optional<std::string> quoted_sheet_prefix(std::string_view text)
{
    // Only the text before the first "!" is tested, so an already quoted name fails on its opening
    // quote and is left as it is.
    const std::size_t bang = text.find('!');
    if (bang == 0 || bang == std::string_view::npos)
        return std::nullopt;
    const std::string_view sheet = text.substr(0, bang);
    for (char byte : sheet)
        if (!is_unquoted_sheet_byte(byte))
            return std::nullopt;
    // The accepted bytes include no quote, so nothing in the name needs doubling and two extra
    // bytes are enough.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted += sheet;
    quoted += '\'';
    quoted += text.substr(bang);
    return quoted;
}

std::expected<ReferenceArea, FormulaError> indirect_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    // The flag is settled before the text is evaluated, so a false flag gives #UNSUPPORTED! even
    // when the text argument is itself an error.
    if (!is_absent(arguments, 1)) {
        auto a1 = value_to_boolean(evaluate_scalar(context, frame, arguments[1]).value);
        if (!a1)
            return std::unexpected(a1.error());
        if (!*a1)
            return std::unexpected(FormulaError::Unsupported); // R1C1 references are not read
    }
    auto text = value_to_text(evaluate_scalar(context, frame, arguments[0]).value);
    if (!text)
        return std::unexpected(text.error());
    // The view given to the parser may point into this string, which therefore has to outlive the
    // parse.
    const std::optional<std::string> quoted = quoted_sheet_prefix(text->view());
    auto parsed = parse_formula(quoted ? std::string_view(*quoted) : text->view(), context.limits());
    if (!parsed) {
        // A text that breaks a parser limit keeps its limit error; only an ordinary parse failure
        // becomes #REF!.
        if (parsed.error().limit != LimitKind::None)
            return std::unexpected(resource_limit_error(parsed.error().limit));
        return std::unexpected(FormulaError::Ref);
    }
    // The frame's reference offset is dropped, so that an address spelled in the text is taken as
    // written and does not shift with the formula.
    auto area = evaluate_reference(context, frame.without_reference_offset(), parsed->expression());
    if (!area)
        return std::unexpected(is_resource_limit(area.error()) ? area.error() : FormulaError::Ref);
    return area;
}

// Moves the first corner, then derives the last one from the size. OFFSET(B2:C3,1,2) keeps height
// 2 and width 2: the first corner is row 3, column 4, the last is row 4, column 5, hence D3:E4.
std::expected<ReferenceArea, FormulaError> offset_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    auto areas = BX_TRY(evaluate_as_reference(context, frame, arguments[0]));
    if (!areas)
        return std::unexpected(FormulaError::Ref);
    if (areas->size() != 1)
        return std::unexpected(FormulaError::Value);
    const ReferenceArea area = areas->front();
    if (!area.is_single_sheet() || area.span.first != area.span.last)
        return std::unexpected(FormulaError::Ref);
    std::int64_t rows = BX_TRY(whole_number_argument(context, frame, arguments[1]));
    std::int64_t columns = BX_TRY(whole_number_argument(context, frame, arguments[2]));
    std::int64_t height = std::int64_t{area.last_row} - area.first_row + 1;
    std::int64_t width = std::int64_t{area.last_column} - area.first_column + 1;
    // An empty slot counts as absent and keeps the base area's size: OFFSET(A1,1,1,,3) has height
    // 1 and width 3.
    if (!is_absent(arguments, 3))
        height = BX_TRY(whole_number_argument(context, frame, arguments[3]));
    if (!is_absent(arguments, 4))
        width = BX_TRY(whole_number_argument(context, frame, arguments[4]));
    std::int64_t first_row = 0, first_column = 0, last_row = 0, last_column = 0;
    // Saturated shifts can sit at the 64-bit limits, so the additions report overflow instead of
    // wrapping; a row shift of 1e300 ends here as #REF!. The order matters, because the last
    // corner is built on the first one written by the earlier calls.
    if (__builtin_add_overflow(std::int64_t{area.first_row}, rows, &first_row)
        || __builtin_add_overflow(std::int64_t{area.first_column}, columns, &first_column)
        || __builtin_add_overflow(first_row, height - 1, &last_row)
        || __builtin_add_overflow(first_column, width - 1, &last_column) || height == std::numeric_limits<std::int64_t>::min()
        || width == std::numeric_limits<std::int64_t>::min())
        return std::unexpected(FormulaError::Ref);
    // With sizes of at least 1 the first corner never lies past the last, so testing the first
    // against 1 and the last against the sheet bounds all four numbers for the casts below.
    if (height < 1 || width < 1 || first_row < 1 || first_column < 1 || last_row > max_sheet_rows
        || last_column > max_sheet_columns)
        return std::unexpected(FormulaError::Ref);
    return ReferenceArea::single_sheet(area.sheet(), static_cast<std::uint32_t>(first_row),
        static_cast<std::uint32_t>(first_column), static_cast<std::uint32_t>(last_row),
        static_cast<std::uint32_t>(last_column), false);
}

// The call's arguments checked and bound against the function's own row.
std::optional<BoundArguments> bind_row(FunctionFamily family, FunctionIndex index, ArgumentList arguments)
{
    // A missing catalog row and refused arguments both give none, which the callers report as
    // #VALUE!.
    const FunctionDescriptor* descriptor = descriptor_at(family, index);
    if (descriptor == nullptr || !validate_call_arguments(*descriptor, arguments))
        return std::nullopt;
    return bind_arguments(*descriptor, arguments);
}

constexpr FunctionIndex index_function = index_of(CoreFunction::Index);
constexpr FunctionIndex indirect_function = index_of(LookupFunction::Indirect);
constexpr FunctionIndex offset_function = index_of(LookupFunction::Offset);

} // namespace

std::expected<ReferenceArea, FormulaError> evaluate_reference_function(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    auto bound = bind_row(FunctionFamily::Core, index_function, arguments);
    if (!bound)
        return std::unexpected(FormulaError::Value);
    return index_reference(context, frame, bound->view);
}

std::expected<ReferenceArea, FormulaError> evaluate_dynamic_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, DynamicReference which, ArgumentList arguments)
{
    switch (which) {
    case DynamicReference::Indirect: {
        auto bound = bind_row(FunctionFamily::Lookup, indirect_function, arguments);
        if (!bound)
            return std::unexpected(FormulaError::Value);
        return indirect_reference(context, frame, bound->view);
    }
    case DynamicReference::Offset: {
        auto bound = bind_row(FunctionFamily::Lookup, offset_function, arguments);
        if (!bound)
            return std::unexpected(FormulaError::Value);
        return offset_reference(context, frame, bound->view);
    }
    }
    // Both enumerators return inside the switch, so only a value outside them gets here.
    return std::unexpected(FormulaError::Value);
}

} // namespace brindlex::calculation
