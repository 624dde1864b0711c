// The number formats TEXT and DOLLAR render: one plain numeric section with a
// prefix, digit placeholders, an optional decimal point and thousands
// grouping, percent signs and a suffix. Anything else a number format can say
// is refused rather than rendered approximately.
#pragma once

#include "brindlex/calculation/syntax/formula_error.h"

#include <expected>
#include <string>
#include <string_view>

namespace brindlex::calculation {

/// The number rendered through the format; #UNSUPPORTED! for a format outside
/// the plain numeric grammar (several sections, dates, exponents, fractions,
/// colours, fill, the empty format ...), #NUM! for a scaled value that is not
/// finite. From 2^53 on the digits are the fifteen significant ones a cell
/// shows, then zeros; a number that rounds to zero shows no sign.
[[nodiscard]] std::expected<std::string, FormulaError> format_number_text(double number, std::string_view format);

} // namespace brindlex::calculation
