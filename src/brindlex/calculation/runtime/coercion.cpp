// Coercion, comparison and the operators on single runtime values.
#include "brindlex/calculation/runtime/coercion.h"

#include "brindlex/calculation/runtime/detail/text_case.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

namespace {

// Converts single runtime values between kinds and builds the formula operators on those
// conversions. Arithmetic passes both operands through value_to_number, concatenation through
// value_to_text, and comparisons through compare_values; a failed conversion travels as an
// unexpected FormulaError until the operator turns it into an Error value. Text is read as a
// number by one path, a grammar check followed by a parse. Showing a number and rounding it as
// shown both take their digits from shortest_digits with the same precision, so the two agree. No
// state is kept between calls.
RuntimeValue empty_value_of_kind(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Number: return RuntimeValue::number(0);
    case ValueKind::Text: return RuntimeValue::text(SharedText());
    case ValueKind::Boolean: return RuntimeValue::boolean(false);
    case ValueKind::Blank:
    case ValueKind::Error: break;
    }
    return RuntimeValue::blank();
}

// The shortest digits that read back to a finite double, without sign:
// value = 0.d1d2...dn x 10^(exponent + 1).
struct ShortestDigits {
    char digits[24];
    std::size_t count = 0;
    std::int32_t exponent = 0;
};

// Writes the value in scientific form and picks it apart. A precision of 14 means one digit before
// the point and 14 after, so 15 significant digits: 1234.5 is written 1.23450000000000e+03 and
// gives the digits 123450000000000 with exponent 3. The value must be finite, because the text of
// an infinity or NaN has no exponent to read.
ShortestDigits shortest_digits(double value, std::optional<int> precision = std::nullopt)
{
    char scientific[800];
    auto written = precision ? std::to_chars(scientific, scientific + sizeof scientific, value,
                                   std::chars_format::scientific, *precision)
                             : std::to_chars(scientific, scientific + sizeof scientific, value,
                                   std::chars_format::scientific);
    std::string_view text(scientific, static_cast<std::size_t>(written.ptr - scientific));
    ShortestDigits result;
    std::size_t letter = text.find('e');
    // Keeping only digit characters drops the minus sign and the point, so callers have to restore
    // the sign themselves.
    for (char c : text.substr(0, letter))
        if (c >= '0' && c <= '9' && result.count < sizeof result.digits)
            result.digits[result.count++] = c;
    // from_chars does not accept a leading plus, so it is stepped over, while a minus is left for
    // it to read: e+03 gives 3 and e-05 gives -5.
    std::size_t start = letter + (text[letter + 1] == '+' ? 2 : 1);
    std::from_chars(text.data() + start, text.data() + text.size(), result.exponent);
    return result;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is exactly [digits][.digits][(e|E)[sign]digits] with at
// least one digit in the mantissa.
bool fits_decimal_grammar(std::string_view body)
{
    std::size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i])) {
        ++i;
        ++digits;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point were counted together, so "5." and ".5" pass while "." and
    // "e5" fail here.
    if (digits == 0)
        return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            ++i;
            ++exponent_digits;
        }
        // An exponent letter must be followed by digits, so "1e" and "1e+" are refused.
        if (exponent_digits == 0)
            return false;
    }
    // Anything left over, such as the second number in "12 3", makes the whole text fail.
    return i == body.size();
}

// Gives the order between different kinds. compare_values resolves blanks and errors before it
// asks for a rank, so they share the last one.
int kind_rank(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Number: return 0;
    case ValueKind::Text: return 1;
    case ValueKind::Boolean: return 2;
    case ValueKind::Blank:
    case ValueKind::Error: break;
    }
    return 3;
}

} // namespace

std::expected<bool, FormulaError> value_to_boolean(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Blank: return false;
    case ValueKind::Number: return !(value.as_number() == 0);
    case ValueKind::Text:
        // The text is compared as it stands, without trimming, so " TRUE" with a leading space is
        // #VALUE!, although value_to_number does trim its text.
        if (equals_ignoring_ascii_case(value.as_text(), "TRUE"))
            return true;
        if (equals_ignoring_ascii_case(value.as_text(), "FALSE"))
            return false;
        return std::unexpected(FormulaError::Value);
    case ValueKind::Boolean: return value.as_boolean();
    case ValueKind::Error: return std::unexpected(value.as_error());
    }
    return std::unexpected(FormulaError::Value);
}

