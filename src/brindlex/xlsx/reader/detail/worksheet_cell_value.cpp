// Each cell type's value read from its text (numbers with a fast path for short
// plain decimals), failing the open with the text cut to a glance; a formula's
// saved result that does not read is kept as invalid instead.
#include "brindlex/xlsx/reader/detail/worksheet_cell_value.h"

#include "brindlex/common/common.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/xlsx/reader/detail/cell_text_escapes.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace brindlex::xlsx {
namespace {

// "<part>, cell A1: <why>"; a refused value is quoted, cut to a glance.
XlsxReadError invalid_value(const PartReadContext& context, const CellMaterial& material, std::string_view why)
{
    std::string detail = cell_location_text(context.source_id, material.address);
    detail += ": ";
    detail += why;
    return make_read_error(XlsxReadErrorCode::InvalidCellValue, std::move(detail), context.source_id);
}

// The refused text first (as the detail always began), then where and why.
XlsxReadError invalid_value_text(const PartReadContext& context, const CellMaterial& material, std::string_view text,
                                 std::string_view why)
{
    std::string detail;
    append_detail_text(detail, text);
    detail += ": ";
    detail += cell_location_text(context.source_id, material.address);
    detail += ' ';
    detail += why;
    return make_read_error(XlsxReadErrorCode::InvalidCellValue, std::move(detail), context.source_id);
}

std::string quoted_value(std::string_view prefix, std::string_view text, std::string_view suffix)
{
    std::string out(prefix);
    append_detail_quote(out, text);
    out += suffix;
    return out;
}

} // namespace

std::string cell_location_text(std::string_view source_id, std::optional<workbook::CellAddress> address)
{
    std::string text;
    append_detail_text(text, source_id);
    text += address ? ", cell " + workbook::a1_text(*address) : std::string(", a cell");
    return text;
}

std::string_view trim_unicode_white_space(std::string_view text)
{
    // Most values start and end with a printable ASCII character: nothing to trim.
    auto printable = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (!text.empty() && printable(text.front()) && printable(text.back()))
        return text;
    std::size_t first = text.size();
    std::size_t last_end = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        Utf8Step step = decode_utf8(text, position);
        std::size_t next = position + step.length;
        if (!step.valid || !is_white_space(step.code_point)) {
            if (first == text.size())
                first = position;
            last_end = next;
        }
        position = next;
    }
    if (first == text.size())
        return text.substr(text.size());
    return text.substr(first, last_end - first);
}

namespace {

// Most stored numbers are short plain decimals: digits with at most one
// point and no more than 16 bytes. When the digits form an integer below
// 2^53, the integer and the power of ten are both exact doubles, so one
// division is the correctly rounded value, the same one from_chars computes,
// at a fraction of its cost. Anything else goes the long way.
constexpr std::array<double, 23> powers_of_ten = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of such a text, read and checked in one pass; none for every
// other text.
std::optional<double> plain_decimal_value(std::string_view body)
{
    if (body.empty() || body.size() > 16)
        return std::nullopt;
    std::uint64_t digits = 0;
    std::size_t fraction_digits = 0;
    bool after_point = false;
    for (char c : body) {
        if (c == '.') {
            if (after_point)
                return std::nullopt;
            after_point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        fraction_digits += after_point ? 1 : 0;
    }
    if (body.size() == 1 && after_point)
        return std::nullopt; // "." has no digit
    if (digits > (std::uint64_t{1} << 53))
        return std::nullopt;
    return static_cast<double>(digits) / powers_of_ten[fraction_digits];
}

} // namespace

std::expected<double, NumberTextError> parse_decimal_float(std::string_view text)
{
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (auto plain = plain_decimal_value(body))
        return negative ? -*plain : *plain;
    if (text.empty())
        return std::unexpected(NumberTextError::FloatEmpty);
    // The words begin with a letter, which no number does.
    if (!body.empty() && !is_ascii_digit(body.front()) && body.front() != '.') {
        if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity"))
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        if (equals_ignoring_ascii_case(body, "nan"))
            return std::numeric_limits<double>::quiet_NaN();
    }
    // The grammar is checked here; from_chars alone would take hex forms and
    // stop silently at the first foreign byte.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
        ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0)
        return std::unexpected(NumberTextError::InvalidFloat);
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return std::unexpected(NumberTextError::InvalidFloat);
    }
    if (i != body.size())
        return std::unexpected(NumberTextError::InvalidFloat);
    double value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Nearest value: overflow is infinite, underflow is zero.
        bool big = false;
        std::size_t e = body.find_first_of("eE");
        big = e == std::string_view::npos || body[e + 1] != '-';
        value = big ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::unexpected(NumberTextError::InvalidFloat);
    }
    return negative ? -value : value;
}

