// Number text, A1 text, the cached-result encoders and the defined-name
// element; their text goes through the XML writer's escaping.
#include "brindlex/xlsx/write/archive/cell_encoding.h"

#include "brindlex/calculation/formula/stored_formula_text.h"
#include "brindlex/common/common.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace brindlex::xlsx {
namespace {

// Both cached-result writers fail through this one helper, so a blank result gives the same kind
// and detail whichever of them meets it first.
XlsxWriteError blank_result_error()
{
    return make_write_error(XlsxWriteErrorKind::UnsupportedResultMaterialization, blank_result_detail);
}

} // namespace

std::expected<void, XlsxWriteError> append_stored_formula_text(std::string& out, std::string_view formula,
                                                              EscapeMode mode)
{
    // An empty optional means the formula is written as given. The rewritten text lives in
    // `stored`, which must outlast the append below because the view passed on points into it.
    std::optional<std::string> stored = calculation::stored_formula_text(formula);
    return append_escaped_xml_text(out, stored ? std::string_view(*stored) : formula, mode);
}

// `element` goes out unescaped in both tags, so the caller must pass a valid tag name; the name
// and the formula are escaped.
std::expected<void, XlsxWriteError> write_defined_name_element(std::string& out, std::string_view element,
                                                              const workbook::DefinedName& name,
                                                              std::optional<std::size_t> local_sheet,
                                                              FormulaOrigin origin)
{
    // The length on entry is the mark both failure branches cut back to, so the caller's buffer
    // never keeps half an element.
    std::size_t start = out.size();
    out += '<';
    out += element;
    out += " name=\"";
    if (auto escaped = append_escaped_xml_text(out, name.name, EscapeMode::Attribute); !escaped) {
        out.resize(start);
        return escaped;
    }
    out += '"';
    // The test is for presence, not for a nonzero index: sheet 0 still gets localSheetId="0",
    // which is not the same as a name without a local sheet.
    if (local_sheet) {
        out += " localSheetId=\"";
        append_decimal(out, *local_sheet);
        out += '"';
    }
    if (name.hidden)
        out += " hidden=\"1\"";
    out += '>';
    auto escaped = origin == FormulaOrigin::Model
                       ? append_stored_formula_text(out, name.formula.view(), EscapeMode::ElementText)
                       : append_escaped_xml_text(out, name.formula.view(), EscapeMode::ElementText);
    if (!escaped) {
        out.resize(start);
        return escaped;
    }
    out += "</";
    out += element;
    out += '>';
    return {};
}

void append_decimal(std::string& out, std::uint64_t value)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion always fits
    // and its error code needs no look. No terminator is written; result.ptr marks the end.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The value must be finite, because the layout below relies on digits followed by an 'e'. For
// 1234.5 the scientific form is 1.2345e+03, which gives the digits 12345 and a point after the
// fourth.
void append_number_text(std::string& out, double value)
{
    // Negative zero compares equal to zero and ends here too; further down it would come out as
    // "-0".
    if (value == 0) {
        out += '0';
        return;
    }
    // The shortest scientific form gives the shortest round-trip digits; they
    // are then laid out positionally, never with an exponent.
    char buffer[32];
    // The longest form has 24 characters, as in -1.7976931348623157e+308, so 32 are enough.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    bool negative = scientific.front() == '-';
    if (negative)
        scientific.remove_prefix(1);
    std::size_t exponent_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, exponent_at);
    // atoi takes the sign and leading zeros, so "+03" gives 3. It needs a terminated string, which
    // the view is not, hence the copy.
    int exponent = std::atoi(std::string(scientific.substr(exponent_at + 1)).c_str());
    // Shortest round-trip digits of a double number at most 17.
    char digits[20];
    std::size_t digit_count = 0;
    for (char character : mantissa)
        if (character != '.')
            digits[digit_count++] = character;
    if (negative)
        out += '-';
    // The value is 0.d1d2... times 10^(exponent + 1).
    long point = static_cast<long>(exponent) + 1;
    // 0.00012 has the digits 12 and point -3, so three zeros follow "0."; 0.5 has point 0 and gets
    // none.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, digit_count);
    } else if (static_cast<std::size_t>(point) >= digit_count) {
        // 1500 has the digits 15 and point 4, so two zeros fill the places up to the units.
        out.append(digits, digit_count);
        out.append(static_cast<std::size_t>(point) - digit_count, '0');
    } else {
        // 1234.5 has five digits and point 4: four go before the point and one after it.
        out.append(digits, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits + point, digit_count - static_cast<std::size_t>(point));
    }
}

std::string number_text(double value)
{
    std::string out;
    append_number_text(out, value);
    return out;
}

std::string_view error_literal(workbook::ErrorValue error) { return workbook::error_value_text(error); }

void append_range_text(std::string& out, const workbook::CellRange& range)
{
    workbook::append_a1_text(out, range.start.row, range.start.column);
    if (range.start != range.end) {
        out += ':';
        workbook::append_a1_text(out, range.end.row, range.end.column);
    }
}

