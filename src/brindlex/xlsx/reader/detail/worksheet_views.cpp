#include "brindlex/xlsx/reader/detail/worksheet_views.h"

#include "brindlex/xlsx/reader/detail/load_warning.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_value.h"
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"

#include <cmath>

namespace brindlex::xlsx {
namespace {

XlsxReadError pane_error(const PartReadContext& context, std::optional<std::string> detail = std::nullopt)
{
    return make_read_error(XlsxReadErrorCode::InvalidFrozenPane, std::move(detail), context.source_id);
}

XlsxReadError frozen_pane_error(const workbook::ValidationError& error, const PartReadContext& context)
{
    return part_validation_error(context, XlsxReadErrorCode::InvalidFrozenPane, error);
}

} // namespace

std::expected<void, XlsxReadError> read_sheet_view(std::span<const XmlAttribute> attributes,
                                                   workbook::SheetId sheet_id, WorkbookPresentation& presentation,
                                                   const PartReadContext& context, ViewFlags& flags)
{
    auto id_text = find_plain_attribute(attributes, "workbookViewId");
    if (!id_text)
        return std::unexpected(pane_error(context));
    auto id = parse_unsigned_decimal(*id_text, UINT32_MAX);
    if (!id)
        return std::unexpected(read_error_with_cause(pane_error(context), std::move(id).error()));
    flags.current_view_is_primary = *id == 0;
    if (!flags.current_view_is_primary)
        return {};
    if (flags.primary_view_seen)
        return std::unexpected(pane_error(context));
    flags.primary_view_seen = true;
    if (auto right_to_left = find_plain_attribute(attributes, "rightToLeft")) {
        auto flag = parse_xml_boolean(*right_to_left);
        if (!flag)
            return std::unexpected(pane_error(context, std::string(*right_to_left)));
        if (*flag)
            presentation.sheet(sheet_id).right_to_left = true;
    }
    return {};
}

std::expected<std::uint32_t, XlsxReadError> parse_pane_split(std::optional<std::string_view> text,
                                                             const PartReadContext& context)
{
    if (!text)
        return 0;
    auto value = parse_decimal_float(*text);
    bool word = false;
    // The float grammar here has no inf or nan words; they are number-parse failures.
    for (char c : *text)
        if ((c >= 'a' && c <= 'z' && c != 'e') || (c >= 'A' && c <= 'Z' && c != 'E'))
            word = true;
    if (!value || word)
        return std::unexpected(read_error_with_cause(pane_error(context),
                                                     value ? NumberTextError::InvalidFloat : value.error()));
    double number = *value;
    if (!std::isfinite(number) || number < 1 || number > 4294967295.0 || std::floor(number) != number)
        return std::unexpected(pane_error(context, std::string(*text)));
    return static_cast<std::uint32_t>(number);
}

std::expected<void, XlsxReadError> read_pane(std::span<const XmlAttribute> attributes, workbook::SheetId sheet_id,
                                             WorkbookPresentation& presentation, const PartReadContext& context,
                                             ViewFlags& flags)
{
    if (flags.pane_seen)
        return std::unexpected(pane_error(context));
    flags.pane_seen = true;
    auto state = find_plain_attribute(attributes, "state");
    if (!state || *state != "frozen") {
        presentation.warnings.push_back(
            make_load_warning(LoadWarning::PanePreserved, std::nullopt, context.source_id, sheet_id));
        return {};
    }
    std::uint32_t columns = BX_TRY(parse_pane_split(find_plain_attribute(attributes, "xSplit"), context));
    std::uint32_t rows = BX_TRY(parse_pane_split(find_plain_attribute(attributes, "ySplit"), context));
    if (rows == 0 && columns == 0)
        return std::unexpected(pane_error(context));
    if (rows > workbook::max_frozen_rows)
        return std::unexpected(frozen_pane_error(
            workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::FrozenRowsOutOfRange, rows), context));
    if (columns > workbook::max_frozen_columns)
        return std::unexpected(frozen_pane_error(
            workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::FrozenColumnsOutOfRange, columns),
            context));
    if (auto top_left = find_plain_attribute(attributes, "topLeftCell")) {
        auto address = workbook::parse_a1_address(*top_left);
        if (!address)
            return std::unexpected(frozen_pane_error(address.error(), context));
        if (address->column <= columns || address->row <= rows)
            return std::unexpected(pane_error(context, workbook::a1_text(*address)));
    }
    if (auto active = find_plain_attribute(attributes, "activePane")) {
        std::string_view expected = rows != 0 && columns != 0 ? "bottomRight" : rows != 0 ? "bottomLeft" : "topRight";
        if (*active != expected)
            return std::unexpected(pane_error(context));
    }
    presentation.sheet(sheet_id).frozen_pane = workbook::FrozenPane{rows, columns};
    return {};
}

} // namespace brindlex::xlsx