namespace {

/// The type as written first (as the detail always began), then the part and
/// the cell; a date cell, which other applications write, is named as such.
std::string unsupported_type_detail(const CellMaterial& material, const PartReadContext& context)
{
    std::string detail;
    append_detail_text(detail, material.type);
    detail += ": ";
    append_detail_text(detail, context.source_id);
    detail += material.address ? ", cell " + workbook::a1_text(*material.address) : std::string(", a cell");
    detail += " has t=";
    append_detail_quote(detail, material.type);
    if (material.type == "d")
        detail += " (a date written as text)";
    detail += "; only cells of type n, s, str, inlineStr, b and e are read";
    return detail;
}

workbook::CellValue literal_text(const CellMaterial& material, std::string_view text)
{
    if (material.texts)
        return workbook::CellValue::text(material.texts->text(text));
    return workbook::CellValue::text(text);
}

} // namespace

std::expected<std::optional<workbook::CellValue>, XlsxReadError> parse_cell_value(const CellMaterial& material,
                                                                                  const PartReadContext& context)
{
    using workbook::CellValue;
    std::string_view type = material.type;
    if (type == "inlineStr") {
        if (material.value_text)
            return std::unexpected(invalid_value(context, material, "an inline string cell with a v element"));
        if (material.inline_text) {
            if (auto decoded = decode_cell_text_escapes(*material.inline_text))
                return literal_text(material, *decoded);
            return literal_text(material, *material.inline_text);
        }
        return std::nullopt;
    }
    bool known = type == "n" || type == "s" || type == "str" || type == "b" || type == "e";
    if (!known)
        return std::unexpected(make_read_error(XlsxReadErrorCode::UnsupportedCellType,
                                               unsupported_type_detail(material, context), context.source_id));
    if (!material.value_text)
        return std::nullopt;
    std::string_view raw = *material.value_text;
    if (type == "str") {
        if (auto decoded = decode_cell_text_escapes(raw))
            return literal_text(material, *decoded);
        return literal_text(material, raw);
    }
    std::string_view trimmed = trim_unicode_white_space(raw);
    if (type == "n") {
        // An empty v states no number: the cell is blank, as its writer meant.
        if (raw.empty())
            return std::nullopt;
        auto number = parse_decimal_float(trimmed);
        if (!number)
            return std::unexpected(read_error_with_cause(
                invalid_value(context, material, quoted_value("t=\"n\" value ", raw, " is not a number")),
                std::move(number).error()));
        auto value = CellValue::checked_number(*number);
        if (!value)
            return std::unexpected(read_error_with_model_cause(
                invalid_value(context, material, quoted_value("t=\"n\" value ", raw, " is not a finite number")),
                value.error()));
        return *value;
    }
    if (type == "s") {
        if (!material.shared_strings)
            return std::unexpected(make_read_error(XlsxReadErrorCode::InvalidSharedStrings,
                                                   "shared-string cell is present without a shared string part",
                                                   context.source_id));
        auto index = parse_unsigned_decimal(trimmed, UINT64_MAX);
        if (!index)
            return std::unexpected(read_error_with_cause(
                invalid_value(context, material,
                              quoted_value("t=\"s\" value ", raw, " is not a shared-string index")),
                std::move(index).error()));
        if (*index >= material.shared_strings->size())
            return std::unexpected(invalid_value_text(
                context, material, std::to_string(*index),
                "names a shared string beyond the " + std::to_string(material.shared_strings->size()) +
                    " of the shared string part"));
        return CellValue::text((*material.shared_strings)[static_cast<std::size_t>(*index)].text);
    }
    if (type == "b") {
        if (trimmed == "1")
            return CellValue::logical(true);
        if (trimmed == "0")
            return CellValue::logical(false);
        return std::unexpected(invalid_value_text(context, material, trimmed, "has t=\"b\" but a value other than 0 or 1"));
    }
    auto error = workbook::error_value_from_text(trimmed);
    if (!error)
        return std::unexpected(invalid_value_text(context, material, trimmed, "has t=\"e\" but no error value"));
    return CellValue::error(*error);
}

std::expected<workbook::SavedResult, XlsxReadError> read_saved_result(const CellMaterial& material,
                                                                      const PartReadContext& context)
{
    auto rejected = [&](std::string_view code) -> workbook::SavedResult {
        auto diagnostic_code = workbook::new_diagnostic_code(code);
        std::optional<std::string> raw;
        if (material.value_text)
            raw = std::string(*material.value_text);
        else if (material.inline_text)
            raw = std::string(*material.inline_text);
        return workbook::SavedResultInvalid{std::move(*diagnostic_code), std::move(raw)};
    };
    if (!material.value_text && !material.inline_text)
        return workbook::SavedResultMissing{};
    if (material.type == "n" && !material.inline_text && material.value_text->empty())
        return workbook::SavedResultMissing{};
    if (material.inline_text)
        return rejected(load_warning_code(LoadWarning::SavedResultUnsupportedType));
    std::string_view type = material.type;
    if (type == "str" || type == "b" || type == "n" || type == "s" || type == "e") {
        CellMaterial value_only = material;
        value_only.inline_text.reset();
        auto value = parse_cell_value(value_only, context);
        if (!value || !*value)
            return rejected(load_warning_code(LoadWarning::SavedResultInvalid));
        return std::move(**value);
    }
    return rejected(load_warning_code(LoadWarning::SavedResultUnsupportedType));
}

} // namespace brindlex::xlsx
