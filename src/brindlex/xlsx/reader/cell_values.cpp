// Cell types are matched exactly; numbers parse like a decimal float with an
// optional sign and exponent, and only finite results are values.
#include "brindlex/xlsx/reader/cell_values.h"

#include "brindlex/common/unicode.h"
#include "brindlex/xlsx/package/detail/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace brindlex::xlsx {
namespace {

constexpr std::string_view saved_result_invalid = "xlsx.saved_result.invalid";
constexpr std::string_view saved_result_unsupported = "xlsx.saved_result.unsupported_type";

XlsxReadError invalid_value(const PartReadContext& context, std::optional<std::string> detail = {})
{
    return make_read_error(XlsxReadErrorCode::InvalidCellValue, std::move(detail), context.source_id);
}

}

// Expects text already trimmed, since std::from_chars skips no white space: " 1" is refused here.
// Callers in this file trim first.
std::expected<double, std::string> parse_decimal_float(std::string_view text)
{
    std::string_view digits = text;
    // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. A second
    // sign must be refused here, or "+-1" would read as -1.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-') || digits.starts_with('+'))
            return std::unexpected(std::string("invalid float literal"));
    }
    // Reached by a lone "+" as well as by empty text.
    if (digits.empty())
        return std::unexpected(std::string("cannot parse float from empty string"));
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up, so "1.5x" is refused. An out-of-range number passes, because
    // its form is still good.
    if (end != digits.data() + digits.size() || (error != std::errc() && error != std::errc::result_out_of_range))
        return std::unexpected(std::string("invalid float literal"));
    // On a range error std::from_chars leaves the value untouched at 0, which would turn "1e999"
    // into zero. std::strtod tells overflow from underflow, and needs the copy for its terminating
    // null.
    if (error == std::errc::result_out_of_range)
        value = std::strtod(std::string(digits).c_str(), nullptr); // infinity on overflow, zero or subnormal on underflow
    return value;
}

namespace {

// The diagnostic code is used without a check, so callers must pass one that new_diagnostic_code
// accepts.
std::expected<workbook::SavedResult, XlsxReadError> rejected(std::string_view code, std::string_view raw)
{
    auto diagnostic_code = workbook::new_diagnostic_code(code);
    return workbook::SavedResult(workbook::SavedResultInvalid{std::move(*diagnostic_code), std::string(raw)});
}

} // namespace

// Walks forward once, noting where the first and the last character that is not white space start
// and end. For " a b " first is 1 and last is 4, giving "a b"; inner space stays. The result is a
// view into the given text and must not outlive it.
std::string_view trim_unicode_white_space(std::string_view text)
{
    std::size_t first = text.size();
    std::size_t last = 0;
    for (std::size_t position = 0; position < text.size();) {
        std::size_t start = position;
        char32_t code_point = detail::next_code_point(text, position);
        if (!is_white_space(code_point)) {
            if (first == text.size())
                first = start;
            last = position;
        }
    }
    // The start value of first doubles as the mark for text with nothing but white space, or no
    // text at all.
    return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

std::expected<std::optional<workbook::CellValue>, XlsxReadError>
parse_cell_value(const CellMaterial& material, const SharedStringTable* shared_strings, const PartReadContext& context)
{
    using Result = std::optional<workbook::CellValue>;
    std::string_view type = material.type;
    if (type == "inlineStr") {
        // An inline string keeps its text in the inline element, so a value element beside it is
        // an error, even an empty one.
        if (material.value_text)
            return std::unexpected(invalid_value(context));
        if (material.inline_text)
            return Result(workbook::CellValue::text(*material.inline_text));
        return Result();
    }
    // The type is checked before the value, so an unknown type is refused even on a cell that
    // holds nothing.
    if (type != "n" && type != "s" && type != "str" && type != "b" && type != "e")
        return std::unexpected(
            make_read_error(XlsxReadErrorCode::UnsupportedCellType, std::string(type), context.source_id));
    if (!material.value_text)
        return Result();
    std::string_view raw = *material.value_text;
    // Taken before the trim: white space around a formula string is part of its text.
    if (type == "str")
        return Result(workbook::CellValue::text(raw));
    std::string_view trimmed = trim_unicode_white_space(raw);
    if (type == "n") {
        auto number = parse_decimal_float(trimmed);
        if (!number)
            return std::unexpected(read_error_with_float_cause(invalid_value(context), std::move(number).error()));
        // The parser lets infinity and nan through, so the model's own check decides whether the
        // number can be a cell value.
        auto value = workbook::CellValue::checked_number(*number);
        if (!value)
            return std::unexpected(read_error_with_model_cause(invalid_value(context), value.error()));
        return Result(std::move(*value));
    }
    if (type == "s") {
        if (shared_strings == nullptr)
            return std::unexpected(make_read_error(XlsxReadErrorCode::InvalidSharedStrings,
                                                   "shared-string cell is present without a shared string part",
                                                   context.source_id));
        auto index = parse_unsigned_decimal(trimmed, UINT64_MAX);
        if (!index)
            return std::unexpected(read_error_with_int_cause(invalid_value(context), std::move(index).error()));
        // The index counts from zero: a table of 3 strings takes 0 to 2, and 3 is refused.
        // Comparing in 64 bits before the cast keeps a huge index from being cut down to a small
        // one.
        if (*index >= shared_strings->size())
            return std::unexpected(invalid_value(context, std::to_string(*index)));
        return Result(workbook::CellValue::text((*shared_strings)[static_cast<std::size_t>(*index)].text));
    }
    if (type == "b") {
        // Only the digits count, so "true" is refused.
        if (trimmed == "1")
            return Result(workbook::CellValue::logical(true));
        if (trimmed == "0")
            return Result(workbook::CellValue::logical(false));
        return std::unexpected(invalid_value(context, std::string(trimmed)));
    }
    // Only type "e" is left here, as the check near the top let no other type through.
    auto error = workbook::error_value_from_text(trimmed);
    if (!error)
        return std::unexpected(invalid_value(context, std::string(trimmed)));
    return Result(workbook::CellValue::error(*error));
}

std::expected<workbook::SavedResult, XlsxReadError>
read_saved_result(const CellMaterial& material, const SharedStringTable* shared_strings, const PartReadContext& context)
{
    if (!material.value_text && !material.inline_text)
        return workbook::SavedResult(workbook::SavedResultMissing{});
    // An empty value element on a number means no result was saved. Without this it would reach
    // the float parser and come back as rejected. An empty "str" goes on and becomes an empty
    // text. The value text exists here, since one of the two texts does and the inline one does
    // not.
    if (material.type == "n" && !material.inline_text && material.value_text->empty())
        return workbook::SavedResult(workbook::SavedResultMissing{});
    if (material.inline_text)
        return rejected(saved_result_unsupported, material.value_text ? *material.value_text : *material.inline_text);
    std::string_view type = material.type;
    if (type == "str" || type == "b" || type == "n" || type == "s" || type == "e") {
        // The literal reader is used again, but its error is swallowed: a bad saved result, such
        // as a shared string index past the table, becomes a rejected result with its raw text and
        // the open goes on.
        auto value = parse_cell_value(CellMaterial{type, material.value_text, std::nullopt}, shared_strings, context);
        if (value && *value)
            return workbook::SavedResult(std::move(**value));
        return rejected(saved_result_invalid, *material.value_text);
    }
    return rejected(saved_result_unsupported, *material.value_text);
}

} // namespace brindlex::xlsx
