// Frozen panes are validated strictly; split and unfrozen panes stay in the
// source bytes with a presentation warning.
#include "brindlex/xlsx/reader/sheet_views.h"

#include "brindlex/xlsx/reader/cell_values.h"
#include "brindlex/xlsx/reader/reference_text.h"
#include "brindlex/xlsx/reader/workbook_part.h"

#include <cmath>

namespace brindlex::xlsx {
namespace {

// Turns the view and pane elements of one worksheet into its SheetPresentation record.
// read_sheet_view decides through ViewFlags whether the current view is the primary one, and
// read_pane then handles a pane inside it. A frozen pane is checked in full and stored, while a
// pane in another state adds a warning to the presentation and stores nothing. The flags carry
// over from call to call, so one ViewFlags object has to serve the whole part and start fresh for
// the next.
constexpr std::string_view pane_preserved_code = "xlsx.pane.preserved";
constexpr std::string_view pane_preserved_message = "worksheet pane state is preserved but not exposed as a frozen pane";

// For refusals decided in this file; frozen_pane_error below is for failures that the workbook
// model reports, whose ValidationError it passes on.
XlsxReadError frozen_error(const PartReadContext& context, std::optional<std::string> detail = {})
{
    return make_read_error(XlsxReadErrorCode::InvalidFrozenPane, std::move(detail), context.source_id);
}

XlsxReadError frozen_pane_error(const workbook::ValidationError& error, const PartReadContext& context)
{
    return part_validation_error(context, XlsxReadErrorCode::InvalidFrozenPane, error);
}

std::expected<void, XlsxReadError> push_pane_warning(WorkbookPresentation& presentation, workbook::SheetId sheet_id,
                                                     const PartReadContext& context)
{
    auto code = workbook::new_diagnostic_code(pane_preserved_code);
    auto source = workbook::new_source_id(context.source_id);
    // Both factories can refuse their text, and the results are dereferenced and moved from
    // further down, so this test has to come first. If both fail, the code's error is the one
    // reported.
    if (!code || !source)
        return std::unexpected(frozen_pane_error(!code ? code.error() : source.error(), context));
    auto diagnostic = workbook::new_diagnostic(workbook::DiagnosticLocation{std::move(*source), sheet_id, std::nullopt},
                                               std::move(*code), workbook::warning_level, pane_preserved_message);
    if (!diagnostic)
        return std::unexpected(frozen_pane_error(diagnostic.error(), context));
    presentation.warnings.push_back(std::move(*diagnostic));
    return {};
}

} // namespace

std::expected<std::uint32_t, XlsxReadError> parse_pane_split(std::optional<std::string_view> text,
                                                             const PartReadContext& context)
{
    // Absence is the one way to get 0: a written "0" fails the lower bound below. read_pane can
    // therefore take 0 to mean no split on that axis.
    if (!text)
        return 0U;
    auto value = parse_decimal_float(*text);
    if (!value)
        return std::unexpected(read_error_with_float_cause(frozen_error(context), std::move(value).error()));
    double number = *value;
    // The value is read as floating point, so whole numbers are enforced here: 2.5 has floor 2 and
    // is refused. The upper bound also keeps the cast below within 32 bits.
    if (!std::isfinite(number) || number < 1 || number > 4294967295.0 || std::floor(number) != number)
        return std::unexpected(frozen_error(context, std::string(*text)));
    return static_cast<std::uint32_t>(number);
}

std::expected<void, XlsxReadError> read_sheet_view(std::span<const XmlAttribute> attributes,
                                                   workbook::SheetId sheet_id, WorkbookPresentation& presentation,
                                                   const PartReadContext& context, ViewFlags& flags)
{
    auto view_id = find_plain_attribute(attributes, "workbookViewId");
    if (!view_id)
        return std::unexpected(frozen_error(context));
    auto parsed = parse_unsigned_decimal(*view_id, UINT32_MAX);
    if (!parsed)
        return std::unexpected(read_error_with_int_cause(frozen_error(context), std::move(parsed).error()));
    // Set before the early return, so a secondary view also clears what an earlier primary view
    // left in the flag.
    flags.current_view_is_primary = *parsed == 0;
    if (!flags.current_view_is_primary)
        return {};
    // Reached for view id 0 alone. Several secondary views are accepted, but a second primary one
    // is an error.
    if (flags.primary_view_seen)
        return std::unexpected(frozen_error(context));
    flags.primary_view_seen = true;
    if (auto right_to_left = find_plain_attribute(attributes, "rightToLeft")) {
        auto value = parse_xml_boolean(*right_to_left);
        if (!value)
            return std::unexpected(frozen_error(context, std::string(*right_to_left)));
        // Only a true value is recorded, because sheet() would otherwise create an entry for a
        // sheet with nothing to say.
        if (*value)
            presentation.sheet(sheet_id).right_to_left = true;
    }
    return {};
}

std::expected<void, XlsxReadError> read_pane(std::span<const XmlAttribute> attributes, workbook::SheetId sheet_id,
                                             WorkbookPresentation& presentation, const PartReadContext& context,
                                             ViewFlags& flags)
{
    if (flags.pane_seen)
        return std::unexpected(frozen_error(context));
    // Marked before the state is looked at, so a split pane followed by a frozen one is refused as
    // well.
    flags.pane_seen = true;
    auto state = find_plain_attribute(attributes, "state");
    // A missing state is treated like an unfrozen one. The split attributes are not parsed on this
    // path, so malformed values there do not stop the read.
    if (!state || *state != "frozen")
        return push_pane_warning(presentation, sheet_id, context);
    std::uint32_t columns = BX_TRY(parse_pane_split(find_plain_attribute(attributes, "xSplit"), context));
    std::uint32_t rows = BX_TRY(parse_pane_split(find_plain_attribute(attributes, "ySplit"), context));
    if (rows == 0 && columns == 0)
        return std::unexpected(frozen_error(context));
    auto pane = workbook::new_frozen_pane(rows, columns);
    if (!pane)
        return std::unexpected(frozen_pane_error(pane.error(), context));
    if (auto top_left = find_plain_attribute(attributes, "topLeftCell")) {
        auto address = workbook::parse_a1_address(*top_left);
        if (!address)
            return std::unexpected(frozen_pane_error(address.error(), context));
        // The scrolled area has to start beyond the frozen rows and columns. With ySplit 2, a
        // top-left cell in row 2 fails and one in row 3 passes.
        if (address->column <= columns || address->row <= rows)
            return std::unexpected(frozen_error(context, a1_text(*address)));
    }
    if (auto active = find_plain_attribute(attributes, "activePane")) {
        // The active pane must be the one the splits imply: both give bottomRight, rows alone
        // bottomLeft, columns alone topRight. An absent activePane is accepted.
        std::string_view expected = rows != 0 && columns != 0 ? "bottomRight" : rows != 0 ? "bottomLeft" : "topRight";
        if (*active != expected)
            return std::unexpected(frozen_error(context));
    }
    // Stored last, so a pane refused by a check above leaves no frozen pane behind.
    presentation.sheet(sheet_id).frozen_pane = *pane;
    return {};
}

} // namespace brindlex::xlsx