std::optional<double> parse_decimal_text(std::string_view text, TrimWhiteSpace trim)
{
    std::string_view body = trim == TrimWhiteSpace::Yes ? trim_white_space(text) : text;
    if (body.empty())
        return std::nullopt;
    bool negative = false;
    // The sign is taken off by hand because from_chars refuses a leading plus. Only one is
    // removed: "+-5" leaves "-5", which the grammar then rejects.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    double parsed = 0;
    // The grammar is checked first: from_chars alone would also take words such
    // as "inf" and "nan(1)".
    if (!fits_decimal_grammar(body))
        return std::nullopt;
    auto [end, status] = std::from_chars(body.data(), body.data() + body.size(), parsed, std::chars_format::general);
    if (status == std::errc::result_out_of_range) {
        // from_chars reports underflow and overflow alike; strtod gives 0 or infinity.
        std::string copy(body);
        // strtod needs a terminating null, which a string_view does not guarantee, hence the copy.
        // "1e400" comes back as infinity and is refused by the finite check below, while "1e-400"
        // comes back as 0 and is accepted.
        parsed = std::strtod(copy.c_str(), nullptr);
    } else if (status != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(parsed))
        return std::nullopt;
    // The sign goes on last, so "-0" reads as negative zero.
    return negative ? -parsed : parsed;
}

std::optional<double> parse_number_text(std::string_view text)
{
    return parse_decimal_text(text, TrimWhiteSpace::Yes);
}

std::expected<double, FormulaError> value_to_number(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Blank: return 0.0;
    case ValueKind::Number: return value.as_number();
    case ValueKind::Text: {
        // An empty or all-space text has no digits and becomes #VALUE!, unlike a Blank value,
        // which counts as 0.
        auto parsed = parse_number_text(value.as_text());
        if (!parsed)
            return std::unexpected(FormulaError::Value);
        return *parsed;
    }
    case ValueKind::Boolean: return value.as_boolean() ? 1.0 : 0.0;
    case ValueKind::Error: return std::unexpected(value.as_error());
    }
    return std::unexpected(FormulaError::Value);
}

std::string number_to_text(double value)
{
    const double x = value;
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x > 0 ? "inf" : "-inf";
    // The bound keeps the cast well inside the range of int64 and the output within 15 digits. The
    // cast also turns -0.0 into a plain 0.
    if (x == std::trunc(x) && std::fabs(x) < 1e15)
        return std::to_string(static_cast<std::int64_t>(x));
    // Fifteen significant digits rounded from the exact binary value, as the
    // application shows numbers in text: 2/3 is 0.666666666666667 and 1e23
    // stays 1e23. A scaling by a power of ten would round twice.
    ShortestDigits shortest = shortest_digits(x, 14);
    // The fixed precision pads with zeros, so 0.5 arrives as 500000000000000 and is cut back to 5.
    // One digit always stays.
    while (shortest.count > 1 && shortest.digits[shortest.count - 1] == '0')
        --shortest.count;
    // Laid out positionally: fixed notation alone would print the exact
    // binary expansion of large magnitudes.
    std::string_view digits(shortest.digits, shortest.count);
    auto count = static_cast<std::int32_t>(shortest.count);
    std::string text;
    if (x < 0)
        text.push_back('-');
    // Below 1 the exponent tells how many zeros follow the point: 0.00125 has the digits 125 and
    // exponent -3, so two zeros are written before 125.
    if (shortest.exponent < 0) {
        text.append("0.");
        text.append(static_cast<std::size_t>(-shortest.exponent - 1), '0');
        text.append(digits);
    } else if (shortest.exponent >= count - 1) {
        text.append(digits);
        // The digits end before the units place and zeros fill the gap: 1.5e20 has the digits 15
        // and exponent 20, so 19 zeros follow, 21 digits in all.
        text.append(static_cast<std::size_t>(shortest.exponent - (count - 1)), '0');
    } else {
        // The point falls inside the digits: 1234.5 has the digits 12345 and exponent 3, so four
        // of them stand before the point.
        auto whole = static_cast<std::size_t>(shortest.exponent + 1);
        text.append(digits.substr(0, whole));
        text.push_back('.');
        text.append(digits.substr(whole));
    }
    return text;
}