// The cases must stay in step with write_cached_value_element, since the type written here tells a
// reader how to take the text of the `v` element. A number needs no attribute because numeric is
// the format's default cell type.
std::expected<void, XlsxWriteError> write_cached_type_attribute(std::string& out, const workbook::CellValue* value)
{
    if (value == nullptr)
        return {};
    switch (value->kind()) {
    case workbook::CellValueKind::Blank: return std::unexpected(blank_result_error());
    case workbook::CellValueKind::Number: return {};
    case workbook::CellValueKind::Text: out += " t=\"str\""; return {};
    case workbook::CellValueKind::Logical: out += " t=\"b\""; return {};
    case workbook::CellValueKind::Error: out += " t=\"e\""; return {};
    }
    return {};
}

// A failed escape leaves the opened element in `out`, so the caller cannot go on with that buffer
// after an error.
std::expected<void, XlsxWriteError> write_cached_value_element(std::string& out, const workbook::CellValue* value)
{
    if (value == nullptr)
        return {};
    switch (value->kind()) {
    case workbook::CellValueKind::Blank: return std::unexpected(blank_result_error());
    case workbook::CellValueKind::Number:
        out += "<v>";
        append_number_text(out, value->as_number());
        out += "</v>";
        return {};
    case workbook::CellValueKind::Text:
        // The attribute belongs to the start tag, so the text has to be examined before any of it
        // is written.
        out += needs_value_space_preserve(value->as_text().view()) ? "<v xml:space=\"preserve\">" : "<v>";
        BX_TRY(append_escaped_xml_text(out, value->as_text().view(), EscapeMode::CellText));
        out += "</v>";
        return {};
    case workbook::CellValueKind::Logical: out += value->as_logical() ? "<v>1</v>" : "<v>0</v>"; return {};
    case workbook::CellValueKind::Error:
        out += "<v>";
        out += error_literal(value->as_error());
        out += "</v>";
        return {};
    }
    return {};
}

// A one-cell range gives "B2:B2" here, where append_range_text would shorten it to "B2".
void write_range_attribute(std::string& out, const workbook::CellRange& range)
{
    out += " ref=\"";
    workbook::append_a1_text(out, range.start.row, range.start.column);
    out += ':';
    workbook::append_a1_text(out, range.end.row, range.end.column);
    out += '"';
}

void write_phonetic_properties(std::string& out, const PhoneticProperties& properties)
{
    // Both tables are indexed by the enumerator's number, so their order must follow the enum
    // declarations, and a new enumerator needs its name added here.
    static constexpr std::array<std::string_view, 4> type_names = {"halfwidthKatakana", "fullwidthKatakana", "Hiragana",
                                                                   "noConversion"};
    static constexpr std::array<std::string_view, 4> alignment_names = {"noControl", "left", "center", "distributed"};
    out += "<phoneticPr fontId=\"";
    append_decimal(out, properties.font_id);
    out += '"';
    if (properties.type) {
        out += " type=\"";
        out += type_names[static_cast<std::size_t>(*properties.type)];
        out += '"';
    }
    if (properties.alignment) {
        out += " alignment=\"";
        out += alignment_names[static_cast<std::size_t>(*properties.alignment)];
        out += '"';
    }
    out += "/>";
}

// The walk stops at the first limit passed, so the order of the checks decides which limit is
// named when several are exceeded.
std::expected<void, XlsxWriteError> check_phonetic_limits(const PresentationMap& presentations, const SaveLimits& limits)
{
    // These refusals name the limit alone, without the values.
    auto check = [&limits](SaveLimit limit, std::uint64_t actual) -> std::expected<void, XlsxWriteError> {
        if (auto within = check_save_limit(limits, limit, actual); !within)
            return std::unexpected(
                write_error_with_detail(std::move(within).error(), std::string(save_limit_name(limit))));
        return {};
    };
    std::uint64_t annotated_cells = 0;
    std::uint64_t total_runs = 0;
    std::uint64_t total_text_bytes = 0;
    for (const auto& [sheet_id, presentation] : presentations) {
        for (const auto& [address, annotation] : presentation.cell_annotations) {
            // A cell can have a record without phonetic runs, for instance one with only its show
            // flag; it counts towards no limit.
            if (!annotation.annotation)
                continue;
            // Saturating sums stay at the maximum instead of wrapping round to a small total that
            // would pass the check.
            annotated_cells = saturating_add(annotated_cells, 1);
            BX_TRY(check(SaveLimit::max_annotated_cells, annotated_cells));
            std::uint64_t run_count = annotation.annotation->runs.size();
            BX_TRY(check(SaveLimit::max_phonetic_runs_per_cell, run_count));
            total_runs = saturating_add(total_runs, run_count);
            BX_TRY(check(SaveLimit::max_total_phonetic_runs, total_runs));
            for (const PhoneticRun& run : annotation.annotation->runs) {
                BX_TRY(check(SaveLimit::max_phonetic_text_bytes, run.text.size()));
                total_text_bytes = saturating_add(total_text_bytes, run.text.size());
                BX_TRY(check(SaveLimit::max_total_phonetic_text_bytes, total_text_bytes));
            }
        }
    }
    return {};
}

} // namespace brindlex::xlsx
