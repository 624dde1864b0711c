// The sheetView and pane readers. The primary view (workbookViewId 0) comes
// once; its frozen pane must agree with itself (splits, top-left cell, active
// pane), and a fault there fails the open with the attribute as written.
#include "brindlex/xlsx/reader/detail/worksheet_views.h"

#include "brindlex/common/detail_text.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_value.h"
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"

#include <cmath>

namespace brindlex::xlsx {
namespace {

// Each refusal here carries InvalidFrozenPane, also one about workbookViewId or rightToLeft; the
// detail tells them apart.
XlsxReadError pane_error(const PartReadContext& context, std::optional<std::string> detail = std::nullopt)
{
    return make_read_error(XlsxReadErrorCode::InvalidFrozenPane, std::move(detail), context.source_id);
}

// For faults the workbook model has a kind for: the validation error goes in along with the
// attribute's text, so a refusal keeps both the reason and what the source wrote.
XlsxReadError frozen_pane_error(const workbook::ValidationError& error, const PartReadContext& context,
                                std::string detail)
{
    return read_error_with_detail(part_validation_error(context, XlsxReadErrorCode::InvalidFrozenPane, error),
                                  std::move(detail));
}

// `name="value"`: the attribute a refusal is about, as the source wrote it.
std::string attribute_text(std::string_view name, std::string_view value)
{
    std::string text(name);
    text += '=';
    append_detail_quote(text, value);
    return text;
}

} // namespace

// Its result for the rest of the view is in `flags`: the walk hands a pane to read_pane only while
// current_view_is_primary holds, and clears that at the view's end.
std::expected<void, XlsxReadError> read_sheet_view(std::span<const XmlAttribute> attributes,
                                                   workbook::SheetId sheet_id, WorkbookPresentation& presentation,
                                                   const PartReadContext& context, ViewFlags& flags)
{
    auto id_text = find_plain_attribute(attributes, "workbookViewId");
    if (!id_text)
        return std::unexpected(pane_error(context, "sheetView without attribute workbookViewId"));
    auto id = parse_unsigned_decimal(*id_text, UINT32_MAX);
    if (!id)
        return std::unexpected(read_error_with_cause(pane_error(context, attribute_text("workbookViewId", *id_text)),
                                                     std::move(id).error()));
    // Set before the return below, so a view with id 1 after the primary one turns it off and its
    // panes go unread.
    flags.current_view_is_primary = *id == 0;
    if (!flags.current_view_is_primary)
        return {};
    // Ids 0, 1, 2 pass and 0, 1, 0 is refused: primary_view_seen outlasts the view that set it.
    if (flags.primary_view_seen)
        return std::unexpected(pane_error(context, "a second sheetView with " + attribute_text("workbookViewId", *id_text)));
    flags.primary_view_seen = true;
    if (auto right_to_left = find_plain_attribute(attributes, "rightToLeft")) {
        auto flag = parse_xml_boolean(*right_to_left);
        if (!flag)
            return std::unexpected(pane_error(context, attribute_text("rightToLeft", *right_to_left)));
        // A false flag writes nothing, the same as an absent one.
        if (*flag)
            presentation.sheet(sheet_id).right_to_left = true;
    }
    return {};
}

std::expected<std::uint32_t, XlsxReadError> parse_pane_split(std::string_view name, std::optional<std::string_view> text,
                                                             const PartReadContext& context)
{
    if (!text)
        return 0;
    auto value = parse_decimal_float(*text);
    // The loop lets e and E through for exponents such as 1e3, while "inf" trips on its i and
    // "nan" on its n.
    bool word = false;
    // The float grammar here has no inf or nan words; they are number-parse failures.
    for (char c : *text)
        if ((c >= 'a' && c <= 'z' && c != 'e') || (c >= 'A' && c <= 'Z' && c != 'E'))
            word = true;
    // A text the parser took but that holds a word has no error of its own, so InvalidFloat stands
    // in as the cause.
    if (!value || word)
        return std::unexpected(read_error_with_cause(pane_error(context, attribute_text(name, *text)),
                                                     value ? NumberTextError::InvalidFloat : value.error()));
    double number = *value;
    // An explicit 0 splits nothing on its axis, as an absent attribute: real
    // writers freeze the first row with xSplit="0".
    if (number == 0)
        return 0;
    // The range must hold before the cast, since converting a double outside it is undefined. 0.5
    // and -1 fall below 1, 2.5 differs from its floor; the upper bound is exact in a double.
    if (!std::isfinite(number) || number < 1 || number > 4294967295.0 || std::floor(number) != number)
        return std::unexpected(pane_error(context, attribute_text(name, *text)));
    return static_cast<std::uint32_t>(number);
}

// The pane is stored only after the last check, so a refused one leaves no frozen pane behind.
std::expected<void, XlsxReadError> read_pane(std::span<const XmlAttribute> attributes, workbook::SheetId sheet_id,
                                             WorkbookPresentation& presentation, const PartReadContext& context,
                                             ViewFlags& flags)
{
    // Panes of any state count: a split pane followed by a frozen one is refused too.
    if (flags.pane_seen)
        return std::unexpected(pane_error(context, "a second pane in the primary sheetView"));
    flags.pane_seen = true;
    auto state = find_plain_attribute(attributes, "state");
    // An absent state lands here as well. The splits are not parsed, so a bad xSplit in such a
    // pane fails nothing.
    if (!state || *state != "frozen") {
        presentation.warnings.push_back(
            make_load_warning(LoadWarning::PanePreserved, std::nullopt, context.source_id, sheet_id));
        return {};
    }
    auto x_split = find_plain_attribute(attributes, "xSplit");
    auto y_split = find_plain_attribute(attributes, "ySplit");
    std::uint32_t columns = BX_TRY(parse_pane_split("xSplit", x_split, context));
    std::uint32_t rows = BX_TRY(parse_pane_split("ySplit", y_split, context));
    if (rows == 0 && columns == 0)
        return std::unexpected(pane_error(context, "a frozen pane without xSplit or ySplit above 0"));
    // A count above 0 came from a present attribute, so y_split here and x_split below can be
    // dereferenced.
    if (rows > workbook::max_frozen_rows)
        return std::unexpected(frozen_pane_error(
            workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::FrozenRowsOutOfRange, rows), context,
            attribute_text("ySplit", *y_split)));
    if (columns > workbook::max_frozen_columns)
        return std::unexpected(frozen_pane_error(
            workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::FrozenColumnsOutOfRange, columns),
            context, attribute_text("xSplit", *x_split)));
    if (auto top_left = find_plain_attribute(attributes, "topLeftCell")) {
        auto address = workbook::parse_a1_address(*top_left);
        if (!address)
            return std::unexpected(frozen_pane_error(address.error(), context, attribute_text("topLeftCell", *top_left)));
        // Addresses count from 1: with 1 row and 2 columns frozen, C2 is the first cell that
        // passes, B2 fails on its column and C1 on its row. A cell further on, such as D10, passes
        // as a scrolled pane.
        if (address->column <= columns || address->row <= rows)
            return std::unexpected(pane_error(context, attribute_text("topLeftCell", *top_left) +
                                                           " lies in the frozen rows or columns"));
    }
    if (auto active = find_plain_attribute(attributes, "activePane")) {
        // Both counts being 0 was refused above, so the last case means columns alone: 1 row gives
        // bottomLeft, 1 column topRight, both bottomRight.
        std::string_view expected = rows != 0 && columns != 0 ? "bottomRight" : rows != 0 ? "bottomLeft" : "topRight";
        if (*active != expected)
            return std::unexpected(pane_error(context, attribute_text("activePane", *active) + " where the pane "
                                                           "left to scroll is " + std::string(expected)));
    }
    // Rows come first, though the source names xSplit first; both are the same integer type, so a
    // swap would compile.
    presentation.sheet(sheet_id).frozen_pane = workbook::FrozenPane{rows, columns};
    return {};
}

} // namespace brindlex::xlsx
