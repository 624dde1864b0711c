// The small encoders every writer of package XML shares: number text, cached
// results, A1 text, the formula range attribute, phonetic properties, and the
// check of the phonetic annotations against the save limits. Their text goes
// through the one escaping function of the XML writer.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view blank_result_detail = "blank calculation results have no XLSX cache representation";

/// Shortest round-trip digits in plain positional notation; zero and negative zero give "0".
[[nodiscard]] std::string number_text(double value);
void append_number_text(std::string& out, double value);
void append_decimal(std::string& out, std::uint64_t value);

/// The error literal of a stored error value.
[[nodiscard]] std::string_view error_literal(workbook::ErrorValue error);

/// Column letters then the decimal row ("AB12").
/// One address for a one-cell range, else "start:end" (table parts, filters, sort states).
void append_range_text(std::string& out, const workbook::CellRange& range);

/// ` t="..."` of a cached result; nothing for an absent value or a number;
/// unsupported_result_materialization for a blank value.
[[nodiscard]] std::expected<void, XlsxWriteError> write_cached_type_attribute(std::string& out,
                                                                              const workbook::CellValue* value);
/// `<v>...</v>` of a cached result; nothing for an absent value; the same failure for a blank value.
[[nodiscard]] std::expected<void, XlsxWriteError> write_cached_value_element(std::string& out,
                                                                             const workbook::CellValue* value);
/// ` ref="A1:B2"`, both corners always.
void write_range_attribute(std::string& out, const workbook::CellRange& range);
/// One empty `phoneticPr` with fontId, then type and alignment when set.
void write_phonetic_properties(std::string& out, const PhoneticProperties& properties);

/// A model formula text as a package stores it (the prefixes of newer
/// functions and of LET and LAMBDA names added, stored_formula_text),
/// escaped for `mode`. Every writer of formula text from the model uses it;
/// formulas kept from a source are written as read. On failure nothing is appended.
[[nodiscard]] std::expected<void, XlsxWriteError> append_stored_formula_text(std::string& out, std::string_view formula,
                                                                            EscapeMode mode);

/// Whether a formula is written as the model holds it or as read from the
/// source; only a text edited since the open gets its stored form.
enum class FormulaOrigin : std::uint8_t { Model, KeptFromSource };

/// One defined name as the element `element` ("definedName", or with the
/// prefix of the part it goes into): name, localSheetId when `local_sheet`
/// is given, hidden when set, then the formula text. Both the canonical and
/// the rewritten workbook part write their names with it.
[[nodiscard]] std::expected<void, XlsxWriteError> write_defined_name_element(std::string& out, std::string_view element,
                                                                            const workbook::DefinedName& name,
                                                                            std::optional<std::size_t> local_sheet,
                                                                            FormulaOrigin origin = FormulaOrigin::Model);

/// Sheets in id order, cells in (row, column) order; resource_limit_exceeded
/// whose detail is the limit's name alone.
[[nodiscard]] std::expected<void, XlsxWriteError> check_phonetic_limits(const PresentationMap& presentations,
                                                                        const SaveLimits& limits);

} // namespace brindlex::xlsx
