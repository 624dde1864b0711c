// Value parsers for the attributes of table parts: enumeration tokens, the
// lexical forms of xsd:double and xsd:dateTime, and the day count of a month.
// They only recognise; what a table part does with a refusal is its reader's.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/shared_text.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/validation_error.h"

#include <expected>

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex::xlsx {

/// Index of an icon set token: 0 "3Arrows" to 16 "5Quarters".
inline constexpr std::uint8_t icon_set_unrecognised = 17;
/// Index of a calendar type token: 0 "none" to 13 "gregorianXlitFrench".
inline constexpr std::uint8_t calendar_type_unrecognised = 14;
/// Index of a dynamic filter type token: 0 "aboveAverage" to 34 "null".
inline constexpr std::uint8_t dynamic_filter_type_unrecognised = 35;

/// The index of the token, compared byte for byte (exact case, no trimming),
/// or `icon_set_unrecognised`.
[[nodiscard]] std::uint8_t parse_icon_set_type(std::string_view token);

/// The index of the token, or `calendar_type_unrecognised`.
[[nodiscard]] std::uint8_t parse_calendar_type(std::string_view token);

/// The index of the token, or `dynamic_filter_type_unrecognised`.
[[nodiscard]] std::uint8_t parse_dynamic_filter_type(std::string_view token);

/// True when the value, trimmed of XML white space at both ends, is an
/// xsd:double lexical value: "INF", "-INF", "NaN", or an optionally signed
/// decimal with an optional exponent. Empty, blank and "+INF" are refused.
[[nodiscard]] bool is_xsd_double(std::string_view value);

/// True when the value, trimmed of XML white space at both ends, is an
/// xsd:dateTime lexical value: date "T" time, an optional "Z" or +hh:mm
/// zone, a real calendar day and a time up to 24:00:00 exactly.
[[nodiscard]] bool is_xsd_date_time(std::string_view value);

/// 28, 29, 30 or 31 for a month 1 to 12 of the year given by its decimal
/// digits (any length: the leap-year remainders are carried digit by digit).
[[nodiscard]] unsigned days_in_month(std::string_view year_digits, unsigned month);

/// A shared copy of the whole value as written (surrounding white space
/// included) when `is_xsd_double` accepts it, else nothing.
[[nodiscard]] std::optional<workbook::SharedText> check_xsd_double(std::string_view value);

/// The same with `is_xsd_date_time`.
[[nodiscard]] std::optional<workbook::SharedText> check_xsd_date_time(std::string_view value);

/// The item when a present month is 1 to 12, a day 1 to 31 (not compared with
/// the month's length), an hour below 24, a minute and second below 60, and
/// the grouping has every field down to its own level; else nothing.
[[nodiscard]] std::optional<workbook::DateGroupItem> check_date_group_item(const workbook::DateGroupItem& item);

/// A table column from its id, name and totals-row function, with no label
/// or formulas: TableColumnIdZero for id 0 (checked first), then the model's
/// column-name rules (empty, space at either end, 256 or more UTF-16 units, a
/// character outside XML 1.0).
[[nodiscard]] std::expected<workbook::TableColumn, workbook::ValidationError>
build_table_column_record(std::uint32_t id, std::string_view name,
                          std::optional<workbook::TotalsRowFunction> totals_row_function);

/// An unsigned 32-bit decimal attribute: one optional leading "+", then one or
/// more ASCII digits, no overflow. Nothing for anything else.
[[nodiscard]] std::optional<std::uint32_t> parse_table_u32(std::string_view text);

/// The same for unsigned 16-bit values.
[[nodiscard]] std::optional<std::uint16_t> parse_table_u16(std::string_view text);

/// A table `ref`: one cell, or two joined by ":"; each cell ASCII letters
/// (either case) then ASCII digits, no "$"; column at most XFD, row 1 to
/// 1048576; the start not after the end. Nothing for anything else.
[[nodiscard]] std::optional<workbook::CellRange> parse_table_ref(std::string_view text);

} // namespace brindlex::xlsx
