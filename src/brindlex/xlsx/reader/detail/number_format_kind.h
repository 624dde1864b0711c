// Number-format classification: which cell formats show dates, times,
// date-times or elapsed durations, from the built-in table or a declared code.
#pragma once

#include "brindlex/workbook/cell.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex::xlsx {

/// The kind of a declared format code. An empty code is a number; the word
/// General alone (any letter case) is general; otherwise the first elapsed
/// bracket ([h], [mm], [ss] ...) makes a duration, and the h, s, m and date
/// letters outside quotes, escapes and brackets decide the rest.
[[nodiscard]] workbook::NumberFormatKind classify_format_code(std::string_view code);

/// The cell format of a number-format id and the code its styles part declared
/// for that id, if any. A declared code always wins and is kept unchanged;
/// without one, the few built-in ids with a date or time meaning (0, 14 to 22,
/// 45 to 47) carry their built-in code, and every other id has no code and is a
/// number. Cannot fail.
[[nodiscard]] workbook::NumberFormat classify_number_format(std::uint32_t id,
                                                            std::optional<std::string_view> code);

} // namespace brindlex::xlsx