double number_as_shown(double value)
{
    // The same whole numbers that number_to_text prints as integers are returned untouched, and
    // non-finite values must leave here because shortest_digits cannot take them.
    if (!std::isfinite(value) || (value == std::trunc(value) && std::fabs(value) < 1e15))
        return value;
    // The digits number_to_text shows, read back as a whole mantissa and a
    // power of ten: from_chars rounds that decimal once, to the nearest double.
    const ShortestDigits shown = shortest_digits(value, 14);
    char text[sizeof shown.digits + 16];
    char* end = std::copy(shown.digits, shown.digits + shown.count, text);
    *end++ = 'e';
    // The digits are written without a point, which scales them up by count - 1 places, so the
    // exponent is lowered by as much. 0.1 + 0.2 gives 300000000000000 with exponent -1, hence the
    // text 300000000000000e-15, which reads back as 0.3.
    const std::int32_t power = shown.exponent - static_cast<std::int32_t>(shown.count - 1);
    end = std::to_chars(end, text + sizeof text, power).ptr;
    double magnitude = 0;
    if (std::from_chars(text, end, magnitude, std::chars_format::scientific).ec != std::errc())
        return value; // a subnormal reading may report its range: the value stays as it is
    // shortest_digits dropped the sign, so it is put back from the original value.
    return value < 0 ? -magnitude : magnitude;
}

std::expected<SharedText, FormulaError> value_to_text(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Blank: return SharedText();
    case ValueKind::Number: return SharedText(number_to_text(value.as_number()));
    case ValueKind::Text: return value.shared_text();
    case ValueKind::Boolean: return SharedText(value.as_boolean() ? "TRUE" : "FALSE");
    case ValueKind::Error: return std::unexpected(value.as_error());
    }
    return std::unexpected(FormulaError::Value);
}

Ordering compare_texts_case_insensitive(std::string_view left, std::string_view right)
{
    int order = detail::compare_lowercased(left, right);
    return order < 0 ? Ordering::Less : (order > 0 ? Ordering::Greater : Ordering::Equal);
}

std::expected<Ordering, FormulaError> compare_values(const RuntimeValue& left, const RuntimeValue& right)
{
    // Errors are settled before any blank or kind is looked at, and when both sides are errors the
    // left one is reported.
    if (left.is_error())
        return std::unexpected(left.as_error());
    if (right.is_error())
        return std::unexpected(right.as_error());
    if (left.is_blank()) {
        // Two blanks must be answered here: empty_value_of_kind maps Blank to Blank, so the call
        // below would recurse without end.
        if (right.is_blank())
            return Ordering::Equal;
        // The replacement is never blank or an error at this point, so the recursion goes one
        // level deep. A blank therefore equals 0, an empty text and FALSE alike.
        return compare_values(empty_value_of_kind(right.kind()), right);
    }
    if (right.is_blank())
        return compare_values(left, empty_value_of_kind(left.kind()));
    // Different kinds are ranked, not converted, so the text "5" is greater than the number 7, and
    // FALSE is greater than any text.
    if (left.kind() != right.kind())
        return kind_rank(left.kind()) < kind_rank(right.kind()) ? Ordering::Less : Ordering::Greater;
    switch (left.kind()) {
    case ValueKind::Number: {
        double a = left.as_number(), b = right.as_number();
        if (a < b)
            return Ordering::Less;
        if (a > b)
            return Ordering::Greater;
        return Ordering::Equal; // equal, or either is NaN
    }
    case ValueKind::Text: return compare_texts_case_insensitive(left.as_text(), right.as_text());
    case ValueKind::Boolean:
        if (left.as_boolean() == right.as_boolean())
            return Ordering::Equal;
        return left.as_boolean() ? Ordering::Greater : Ordering::Less;
    case ValueKind::Blank:
    case ValueKind::Error: break;
    }
    return Ordering::Equal;
}

RuntimeValue apply_unary_operator(UnaryOperator op, const RuntimeValue& value)
{
    // The operand is converted whichever operator is applied, so even a unary plus turns TRUE into
    // 1 and the text "abc" into #VALUE!.
    auto number = value_to_number(value);
    if (!number)
        return RuntimeValue::error(number.error());
    switch (op) {
    case UnaryOperator::Negate: return RuntimeValue::number(-*number);
    case UnaryOperator::Plus: return RuntimeValue::number(*number);
    case UnaryOperator::Percent: return RuntimeValue::number(*number / 100);
    }
    return RuntimeValue::error(FormulaError::Value);
}

