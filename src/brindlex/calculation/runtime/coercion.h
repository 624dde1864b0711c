// Conversions of runtime values to booleans, numbers and texts, the text form of
// a number, the ordering of two values, and the formula operators on values.
// Everything here is pure: only concatenation charges a limit (its text bytes).
#pragma once

#include "brindlex/calculation/runtime/options.h"
#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/calculation/syntax/expression.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::calculation {

enum class Ordering : std::int8_t { Less = -1, Equal = 0, Greater = 1 };

/// Blank is false, a number is true unless 0 (NaN is true), "TRUE"/"FALSE" in
/// any ASCII case over the whole text; any other text is #VALUE!; an error is itself.
[[nodiscard]] std::expected<bool, FormulaError> value_to_boolean(const RuntimeValue& value);

/// Blank 0; text trimmed of Unicode white space and read as a decimal float
/// literal (no separators, percent or dates; infinities and NaN refused: #VALUE!);
/// booleans 1 and 0; an error is itself.
[[nodiscard]] std::expected<double, FormulaError> value_to_number(const RuntimeValue& value);

/// Whether a number text is read after trimming Unicode white space from both ends.
enum class TrimWhiteSpace : bool { No = false, Yes = true };

/// The one number grammar of texts: an optional sign, then digits with an
/// optional point and fraction (not both sides empty) and an optional exponent
/// (e or E, an optional sign, digits); no separators, percent or dates. A
/// decimal too small for a double reads as zero, as strtod reads it; one past
/// the largest double, and the words "inf" and "nan", are no number, as the
/// application reads them (a criterion "nan" is a text to match).
[[nodiscard]] std::optional<double> parse_decimal_text(std::string_view text, TrimWhiteSpace trim);

/// The number read from text as value_to_number reads it (trimmed, finite
/// only); nothing when it is not one.
[[nodiscard]] std::optional<double> parse_number_text(std::string_view text);

/// Blank "", numbers by number_to_text, booleans "TRUE"/"FALSE"; an error is itself.
[[nodiscard]] std::expected<SharedText, FormulaError> value_to_text(const RuntimeValue& value);

/// Cut (not rounded) to 15 significant digits; integers below 1e15 as integers
/// (-0 gives "0"); otherwise the shortest round-trip form without exponent;
/// "inf", "-inf", "NaN" for non-finite values.
[[nodiscard]] std::string number_to_text(double value);

/// The number as number_to_text shows it: rounded to 15 significant digits
/// from its exact binary value. Integers below 1e15 and non-finite values
/// come back unchanged.
[[nodiscard]] double number_as_shown(double value);

/// Errors first (left, then right); Blank takes the empty value of the other
/// side's kind; Number < Text < Boolean; texts compare case-insensitively.
[[nodiscard]] std::expected<Ordering, FormulaError> compare_values(const RuntimeValue& left, const RuntimeValue& right);

/// Case-insensitive ordering of two texts by the full lower-case mapping.
[[nodiscard]] Ordering compare_texts_case_insensitive(std::string_view left, std::string_view right);

/// Errors are Error values.
[[nodiscard]] RuntimeValue apply_unary_operator(UnaryOperator op, const RuntimeValue& value);

/// Errors are Error values; a joined text longer than max_text_bytes is
/// ResourceLimit(TextBytes).
[[nodiscard]] RuntimeValue apply_binary_operator(BinaryOperator op, const RuntimeValue& left,
    const RuntimeValue& right, std::uint64_t max_text_bytes);

/// The float result of an arithmetic operator on two numbers (an error byte when
/// it is #DIV/0! or #NUM!, NoError otherwise), shared by the scalar and array paths.
[[nodiscard]] FormulaError arithmetic_on_numbers(BinaryOperator op, double left, double right, double& result);

} // namespace brindlex::calculation
