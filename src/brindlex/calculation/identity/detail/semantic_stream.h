// The byte stream of the semantic fingerprint, field by field.
#pragma once

#include "brindlex/calculation/identity/detail/cell_run.h"
#include "brindlex/calculation/identity/detail/field_writer.h"
#include "brindlex/calculation/identity/detail/sha256.h"
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/workbook/workbook_model.h"

#include <algorithm>

namespace brindlex::calculation::detail {

// Lays a workbook out as one byte stream and hashes it with SHA-256.
// semantic_fingerprint_cancellable joins a Sha256Sink to a FieldWriter and runs
// write_semantic_content, which walks settings, then sheets with their cells, merged ranges and
// tables, then defined names and row visibility. The table, filter and sort writers sit inside
// that walk and return false on cancellation; each caller passes it up, so a partly fed sink is
// never finished. The order and width of the fields are the format: moving, adding or dropping one
// changes the fingerprint of workbooks that did not change.
inline constexpr std::uint8_t semantic_stream_opening = 3;

// Serves both the sort state of a table and the one inside its auto filter. Enumerations go out as
// their text, so renumbering an enumerator leaves the digest alone while rewording its text does
// not.
template <typename Writer>
bool write_sort_state(Writer& out, const workbook::SortState& sort_state)
{
    out.range(sort_state.range);
    out.flag(sort_state.case_sensitive);
    out.flag(sort_state.column_sort);
    if (!out.polled_optional(sort_state.sort_method, [&](workbook::SortMethod method) {
            return out.polled_text(workbook::sort_method_text(method));
        }))
        return false;
    return out.polled_list(sort_state.conditions, [&](const workbook::SortCondition& condition) {
        out.range(condition.range);
        out.flag(condition.descending);
        if (!out.polled_optional(condition.sort_by, [&](workbook::SortBy key) { return out.polled_text(workbook::sort_by_text(key)); }))
            return false;
        if (!out.polled_optional(condition.custom_list, [&](const workbook::SharedText& list) { return out.polled_text(list.view()); }))
            return false;
        // The presence byte keeps id 0 apart from no id: 0 is written as 1 and four zero bytes, an
        // absent id as a single 0.
        out.optional(condition.dxf_id, [&](std::uint32_t id) { out.u32(id); });
        if (!out.polled_optional(condition.icon_set, [&](workbook::IconSet set) { return out.polled_text(workbook::icon_set_text(set)); }))
            return false;
        out.optional(condition.icon_id, [&](std::uint32_t id) { out.u32(id); });
        return true;
    });
}

// An absent text is the single byte 0, while an empty one is 1 followed by eight zero length
// bytes, so the two hash differently.
template <typename Writer>
bool write_shared_text(Writer& out, const std::optional<workbook::SharedText>& value)
{
    return out.polled_optional(value, [&](const workbook::SharedText& text) { return out.polled_text(text.view()); });
}

template <typename Writer>
bool write_filter_criteria(Writer& out, const workbook::FilterCriteria& criteria)
{
    using namespace workbook;
    // The index of the held alternative tells the filter kinds apart, so the order of the
    // alternatives in FilterCriteria is part of the format.
    out.byte(static_cast<std::uint8_t>(criteria.index()));
    if (const auto* values = std::get_if<ValueListFilter>(&criteria)) {
        out.flag(values->blank);
        if (!out.polled_optional(values->calendar_type, [&](CalendarType type) { return out.polled_text(calendar_type_text(type)); }))
            return false;
        return out.polled_list(values->items, [&](const FilterItem& item) {
            if (const auto* value = std::get_if<std::optional<SharedText>>(&item)) {
                // Each item opens with 0 for an optional text or 1 for a date group, since one
                // list may mix both.
                out.byte(0);
                return write_shared_text(out, *value);
            }
            const DateGroupItem& date = std::get<DateGroupItem>(item);
            out.byte(1);
            out.u32(date.year);
            // Each part has its own presence byte, which shows which parts are set. With only
            // month 3 set, the loop writes 1, 3, 0, 0, 0 for the month and then four single zeros.
            for (const auto& part : {date.month, date.day, date.hour, date.minute, date.second})
                out.optional(part, [&](std::uint16_t value) { out.u32(value); });
            return out.polled_text(date_time_grouping_text(date.grouping));
        });
    } else if (const auto* custom = std::get_if<CustomFilters>(&criteria)) {
        out.flag(custom->and_);
        return out.polled_list(custom->filters, [&](const CustomFilter& filter) {
            return out.polled_optional(filter.filter_operator, [&](CustomFilterOperator op) {
                       return out.polled_text(custom_filter_operator_text(op));
                   }) &&
                   write_shared_text(out, filter.value);
        });
    } else if (const auto* dynamic = std::get_if<DynamicFilter>(&criteria)) {
        // The texts go out from left to right, and the first one cancelled stops the chain before
        // the next is started.
        if (!out.polled_text(dynamic_filter_type_text(dynamic->type)) || !write_shared_text(out, dynamic->value) ||
            !write_shared_text(out, dynamic->value_iso) || !write_shared_text(out, dynamic->max_value) ||
            !write_shared_text(out, dynamic->max_value_iso))
            return false;
    } else if (const auto* color = std::get_if<ColorFilter>(&criteria)) {
        out.optional(color->dxf_id, [&](std::uint32_t id) { out.u32(id); });
        out.flag(color->cell_color);
    } else if (const auto* icon = std::get_if<IconFilter>(&criteria)) {
        if (!out.polled_text(icon_set_text(icon->icon_set)))
            return false;
        out.optional(icon->icon_id, [&](std::uint32_t id) { out.u32(id); });
    } else if (const auto* top = std::get_if<TopTenFilter>(&criteria)) {
        out.flag(top->top);
        out.flag(top->percent);
        if (!out.polled_text(top->value.view()) || !write_shared_text(out, top->filter_value))
            return false;
    }
    // The value-list and custom filters have already returned their own result. A kind with no
    // branch above would add nothing but its index byte, so a new alternative needs a branch for
    // its fields to count.
    return true;
}

template <typename Writer>
bool write_table(Writer& out, const workbook::Table& table)
{
    using namespace workbook;
    out.u32(table.id);
    if (!out.polled_text(table.name.display) || !out.polled_text(table.display_name.display))
        return false;
    out.range(table.range);
    if (!out.polled_text(table_type_text(table.table_type)))
        return false;
    out.u32(table.header_row_count);
    out.u32(table.totals_row_count);
    out.flag(table.totals_row_shown);
    // Shared by the calculated column formula and the totals row formula, so both have the same
    // layout: the text, then the array flag.
    auto table_formula = [&](const TableFormula& formula) {
        if (!out.polled_text(formula.text))
            return false;
        out.flag(formula.array);
        return true;
    };
    const bool columns_written = out.polled_list(table.columns, [&](const TableColumn& column) {
        out.u32(column.id);
        // The && chain fixes the field order and stops at the first cancelled field. Absent fields
        // still write their presence byte, so a label cannot be taken for a formula.
        return out.polled_text(column.name) &&
               out.polled_optional(column.totals_row_function,
                                   [&](TotalsRowFunction function) { return out.polled_text(totals_row_function_text(function)); }) &&
               write_shared_text(out, column.totals_row_label) &&
               out.polled_optional(column.calculated_column_formula, table_formula) &&
               out.polled_optional(column.totals_row_formula, table_formula);
    });
    if (!columns_written)
        return false;
    bool complete = out.polled_optional(table.auto_filter, [&](const AutoFilter& filter) {
        out.range(filter.range);
        out.flag(filter.range_written);
        const bool columns_written = out.polled_list(filter.filter_columns, [&](const FilterColumn& column) {
            out.u32(column.column_id);
            out.flag(column.hidden_button);
            out.flag(column.show_button);
            return out.polled_optional(column.criteria, [&](const FilterCriteria& criteria) { return write_filter_criteria(out, criteria); });
        });
        return columns_written && out.polled_optional(filter.sort_state, [&](const SortState& state) { return write_sort_state(out, state); });
    });
    // The table's own sort state follows the filter's, each under its own presence byte, so the
    // same sort gives different bytes depending on which of the two holds it.
    if (!complete || !out.polled_optional(table.sort_state, [&](const SortState& state) { return write_sort_state(out, state); }))
        return false;
    complete = out.polled_optional(table.table_style, [&](const TableStyle& style) {
        if (!write_shared_text(out, style.name))
            return false;
        out.flag(style.show_first_column);
        out.flag(style.show_last_column);
        out.flag(style.show_row_stripes);
        out.flag(style.show_column_stripes);
        return true;
    });
    return complete && write_shared_text(out, table.unmodeled_source_metadata);
}

/// The hidden rows (those hidden by hand among them) and sheet filter
/// ranges, which decide what SUBTOTAL takes. They close the stream, and only a workbook with any of them writes
/// them, so every other workbook keeps the fingerprint it had before they
/// were read; the defined names before them end where their count says.
template <typename Sink, CancellationToken Token>
[[nodiscard]] bool write_row_visibility(const workbook::WorkbookModel& workbook, FieldWriter<Sink, Token>& out)
{
    using namespace workbook;
    // Rows hidden by hand also count here, so a workbook that has only those still writes the
    // filter range and hidden row section below before its by-hand lists.
    const bool any = std::ranges::any_of(
        workbook.sheets, [](const Sheet& sheet) {
            return !sheet.hidden_rows.empty() || !sheet.rows_hidden_by_hand.empty() || sheet.filter_range;
        });
    if (!any)
        return true;
    // Once one sheet has something, each sheet gets an entry, because entries carry no sheet id
    // and are matched by position. If only the second of two sheets has a span, from 5 to 6, the
    // first writes nine zero bytes (no range, count 0) and the second writes 0, the count 1, then
    // 5 and 6.
    for (const Sheet& sheet : workbook.sheets) {
        if (out.cancelled())
            return false;
        out.optional(sheet.filter_range, [&](const CellRange& range) { out.range(range); });
        const bool spans_written = out.polled_list(sheet.hidden_rows, [&](const RowSpan& span) {
            out.u32(span.first);
            out.u32(span.last);
            return true;
        });
        if (!spans_written)
            return false;
    }
    // The rows hidden by hand follow only where a sheet has any, so a
    // workbook without them keeps its fingerprint.
    if (std::ranges::none_of(workbook.sheets, [](const Sheet& sheet) { return !sheet.rows_hidden_by_hand.empty(); }))
        return true;
    for (const Sheet& sheet : workbook.sheets) {
        if (out.cancelled())
            return false;
        // A sheet without such rows still writes its count of 0, which keeps the lists in step
        // with the sheets.
        out.u64(sheet.rows_hidden_by_hand.size());
        for (const RowSpan& span : sheet.rows_hidden_by_hand) {
            out.u32(span.first);
            out.u32(span.last);
        }
    }
    return true;
}

/// Writes the whole stream; false when cancelled.
template <typename Sink, CancellationToken Token>
[[nodiscard]] bool write_semantic_content(const workbook::WorkbookModel& workbook, FieldWriter<Sink, Token>& out)
{
    using namespace workbook;
    out.byte(semantic_stream_opening);
    out.byte(static_cast<std::uint8_t>(workbook.date_system));
    const CalculationSettings& settings = workbook.calculation_settings;
    // Adding one frees 0 to mean an absent mode: a mode whose value is 0 is written as 1. The
    // numeric values of the enumerators are therefore part of the format, as they are for the date
    // system and sheet visibility.
    out.byte(settings.calculation_mode ? static_cast<std::uint8_t>(*settings.calculation_mode) + 1 : 0);
    out.optional(settings.calculation_id, [&](std::uint32_t id) { out.u32(id); });
    // Each setting has three states: absent is 0, false is 1 then 0, true is 1 then 1. An unset
    // option thus differs from one set to false.
    for (const auto& setting : {settings.full_calculation_on_load, settings.force_full_calculation, settings.iterative_calculation})
        out.optional(setting, [&](bool value) { out.flag(value); });

    const bool sheets_written = out.polled_list(workbook.sheets, [&](const Sheet& sheet) {
        out.u32(sheet.id);
        out.text(sheet.name.display);
        out.byte(static_cast<std::uint8_t>(sheet.visibility));
        out.u64(sheet.cells.size());
        // The callback returns nothing to for_each, so it cannot end the walk. This flag remembers
        // the first cancellation, and the visits left return at once without polling again.
        bool cancelled = false;
        CellRun<Sink> run(out.sink());
        sheet.cells.for_each([&](CellView cell) {
            if (cancelled || (cancelled = out.cancelled()))
                return;
            run.cell(cell);
        });
        if (cancelled)
            return false;
        // The run and the writer share one sink, so cells still held in the run must go out before
        // the merged ranges are written. A cancelled walk skips this because its digest is
        // dropped.
        run.flush();
        const bool merged_written = out.polled_list(sheet.merged_ranges, [&](const CellRange& merged) {
            out.range(merged);
            return true;
        });
        return merged_written && out.polled_list(sheet.tables, [&](const Table& table) { return write_table(out, table); });
    });
    if (!sheets_written)
        return false;
    const bool names_written = out.polled_list(workbook.defined_names, [&](const DefinedName& name) {
        out.text(name.name);
        // A name scoped to the whole workbook is written as absent, which keeps the value of
        // workbook_scope itself out of the stream.
        out.optional(name.scope == workbook_scope ? std::nullopt : std::optional<std::uint32_t>(name.scope),
                     [&](std::uint32_t scope) { out.u32(scope); });
        out.text(name.formula.view());
        out.flag(name.hidden);
        return true;
    });
    return names_written && write_row_visibility(workbook, out);
}

} // namespace brindlex::calculation::detail

namespace brindlex::calculation {

template <CancellationToken Token>
std::optional<SemanticFingerprint> semantic_fingerprint_cancellable(const workbook::WorkbookModel& workbook, const Token& token)
{
    // The writer keeps references to the sink and the token, so both must outlive it. On
    // cancellation the half-fed sink is simply destroyed.
    detail::Sha256Sink sink;
    detail::FieldWriter<detail::Sha256Sink, Token> out(sink, token);
    if (!detail::write_semantic_content(workbook, out))
        return std::nullopt;
    return sink.finish();
}

} // namespace brindlex::calculation