// Computes into result and returns the error separately. The caller may use result only on
// NoError: the early returns leave it unwritten, and a #NUM! from the last line leaves an infinity
// or NaN in it.
FormulaError arithmetic_on_numbers(BinaryOperator op, double left, double right, double& result)
{
    switch (op) {
    case BinaryOperator::Add: result = left + right; break;
    case BinaryOperator::Subtract: result = left - right; break;
    case BinaryOperator::Multiply: result = left * right; break;
    case BinaryOperator::Divide:
        // Tested before dividing, since the division would give an infinity or NaN and be reported
        // as #NUM! instead. Negative zero is caught as well.
        if (right == 0)
            return FormulaError::Div0;
        result = left / right;
        break;
    case BinaryOperator::Power:
        // std::pow(0, 0) returns 1, so this case has to be refused before the call.
        if (left == 0 && right == 0)
            return FormulaError::Num;
        result = std::pow(left, right);
        break;
    case BinaryOperator::Concat:
    case BinaryOperator::Equal:
    case BinaryOperator::NotEqual:
    case BinaryOperator::Less:
    case BinaryOperator::LessEqual:
    case BinaryOperator::Greater:
    case BinaryOperator::GreaterEqual: return FormulaError::Value;
    }
    // One check covers overflow and undefined results: 1e308 * 10 is infinite and the square root
    // of -1 written as a power is NaN, and both become #NUM!.
    return std::isfinite(result) ? FormulaError::NoError : FormulaError::Num;
}

RuntimeValue apply_binary_operator(BinaryOperator op, const RuntimeValue& left, const RuntimeValue& right,
    std::uint64_t max_text_bytes)
{
    switch (op) {
    case BinaryOperator::Add:
    case BinaryOperator::Subtract:
    case BinaryOperator::Multiply:
    case BinaryOperator::Divide:
    case BinaryOperator::Power: {
        // The left operand is converted and its error returned before the right one is examined,
        // so the left error wins when both fail.
        auto a = value_to_number(left);
        if (!a)
            return RuntimeValue::error(a.error());
        auto b = value_to_number(right);
        if (!b)
            return RuntimeValue::error(b.error());
        double result = 0;
        FormulaError error = arithmetic_on_numbers(op, *a, *b, result);
        return error == FormulaError::NoError ? RuntimeValue::number(result) : RuntimeValue::error(error);
    }
    case BinaryOperator::Concat: {
        auto a = value_to_text(left);
        if (!a)
            return RuntimeValue::error(a.error());
        auto b = value_to_text(right);
        if (!b)
            return RuntimeValue::error(b.error());
        // The length is checked before anything is allocated, and before the shortcuts for empty
        // sides, so one overlong text joined to an empty one is also refused.
        std::uint64_t total = static_cast<std::uint64_t>(a->size()) + b->size();
        if (total > max_text_bytes)
            return RuntimeValue::error(resource_limit_error(LimitKind::TextBytes));
        // With one side empty, the other side's text is passed on as it is and no joined string is
        // built.
        if (b->empty())
            return RuntimeValue::text(std::move(*a));
        if (a->empty())
            return RuntimeValue::text(std::move(*b));
        std::string joined;
        joined.reserve(total);
        joined.append(a->view());
        joined.append(b->view());
        return RuntimeValue::text(joined);
    }
    case BinaryOperator::Equal:
    case BinaryOperator::NotEqual:
    case BinaryOperator::Less:
    case BinaryOperator::LessEqual:
    case BinaryOperator::Greater:
    case BinaryOperator::GreaterEqual: {
        auto order = compare_values(left, right);
        if (!order)
            return RuntimeValue::error(order.error());
        bool answer = false;
        // All six comparisons derive from one ordering. Since compare_values reports Equal when a
        // number is NaN, a NaN compared with any number answers true to =, <= and >= and false to
        // <>, < and >.
        switch (op) {
        case BinaryOperator::Equal: answer = *order == Ordering::Equal; break;
        case BinaryOperator::NotEqual: answer = *order != Ordering::Equal; break;
        case BinaryOperator::Less: answer = *order == Ordering::Less; break;
        case BinaryOperator::LessEqual: answer = *order != Ordering::Greater; break;
        case BinaryOperator::Greater: answer = *order == Ordering::Greater; break;
        case BinaryOperator::GreaterEqual: answer = *order != Ordering::Less; break;
        // The outer case labels already exclude these operators; they are listed so that the inner
        // switch names every enumerator.
        case BinaryOperator::Add:
        case BinaryOperator::Subtract:
        case BinaryOperator::Multiply:
        case BinaryOperator::Divide:
        case BinaryOperator::Power:
        case BinaryOperator::Concat: break;
        }
        return RuntimeValue::boolean(answer);
    }
    }
    // Each case above returns, so only an operator value outside the enumerators gets here.
    return RuntimeValue::error(FormulaError::Value);
}

} // namespace brindlex::calculation
